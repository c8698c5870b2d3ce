// The stop signals' watcher thread.
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

namespace {

// SIGUSR1 only wakes the watcher to end it.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, number);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  sigset_t set = WatchedSignals();
  // The mask is set before the thread starts, since a new thread inherits its creator's mask.
  // sigwait needs these signals blocked, or their default action could end the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] {
    sigset_t watched = WatchedSignals();
    for (;;) {
      int number = 0;
      if (sigwait(&watched, &number) != 0) continue;
      if (number == SIGUSR1) return;
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      if (target_) PostMessage(target_, message_, wparam_, 0);
    }
  });
}

StopSignals::~StopSignals() {
  pthread_kill(thread_.native_handle(), SIGUSR1);
  thread_.join();
}

bool StopSignals::Arm(HWND target, UINT message, WPARAM wparam) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = target;
  message_ = message;
  wparam_ = wparam;
  // Read under the lock the watcher also takes, so a stop is either reported here or posted to the
  // new target, not lost in between.
  return stop_;
}

}  // namespace platform
