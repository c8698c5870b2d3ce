// Our children and their reaper, and waiting for processes that are not our children.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/process.h"
#include "platform/stop_signal_watch.h"
#include "process_internal.h"

namespace platform {
namespace {

//
// Every child this layer starts is registered, and one background thread reaps exactly those
// pids (waitpid on each pid, never waitpid(-1)), so children of other code (Poco, system())
// are left alone and no child of ours stays a zombie when nobody waits for it. The thread
// sleeps in poll() on a pidfd per child (Linux >= 5.3) plus an eventfd that announces new
// children; on kernels without pidfds it falls back to checking every 20 ms. Waiters never
// call waitpid themselves: they wait for the reaper to record the exit code, so a pid is
// never reaped twice or reaped after it was reused. No SIGCHLD handler is installed.
int PidfdOpen(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 255 ? -1 : code;
  }
  return -1;  // a signal death
}

struct Child {
  int pidfd = -1;
  bool exited = false;
  int exit_code = 0;
  uint64_t order = 0;  // for pruning old exit records
};

class Children {
 public:
  static Children& Get() {
    // Never destroyed: waiters may still come while static objects go away.
    static Children* instance = (made_ = true, new Children());
    return *instance;
  }
  static bool Made() { return made_; }

  // Called right after a successful spawn, while the child cannot have been reaped yet.
  void Add(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    StartReaperLocked();
    Child child;
    child.pidfd = PidfdOpen(pid);
    if (child.pidfd >= 0) fcntl(child.pidfd, F_SETFD, FD_CLOEXEC);
    child.order = ++counter_;
    auto it = children_.find(pid);
    if (it != children_.end() && it->second.pidfd >= 0) close(it->second.pidfd);
    children_[pid] = child;
    PruneLocked();
    Wake();
  }

  // Signals a registered child through its pidfd, so a pid that was reaped and reused by a
  // stranger is never hit. False when `pid` is not ours; `gone` tells that it already ended.
  bool Signal(int pid, int sig, bool* gone) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end()) return false;
    *gone = it->second.exited;
    if (it->second.exited) return true;
#ifdef SYS_pidfd_send_signal
    if (it->second.pidfd >= 0) {
      if (syscall(SYS_pidfd_send_signal, it->second.pidfd, sig, nullptr, 0) != 0 && errno == ESRCH)
        *gone = true;
      return true;
    }
#endif
    if (kill(pid, sig) != 0 && errno == ESRCH) *gone = true;
    return true;
  }

  bool Known(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return children_.count(pid) != 0;
  }

  // WAIT_OBJECT_0 / WAIT_TIMEOUT for a registered child; WAIT_FAILED when unknown.
  uint32_t Wait(int pid, uint32_t timeout_ms, int* exit_code) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto done = [&] {
      auto it = children_.find(pid);
      return it == children_.end() || it->second.exited;
    };
    if (children_.find(pid) == children_.end()) return WAIT_FAILED;
    // A child forked without an exec holds a copy of this object but not the reaper thread.
    if (stopped_ || reaper_owner_ != getpid())
      return WaitWithoutReaper(lock, pid, timeout_ms, exit_code);
    if (timeout_ms == INFINITE) {
      changed_.wait(lock, done);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done)) {
      return WAIT_TIMEOUT;
    }
    auto it = children_.find(pid);
    if (it == children_.end()) return WAIT_FAILED;
    if (exit_code) *exit_code = it->second.exit_code;
    return WAIT_OBJECT_0;
  }

  // Ends and joins the reaper: this library is being unloaded or the process is ending.
  // Children started or waited for afterwards are reaped by their waiters.
  void StopReaper() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // A forked child holds a copy of this object but not the thread.
    if (!reaper_.joinable() || reaper_owner_ != getpid()) return;
    Wake();
    lock.unlock();
    reaper_.join();
  }

 private:
  // A fork copies this registry as it stands: with the lock held by the reaper thread, which
  // the child lacks, the child's first start or wait would wait for ever. So a fork waits for
  // the lock and both sides let it go again; the child's condition variable, which may still
  // count waiters among the parent's threads, starts afresh.
  Children() { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }
  static void BeforeFork() { Get().mutex_.lock(); }
  static void AfterForkInParent() { Get().mutex_.unlock(); }
  static void AfterForkInChild() {
    Children& children = Get();
    new (&children.changed_) std::condition_variable();
    children.mutex_.unlock();
  }

  void StartReaperLocked() {
    if (started_ || stopped_) return;
    started_ = true;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reaper_owner_ = getpid();
    reaper_ = std::thread([this] { Run(); });
  }

  uint32_t WaitWithoutReaper(std::unique_lock<std::mutex>& lock, int pid, uint32_t timeout_ms,
                             int* exit_code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto it = children_.find(pid);
      if (it == children_.end()) return WAIT_FAILED;
      if (it->second.exited) {
        if (exit_code) *exit_code = it->second.exit_code;
        return WAIT_OBJECT_0;
      }
      if (timeout_ms != INFINITE && std::chrono::steady_clock::now() >= deadline)
        return WAIT_TIMEOUT;
      lock.unlock();
      ReapSome({pid});
      lock.lock();
      auto after = children_.find(pid);
      if (after != children_.end() && !after->second.exited)
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  void Wake() {
    if (wake_fd_ >= 0) {
      uint64_t one = 1;
      ssize_t ignored = write(wake_fd_, &one, sizeof one);
      (void)ignored;
    }
  }

  // Keeps the exit codes of the most recent children only; running ones always stay.
  void PruneLocked() {
    constexpr size_t kMaxExited = 1024;
    size_t exited = 0;
    for (auto& entry : children_)
      if (entry.second.exited) ++exited;
    while (exited > kMaxExited) {
      auto oldest = children_.end();
      for (auto it = children_.begin(); it != children_.end(); ++it)
        if (it->second.exited &&
            (oldest == children_.end() || it->second.order < oldest->second.order))
          oldest = it;
      if (oldest == children_.end()) break;
      children_.erase(oldest);
      --exited;
    }
  }

  void Run() {
    // The reaper lives on after whatever first started a process: a stop signal sent to the
    // process is never its to take, or one would end a program that took its stop signals
    // (StopSignalWatch) only after that start.
    BlockStopSignals();
    std::vector<pollfd> fds;
    std::vector<int> pids;
    for (;;) {
      bool need_polling = false;
      fds.clear();
      pids.clear();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        fds.push_back({wake_fd_, POLLIN, 0});
        for (auto& entry : children_) {
          if (entry.second.exited) continue;
          if (entry.second.pidfd >= 0) {
            fds.push_back({entry.second.pidfd, POLLIN, 0});
          } else {
            need_polling = true;
          }
          pids.push_back(entry.first);
        }
      }
      int timeout = need_polling || wake_fd_ < 0 ? 20 : -1;
      int r = poll(fds.data(), fds.size(), timeout);
      if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (wake_fd_ >= 0 && (fds[0].revents & POLLIN)) {
        uint64_t value;
        ssize_t ignored = read(wake_fd_, &value, sizeof value);
        (void)ignored;
      }
      ReapSome(pids);
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
    }
  }

  void ReapSome(const std::vector<int>& pids) {
    bool any = false;
    for (int pid : pids) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == 0) continue;
      int code;
      if (r == pid) {
        code = ExitCodeFromStatus(status);
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        code = -1;  // ECHILD: someone else reaped it; its code is lost
      }
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = children_.find(pid);
      if (it == children_.end() || it->second.exited) continue;
      it->second.exited = true;
      it->second.exit_code = code;
      if (it->second.pidfd >= 0) {
        close(it->second.pidfd);
        it->second.pidfd = -1;
      }
      any = true;
    }
    if (any) {
      std::lock_guard<std::mutex> lock(mutex_);
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<int, Child> children_;
  uint64_t counter_ = 0;
  static inline std::atomic<bool> made_{false};
  bool started_ = false;
  bool stopped_ = false;
  int wake_fd_ = -1;
  std::thread reaper_;
  pid_t reaper_owner_ = 0;
};

