// Cursors: the shape each top-level window asks for, and the X font cursors that show it.
#include "x11_presenter.h"

namespace platform {
namespace internal {
namespace x11 {

// Maps cursor ids to X font cursors and remembers which id each top-level window asked for.
// Setting a cursor on a child stores it for its top-level window and tells the presenter; reading
// falls back to the class cursor, then the arrow.
unsigned FontCursorShape(int cursor) {
  switch (cursor) {
    case IDC_IBEAM:
      return XC_xterm;
    case IDC_WAIT:
      return XC_watch;
    case IDC_CROSS:
      return XC_crosshair;
    case IDC_SIZENWSE:
      return XC_bottom_right_corner;
    case IDC_SIZENESW:
      return XC_bottom_left_corner;
    case IDC_SIZEWE:
      return XC_sb_h_double_arrow;
    case IDC_SIZENS:
      return XC_sb_v_double_arrow;
    case IDC_SIZEALL:
      return XC_fleur;
    case IDC_HAND:
      return XC_hand2;
    default:
      return XC_left_ptr;
  }
}

::Cursor Presenter::CursorFor(int cursor) {
  unsigned shape = FontCursorShape(cursor);
  // Cached by shape, so ids that share a shape share one X cursor.
  auto it = cursors_.find(shape);
  if (it != cursors_.end()) return it->second;
  return cursors_[shape] = XCreateFontCursor(display_, shape);
}

Mutex g_cursor_mu;
// The cursor each top-level window asked for.
std::map<HWND, int>& Cursors() REQUIRES(g_cursor_mu) {
  static auto* cursors = new std::map<HWND, int>;
  return *cursors;
}

}  // namespace x11
}  // namespace internal

bool SetWindowCursor(HWND hwnd, int cursor) {
  HWND top = internal::TopLevelOf(hwnd);
  if (!IsWindow(top)) return false;
  {
    MutexLock lock(internal::x11::g_cursor_mu);
    auto& cursors = internal::x11::Cursors();
    // After a clear, live windows fall back to their class cursor until they set one again.
    if (cursors.size() > 4096) cursors.clear();  // entries of windows long gone
    cursors[top] = cursor;
  }
  internal::x11::P().CursorChanged(top);
  return true;
}

int GetWindowCursor(HWND hwnd) {
  MutexLock lock(internal::x11::g_cursor_mu);
  // TopLevelOf takes S().mu while g_cursor_mu is held, so code holding S().mu must not take
  // g_cursor_mu.
  HWND top = internal::TopLevelOf(hwnd);
  auto it = internal::x11::Cursors().find(top);
  if (it != internal::x11::Cursors().end()) return it->second;
  LONG_PTR class_cursor = GetClassLongPtr(top, GCLP_HCURSOR);
  return class_cursor ? static_cast<int>(class_cursor) : IDC_ARROW;
}

}  // namespace platform
