#pragma once
// SIGTERM, SIGINT and SIGHUP as a window message: a program's every way of stopping runs
// through its one message loop. A signal before a target is armed is kept and reported by
// the next Arm. Make it before other threads start (it blocks the signals for the threads
// made after it); its own thread is joined by the destructor.
#include <mutex>
#include <thread>

#include "platform/window.h"

namespace platform {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Signals now post `message` (with `wparam`) to `target` (none: only kept); true when a
  // signal came already.
  bool Arm(HWND target, UINT message = WM_CLOSE, WPARAM wparam = 0);

 private:
  std::mutex mutex_;
  HWND target_ = nullptr;
  UINT message_ = WM_CLOSE;
  WPARAM wparam_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace platform
