#pragma once
// Shared by the window files (window*.cpp) and message_loop.cpp; not part of the interface.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/message_loop.h"
#include "platform/mutex.h"
#include "platform/window.h"

namespace platform {
namespace internal {

DWORD CurrentTid();
// Milliseconds of the real monotonic clock (the test clock does not move socket time-outs).
uint64_t RealMs();

// A message sent (not posted) to a thread: the procedure runs there and the sender gets
// the result through `reply`, which runs exactly once; a message that is never handled
// (window or thread gone) replies with delivered = false.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  bool has_copydata = false;
  uintptr_t copy_data = 0;
  std::vector<uint8_t> payload;
  std::function<void(LRESULT result, bool delivered)> reply;

  void Reply(LRESULT result, bool delivered) {
    auto f = std::move(reply);
    reply = nullptr;
    if (f) f(result, delivered);
  }
  ~SentMessage() { Reply(0, false); }
};

struct Timer {
  HWND hwnd;
  uintptr_t id;
  UINT elapse;
  uint64_t due;
  TIMERPROC callback;
};

class ThreadQueue {
 public:
  ThreadQueue();
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  void Wake();   // makes a blocked wait of the owner return
  void Drain();  // clears the wake signal
  int wake_fd() const { return wake_fd_; }

  const DWORD tid;
  Mutex mu;
  bool alive GUARDED_BY(mu) = true;  // false once the thread has ended
  std::deque<MSG> posted GUARDED_BY(mu);
  std::deque<std::shared_ptr<SentMessage>> sent GUARDED_BY(mu);
  std::vector<Timer> timers GUARDED_BY(mu);
  bool quit GUARDED_BY(mu) = false;
  int quit_code GUARDED_BY(mu) = 0;
  std::function<void()> idle GUARDED_BY(mu);

 private:
  int wake_fd_ = -1;
};

std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<ThreadQueue> QueueForThread(DWORD tid);
bool PostToQueue(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg);
bool PushSent(const std::shared_ptr<ThreadQueue>& queue, std::shared_ptr<SentMessage> sent);
// Handles the sent messages waiting in the calling thread's queue.
void ProcessSentMessages();
// Waits, handling messages sent to this thread, until `done` is true, `fd` (when >= 0) is
// readable or `timeout_ms` (real clock, INFINITE allowed) passes. True when done or readable.
bool WaitHandlingSent(const std::function<bool()>& done, int fd, uint32_t timeout_ms);

// window.cpp
struct WindowInfo {
  DWORD tid = 0;
  std::shared_ptr<ThreadQueue> queue;
};
bool LocalWindow(HWND hwnd, WindowInfo* info = nullptr);
LRESULT CallWindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Finds an invalid visible window of the thread `tid` (matching `filter`, null = any) and
// fills a WM_PAINT for it; with `remove` the window counts as valid afterwards.
bool TakePaintMessage(DWORD tid, HWND filter, bool remove, MSG* msg);
bool IsWindowOrChildOf(HWND hwnd, HWND ancestor);
// Posts a mouse message as input: to a disabled window without the capture it becomes
// WM_SETCURSOR naming the message (window.h).
bool PostMouseInput(HWND hwnd, UINT message, WPARAM keys, LPARAM lparam);
// Runs `sent` on this thread (COPYDATASTRUCT rebuilt from the payload) and replies.
void HandleSent(const std::shared_ptr<SentMessage>& sent);

// window_tree.cpp: where a maximised top-level window goes, the work area or, for one set
// above all (SetAboveAll), the whole screen. Asks the X server: call without the table's lock.
RECT MaximizedArea(HWND hwnd);

// window_ipc.cpp: the socket side of top-level windows with a class name.
HWND AllocateHandle();
void IpcRegister(HWND hwnd, const std::string& class_name, const std::string& title);
void IpcUpdateTitle(HWND hwnd, const std::string& class_name, const std::string& title);
void IpcUnregister(HWND hwnd);
struct RemoteWindow {
  int pid = 0;
  std::string class_name, title;
};
bool IpcLookup(HWND hwnd, RemoteWindow* info);  // live window of another process
// ShowWindow and SetForegroundWindow on a window of another process travel as these posted
// messages; the owner's DispatchMessage carries them out (a second instance brings the
// first one up this way).
constexpr UINT kRemoteShowWindow = 0x03F0;  // wParam: the SW_* command
constexpr UINT kRemoteForeground = 0x03F1;
// A window placed again from another thread (the presenter, once the real screen answers) is
// moved by its owner's DispatchMessage, which alone may resize its surface: wParam holds x and
// y, lParam the width and height, 32 bits each.
constexpr UINT kPlaceAgain = 0x03F2;
HWND IpcFind(const char* class_name, const char* title);
bool IpcPost(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// `ok` false on time-out, failure or a window that does not exist.
LRESULT IpcSend(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, uint32_t timeout_ms,
                bool* ok);

}  // namespace internal
}  // namespace platform
