// Thread queues: posting, sending between threads, timers, the idle hook and the waits.
#include "platform/message_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "platform/clock.h"
#include "platform/keys.h"
#include "window_internal.h"

namespace platform {
namespace internal {
namespace {

// Guards the map alone; the contents of a queue are under its own mutex.
Mutex g_queues_mu;
std::map<DWORD, std::weak_ptr<ThreadQueue>>& Queues() REQUIRES(g_queues_mu) {
  // Allocated once and not freed, so thread-local destructors can still use the map while the
  // process exits.
  static auto* queues = new std::map<DWORD, std::weak_ptr<ThreadQueue>>;
  return *queues;
}

// Owns the calling thread's queue; at thread end the queue is marked dead so posts to it
// fail and senders waiting on it are released.
// Set once the thread's queue has been torn down. Trivially destructible, so it stays
// readable from thread-local and static destructors that run after the holder's.
thread_local bool t_queue_closed = false;

struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    // Set first, so that later destructors get a private queue from CurrentQueue instead of
    // reaching into this holder.
    t_queue_closed = true;
    if (!queue) return;
    {
      MutexLock lock(g_queues_mu);
      // Ends new lookups. Threads that already hold the queue are stopped by alive, which is
      // cleared below under the queue's own lock.
      Queues().erase(queue->tid);
    }
    std::deque<std::shared_ptr<SentMessage>> sent;
    {
      MutexLock lock(queue->mu);
      queue->alive = false;
      // Swapped out so that the replies are given after the lock is released.
      sent.swap(queue->sent);
      queue->posted.clear();
      queue->timers.clear();
    }
    for (auto& s : sent) s->Reply(0, false);
  }
};

thread_local QueueHolder t_holder;

// The cursor position of the message last handed out on this thread (GetMessagePos).
thread_local POINT t_message_pos;

bool InRange(UINT message, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

bool MatchesWindow(HWND msg_hwnd, HWND filter) {
  if (!filter) return true;
  // The filter value -1 asks for thread messages only, those without a window.
  if (filter == reinterpret_cast<HWND>(intptr_t{-1})) return msg_hwnd == nullptr;
  return msg_hwnd && IsWindowOrChildOf(msg_hwnd, filter);
}

// Looks for the next message as GetMessage would hand it out. Sent messages are handled
// first, inside. `quit` tells that the message is WM_QUIT.
bool Retrieve(MSG* msg, HWND hwnd, UINT min, UINT max, bool remove) {
  // Runs before the lock is taken, because the handlers may post to this same queue.
  ProcessSentMessages();
  auto queue = CurrentQueue();
  {
    // The order is posted messages, quit, paint, then timers. A steady flow of posted messages
    // therefore delays the rest.
    MutexLock lock(queue->mu);
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
      if (!InRange(it->message, min, max)) continue;
      if (!MatchesWindow(it->hwnd, hwnd)) continue;
      *msg = *it;
      if (remove) queue->posted.erase(it);
      return true;
    }
    // Quit is a flag, not a queue entry. It shows up once no matching posted message is left,
    // whatever the window and range filters say.
    if (queue->quit) {
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quit_code), 0, GetTickCount(), {}};
      if (remove) queue->quit = false;
      return true;
    }
  }
  if (InRange(WM_PAINT, min, max) && TakePaintMessage(queue->tid, hwnd, remove, msg)) return true;
  if (!InRange(WM_TIMER, min, max)) return false;
  MutexLock lock(queue->mu);
  uint64_t now = GetTickCount64();
  Timer* due = nullptr;
  for (auto& t : queue->timers) {
    if (t.due > now || (hwnd && !MatchesWindow(t.hwnd, hwnd))) continue;
    // Among the timers that are due, the one waiting longest goes first, so a fast timer cannot
    // starve a slow one.
    if (!due || t.due < due->due) due = &t;
  }
  if (!due) return false;
  *msg = MSG{due->hwnd, WM_TIMER, static_cast<WPARAM>(due->id), 0, static_cast<DWORD>(now), {}};
  // Counted from now, not from the missed time: a timer of 100 ms due at 1000 but fetched at 1350
  // is next due at 1450, and the missed ticks are not made up.
  if (remove) due->due = now + due->elapse;
  return true;
}

