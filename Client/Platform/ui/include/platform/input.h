#pragma once
// Input state as the Windows API reports it: the asynchronous key state, swapped mouse
// buttons, cursors loaded from files with the display count, and the touch-input functions
// a program looks up by name in "User32.dll".
//
// Keys: the X11 presenter records what its windows see; tests and other sources set a key
// with SetAsyncKeyState. Touch: on when VANTREL_TOUCH is "1" (or SetTouchAvailable), as on a
// system with a touch screen; off, the three functions are absent, as on one without.
#include <string>

#include "platform/window.h"

namespace platform {

constexpr int VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_LMENU = 0xA4, VK_RMENU = 0xA5;
// Bit 15 set while the key is down (the sign of the SHORT), 0 otherwise.
short GetAsyncKeyState(int virtual_key);
void SetAsyncKeyState(int virtual_key, bool down);

// GetSystemMetrics(SM_SWAPBUTTON): the left and right buttons are exchanged. Off unless set
// here or VANTREL_SWAPBUTTON is "1".
constexpr int SM_SWAPBUTTON = 23;
void SetSwapButton(bool swapped);
bool SwapButton();

// Cursors. A handle is an IDC_* number (presenter.h) or one from LoadCursorFromFile;
// 0 is none. A ".cur" or ".ani" file must exist and begin as a cursor or icon resource does.
using HCURSOR = int;
HCURSOR LoadCursorFromFile(const std::string& path);
// The cursor shown now (for the window under the pointer); returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The display count: shown while >= 0. Returns the new count.
int ShowCursor(bool show);

// Touch input (WM_TOUCH). GetUser32Proc answers the address of "RegisterTouchWindow",
// "UnregisterTouchWindow", "CloseTouchInputHandle" or "GetTouchInputInfo" while touch is
// available, else null, as GetProcAddress on "User32.dll" does.
constexpr UINT WM_TOUCH = 0x0240;
void SetTouchAvailable(bool available);
bool TouchAvailable();
void* GetUser32Proc(const std::string& name);
using HTOUCHINPUT = void*;
bool RegisterTouchWindow(HWND hwnd, unsigned long flags);
bool UnregisterTouchWindow(HWND hwnd);
bool IsTouchWindow(HWND hwnd);
bool CloseTouchInputHandle(HTOUCHINPUT input);
bool GetTouchInputInfo(HTOUCHINPUT input, unsigned count, void* inputs, int size);

}  // namespace platform
