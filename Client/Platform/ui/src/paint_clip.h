#pragma once
// The part of a window surface a paint may change, as a DC's clip region: BeginPaint clips
// the surface to what was invalid, EndPaint lifts the clip. The clip belongs to the painting
// thread, so another thread drawing on other bitmaps meanwhile is not clipped. Not part of
// the interface: draw.cpp, the window layer, the kit and the presenter share it.
#include <algorithm>

#include "platform/draw.h"

namespace platform {
namespace internal {

inline bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
// Empty (all zero) when the two do not meet.
inline RECT RectIntersection(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return RectEmpty(r) ? RECT{} : r;
}
// The smallest rectangle holding both; an empty one adds nothing.
inline RECT RectUnion(const RECT& a, const RECT& b) {
  if (RectEmpty(a)) return b;
  if (RectEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}
inline bool RectContains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Until ClearPaintClip, drawing on `bitmap` from this thread changes only pixels in `clip`.
void SetPaintClip(const Bitmap32* bitmap, const RECT& clip);
void ClearPaintClip(const Bitmap32* bitmap);
// Where drawing on `bitmap` may change pixels now: its clip within it, or all of it.
RECT DrawableRect(const Bitmap32& bitmap);

}  // namespace internal

namespace ui {
class Control;
}  // namespace ui

namespace internal {

// ui_combo_paintbox.cpp: whether painting `control` leaves every pixel of `area` opaque
// whatever was under it, so what lies under it need not be painted there.
bool PaintsOpaque(ui::Control& control, const RECT& area);

}  // namespace internal
}  // namespace platform