// How long a blocked wait may sleep before a timer needs looking at.
int WaitBudgetMs(uint64_t deadline_real) {
  auto queue = CurrentQueue();
  // Minus one lets poll sleep without limit; it stays so when there is neither a timer nor a
  // deadline.
  int64_t budget = -1;
  {
    MutexLock lock(queue->mu);
    if (!queue->timers.empty()) {
      if (TestClockActive()) {
        budget = 5;  // the test clock moves without telling us
      } else {
        uint64_t now = GetTickCount64(), next = UINT64_MAX;
        for (auto& t : queue->timers) next = std::min(next, t.due);
        budget = next > now ? static_cast<int64_t>(next - now) : 0;
      }
    }
  }
  if (deadline_real != UINT64_MAX) {
    uint64_t now = RealMs();
    int64_t left = deadline_real > now ? static_cast<int64_t>(deadline_real - now) : 0;
    // A timer due in 80 ms and a deadline 30 ms away give 30. Minus one must not enter the min,
    // where it would win and remove the limit.
    budget = budget < 0 ? left : std::min(budget, left);
  }
  return static_cast<int>(std::min<int64_t>(budget, 1 << 30));
}

}  // namespace

uint64_t RealMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

DWORD CurrentTid() {
  static thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

ThreadQueue::ThreadQueue() : tid(CurrentTid()) {
  // Non-blocking, so Drain returns at once when nothing has been signalled.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ThreadQueue::~ThreadQueue() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

void ThreadQueue::Wake() {
  uint64_t one = 1;
  if (wake_fd_ >= 0) {
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }
}

void ThreadQueue::Drain() {
  uint64_t value;
  if (wake_fd_ >= 0) {
    // One read resets the counter however many wakes were added. Callers drain before they look at
    // the queue: a message arriving after the look leaves the descriptor readable and the next
    // poll returns at once. Draining after the look could lose that wake.
    ssize_t ignored = read(wake_fd_, &value, sizeof value);
    (void)ignored;
  }
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  // Objects destroyed after the holder (statics at exit, earlier thread-locals) may still
  // wait or pump: they get a private queue nobody can post to.
  if (t_queue_closed) return std::make_shared<ThreadQueue>();
  if (!t_holder.queue) {
    t_holder.queue = std::make_shared<ThreadQueue>();
    MutexLock lock(g_queues_mu);
    Queues()[t_holder.queue->tid] = t_holder.queue;
  }
  return t_holder.queue;
}

std::shared_ptr<ThreadQueue> QueueForThread(DWORD tid) {
  // The own queue is created on demand. Another thread has none until it first uses a queue
  // itself, and posts to it fail until then.
  if (tid == CurrentTid()) return CurrentQueue();
  MutexLock lock(g_queues_mu);
  auto it = Queues().find(tid);
  return it == Queues().end() ? nullptr : it->second.lock();
}

bool PostToQueue(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg) {
  if (!queue) return false;
  {
    MutexLock lock(queue->mu);
    // Tested under the same lock that the holder's destructor takes, so a message is either queued
    // before the final clear or refused.
    if (!queue->alive) return false;
    // A runaway sender must not eat all memory; Windows stops at 10000 as well.
    if (queue->posted.size() >= 100000) return false;
    queue->posted.push_back(msg);
  }
  queue->Wake();
  return true;
}

bool PushSent(const std::shared_ptr<ThreadQueue>& queue, std::shared_ptr<SentMessage> sent) {
  if (!queue) return false;
  {
    MutexLock lock(queue->mu);
    // False means that the message was not queued, so the sender must not wait for its reply.
    if (!queue->alive) return false;
    queue->sent.push_back(std::move(sent));
  }
  queue->Wake();
  return true;
}

void ProcessSentMessages() {
  auto queue = CurrentQueue();
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      MutexLock lock(queue->mu);
      if (queue->sent.empty()) return;
      // Taken out one by one and handled unlocked, since a handler may send, post or pump again. A
      // nested call simply goes on with the rest.
      sent = std::move(queue->sent.front());
      queue->sent.pop_front();
    }
    HandleSent(sent);
  }
}

