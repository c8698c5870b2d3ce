#pragma once
// SIGTERM, SIGINT and SIGHUP as one window message, so every way a windowed program is asked
// to stop runs the same orderly exit on its window's thread.
#include <memory>

#include "platform/window.h"

namespace platform {

class StopSignals {
 public:
  // Blocks the three signals in the calling thread and the threads it starts afterwards (make
  // it first in main) and watches them on a thread of its own, joined by the destructor.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // From now on a stop signal posts `message` (wParam `wparam`) to `target`; true when one
  // came before, which the caller then acts on itself.
  bool Arm(HWND target, UINT message, WPARAM wparam = 0);
  bool Stopped() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
