// A stop signal as one window message, for programs whose exit runs on a window's thread.
#include <memory>
#include <mutex>

#include "platform/stop_signals.h"
#include "presenter_internal.h"
#include "stop_internal.h"

namespace platform {

struct StopSignals::State {
  mutable std::mutex mu;
  HWND target = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  bool stopped = false;
  std::function<void(int)> on_stop;
  int display_hook = 0;
  std::unique_ptr<StopSignalWatch> watch;  // last made, first gone

  // `signal`: its number, or 0 for the end of the display (on the presenter's thread, where
  // it only posts).
  void Stop(int signal) {
    // A box open now, on whatever thread, is closed as the stop answers it: no thread goes
    // on waiting for a person while the program ends.
    internal::RequestStop();
    {
      std::lock_guard<std::mutex> lock(mu);
      stopped = true;
      if (target) PostMessage(target, message, wparam, 0);
    }
    if (!on_stop) return;
    if (signal)
      on_stop(signal);
    else
      watch->Raise();  // the program's exit runs on the watch's thread, never here
  }
};

StopSignals::StopSignals() : StopSignals(nullptr) {}

StopSignals::StopSignals(std::function<void(int)> on_stop) : state_(std::make_unique<State>()) {
  State* state = state_.get();
  state->on_stop = std::move(on_stop);
  state->watch = std::make_unique<StopSignalWatch>([state](int signal) {
    if (!signal) {
      if (state->on_stop) state->on_stop(0);
      return;
    }
    state->Stop(signal);
  });
  // The end of the display the windows showed on (its server gone) ends the session they
  // were part of: the program stops as on a stop signal, rather than run on headless, unseen,
  // holding what it holds; so does one whose server stalled and went before it answered. A
  // display never there at all leaves it running headless.
  state->display_hook = internal::AddDisplayLostHook([state](bool ended) {
    if (ended) state->Stop(0);
  });
}

StopSignals::~StopSignals() {
  internal::RemoveDisplayLostHook(state_->display_hook);
  state_->watch.reset();
}

bool StopSignals::Arm(HWND target, UINT message, WPARAM wparam) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->target = target;
  state_->message = message;
  state_->wparam = wparam;
  return state_->stopped;
}

bool StopSignals::Stopped() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->stopped;
}

}  // namespace platform
