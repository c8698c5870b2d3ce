#pragma once
// The records' "timestamp": local wall-clock time to the millisecond (truncated), in the
// form 2014-05-06T07:08:09.123Z. The "Z" is part of the service's format although the
// time is local.
#include <chrono>
#include <ctime>
#include <functional>
#include <string>

namespace eventwell {

using UsageClock = std::function<std::chrono::system_clock::time_point()>;

// Replaces the clock (tests); an empty function restores the system clock.
void SetUsageClock(UsageClock clock);

std::string makeUsageTimestamp();

// The text for a local time and its microseconds (0..999999).
std::string FormatUsageTimestamp(const std::tm& local, long microseconds);

}  // namespace eventwell
