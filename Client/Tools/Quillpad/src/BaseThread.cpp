/*
 * Runs one worker at a time on a std::thread and lets its owner post to it, pause it and wait for
 * its end. Entry runs on the worker, goes through OnStart, Run and OnExit, then reports the end
 * twice: as ended_ under mu_, and on an eventfd that Wait can watch together with the caller's
 * message queue. Create resets this state before each start, so one object can serve several
 * threads in turn.
 */
#include "BaseThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/process.h"

namespace quillpad {

CBaseThread::~CBaseThread() {
  Wait(platform::INFINITE);
  JoinEnded();
  // Closed only after the join: Entry still writes to this descriptor after it has set ended_.
  if (ended_fd_ >= 0) ::close(ended_fd_);
}

void CBaseThread::JoinEnded() {
  if (thread_.joinable()) thread_.join();
}

bool CBaseThread::Create(bool use_start_event) {
  if (IsRunning()) return false;
  // An ended std::thread stays joinable, and assigning a new one over it would terminate the
  // program.
  JoinEnded();
  if (ended_fd_ < 0) ended_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ended_fd_ < 0) return false;
  uint64_t drained = 0;
  // Clears the end signal of an earlier worker, which would make Wait take the new one for ended.
  // The non-blocking read fails once the counter is zero, and that ends the loop.
  while (::read(ended_fd_, &drained, sizeof drained) > 0) {
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    use_start_event_ = use_start_event;
    queue_ready_ = false;
    ended_ = false;
    suspend_count_ = 0;
  }
  try {
    thread_ = std::thread(&CBaseThread::Entry, this);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    return false;
  }
  std::unique_lock<std::mutex> lock(mu_);
  // Without the handshake the id may still be 0 for a moment: posts need the handshake.
  if (!use_start_event) return true;
  cv_.wait(lock, [this] { return queue_ready_ || ended_; });
  return queue_ready_;
}

void CBaseThread::Entry() {
  thread_id_ = static_cast<uint32_t>(platform::GetCurrentThreadId());
  if (use_start_event_) {
    platform::MSG msg;
    platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_NOREMOVE);  // makes the queue
    std::lock_guard<std::mutex> lock(mu_);
    queue_ready_ = true;
    cv_.notify_all();
  }
  // A false OnStart skips Run, but OnExit still runs.
  if (OnStart()) Run();
  int code = OnExit();
  {
    std::lock_guard<std::mutex> lock(mu_);
    exit_code_ = code;
    // Set before the eventfd is written, so a Wait woken by it finds ended_ true.
    ended_ = true;
    cv_.notify_all();
  }
  uint64_t one = 1;
  if (::write(ended_fd_, &one, sizeof one) < 0) {
    // The condition variable above tells the same to every waiter but a pumping one.
  }
}

void CBaseThread::PostMessage(platform::UINT message, platform::WPARAM wparam,
                              platform::LPARAM lparam) {
  platform::PostThreadMessage(thread_id_.load(), message, wparam, lparam);
}

bool CBaseThread::IsRunning() const {
  std::lock_guard<std::mutex> lock(mu_);
  return thread_.joinable() && !ended_;
}

bool CBaseThread::Wait(uint32_t timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable() || ended_) return true;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    uint32_t left = platform::INFINITE;
    if (timeout_ms != platform::INFINITE) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
      if (spent >= timeout_ms) break;
      // Only the rest of the time is waited for: of 100 ms with 30 spent, 70 remain, however often
      // messages wake the loop.
      left = timeout_ms - static_cast<uint32_t>(spent);
    }
    platform::DWORD r = platform::MsgWaitForMultipleObjects({ended_fd_}, left);
    if (r == platform::WAIT_OBJECT_0) break;
    if (r == platform::WAIT_FAILED) return false;
    // A posted message for the caller is left for its own loop; sent ones were handled.
    if (r == platform::WAIT_OBJECT_0 + 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

long CBaseThread::Suspend() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!thread_.joinable()) return -1;
  return suspend_count_++;
}

long CBaseThread::Resume() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!thread_.joinable()) return -1;
  long previous = suspend_count_;
  // Two Suspends need two Resumes; a surplus Resume answers 0 and leaves the count at 0.
  if (suspend_count_ > 0) --suspend_count_;
  cv_.notify_all();
  return previous;
}

void CBaseThread::PauseIfSuspended() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return suspend_count_ == 0; });
}

uintptr_t CBaseThread::GetHandle() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The pthread stands for the Windows handle; 0 when none.
  return thread_.joinable()
             ? static_cast<uintptr_t>(const_cast<std::thread&>(thread_).native_handle())
             : 0;
}

std::u16string CBaseThread::GetDescription() const {
  char tail[64];
  std::snprintf(tail, sizeof tail, "tid=0x%X,hd=0x%X", thread_id_.load(),
                static_cast<unsigned>(GetHandle()));
  // The result is cut to 255 units, so a very long name can push out the ids.
  std::u16string out = name_.empty() ? std::u16string(u"未命名线程,") : name_ + u",";
  for (const char* p = tail; *p; ++p) out += static_cast<char16_t>(*p);
  return out.substr(0, 255);
}

}  // namespace quillpad
