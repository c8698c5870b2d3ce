// Keys and text: X key symbols as Windows virtual keys, the key state GetAsyncKeyState
// reads, and the code points of typed text.
#include "x11_presenter.h"

namespace platform {
namespace internal {
namespace x11 {

// The WPARAM key state of a pointer event.
WPARAM KeysOf(unsigned state) {
  return ((state & Button1Mask) ? MK_LBUTTON : 0) | ((state & Button3Mask) ? MK_RBUTTON : 0);
}

// Windows virtual-key codes for the keys the kit and its programs look at.
WPARAM VirtualKey(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return 'A' + (sym - XK_a);
  if (sym >= XK_A && sym <= XK_Z) return 'A' + (sym - XK_A);
  if (sym >= XK_0 && sym <= XK_9) return '0' + (sym - XK_0);
  if (sym >= XK_F1 && sym <= XK_F12) return 0x70 + (sym - XK_F1);
  switch (sym) {
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab:  // Tab with Shift down, as the keyboard map names it
      return VK_TAB;
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_space:
      return VK_SPACE;
    case XK_Left:
      return VK_LEFT;
    case XK_Up:
      return VK_UP;
    case XK_Right:
      return VK_RIGHT;
    case XK_Down:
      return VK_DOWN;
    case XK_Shift_L:
    case XK_Shift_R:
      return 0x10;
    case XK_Control_L:
    case XK_Control_R:
      return 0x11;
    case XK_Alt_L:
    case XK_Alt_R:
      return 0x12;
    case XK_Prior:
      return 0x21;
    case XK_Next:
      return 0x22;
    case XK_End:
      return 0x23;
    case XK_Home:
      return 0x24;
    case XK_Insert:
      return 0x2D;
    case XK_Delete:
      return 0x2E;
    default:
      return 0;
  }
}

// GetAsyncKeyState answers what the presenter's windows saw; the sided Alt keys count too.
void NoteKeyState(KeySym sym, WPARAM vk, bool down) {
  if (vk) SetAsyncKeyState(static_cast<int>(vk), down);
  if (sym == XK_Alt_L) SetAsyncKeyState(VK_LMENU, down);
  if (sym == XK_Alt_R) SetAsyncKeyState(VK_RMENU, down);
}

// Code points of UTF-8 text (Xutf8LookupString gives valid UTF-8).
std::vector<uint32_t> CodePoints(const char* text, int length) {
  std::vector<uint32_t> out;
  for (int i = 0; i < length;) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= length + (extra ? 0 : 1)) break;
    uint32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

}  // namespace x11
}  // namespace internal
}  // namespace platform
