// The window tree: placement, showing, the z-order with its top-most band, the foreground,
// focus, capture and the cursor, and input aimed at a window.
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "presenter_internal.h"
#include "window_internal.h"
#include "window_table.h"

namespace platform {

using namespace internal::table;

// Reads and changes the shared window table S() and routes mouse input to windows. A change finds
// its entry under S().mu, edits it there and keeps copies of what changed; once the lock is
// released, those copies drive the messages to the window's thread and the word to the presenter.
// Placement calls meet in SetWindowPos, while ShowWindow edits the same entries by itself. The
// z-order lists top-level windows front first, and a child's rectangle is relative to its parent.
// Real and injected mouse input both end in PostMouseInput.
bool GetWindowRect(HWND hwnd, RECT* rect) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w || !rect) return false;
  POINT o = OriginLocked(*w);
  *rect = RECT{o.x, o.y, o.x + w->rect.width(), o.y + w->rect.height()};
  return true;
}

// The client area is the whole window moved to (0, 0): no frame is subtracted, so client and
// screen coordinates differ by the window's origin alone.
bool GetClientRect(HWND hwnd, RECT* rect) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w || !rect) return false;
  *rect = RECT{0, 0, w->rect.width(), w->rect.height()};
  return true;
}

bool ScreenToClient(HWND hwnd, POINT* point) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w || !point) return false;
  POINT o = OriginLocked(*w);
  point->x -= o.x;
  point->y -= o.y;
  return true;
}

bool ClientToScreen(HWND hwnd, POINT* point) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w || !point) return false;
  POINT o = OriginLocked(*w);
  point->x += o.x;
  point->y += o.y;
  return true;
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  bool moved = false, sized = false, shown = false, hidden = false, was_visible = false;
  bool restacked = false, put_on_top = false;
  DWORD tid = 0;
  RECT now, before;
  HWND parent = nullptr;
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    // The place is kept as an index and compared again after the edits, to tell whether this call
    // restacked the window.
    const auto place_before =
        std::find(S().zorder.begin(), S().zorder.end(), hwnd) - S().zorder.begin();
    const DWORD ex_style_before = w->ex_style;
    const HWND foreground_before = S().foreground;
    tid = w->tid;
    parent = w->parent;
    was_visible = w->style & WS_VISIBLE;
    before = w->rect;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      // Moving keeps the size and sizing keeps the corner: {10, 10, 110, 60} moved to (30, 40) is
      // {30, 40, 130, 90}, and sized to 50 x 20 after that {30, 40, 80, 60}.
      moved = r.left != x || r.top != y;
      r = RECT{x, y, x + r.width(), y + r.height()};
    }
    if (!(flags & SWP_NOSIZE)) {
      cx = std::max(0, cx), cy = std::max(0, cy);
      sized = r.width() != cx || r.height() != cy;
      r.right = r.left + cx;
      r.bottom = r.top + cy;
    }
    w->rect = r;
    now = r;
    if (sized) EnsureSurfaceLocked(*w);
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    // Children are left out of the z-order list, so insert_after has no effect on them.
    if (!(flags & SWP_NOZORDER) && !w->parent) {
      if (insert_after == HWND_TOPMOST) {
        // The style bit changes before the raise, because RaiseInBandLocked gets only the handle
        // and has to find the window's band in the table. A request for HWND_TOPMOST is recorded
        // even when the window is top-most already; the branches below record only a change of
        // band.
        w->ex_style |= WS_EX_TOPMOST;
        RaiseInBandLocked(hwnd);
        RecordTopmostLocked(hwnd, true);
      } else if (insert_after == HWND_NOTOPMOST) {
        bool was = IsTopmostStyle(*w);
        w->ex_style &= ~WS_EX_TOPMOST;
        RaiseInBandLocked(hwnd);
        if (was) RecordTopmostLocked(hwnd, false);
      } else if (insert_after == HWND_TOP) {
        RaiseInBandLocked(hwnd);
      } else if (insert_after == HWND_BOTTOM) {
        // The old band has to be read before the bit is cleared. The back of the list lies beneath
        // the ordinary windows, so a window sent there cannot stay top-most.
        if (IsTopmostStyle(*w)) RecordTopmostLocked(hwnd, false);
        w->ex_style &= ~WS_EX_TOPMOST;
        auto& z = S().zorder;
        z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
        z.push_back(hwnd);
      } else if (auto after = Find(insert_after); after && after != w && !after->parent) {
        // The window joins the band of the one it is placed behind, which keeps top-most and
        // ordinary windows from mixing in the list.
        bool top = IsTopmostStyle(*after);
        if (top != IsTopmostStyle(*w)) RecordTopmostLocked(hwnd, top);
        w->ex_style = top ? (w->ex_style | WS_EX_TOPMOST) : (w->ex_style & ~WS_EX_TOPMOST);
        auto& z = S().zorder;
        z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
        // The position is searched for after the erase, which shifts the entries. With [A, B, C],
        // placing C behind A first leaves [A, B], then gives [A, C, B].
        z.insert(std::find(z.begin(), z.end(), insert_after) + 1, hwnd);
      }
    }
    // Tested after the show and hide flags are applied, so a window shown by this very call can
    // take the foreground and one it hides cannot.
    if (!(flags & SWP_NOACTIVATE) && !w->parent && (w->style & WS_VISIBLE) &&
        !(w->ex_style & WS_EX_NOACTIVATE))
      S().foreground = hwnd;
    put_on_top = !(flags & SWP_NOZORDER) && !w->parent && IsTopmostStyle(*w) &&
                 (insert_after == HWND_TOPMOST || insert_after == HWND_TOP);
    restacked = std::find(S().zorder.begin(), S().zorder.end(), hwnd) - S().zorder.begin() !=
                    place_before ||
                w->ex_style != ex_style_before || S().foreground != foreground_before;
  }
  // What a child covered and no longer does is its parent's to paint again.
  if (parent && was_visible && (hidden || moved || sized)) InvalidateRect(parent, &before, true);
  // The messages go out with the lock released and use the copies made above, since code that
  // answers them may call back into functions here that take S().mu.
  if (shown || hidden) Notify(hwnd, tid, WM_SHOWWINDOW, shown ? 1 : 0, 0);
  if (moved) Notify(hwnd, tid, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (sized) Notify(hwnd, tid, WM_SIZE, 0, MAKELPARAM(now.width(), now.height()));
  // A call that changes nothing (a top-most window made top-most again on every timer tick)
  // asks nothing of the presenter, which keeps such a window above others by itself.
  if (moved || sized || shown || hidden || restacked || (flags & SWP_FRAMECHANGED))
    internal::PresenterWindowChanged(hwnd);  // z-order and top-most band
  // Other programs' windows may cover it on the screen, which the table does not know of.
  if (put_on_top)
    internal::PresenterTopmostAsked(hwnd, (flags & SWP_NOMOVE) && (flags & SWP_NOSIZE));
  return true;
}

