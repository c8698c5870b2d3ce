// Painting: each window's surface, invalidation and WM_PAINT, regions and layered windows,
// and the composed picture the presenter shows.
#include <algorithm>
#include <mutex>

#include "paint_clip.h"
#include "platform/clock.h"
#include "platform/draw.h"
#include "platform/window.h"
#include "presenter_internal.h"
#include "window_internal.h"
#include "window_table.h"

namespace platform {

using namespace internal::table;

namespace internal {

bool TakePaintMessage(DWORD tid, HWND filter, bool remove, MSG* msg) {
  MutexLock lock(S().mu);
  for (auto& [hwnd, w] : S().windows) {
    if (w->tid != tid || !w->invalid || w->destroying) continue;
    if (filter && hwnd != filter) continue;
    // Hidden windows (or windows under a hidden parent) are not painted.
    bool visible = true;
    for (auto cur = w; cur; cur = cur->parent ? Find(cur->parent) : nullptr) {
      if (!(cur->style & WS_VISIBLE)) {
        visible = false;
        break;
      }
    }
    if (!visible) continue;
    // Marked valid when handed out, so a procedure that never calls BeginPaint does not
    // get an endless stream of WM_PAINT.
    if (remove) w->invalid = false;
    *msg = MSG{hwnd, WM_PAINT, 0, 0, GetTickCount(), CursorPos()};
    return true;
  }
  return false;
}

}  // namespace internal

bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, uint8_t alpha, DWORD flags) {
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w || !(w->ex_style & WS_EX_LAYERED)) return false;
    w->layer_key = key;
    w->layer_alpha = alpha;
    w->layer_flags = flags;
  }
  internal::PresenterWindowChanged(hwnd);
  return true;
}

bool SetAboveAll(HWND hwnd) {
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w || w->parent) return false;
    w->above_all = true;
  }
  internal::PresenterWindowChanged(hwnd);
  return true;
}

bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, uint8_t* alpha, DWORD* flags) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w || !(w->ex_style & WS_EX_LAYERED)) return false;
  if (key) *key = w->layer_key;
  if (alpha) *alpha = w->layer_alpha;
  if (flags) *flags = w->layer_flags;
  return true;
}

Bitmap32* BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return nullptr;
  EnsureSurfaceLocked(*w);
  const RECT client = ClientArea(*w);
  RECT area = internal::RectIntersection(w->invalid_rect, client);
  if (internal::RectEmpty(area)) area = client;
  // A see-through window drawn over its last frame would pile up half-transparent edges and
  // keep what a control no longer shows: each paint starts from the background, as the
  // first one does.
  if (SeeThrough(*w) && (w->ex_style & WS_EX_LAYERED)) {
    w->surface.Resize(w->surface.width(), w->surface.height(), ArgbFromColorRef(w->background));
    area = client;
  } else if (w->erase) {
    // An erasing invalidation (a child hidden or moved away) starts from the class's
    // background, as WM_ERASEBKGND does: what the child left there is no one's picture now.
    FillRect(&w->surface, area, ArgbFromColorRef(w->background));
  }
  if (paint) {
    paint->rcPaint = area;
    paint->fErase = w->erase;
  }
  // Drawing outside the invalid part would change pixels nobody asked to change, and the
  // presenter takes only that part to the screen.
  if (area == client)
    internal::ClearPaintClip(&w->surface);
  else
    internal::SetPaintClip(&w->surface, area);
  w->invalid = false;
  w->invalid_rect = RECT{};
  w->erase = false;
  return &w->surface;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  {
    MutexLock lock(S().mu);
    if (auto w = Find(hwnd)) internal::ClearPaintClip(&w->surface);
  }
  internal::PresenterPainted(hwnd, paint ? &paint->rcPaint : nullptr);
}

Bitmap32* GetDC(HWND hwnd) { return GetWindowSurface(hwnd); }

int ReleaseDC(HWND hwnd, Bitmap32* dc) {
  if (!dc || dc != GetWindowSurface(hwnd)) return 0;
  internal::PresenterPainted(hwnd, nullptr);
  return 1;
}

Bitmap32* GetWindowSurface(HWND hwnd) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return nullptr;
  EnsureSurfaceLocked(*w);
  return &w->surface;
}

bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
  std::shared_ptr<internal::ThreadQueue> queue;
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    const RECT client = ClientArea(*w);
    const RECT part = rect ? internal::RectIntersection(*rect, client) : client;
    if (internal::RectEmpty(part) && rect) return true;  // nothing of the window
    // A part handed out with a WM_PAINT but not yet painted stays in.
    w->invalid_rect = internal::RectUnion(w->invalid_rect, part);
    w->invalid = true;
    w->erase = w->erase || erase;
    queue = w->queue;
  }
  if (queue) queue->Wake();
  return true;
}

