/*
 * Gives tick counts, Unix milliseconds and broken-down times, read from the system clocks or from
 * a settable test clock. Each public reader of time checks the test state under one mutex and asks
 * the system only when no test clock is active. Local and system times are both built from
 * UnixTimeMs, so a test clock steers them too.
 */
#include "platform/clock.h"

#include <time.h>

#include <mutex>

namespace platform {
namespace {

std::mutex g_clock_mutex;
bool g_test_active = false;
uint64_t g_test_tick = 0;
int64_t g_test_unix = 0;

// Windows' tick count includes time spent suspended; CLOCK_BOOTTIME does too.
uint64_t RealTicks() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int64_t RealUnixMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

SystemTime ToSystemTime(int64_t unix_ms, bool local) {
  int64_t seconds = unix_ms / 1000;
  int64_t millis = unix_ms % 1000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ms gives
  // 0 s and -1, corrected here to -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  if (local) {
    localtime_r(&t, &parts);
  } else {
    gmtime_r(&t, &parts);
  }
  SystemTime st{};
  st.year = parts.tm_year + 1900;
  st.month = parts.tm_mon + 1;
  st.day_of_week = parts.tm_wday;
  st.day = parts.tm_mday;
  st.hour = parts.tm_hour;
  st.minute = parts.tm_min;
  st.second = parts.tm_sec;
  st.milliseconds = static_cast<int>(millis);
  return st;
}

}  // namespace

uint64_t GetTickCount64() {
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    if (g_test_active) return g_test_tick;
  }
  return RealTicks();
}

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

int64_t UnixTimeMs() {
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    if (g_test_active) return g_test_unix;
  }
  return RealUnixMs();
}

SystemTime GetLocalTime() { return ToSystemTime(UnixTimeMs(), true); }

SystemTime GetSystemTime() { return ToSystemTime(UnixTimeMs(), false); }

void SetTestClock(uint64_t tick_ms, int64_t unix_ms) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_test_active = true;
  g_test_tick = tick_ms;
  g_test_unix = unix_ms;
}

void AdvanceTestClock(uint64_t ms) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  // Without an active test clock this changes nothing; SetTestClock must come first.
  if (!g_test_active) return;
  g_test_tick += ms;
  g_test_unix += static_cast<int64_t>(ms);
}

void ResetTestClock() {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_test_active = false;
}

bool TestClockActive() {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  return g_test_active;
}

}  // namespace platform