// Returns whether the window's own WS_VISIBLE bit was set before the call. A handle missing from
// this table is tried over IPC, where the command is only posted.
bool ShowWindow(HWND hwnd, int command) {
  if (!Lookup(hwnd)) {
    internal::RemoteWindow remote;
    if (internal::IpcLookup(hwnd, &remote))
      internal::IpcPost(hwnd, internal::kRemoteShowWindow, command, 0);
    return false;  // its former state is not known here
  }
  bool was_visible, visible_changed = false, sized = false;
  DWORD tid;
  RECT now, before;
  WPARAM size_kind = 0;
  HWND parent = nullptr;
  // Asked before the table is locked: the X server's answer is not waited for under it.
  const RECT maximized = command == SW_MAXIMIZE ? internal::MaximizedArea(hwnd) : RECT{};
  {
    MutexLock lock(S().mu);
    // Looked up a second time because the window may have been destroyed since the unlocked check
    // at the top.
    auto w = Find(hwnd);
    if (!w) return false;
    tid = w->tid;
    parent = w->parent;
    was_visible = w->style & WS_VISIBLE;
    before = w->rect;
    bool show = command != SW_HIDE;
    switch (command) {
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        // The rectangle stays as it is and WS_VISIBLE is still set below: a minimized window
        // counts as shown, and only this flag tells it apart.
        w->minimized = true;
        size_kind = 1;  // SIZE_MINIMIZED
        break;
      case SW_MAXIMIZE:
        // Saved only on the first maximize. A second one would store the maximized rectangle here,
        // and SW_RESTORE would have no smaller place to go back to.
        if (!w->maximized) w->restore_rect = w->rect;
        w->maximized = true;
        w->minimized = false;
        // A child keeps its rectangle, as the maximized area is in screen coordinates.
        w->rect = w->parent ? w->rect : maximized;
        size_kind = 2;  // SIZE_MAXIMIZED
        break;
      case SW_RESTORE:
      case SW_SHOWNORMAL:
        if (w->maximized) w->rect = w->restore_rect;
        w->maximized = false;
        w->minimized = false;
        break;
      default:
        break;
    }
    if (show)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~WS_VISIBLE;
    visible_changed = was_visible != show;
    sized = before.width() != w->rect.width() || before.height() != w->rect.height();
    if (sized) EnsureSurfaceLocked(*w);
    now = w->rect;
    // The minimizing commands and the others not named here show the window without giving it the
    // foreground.
    bool activate = command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_MAXIMIZE ||
                    command == SW_RESTORE;
    if (show && activate && !w->parent && !(w->ex_style & WS_EX_NOACTIVATE)) S().foreground = hwnd;
    // Only a window that was hidden is painted anew; showing a visible one again costs no repaint
    // here.
    if (show && !was_visible) InvalidateAllLocked(*w);
  }
  // A hidden child's area is its parent's to paint again.
  if (parent && was_visible && command == SW_HIDE) InvalidateRect(parent, &before, true);
  if (visible_changed) Notify(hwnd, tid, WM_SHOWWINDOW, was_visible ? 0 : 1, 0);
  if (sized || size_kind)
    Notify(hwnd, tid, WM_SIZE, size_kind, MAKELPARAM(now.width(), now.height()));
  return was_visible;
}

