// Messages to windows: posting and sending (to this process's threads, or over a socket to
// another), and timers.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/window.h"
#include "window_internal.h"
#include "window_table.h"

namespace platform {

using namespace internal::table;

namespace {

// Routes a message by where its window lives. A window of this process is reached through its
// thread's queue, or by a direct procedure call when the sender is that very thread; a handle that
// is not local goes to the IPC calls. A send to another thread pushes a SentMessage and waits
// until its reply, given by HandleSent, fills a shared result and wakes the sender's queue. Timers
// are entries in the same queues, under the queue's `mu`.
std::atomic<uintptr_t> g_next_thread_timer{0x7F00};

}  // namespace

namespace internal {

// Replies on both paths, because the sender waits for it. A window destroyed after the push is
// answered as not delivered, which SendImpl reports as failure rather than as a genuine result of
// 0.
void HandleSent(const std::shared_ptr<SentMessage>& sent) {
  if (!LocalWindow(sent->hwnd)) {
    sent->Reply(0, false);
    return;
  }
  // Lives on this stack and points into the payload `sent` holds, so what the procedure receives
  // is good only until it returns.
  COPYDATASTRUCT cds;
  LPARAM lparam = sent->lparam;
  if (sent->has_copydata) {
    cds.dwData = sent->copy_data;
    cds.cbData = static_cast<DWORD>(sent->payload.size());
    cds.lpData = sent->payload.empty() ? nullptr : sent->payload.data();
    lparam = reinterpret_cast<LPARAM>(&cds);
  }
  LRESULT result = CallWindowProcedure(sent->hwnd, sent->message, sent->wparam, lparam);
  sent->Reply(result, true);
}

}  // namespace internal

bool PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!hwnd) return PostThreadMessage(internal::CurrentTid(), message, wparam, lparam);
  if (message == WM_COPYDATA) return false;  // its data would not outlive the call
  if (hwnd == HWND_BROADCAST) {
    // Single failures are ignored: a broadcast reports true even when a window could not be
    // reached.
    for (HWND top : GetTopLevelWindows()) PostMessage(top, message, wparam, lparam);
    return true;
  }
  internal::WindowInfo info;
  if (internal::LocalWindow(hwnd, &info)) {
    POINT pt;
    GetCursorPos(&pt);
    return internal::PostToQueue(info.queue,
                                 MSG{hwnd, message, wparam, lparam, GetTickCount(), pt});
  }
  return internal::IpcPost(hwnd, message, wparam, lparam);
}

namespace {

LRESULT SendImpl(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, uint32_t timeout_ms,
                 bool* ok) {
  *ok = false;
  if (message == WM_COPYDATA && !lparam) return 0;
  internal::WindowInfo info;
  if (!internal::LocalWindow(hwnd, &info))
    return internal::IpcSend(hwnd, message, wparam, lparam, timeout_ms, ok);
  // The procedure runs nested in the caller here, so `timeout_ms` has no effect on this path.
  if (info.tid == internal::CurrentTid()) {
    *ok = true;
    return internal::CallWindowProcedure(hwnd, message, wparam, lparam);
  }
  struct Result {
    std::mutex mu;
    bool done = false, delivered = false;
    LRESULT value = 0;
  };
  // Shared with the reply below: one that comes after the sender timed out and returned still
  // writes to live memory.
  auto result = std::make_shared<Result>();
  auto sent = std::make_shared<internal::SentMessage>();
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wparam = wparam;
  sent->lparam = lparam;
  if (message == WM_COPYDATA) {
    // Copied, so a sender that gives up after a time-out cannot leave a dangling pointer.
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    sent->has_copydata = true;
    sent->copy_data = cds->dwData;
    if (cds->cbData && cds->lpData) {
      auto* bytes = static_cast<const uint8_t*>(cds->lpData);
      sent->payload.assign(bytes, bytes + cds->cbData);
    }
  }
  std::weak_ptr<internal::ThreadQueue> waiter = internal::CurrentQueue();
  sent->reply = [result, waiter](LRESULT value, bool delivered) {
    {
      std::lock_guard<std::mutex> lock(result->mu);
      result->done = true;
      result->delivered = delivered;
      result->value = value;
    }
    // Woken only after `done` is set and the lock released, so the waiter's check finds the
    // result. The weak pointer lets the sender's queue go before the reply comes.
    if (auto q = waiter.lock()) q->Wake();
  };
  if (!internal::PushSent(info.queue, std::move(sent))) return 0;
  // Messages sent to this thread are handled meanwhile, so two threads sending to each other do
  // not deadlock.
  internal::WaitHandlingSent(
      [&] {
        std::lock_guard<std::mutex> lock(result->mu);
        return result->done;
      },
      -1, timeout_ms);
  // `done` decides, not how the wait ended: a reply that slips in just after the time-out still
  // counts.
  std::lock_guard<std::mutex> lock(result->mu);
  *ok = result->done && result->delivered;
  return *ok ? result->value : 0;
}

}  // namespace

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  bool ok;
  return SendImpl(hwnd, message, wparam, lparam, INFINITE, &ok);
}

LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                           UINT timeout_ms, LRESULT* result) {
  (void)flags;
  bool ok;
  LRESULT value = SendImpl(hwnd, message, wparam, lparam, timeout_ms, &ok);
  if (result) *result = value;
  return ok ? 1 : 0;
}

// Timers live in the queue of the window's thread (or the caller's, for thread timers).
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapse_ms, TIMERPROC callback) {
  std::shared_ptr<internal::ThreadQueue> queue;
  if (hwnd) {
    internal::WindowInfo info;
    if (!internal::LocalWindow(hwnd, &info) || !info.queue) return 0;
    queue = info.queue;
  } else {
    queue = internal::CurrentQueue();
    // The caller's id is replaced, so each call without a window adds a new timer, and only the
    // returned id can stop it.
    id = g_next_thread_timer++;
  }
  elapse_ms = std::max<UINT>(elapse_ms, 1);  // USER_TIMER_MINIMUM-like floor: no busy loop
  {
    MutexLock lock(queue->mu);
    uint64_t due = GetTickCount64() + elapse_ms;
    // The same window and id restart the timer instead of adding one: a 1000 ms timer set again
    // after 900 ms is next due at 1900 ms.
    for (auto& t : queue->timers) {
      if (t.hwnd == hwnd && t.id == id) {
        t.elapse = elapse_ms;
        t.due = due;
        t.callback = std::move(callback);
        queue->Wake();
        return id;
      }
    }
    queue->timers.push_back(internal::Timer{hwnd, id, elapse_ms, due, std::move(callback)});
  }
  queue->Wake();
  return id;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  std::shared_ptr<internal::ThreadQueue> queue;
  if (hwnd) {
    internal::WindowInfo info;
    if (!internal::LocalWindow(hwnd, &info) || !info.queue) return false;
    queue = info.queue;
  } else {
    // Only the caller's own queue is searched, so a thread timer has to be killed on the thread
    // that set it.
    queue = internal::CurrentQueue();
  }
  MutexLock lock(queue->mu);
  auto& timers = queue->timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const internal::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) return false;
  timers.erase(it);
  return true;
}

}  // namespace platform
