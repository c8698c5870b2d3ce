#pragma once
// Stop signals for a windowed program: each becomes a window message (the watch itself, for
// programs without windows, is in stop_signal_watch.h).
#include <functional>
#include <memory>

#include "platform/stop_signal_watch.h"
#include "platform/window.h"

namespace platform {

// For a windowed program: a stop signal becomes one window message, so it runs the same exit
// on the window's thread as the program's own close. The end of the display the program's
// windows showed on (its X server gone) counts as a stop signal, as the end of a session.
// Either closes every message box open or shown later, answered as a stop answers it (its
// Cancel or No, else its first button), so no thread waits on a person meanwhile.
class StopSignals {
 public:
  StopSignals();  // make it first in main
  // For a program whose exit does not run on a window's thread: `on_stop` runs on the watch's
  // thread with the signal's number, or 0 for the end of the display.
  explicit StopSignals(std::function<void(int signal)> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // From now on a stop signal posts `message` (wParam `wparam`) to `target` (none: it is only
  // kept); true when one came before, which the caller then acts on itself.
  bool Arm(HWND target, UINT message = WM_CLOSE, WPARAM wparam = 0);
  bool Stopped() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