// Handles sent messages while waiting and leaves posted ones queued. True means that done() holds
// or fd is ready, false a timeout or a poll error. Whatever makes done() true should also wake
// this queue or signal fd, or the poll may sleep until the deadline.
bool WaitHandlingSent(const std::function<bool()>& done, int fd, uint32_t timeout_ms) {
  auto queue = CurrentQueue();
  uint64_t deadline = timeout_ms == INFINITE ? UINT64_MAX : RealMs() + timeout_ms;
  for (;;) {
    queue->Drain();
    ProcessSentMessages();
    // Tested after the sent messages, since handling one of them can be what completes the wait.
    if (done && done()) return true;
    int budget = -1;
    if (deadline != UINT64_MAX) {
      uint64_t now = RealMs();
      if (now >= deadline) return false;
      budget = static_cast<int>(std::min<uint64_t>(deadline - now, 1 << 30));
    }
    pollfd fds[2] = {{queue->wake_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    int n = poll(fds, fd >= 0 ? 2 : 1, budget);
    if (n < 0 && errno != EINTR) return false;
    if (fd >= 0 && n > 0 && fds[1].revents) return true;
  }
}

}  // namespace internal

using internal::CurrentQueue;

DWORD GetMessagePos() {
  return static_cast<DWORD>(MAKELPARAM(internal::t_message_pos.x, internal::t_message_pos.y));
}

int GetMessage(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (!msg) return -1;
  if (hwnd && hwnd != reinterpret_cast<HWND>(intptr_t{-1}) && !internal::LocalWindow(hwnd))
    return -1;
  auto queue = CurrentQueue();
  bool idle_ran = false;
  for (;;) {
    queue->Drain();
    if (internal::Retrieve(msg, hwnd, filter_min, filter_max, true)) {
      internal::t_message_pos = msg->pt;
      return msg->message == WM_QUIT ? 0 : 1;
    }
    if (!idle_ran) {
      // The hook runs at most once per call, before the first sleep. The loop then looks again,
      // because the hook may have queued something.
      idle_ran = true;
      std::function<void()> idle;
      {
        MutexLock lock(queue->mu);
        // Copied so that the hook runs unlocked and may itself post or replace the hook.
        idle = queue->idle;
      }
      if (idle) {
        idle();
        continue;
      }
    }
    pollfd pfd{queue->wake_fd(), POLLIN, 0};
    // The result is not needed: a wake, a due timer or a signal all lead back to a fresh look at
    // the queue.
    poll(&pfd, 1, internal::WaitBudgetMs(UINT64_MAX));
  }
}

bool PeekMessage(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (!msg) return false;
  CurrentQueue()->Drain();
  if (!internal::Retrieve(msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0))
    return false;
  internal::t_message_pos = msg->pt;
  return true;
}

bool TranslateMessage(const MSG*) { return false; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  // The timer is looked up again because it may have been removed since the message was fetched.
  // Without a callback the message goes on to the window procedure.
  if (msg->message == WM_TIMER) {
    TIMERPROC callback;
    bool found = false;
    {
      auto queue = CurrentQueue();
      MutexLock lock(queue->mu);
      for (auto& t : queue->timers) {
        if (t.hwnd == msg->hwnd && t.id == static_cast<uintptr_t>(msg->wParam)) {
          callback = t.callback;
          found = true;
        }
      }
    }
    if (found && callback) {
      // Called from a copy and outside the lock, so the callback may change the timers.
      callback(msg->hwnd, WM_TIMER, static_cast<uintptr_t>(msg->wParam), msg->time);
      return 0;
    }
  }
  // Done before the window procedure runs, so GetKeyState already counts the modifier whose own
  // message is being handled.
  internal::TrackKeyMessage(msg->message, msg->wParam);
  if (!msg->hwnd) return 0;  // thread messages have no procedure
  if (!internal::LocalWindow(msg->hwnd)) return 0;
  if (msg->message == internal::kRemoteShowWindow) {
    ShowWindow(msg->hwnd, static_cast<int>(msg->wParam));
    return 0;
  }
  if (msg->message == internal::kRemoteForeground) {
    SetForegroundWindow(msg->hwnd);
    return 0;
  }
  if (msg->message == internal::kPlaceAgain) {
    // Each parameter packs two signed 32-bit values: a wParam of 0x0000000AFFFFFFFE gives x = 10
    // and y = -2.
    const auto x = static_cast<int32_t>(static_cast<uint64_t>(msg->wParam) >> 32);
    const auto y = static_cast<int32_t>(static_cast<uint64_t>(msg->wParam) & 0xFFFFFFFFu);
    const auto w = static_cast<int32_t>(static_cast<uint64_t>(msg->lParam) >> 32);
    const auto h = static_cast<int32_t>(static_cast<uint64_t>(msg->lParam) & 0xFFFFFFFFu);
    RECT r;
    // When the size already fits, SWP_NOSIZE makes this a pure move.
    const bool same_size = GetWindowRect(msg->hwnd, &r) && r.width() == w && r.height() == h;
    SetWindowPos(msg->hwnd, nullptr, x, y, w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE | (same_size ? SWP_NOSIZE : 0));
    return 0;
  }
  return internal::CallWindowProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exit_code) {
  auto queue = CurrentQueue();
  {
    MutexLock lock(queue->mu);
    // A second call before the quit is fetched only replaces the exit code; one WM_QUIT comes out.
    queue->quit = true;
    queue->quit_code = exit_code;
  }
  queue->Wake();
}

bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  POINT pt;
  GetCursorPos(&pt);
  return internal::PostToQueue(internal::QueueForThread(thread_id),
                               MSG{nullptr, message, wparam, lparam, GetTickCount(), pt});
}

