#pragma once
// A worker thread that takes its work as thread messages. Create can wait until the thread
// owns its message queue, so a message posted right after it is not lost.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window.h"

namespace quillpad {

class CBaseThread {
 public:
  CBaseThread() = default;
  // Joins the thread: its owner has ended it before (a running one is waited for).
  virtual ~CBaseThread();
  CBaseThread(const CBaseThread&) = delete;
  CBaseThread& operator=(const CBaseThread&) = delete;

  // True when the thread runs (and, with `use_start_event`, owns its queue). A thread of an
  // earlier Create that has ended is joined first; false while it still runs.
  bool Create(bool use_start_event);
  void PostMessage(platform::UINT message, platform::WPARAM wparam, platform::LPARAM lparam);
  bool IsRunning() const;
  // True when there is no thread or it ended within `timeout_ms`. Messages sent to the
  // calling thread meanwhile are handled, so a worker waiting on the caller cannot stall it.
  bool Wait(uint32_t timeout_ms);
  // Linux cannot stop a thread from outside: Suspend makes the worker's loop pause before
  // its next message (see PauseIfSuspended) until as many Resumes. Both answer the previous
  // suspend count, or -1 without a thread.
  long Suspend();
  long Resume();
  uint32_t GetThreadId() const { return thread_id_.load(); }
  uintptr_t GetHandle() const;
  void SetName(const std::u16string& name) { name_ = name; }
  std::u16string GetDescription() const;

 protected:
  virtual int Run() = 0;
  virtual bool OnStart() { return true; }
  virtual int OnExit() { return 0; }
  // Called by a worker's loop between messages: waits while the thread is suspended.
  void PauseIfSuspended();

 private:
  void Entry();
  void JoinEnded();

  std::thread thread_;
  std::atomic<uint32_t> thread_id_{0};
  bool use_start_event_ = false;
  std::u16string name_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool queue_ready_ = false;
  bool ended_ = true;
  int exit_code_ = 0;
  long suspend_count_ = 0;
  int ended_fd_ = -1;  // readable once the thread has ended (eventfd)
};

}  // namespace quillpad
