#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/mutex.h"
#include "platform/stop_signal_watch.h"
#include "stop_internal.h"

namespace platform {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Never destroyed: a watch's thread may still ask for the stop while the process exits.
class StopHooks {
 public:
  int Add(std::function<void()> hook) {
    MutexLock lock(mu_);
    const int id = ++next_;
    auto& added = hooks_[id] = std::move(hook);
    if (stopped_) added();
    return id;
  }
  void Remove(int id) {
    MutexLock lock(mu_);
    hooks_.erase(id);
  }
  void Stop() {
    MutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    stopped_flag_ = true;
    for (auto& [id, hook] : hooks_) hook();
  }
  // Without the lock: asked under other locks that a hook may try.
  bool Stopped() const { return stopped_flag_; }

 private:
  Mutex mu_;
  std::map<int, std::function<void()>> hooks_ GUARDED_BY(mu_);
  int next_ GUARDED_BY(mu_) = 0;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::atomic<bool> stopped_flag_{false};
};

StopHooks& Hooks() {
  static auto* hooks = new StopHooks;
  return *hooks;
}

}  // namespace

namespace internal {

void RequestStop() { Hooks().Stop(); }
bool StopRequested() { return Hooks().Stopped(); }
int AddStopHook(std::function<void()> hook) { return Hooks().Add(std::move(hook)); }
void RemoveStopHook(int id) { Hooks().Remove(id); }

}  // namespace internal

void BlockStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWatch::StopSignalWatch(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
  BlockStopSignals();
  sigset_t set = StopSet();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  raise_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] {
    for (;;) {
      pollfd fds[3] = {{stop_fd_, POLLIN, 0}, {raise_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
      int n = ::poll(fds, signal_fd_ >= 0 ? 3 : 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[0].revents) return;
      if (fds[1].revents) {
        uint64_t count = 0;
        if (::read(raise_fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) &&
            on_signal_)
          on_signal_(0);
        continue;
      }
      signalfd_siginfo info;
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && on_signal_)
        on_signal_(static_cast<int>(info.ssi_signo));
    }
  });
}

void StopSignalWatch::Raise() {
  uint64_t one = 1;
  if (::write(raise_fd_, &one, sizeof one) < 0) {
    // Only a counter near its maximum refuses, and a stop is waiting then anyway.
  }
}

StopSignalWatch::~StopSignalWatch() {
  uint64_t one = 1;
  if (::write(stop_fd_, &one, sizeof one) < 0) {
    // The eventfd cannot be full after one write; nothing else can fail here.
  }
  thread_.join();
  for (int fd : {signal_fd_, stop_fd_, raise_fd_})
    if (fd >= 0) ::close(fd);
}

}  // namespace platform
