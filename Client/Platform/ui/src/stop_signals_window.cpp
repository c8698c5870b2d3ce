// A stop signal as one window message, for programs whose exit runs on a window's thread.
#include <memory>
#include <mutex>

#include "platform/stop_signals.h"

namespace platform {

struct StopSignals::State {
  mutable std::mutex mu;
  HWND target = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  bool stopped = false;
  std::unique_ptr<StopSignalWatch> watch;  // last made, first gone
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  State* state = state_.get();
  state->watch = std::make_unique<StopSignalWatch>([state](int) {
    std::lock_guard<std::mutex> lock(state->mu);
    state->stopped = true;
    if (state->target) PostMessage(state->target, state->message, state->wparam, 0);
  });
}

StopSignals::~StopSignals() { state_->watch.reset(); }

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
