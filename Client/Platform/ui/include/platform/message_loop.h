#pragma once
// The message loop: one queue per thread, made on first use.
//
// GetMessage hands out, in this order: messages sent from other threads or processes
// (handled inside the call, never returned), posted messages, WM_QUIT once the posted ones
// are gone, WM_PAINT of invalid windows, then WM_TIMER of due timers. Timers run on the
// platform clock (clock.h), so with the test clock they fire only when the test advances
// it; while the test clock is on, a blocked GetMessage looks at the clock every few ms.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/process.h"  // WAIT_* and INFINITE
#include "platform/window.h"

namespace platform {

constexpr UINT PM_NOREMOVE = 0x0, PM_REMOVE = 0x1;

// 1 for a message, 0 for WM_QUIT (its code in wParam), -1 for bad arguments.
// `hwnd` and the range filter as on Windows (0, 0: everything).
int GetMessage(MSG* msg, HWND hwnd = nullptr, UINT filter_min = 0, UINT filter_max = 0);
bool PeekMessage(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
bool TranslateMessage(const MSG* msg);
// The cursor's screen position when the message last taken by GetMessage or PeekMessage on
// this thread was posted, as MAKELPARAM(x, y) (GET_X_LPARAM, GET_Y_LPARAM read it): where a
// press was, though the pointer has moved on since.
DWORD GetMessagePos();  // nothing to translate here; false
// Calls the window procedure (or the timer's callback for WM_TIMER with one).
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int exit_code);
// `thread_id` is the kernel tid (GetCurrentThreadId). False when that thread has no queue.
bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);

// Timers. With a window: `id` is the caller's and returned; without: a new id is returned.
// The callback, when given, runs in DispatchMessage instead of the window procedure. A due
// timer yields one WM_TIMER and then counts its period from that moment (no catch-up).
// A window's timer may be set or killed from any thread; it fires on the window's thread.
using TIMERPROC = std::function<void(HWND, UINT, uintptr_t id, DWORD tick)>;
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapse_ms, TIMERPROC callback = nullptr);
bool KillTimer(HWND hwnd, uintptr_t id);

// Runs once each time this thread's queue has run empty, before GetMessage blocks.
void SetIdleHook(std::function<void()> hook);

// Waits until one of `fds` is readable (WAIT_OBJECT_0 + its index), a message arrives for
// this thread (WAIT_OBJECT_0 + fds.size()), or time-out (WAIT_TIMEOUT). Sent messages that
// arrive meanwhile are handled. WAIT_FAILED for a bad descriptor.
DWORD MsgWaitForMultipleObjects(const std::vector<int>& fds, uint32_t timeout_ms);

// GetMessage / TranslateMessage / DispatchMessage until WM_QUIT; returns its code.
int RunMessageLoop();
// Dispatches what is ready now without waiting; returns how many messages it dispatched.
int PumpMessages();
// Application.ProcessMessages: translates and dispatches what is ready now; false when it
// took a WM_QUIT from the queue (the application is ending).
bool ProcessPendingMessages();
// Pumps (waiting for messages) until `done` answers true or `timeout_ms` passes on the real
// clock; returns `done()`. A WM_QUIT met on the way is put back for the caller's loop.
bool PumpMessagesUntil(const std::function<bool()>& done, uint32_t timeout_ms);

}  // namespace platform