void SetIdleHook(std::function<void()> hook) {
  auto queue = CurrentQueue();
  MutexLock lock(queue->mu);
  queue->idle = std::move(hook);
}

DWORD MsgWaitForMultipleObjects(const std::vector<int>& fds, uint32_t timeout_ms) {
  auto queue = CurrentQueue();
  uint64_t deadline =
      timeout_ms == INFINITE ? UINT64_MAX : internal::RealMs() + static_cast<uint64_t>(timeout_ms);
  std::vector<pollfd> polled;
  for (int fd : fds) {
    // poll skips negative descriptors, so one in the list would never be reported; the call fails
    // instead.
    if (fd < 0) return WAIT_FAILED;
    polled.push_back(pollfd{fd, POLLIN, 0});
  }
  // The wake descriptor goes last, so polled[i] stays matched to fds[i].
  polled.push_back(pollfd{queue->wake_fd(), POLLIN, 0});
  for (;;) {
    queue->Drain();
    internal::ProcessSentMessages();
    MSG msg;
    // A waiting message wins over ready descriptors. It is only looked at, so the caller must
    // fetch it or the next call returns at once.
    if (internal::Retrieve(&msg, nullptr, 0, 0, false))
      return WAIT_OBJECT_0 + static_cast<DWORD>(fds.size());
    for (auto& p : polled) p.revents = 0;
    // This poll only takes the present state, and its results decide. The one at the end of the
    // loop just sleeps, and what it finds is read again here.
    int n = poll(polled.data(), polled.size(), 0);
    if (n < 0 && errno != EINTR) return WAIT_FAILED;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (polled[i].revents & POLLNVAL) return WAIT_FAILED;
      // Any event counts, hang-up included, so a reader also wakes when the other end of its pipe
      // is closed.
      if (polled[i].revents) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
    if (deadline != UINT64_MAX && internal::RealMs() >= deadline) return WAIT_TIMEOUT;
    int budget = internal::WaitBudgetMs(deadline);
    poll(polled.data(), polled.size(), budget);
  }
}

int RunMessageLoop() {
  MSG msg;
  int r;
  while ((r = GetMessage(&msg)) > 0) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // Minus one stands for a GetMessage failure, though a WM_QUIT may carry the same exit code.
  return r == 0 ? static_cast<int>(msg.wParam) : -1;
}

int PumpMessages() {
  MSG msg;
  int count = 0;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Put back so that the loop around this call ends too; it is not counted.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    DispatchMessage(&msg);
    ++count;
  }
  return count;
}

bool ProcessPendingMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Here the quit is used up, unlike in PumpMessages, so false is the caller's only sign to
    // stop.
    if (msg.message == WM_QUIT) return false;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return true;
}

bool PumpMessagesUntil(const std::function<bool()>& done, uint32_t timeout_ms) {
  // INFINITE has no special meaning here; it is added as a plain number, about 49 days.
  uint64_t deadline = internal::RealMs() + timeout_ms;
  auto queue = CurrentQueue();
  for (;;) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        // The quit stays pending for the outer loop, and the wait ends even if the condition does
        // not hold yet.
        return done();
      }
      DispatchMessage(&msg);
      // Tested after each message, so later messages stay queued once the condition holds.
      if (done()) return true;
    }
    if (done()) return true;
    uint64_t now = internal::RealMs();
    if (now >= deadline) return false;
    pollfd pfd{queue->wake_fd(), POLLIN, 0};
    // The cap of 50 ms makes done() run again even when its condition changed without waking this
    // queue, as from another thread.
    poll(&pfd, 1, std::min<int>(internal::WaitBudgetMs(deadline), 50));
  }
}

}  // namespace platform
