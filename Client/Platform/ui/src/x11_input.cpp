// X input to the windows: pointer and keys posted to the windows' threads, focus taken and
// given back, close requests.
#include "x11_presenter.h"

namespace platform {
namespace internal {
namespace x11 {

bool Presenter::IsOurs(::Window xid) const {
  for (const auto& [hwnd, w] : wins_)
    if (w.xid == xid) return true;
  return false;
}

void Presenter::TakeFocus(const XWin& w) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (focus != 0 && focus != PointerRoot && focus != root_ && !IsOurs(focus)) focus_before_ = focus;
  XSetInputFocus(display_, w.xid, RevertToParent, CurrentTime);
}

void Presenter::ReturnFocus() {
  if (!focus_before_) return;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (IsOurs(focus)) return;
  const ::Window before = focus_before_;
  focus_before_ = 0;
  if (focus != 0 && focus != PointerRoot && focus != root_) return;
  XWindowAttributes attributes;
  const unsigned long errors = XErrorCount(display_);
  if (XGetWindowAttributes(display_, before, &attributes) && errors == XErrorCount(display_) &&
      attributes.map_state == IsViewable)
    XSetInputFocus(display_, before, RevertToParent, CurrentTime);
}

HWND Presenter::Owner(::Window xid) {
  for (auto& [hwnd, w] : wins_)
    if (w.xid == xid) return hwnd;
  return nullptr;
}

HWND Presenter::Target(HWND top, int* x, int* y) {
  POINT screen{*x, *y};
  ClientToScreen(top, &screen);
  HWND target = top;
  HWND capture = GetCapture();
  if (capture && IsWindowOrChildOf(capture, top)) {
    target = capture;
  } else {
    for (bool descended = true; descended;) {
      descended = false;
      auto children = GetChildren(target);
      for (auto c = children.rbegin(); c != children.rend(); ++c) {
        RECT r;
        if (IsWindowVisible(*c) && GetWindowRect(*c, &r) && r.Contains(screen.x, screen.y)) {
          target = *c;
          descended = true;
          break;
        }
      }
    }
  }
  POINT client = screen;
  ScreenToClient(target, &client);
  *x = client.x, *y = client.y;
  return target;
}

void Presenter::Mouse(HWND top, UINT message, int x, int y, int x_root, int y_root, WPARAM keys) {
  SetCursorPos(x_root, y_root);
  HWND target = Target(top, &x, &y);
  internal::PostMouseInput(target, message, keys, MAKELPARAM(x, y));
}

void Presenter::Handle(XEvent& e) {
  if (randr_ && e.type == rr_event_base_ + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&e);
    X11ScreenChanged();  // the metrics first: the windows ask for them when told
    NotifyDisplayChange();
    return;
  }
  if (e.type == PropertyNotify) {
    // A panel that starts, goes or moves changes the work area the window manager tells.
    if (e.xproperty.window == root_ &&
        (e.xproperty.atom == A("_NET_WORKAREA") || e.xproperty.atom == A("_NET_CURRENT_DESKTOP")))
      NotifyWorkAreaChange();
    return;
  }
  if (e.type == ClientMessage && e.xclient.window == root_ && e.xclient.message_type == manager_ &&
      static_cast<Atom>(e.xclient.data.l[1]) == tray_selection_) {
    for (auto& [key, icon] : tray_) icon.docked = false;
    SyncTray();  // a tray manager started: dock again
    return;
  }
  if (fixes_event_base_ >= 0 && e.type == fixes_event_base_ + XFixesSelectionNotify) {
    if (reinterpret_cast<XFixesSelectionNotifyEvent&>(e).selection == cm_selection_)
      CompositorChanged();
    return;
  }
  // What happens to the root's children (SubstructureNotify) matters only to the stacking;
  // a window's own events come to it as well.
  if (e.xany.window == root_ && e.type >= CreateNotify && e.type <= CirculateRequest &&
      e.xconfigure.window != root_) {
    if (e.type == MapNotify || e.type == UnmapNotify || e.type == ConfigureNotify ||
        e.type == CirculateNotify || e.type == DestroyNotify || e.type == ReparentNotify)
      stacking_changed_ = true;
    NoteRestack(e);
    return;
  }
  if (HandleTray(e)) return;
  HWND hwnd = Owner(e.xany.window);
  if (!hwnd) return;
  XWin& w = wins_[hwnd];
  switch (e.type) {
    case Expose:
      if (e.xexpose.count == 0) Put(hwnd, w, true);
      break;
    case ButtonPress: {
      const XButtonEvent& b = e.xbutton;
      if (b.button == Button4 || b.button == Button5) {
        int delta = b.button == Button4 ? 120 : -120;
        SetCursorPos(b.x_root, b.y_root);
        WPARAM wparam = (static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16) | KeysOf(b.state);
        PostMessage(hwnd, WM_MOUSEWHEEL, wparam, MAKELPARAM(b.x_root, b.y_root));
        break;
      }
      if (b.button != Button1 && b.button != Button3) break;
      bool double_click = b.button == w.last_button && b.time - w.last_time <= kDoubleClickMs &&
                          std::abs(b.x - w.last_x) <= kDoubleClickSlop &&
                          std::abs(b.y - w.last_y) <= kDoubleClickSlop;
      w.last_button = b.button;
      w.last_time = double_click ? 0 : b.time;  // a third press starts over
      w.last_x = b.x, w.last_y = b.y;
      UINT message = b.button == Button1
                         ? (double_click ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN)
                         : (double_click ? 0x0206 /* WM_RBUTTONDBLCLK */ : WM_RBUTTONDOWN);
      WPARAM keys = KeysOf(b.state) | (b.button == Button1 ? MK_LBUTTON : MK_RBUTTON);
      Mouse(hwnd, message, b.x, b.y, b.x_root, b.y_root, keys);
      break;
    }
    case ButtonRelease: {
      const XButtonEvent& b = e.xbutton;
      if (b.button != Button1 && b.button != Button3) break;
      WPARAM keys = KeysOf(b.state) & ~(b.button == Button1 ? MK_LBUTTON : MK_RBUTTON);
      Mouse(hwnd, b.button == Button1 ? WM_LBUTTONUP : WM_RBUTTONUP, b.x, b.y, b.x_root, b.y_root,
            keys);
      break;
    }
    case MotionNotify: {
      // Only the latest position matters: motion right behind this one is skipped (never
      // past a press or release, whose order must stay).
      XEvent next;
      while (XPending(display_) > 0 && (XPeekEvent(display_, &next), next.type == MotionNotify) &&
             next.xany.window == w.xid)
        XNextEvent(display_, &e);
      const XMotionEvent& m = e.xmotion;
      Mouse(hwnd, WM_MOUSEMOVE, m.x, m.y, m.x_root, m.y_root, KeysOf(m.state));
      break;
    }
    case EnterNotify:
      Mouse(hwnd, WM_MOUSEMOVE, e.xcrossing.x, e.xcrossing.y, e.xcrossing.x_root,
            e.xcrossing.y_root, KeysOf(e.xcrossing.state));
      break;
    case LeaveNotify:
      if (e.xcrossing.mode == NotifyNormal) PostMessage(hwnd, WM_MOUSELEAVE, 0, 0);
      break;
    case KeyPress: {
      KeySym sym = 0;
      char text[64];
      int length = 0;
      Status status = 0;
      if (w.xic) {
        length = Xutf8LookupString(w.xic, &e.xkey, text, sizeof text, &sym, &status);
        if (status != XLookupChars && status != XLookupBoth) length = 0;
        if (status != XLookupKeySym && status != XLookupBoth) sym = XLookupKeysym(&e.xkey, 0);
      } else {
        length = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
      }
      WPARAM vk = VirtualKey(sym);
      NoteKeyState(XLookupKeysym(&e.xkey, 0), vk, true);
      if (vk) PostMessage(hwnd, WM_KEYDOWN, vk, 1);
      // WM_CHAR after WM_KEYDOWN, as TranslateMessage gives it; one per character.
      for (uint32_t cp : CodePoints(text, std::max(0, length)))
        if (cp != 0x7F) PostMessage(hwnd, WM_CHAR, static_cast<WPARAM>(cp), 1);
      break;
    }
    case KeyRelease: {
      KeySym sym = XLookupKeysym(&e.xkey, 0);
      WPARAM vk = VirtualKey(sym);
      NoteKeyState(sym, vk, false);
      if (vk) PostMessage(hwnd, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
      break;
    }
    case FocusIn:
      if (e.xfocus.detail == NotifyPointer) break;
      if (w.xic) XSetICFocus(w.xic);
      SetFocus(hwnd);
      PostMessage(hwnd, WM_SETFOCUS, 0, 0);
      break;
    case FocusOut:
      if (e.xfocus.detail == NotifyPointer) break;
      if (w.xic) XUnsetICFocus(w.xic);
      PostMessage(hwnd, WM_KILLFOCUS, 0, 0);
      break;
    case ClientMessage:
      // A window manager's close (its button, _NET_CLOSE_WINDOW, a keystroke) comes as the
      // system close command, as a caption's close does: the window closes by its own road.
      if (e.xclient.message_type == wm_protocols_ &&
          static_cast<Atom>(e.xclient.data.l[0]) == wm_delete_)
        PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case ReparentNotify:
      w.managed = e.xreparent.parent != root_;
      break;
    case MapNotify:
      if (GetForegroundWindow() == hwnd && !(w.ex_style & WS_EX_NOACTIVATE)) TakeFocus(w);
      break;
    case ConfigureNotify: {
      // A window manager's move: the model follows. The manager tells of it with a
      // synthetic event in root coordinates; real ones only echo our own moves, possibly
      // older than the model's place, so they are not followed. Nor is the manager's word on
      // a place we asked for: it may come after a newer move (a drag asks many), and
      // following it would pull the window back.
      const XConfigureEvent& c = e.xconfigure;
      if (!c.send_event) break;
      auto asked = std::find_if(w.asked.begin(), w.asked.end(),
                                [&](const POINT& p) { return p.x == c.x && p.y == c.y; });
      if (asked != w.asked.end()) {
        w.asked.erase(w.asked.begin(), asked);  // the older ones are through; this one stays
        break;
      }
      if (c.x != w.rect.left || c.y != w.rect.top) {
        w.asked.clear();
        w.rect = RECT{c.x, c.y, c.x + w.rect.width(), c.y + w.rect.height()};
        SetWindowPos(hwnd, nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace x11
}  // namespace internal
}  // namespace platform
