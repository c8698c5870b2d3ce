#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

namespace platform {

namespace {
// SIGUSR1 only wakes the watcher for the destructor.
sigset_t Watched() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, number);
  return set;
}
}  // namespace

struct StopSignals::State {
  std::mutex mu;
  HWND target = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  bool stopped = false;
  std::thread thread;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  sigset_t set = Watched();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  State* state = state_.get();
  state->thread = std::thread([state] {
    const sigset_t watched = Watched();
    for (;;) {
      int number = 0;
      if (sigwait(&watched, &number) != 0) continue;
      if (number == SIGUSR1) return;
      std::lock_guard<std::mutex> lock(state->mu);
      state->stopped = true;
      if (state->target) PostMessage(state->target, state->message, state->wparam, 0);
    }
  });
}

StopSignals::~StopSignals() {
  pthread_kill(state_->thread.native_handle(), SIGUSR1);
  state_->thread.join();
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