bool ValidateRect(HWND hwnd, const RECT*) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return false;
  w->invalid = false;
  w->invalid_rect = RECT{};
  return true;
}

bool UpdateWindow(HWND hwnd) {
  bool invalid;
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    invalid = w->invalid && (w->style & WS_VISIBLE);
  }
  if (invalid) SendMessage(hwnd, WM_PAINT, 0, 0);
  return true;
}

bool SetWindowRgn(HWND hwnd, const RECT& rect, int corner_width, int corner_height, bool redraw) {
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    w->has_region = true;
    w->region = RoundRectRegion{rect, std::max(0, corner_width), std::max(0, corner_height)};
  }
  if (redraw) InvalidateRect(hwnd, nullptr, true);
  internal::PresenterWindowChanged(hwnd);
  return true;
}

bool ClearWindowRgn(HWND hwnd) {
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    w->has_region = false;
  }
  internal::PresenterWindowChanged(hwnd);
  return true;
}

bool WindowRgnContains(HWND hwnd, int x, int y) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return false;
  if (!RECT{0, 0, w->rect.width(), w->rect.height()}.Contains(x, y)) return false;
  return !w->has_region || w->region.Contains(x, y);
}

namespace {

// WM_PAINT to the window and its visible children, as if all of it had been uncovered.
void PaintTree(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, true);
  SendMessage(hwnd, WM_PAINT, 0, 0);
  for (HWND child : GetChildren(hwnd))
    if (IsWindowVisible(child)) PaintTree(child);
}

}  // namespace

namespace internal {

bool ComposeWindow(HWND hwnd, Bitmap32* out, const RECT* area) {
  std::vector<HWND> children;
  RECT part;
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w || !out) return false;
    EnsureSurfaceLocked(*w);
    const Bitmap32& surface = w->surface;
    const RECT all{0, 0, surface.width(), surface.height()};
    // A picture of another size (a new one, a resized window) is made whole.
    const bool whole =
        !area || out->width() != surface.width() || out->height() != surface.height();
    part = whole ? all : internal::RectIntersection(*area, all);
    if (whole) {
      *out = surface;
    } else {
      for (LONG y = part.top; y < part.bottom; ++y) {
        const size_t row = static_cast<size_t>(y) * surface.width() + part.left;
        std::copy_n(surface.data() + row, part.width(), out->data() + row);
      }
    }
    children = w->children;
  }
  if (internal::RectEmpty(part)) return true;
  for (HWND child : children) {
    if (!IsWindowVisible(child)) continue;
    Bitmap32 picture;
    RECT rect;
    {
      MutexLock lock(S().mu);
      auto c = Find(child);
      if (!c) continue;
      rect = c->rect;
    }
    const RECT shown = internal::RectIntersection(rect, part);
    if (internal::RectEmpty(shown) || !ComposeWindow(child, &picture)) continue;
    Blit(out, shown.left, shown.top, picture,
         RECT{shown.left - rect.left, shown.top - rect.top, shown.right - rect.left,
              shown.bottom - rect.top},
         true);
  }
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (w && w->has_region) {
    for (LONG y = part.top; y < part.bottom; ++y)
      for (LONG x = part.left; x < part.right; ++x)
        if (!w->region.Contains(x, y)) out->SetPixel(x, y, out->Pixel(x, y) & 0x00FFFFFFu);
  }
  return true;
}

bool GetTopLevelState(HWND hwnd, TopLevelState* state) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w || w->parent || w->destroying || !state) return false;
  state->visible = (w->style & WS_VISIBLE) && !w->minimized;
  state->rect = w->rect;
  state->style = w->style;
  state->ex_style = w->ex_style;
  state->title = w->title;
  state->class_name = w->class_name;
  state->layer_flags = w->layer_flags;
  state->layer_key = w->layer_key;
  state->layer_alpha = w->layer_alpha;
  state->has_region = w->has_region;
  state->owner = w->owner;
  state->see_through = SeeThrough(*w);
  state->above_all = w->above_all;
  if (w->owner && (w->ex_style & WS_EX_TOPMOST)) {
    auto owner = Find(w->owner);
    state->above_all = state->above_all || (owner && owner->above_all);
  }
  return true;
}

}  // namespace internal

bool RenderWindow(HWND hwnd, Bitmap32* out) {
  if (!out || !internal::LocalWindow(hwnd)) return false;
  PaintTree(hwnd);
  return internal::ComposeWindow(hwnd, out);
}

}  // namespace platform
