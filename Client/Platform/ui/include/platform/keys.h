#pragma once
// Keyboard state in place of GetKeyState: Shift, Ctrl and Alt are down between the WM_KEYDOWN
// and WM_KEYUP of that key that the message loop dispatched (from the presenter or a test).
#include <cstdint>
#include <vector>

#include "platform/window.h"

namespace platform {

constexpr WPARAM VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_DELETE = 0x2E, VK_F1 = 0x70;

// Negative (the high bit set) while the key is down; 0 otherwise and for other keys.
int16_t GetKeyState(int virtual_key);

// A chord as a person types it: each modifier down, the key down and up, the modifiers up,
// all posted to `hwnd` in that order.
bool InjectKeyChord(HWND hwnd, const std::vector<WPARAM>& modifiers, WPARAM key);

namespace internal {
void TrackKeyMessage(UINT message, WPARAM wparam);  // called by DispatchMessage
}

}  // namespace platform
