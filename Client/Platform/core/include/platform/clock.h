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

}  // namespace platform
