// Ending processes: SIGTERM with a grace period, then SIGKILL; our children through their
// pidfds, so a reused pid is never hit.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "process_internal.h"

namespace platform {

namespace {

// True when `pid` ended within `ms`: for our own children that means reaped by the reaper.
bool WaitGone(int pid, uint32_t ms) {
  ProcessHandle handle{pid};
  uint32_t r = WaitForProcess(handle, ms, nullptr);
  if (r == WAIT_OBJECT_0) return true;
  if (r == WAIT_FAILED) return internal::GoneOrZombie(pid);
  return false;
}

// Sends `sig`; false when the process is already gone.
bool Signal(int pid, int sig) {
  if (pid <= 0) return false;  // 0 and negatives would address process groups
  bool gone = false;
  if (internal::SignalChild(pid, sig, &gone)) return !gone;
  return kill(pid, sig) == 0 || errno != ESRCH;
}

// How long SIGKILL may take to show; a process in uninterruptible sleep can take a while.
constexpr uint32_t kKillWaitMs = 5000;

}  // namespace

bool TerminateProcess(int pid, uint32_t wait_ms) {
  if (pid <= 0) return false;
  if (!Signal(pid, SIGTERM)) return true;  // already gone
  if (WaitGone(pid, wait_ms)) return true;
  Signal(pid, SIGKILL);
  return WaitGone(pid, kKillWaitMs);
}

bool TerminateProcessAtOnce(int pid) {
  if (pid <= 0) return false;  // 0 and negatives would address process groups
  bool gone = false;
  if (internal::SignalChild(pid, SIGKILL, &gone)) {
    if (gone) return false;
  } else if (kill(pid, SIGKILL) != 0) {
    return false;  // gone, or another user's
  }
  WaitGone(pid, kKillWaitMs);
  return true;
}

int TerminateProcessesByName(const std::string& name, uint32_t wait_ms) {
  int self = getpid();
  std::vector<int> pids;
  for (int pid : FindProcessesByName(name))
    if (pid != self) pids.push_back(pid);
  if (pids.empty()) return 0;
  for (int pid : pids) Signal(pid, SIGTERM);
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  int ended = 0;
  std::vector<int> stubborn;
  for (int pid : pids) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    uint32_t ms = static_cast<uint32_t>(std::max<int64_t>(0, left.count()));
    if (WaitGone(pid, ms)) {
      ++ended;
    } else {
      stubborn.push_back(pid);
    }
  }
  for (int pid : stubborn) Signal(pid, SIGKILL);
  for (int pid : stubborn)
    if (WaitGone(pid, kKillWaitMs)) ++ended;
  return ended;
}

int GetCurrentProcessId() { return static_cast<int>(getpid()); }

int GetCurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace platform