// Every window up the parent chain must have the bit: a button with WS_VISIBLE set inside a hidden
// panel is not visible.
bool IsWindowVisible(HWND hwnd) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return false;
  for (auto cur = w; cur; cur = cur->parent ? Find(cur->parent) : nullptr)
    if (!(cur->style & WS_VISIBLE)) return false;
  return true;
}

bool IsIconic(HWND hwnd) {
  auto w = Lookup(hwnd);
  MutexLock lock(S().mu);
  return w && w->minimized;
}

bool IsZoomed(HWND hwnd) {
  auto w = Lookup(hwnd);
  MutexLock lock(S().mu);
  return w && w->maximized;
}

bool EnableWindow(HWND hwnd, bool enable) {
  bool was_disabled;
  DWORD tid;
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    tid = w->tid;
    was_disabled = w->style & WS_DISABLED;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // The two flags have opposite senses, so equal values mean a change: disabled (true) and enable
  // (true) sends WM_ENABLE, while disabled (true) and enable (false) changes nothing.
  if (was_disabled == enable) Notify(hwnd, tid, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled;
}

bool IsWindowEnabled(HWND hwnd) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  return w && !(w->style & WS_DISABLED);
}

// SWP_NOACTIVATE is left out, so a visible top-level window also becomes the foreground, unless it
// has WS_EX_NOACTIVATE.
bool BringWindowToTop(HWND hwnd) {
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool SetForegroundWindow(HWND hwnd) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w) {
    // The table is released before the IPC calls, so other threads need not wait for them.
    lock.Unlock();
    internal::RemoteWindow remote;
    return internal::IpcLookup(hwnd, &remote) &&
           internal::IpcPost(hwnd, internal::kRemoteForeground, 0, 0);
  }
  if (!w->parent) RaiseInBandLocked(hwnd);
  S().foreground = hwnd;
  lock.Unlock();
  internal::PresenterWindowChanged(hwnd);
  return true;
}

HWND GetForegroundWindow() {
  MutexLock lock(S().mu);
  return S().foreground;
}

bool CenterWindow(HWND hwnd) {
  RECT area, rect;
  auto w = Lookup(hwnd);
  HWND parent = w ? w->parent : nullptr;  // an owned window is placed on the screen
  if (!GetWindowRect(hwnd, &rect)) return false;
  if (parent) {
    GetClientRect(parent, &area);
  } else {
    area = GetWorkArea();
  }
  // A 300 wide window in an area from 0 to 1000 lands at 350. One wider than the area gets a
  // negative offset and sticks out equally on both sides.
  int x = area.left + (area.width() - rect.width()) / 2;
  int y = area.top + (area.height() - rect.height()) / 2;
  return SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::vector<HWND> GetZOrder() {
  MutexLock lock(S().mu);
  return S().zorder;
}

std::vector<TopmostChange> TopmostHistory() {
  MutexLock lock(S().mu);
  return S().topmost_history;
}

void ClearTopmostHistory() {
  MutexLock lock(S().mu);
  S().topmost_history.clear();
}

bool IsTopmost(HWND hwnd) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  return w && IsTopmostStyle(*w);
}

// A null or empty name matches anything. This table is searched front to back, so the uppermost
// match wins, and IPC is asked only when nothing here fits.
HWND FindWindow(const char* class_name, const char* title) {
  auto matches = [&](const std::string& cls, const std::string& text) {
    return (!class_name || !*class_name || cls == class_name) &&
           (!title || !*title || text == title);
  };
  {
    MutexLock lock(S().mu);
    for (HWND hwnd : S().zorder) {
      auto w = Find(hwnd);
      if (w && !w->destroying && matches(w->class_name, w->title)) return hwnd;
    }
  }
  return internal::IpcFind(class_name, title);
}

std::vector<HWND> GetTopLevelWindows() { return GetZOrder(); }

