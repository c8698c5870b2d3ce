/*
 * Logs a function's entry, exit and duration from objects whose constructors and destructors do
 * the work. All timers read one process-wide counter, kept with its frequency in atomics. A timer
 * takes its start last in its constructor, and its destructor scales the tick difference to
 * nanoseconds and logs it as milliseconds.
 */
#include "LogAdditions.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "logger/logger.h"

namespace quillpad {
namespace {

bool MonotonicNs(int64_t* value) {
  *value = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count();
  return true;
}

std::atomic<Log_Perf_Timer::Counter> g_counter{&MonotonicNs};
std::atomic<int64_t> g_frequency{1000000000};

}  // namespace

void Log_Perf_Timer::SetCounter(Counter counter, int64_t frequency) {
  g_counter = counter ? counter : &MonotonicNs;
  g_frequency = counter ? frequency : 1000000000;
}

Log_Trace_Scope::Log_Trace_Scope(const char* name) : name_(name ? name : "") {
  if (g_log_impl.load()) log_trace("%s | enter.", name_.c_str());
}

Log_Trace_Scope::~Log_Trace_Scope() {
  if (g_log_impl.load()) log_trace("%s | leave.", name_.c_str());
}

Log_Perf_Timer::Log_Perf_Timer(const char* name) {
  frequency_ = g_frequency.load();
  int64_t ignored = 0;
  // The value is dropped; whatever a first call costs falls before the measured start.
  g_counter.load()(&ignored);
  std::strncpy(name_, name ? name : "", sizeof name_ - 1);
  name_[sizeof name_ - 1] = '\0';
  // The copy above is not part of the measured time.
  if (!g_counter.load()(&start_)) start_ = 0;
  detail_[0] = '\0';
}

Log_Perf_Timer::~Log_Perf_Timer() {
  if (!g_log_impl.load()) return;
  if (!measured_) {
    int64_t now = 0;
    // At a frequency of 10000000, 25000 ticks become 2500000 ns and are logged as 2.500 msec.
    if (g_counter.load()(&now) && frequency_ > 0)
      elapsed_ = static_cast<double>(static_cast<long double>(now - start_) * 1000000000.0L /
                                     static_cast<long double>(frequency_));
    result_ = elapsed_;
    measured_ = true;
  }
  log_perf("%s %s %.03f msec.", name_, detail_, result_ / 1000000.0);
}

}  // namespace quillpad
