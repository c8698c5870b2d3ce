#pragma once
// Enter/leave lines and timings of the pad's functions, written through the in-house logger
// only while the program's logger is open.
#include <cstdint>
#include <string>

namespace quillpad {

// Writes "<name> | enter." when made and "<name> | leave." when destroyed, at TRC.
class Log_Trace_Scope {
 public:
  explicit Log_Trace_Scope(const char* name);
  ~Log_Trace_Scope();
  Log_Trace_Scope(const Log_Trace_Scope&) = delete;
  Log_Trace_Scope& operator=(const Log_Trace_Scope&) = delete;

 private:
  std::string name_;
};

// Writes "<name> <detail> <ms> msec." at PRF when destroyed: the time from its making,
// read from the high-resolution counter. No heap memory: names longer than 59 characters
// are cut.
class Log_Perf_Timer {
 public:
  explicit Log_Perf_Timer(const char* name);
  ~Log_Perf_Timer();
  Log_Perf_Timer(const Log_Perf_Timer&) = delete;
  Log_Perf_Timer& operator=(const Log_Perf_Timer&) = delete;

  // The counter the timers read (QueryPerformanceCounter and its frequency); tests put in
  // their own. Null restores the monotonic clock in nanoseconds.
  using Counter = bool (*)(int64_t* value);
  static void SetCounter(Counter counter, int64_t frequency);

 private:
  int64_t frequency_ = 0;
  int64_t start_ = 0;
  double elapsed_ = 0;  // nanoseconds
  char name_[60];
  char detail_[4];
  double result_ = 0;
  bool measured_ = false;
};

}  // namespace quillpad

// One scope and one timer, named after the function they open.
#define QP_TRACE_PERF(name)                    \
  ::quillpad::Log_Trace_Scope qp_trace_(name); \
  ::quillpad::Log_Perf_Timer qp_perf_(name)
