/*
 * Makes the record timestamps from the system clock or from a replacement set by SetUsageClock.
 * makeUsageTimestamp splits the time into whole seconds and a rest in microseconds, turns the
 * seconds into local time and lets FormatUsageTimestamp write the text. The mutex guards the
 * replacement, and the atomic flag decides whether it has to be taken.
 */
#include "UsageTimestamp.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace eventwell {
namespace {

std::mutex clock_mutex;
std::atomic<bool> clock_replaced{false};  // spares the writers the lock in normal runs
UsageClock& ClockSlot() {
  // Never freed, so the clock stays usable while static objects are destroyed at exit.
  static UsageClock* clock = new UsageClock();
  return *clock;
}

}  // namespace

void SetUsageClock(UsageClock clock) {
  std::lock_guard<std::mutex> lock(clock_mutex);
  clock_replaced = static_cast<bool>(clock);
  ClockSlot() = std::move(clock);
}

std::string FormatUsageTimestamp(const std::tm& local, long microseconds) {
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                microseconds / 1000);
  return text;
}

std::string makeUsageTimestamp() {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  if (clock_replaced) {
    std::lock_guard<std::mutex> lock(clock_mutex);
    if (ClockSlot()) now = ClockSlot()();
  }
  auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch());
  // Rounds down, not towards zero, so the rest is never negative: one microsecond before the epoch
  // gives second -1 and 999999.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  long microseconds = static_cast<long>((since_epoch - seconds).count());
  time_t whole = static_cast<time_t>(seconds.count());
  std::tm local{};
  if (localtime_r(&whole, &local) == nullptr) throw std::runtime_error("localtime failed");
  return FormatUsageTimestamp(local, microseconds);
}

}  // namespace eventwell