namespace internal {

HWND TopLevelOf(HWND hwnd) {
  MutexLock lock(S().mu);
  for (auto w = Find(hwnd); w; w = Find(w->parent))
    if (!w->parent) return w->hwnd;
  return hwnd;  // gone already: the presenter still has to hear of it
}

RECT MaximizedArea(HWND hwnd) {
  bool whole_screen;
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    // A top-most window set above all stands over the panels, out of the window manager's
    // hands (the presenter maps it override-redirect): the room the panels leave binds it
    // no more than their stacking does, and a screen shot's layers must reach every pixel.
    whole_screen = w && !w->parent && w->above_all && IsTopmostStyle(*w);
  }
  // The lock is already released here, so no screen query is waited for under it.
  if (!whole_screen) return GetWorkArea();
  return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

}  // namespace internal

bool GetCursorPos(POINT* point) {
  if (!point) return false;
  *point = CursorPos();
  return true;
}

// The cursor has a mutex of its own, so setting its place does not wait for the table.
bool SetCursorPos(int x, int y) {
  MutexLock lock(S().cursor_mu);
  S().cursor = POINT{x, y};
  return true;
}

// A handle that is not in the table clears the capture instead of being stored.
HWND SetCapture(HWND hwnd) {
  MutexLock lock(S().mu);
  HWND old = S().capture;
  S().capture = Find(hwnd) ? hwnd : nullptr;
  return old;
}

bool ReleaseCapture() {
  MutexLock lock(S().mu);
  S().capture = nullptr;
  return true;
}

HWND GetCapture() {
  MutexLock lock(S().mu);
  return S().capture;
}

// Only records the handle; the presenter posts WM_SETFOCUS itself when X reports the focus.
HWND SetFocus(HWND hwnd) {
  MutexLock lock(S().mu);
  HWND old = S().focus;
  S().focus = Find(hwnd) ? hwnd : nullptr;
  return old;
}

HWND GetFocus() {
  MutexLock lock(S().mu);
  return S().focus;
}

HWND WindowFromPoint(POINT point) {
  MutexLock lock(S().mu);
  for (HWND top : S().zorder) {
    auto w = Find(top);
    if (!w || !(w->style & WS_VISIBLE) || !w->rect.Contains(point.x, point.y)) continue;
    // Descend into the deepest visible child under the point.
    HWND found = top;
    // Kept relative to the window reached so far, to match its children's rectangles. Point (150,
    // 90) in a window at (100, 50) becomes (50, 40), and in its child at (40, 30) becomes (10,
    // 10).
    POINT local{point.x - w->rect.left, point.y - w->rect.top};
    for (bool descended = true; descended;) {
      descended = false;
      auto cur = Find(found);
      // Later children lie above earlier ones, so the search runs from the back.
      for (auto it = cur->children.rbegin(); it != cur->children.rend(); ++it) {
        auto c = Find(*it);
        if (c && (c->style & WS_VISIBLE) && c->rect.Contains(local.x, local.y)) {
          local.x -= c->rect.left;
          local.y -= c->rect.top;
          found = *it;
          descended = true;
          break;
        }
      }
    }
    return found;
  }
  return nullptr;
}

namespace internal {

bool PostMouseInput(HWND hwnd, UINT message, WPARAM keys, LPARAM lparam) {
  HWND top = TopLevelOf(hwnd);  // never the owner: a modal dialog's owner is disabled
  bool disabled = !IsWindowEnabled(hwnd) || !IsWindowEnabled(top);
  // Input for a disabled window turns into WM_SETCURSOR carrying HTERROR and the mouse message, so
  // the window can still react to the attempt. A window holding the capture gets its input
  // regardless.
  if (disabled && GetCapture() != hwnd)
    return PostMessage(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                       MAKELPARAM(static_cast<int>(HTERROR), static_cast<int>(message)));
  return PostMessage(hwnd, message, keys, lparam);
}

}  // namespace internal

// Moves the stored cursor as real mouse input does, but posts to the given window without looking
// for a child under the point.
bool InjectMouse(HWND hwnd, UINT message, int client_x, int client_y, WPARAM keys) {
  POINT screen{client_x, client_y};
  if (!ClientToScreen(hwnd, &screen)) return false;
  SetCursorPos(screen.x, screen.y);
  return internal::PostMouseInput(hwnd, message, keys, MAKELPARAM(client_x, client_y));
}

bool InjectClick(HWND hwnd, int client_x, int client_y) {
  // The release carries no MK_LBUTTON, since the button is no longer held by then, and is posted
  // only if the press was.
  return InjectMouse(hwnd, WM_LBUTTONDOWN, client_x, client_y, MK_LBUTTON) &&
         InjectMouse(hwnd, WM_LBUTTONUP, client_x, client_y, 0);
}

// Posts the same lparam values as the presenter's key handling, but no WM_CHAR.
bool InjectKey(HWND hwnd, WPARAM virtual_key) {
  return PostMessage(hwnd, WM_KEYDOWN, virtual_key, 1) &&
         PostMessage(hwnd, WM_KEYUP, virtual_key, static_cast<LPARAM>(0xC0000001u));
}

}  // namespace platform
