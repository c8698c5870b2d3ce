#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

namespace {

// SIGUSR1 only wakes the watching thread when it is to end.
constexpr int kWakeSignal = SIGUSR1;

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : {SIGTERM, SIGINT, SIGHUP, kWakeSignal}) sigaddset(&set, number);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWatch::StopSignalWatch(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
  thread_ = std::thread([this] {
    const sigset_t set = WatchedSignals();
    for (;;) {
      int number = 0;
      if (sigwait(&set, &number) != 0) continue;
      if (ending_) return;
      if (number != kWakeSignal) on_signal_(number);
    }
  });
}

StopSignalWatch::~StopSignalWatch() {
  ending_ = true;
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
}

}  // namespace platform