// The registry outlives everything (waiters may run during static teardown), but its thread
// is joined when this library's statics go: at unload or at the process's exit.
struct ReaperJoin {
  ~ReaperJoin() {
    if (Children::Made()) Children::Get().StopReaper();
  }
} g_reaper_join;

}  // namespace

namespace internal {

void AddChild(int pid) { Children::Get().Add(pid); }
bool SignalChild(int pid, int sig, bool* gone) { return Children::Get().Signal(pid, sig, gone); }
bool KnownChild(int pid) { return Children::Get().Known(pid); }
uint32_t WaitChild(int pid, uint32_t timeout_ms, int* exit_code) {
  return Children::Get().Wait(pid, timeout_ms, exit_code);
}

// 'Z' (zombie), 'X' (dead), or another state letter; 0 when the process is gone.
char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return 0;
  return line[paren + 2];
}

bool GoneOrZombie(int pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  char state = ProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Waits for any process to end (become a zombie or disappear). Its exit code is not ours
// to collect: `exit_code` gets 0.
uint32_t WaitForeign(int pid, uint32_t timeout_ms, int* exit_code) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0 && errno == ESRCH) {
    if (exit_code) *exit_code = 0;
    return WAIT_OBJECT_0;
  }
  if (pidfd >= 0) {
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    for (;;) {
      int timeout = -1;
      if (timeout_ms != INFINITE) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      pollfd fd{pidfd, POLLIN, 0};
      int r = poll(&fd, 1, timeout);
      if (r > 0) break;
      if (r == 0) {
        close(pidfd);
        return WAIT_TIMEOUT;
      }
      if (errno != EINTR) {
        close(pidfd);
        return WAIT_FAILED;
      }
    }
    close(pidfd);
    if (exit_code) *exit_code = 0;
    return WAIT_OBJECT_0;
  }
  for (;;) {
    if (GoneOrZombie(pid)) {
      if (exit_code) *exit_code = 0;
      return WAIT_OBJECT_0;
    }
    if (timeout_ms != INFINITE && Clock::now() >= deadline) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace internal
}  // namespace platform
