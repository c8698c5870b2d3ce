/*
 * Holds the state of Shift, Ctrl and Alt in one atomic word, which TrackKeyMessage updates and
 * GetKeyState reads. InjectKeyChord only posts messages, so the state follows when they are
 * dispatched, not when they are posted.
 */
#include "platform/keys.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<uint32_t> g_modifiers{0};  // bit n: VK_SHIFT + n is down

int ModifierBit(WPARAM key) {
  return key >= VK_SHIFT && key <= VK_MENU ? static_cast<int>(key - VK_SHIFT) : -1;
}
}  // namespace

int16_t GetKeyState(int virtual_key) {
  const int bit = ModifierBit(static_cast<WPARAM>(virtual_key));
  if (bit < 0) return 0;
  return (g_modifiers.load() >> bit) & 1 ? static_cast<int16_t>(0x8000 | 1) : 0;
}

bool InjectKeyChord(HWND hwnd, const std::vector<WPARAM>& modifiers, WPARAM key) {
  bool ok = true;
  // The post stands before "&& ok", so a failed one does not keep the later messages, the releases
  // among them, from being tried.
  for (WPARAM m : modifiers) ok = PostMessage(hwnd, WM_KEYDOWN, m, 1) && ok;
  ok = InjectKey(hwnd, key) && ok;
  for (WPARAM m : modifiers)
    ok = PostMessage(hwnd, WM_KEYUP, m, static_cast<LPARAM>(0xC0000001u)) && ok;
  return ok;
}

namespace internal {
void TrackKeyMessage(UINT message, WPARAM wparam) {
  const int bit = ModifierBit(wparam);
  if (bit < 0) return;
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) g_modifiers |= 1u << bit;
  if (message == WM_KEYUP) g_modifiers &= ~(1u << bit);
}
}  // namespace internal

}  // namespace platform
