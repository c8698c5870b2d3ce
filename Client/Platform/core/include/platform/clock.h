#pragma once
// Time: a monotonic millisecond counter and local time, both of which tests can take over.
#include <cstdint>

namespace platform {

uint64_t GetTickCount64();  // monotonic milliseconds
uint32_t GetTickCount();    // its low 32 bits, wrapping as on Windows

struct SystemTime {
  int year, month, day_of_week, day, hour, minute, second, milliseconds;  // as SYSTEMTIME
};
SystemTime GetLocalTime();
SystemTime GetSystemTime();  // UTC
int64_t UnixTimeMs();        // wall clock, ms since 1970 (follows the test clock too)

// Test clock: once set, GetTickCount64 and UnixTimeMs answer from it and only move when
// advanced (timers of the message loop follow it). Reset returns to the real clocks.
void SetTestClock(uint64_t tick_ms, int64_t unix_ms);
void AdvanceTestClock(uint64_t ms);
void ResetTestClock();
bool TestClockActive();

// How much slower this build runs than a plain one. ThreadSanitizer slows every step many
// times over, and on a busy machine a program built with it can take seconds to take in a
// live peer's answer; the waits that tell a frozen peer from a live one stretch by this factor
// there, so a live peer never passes for a frozen one. A plain build keeps its bounds.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowBuildFactor = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kSlowBuildFactor = 3;
#else
constexpr int kSlowBuildFactor = 1;
#endif
#else
constexpr int kSlowBuildFactor = 1;
#endif

}  // namespace platform
