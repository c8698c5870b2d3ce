// Mirroring: each visible top-level window as an X window, its frame put through XShm (or
// plain XPutImage), with its title, hints, shape and transient owner.
#include "x11_presenter.h"

namespace platform {

const char kSuiteDisplayName[] = "Vantrel 课堂助手";

namespace internal {
namespace x11 {

void Presenter::DestroyXWin(XWin* w) {
  FreePicture(&w->picture);
  if (w->xic) XDestroyIC(w->xic);
  if (w->gc) XFreeGC(display_, w->gc);
  if (w->xid) XDestroyWindow(display_, w->xid);
  if (w->colormap) XFreeColormap(display_, w->colormap);
  *w = XWin{};
}

void Presenter::FreePicture(FrameImage* p) {
  if (!p->image) return;
  if (p->in_shm) {
    XShmDetach(display_, &p->shm);
    XSync(display_, False);
    shmdt(p->shm.shmaddr);
    p->image->data = nullptr;
  }
  XDestroyImage(p->image);  // frees our own memory too
  *p = FrameImage{};
}

bool Presenter::WantsArgb(const TopLevelState& s) const {
  return argb_visual_ && compositor_ && s.see_through;
}

bool Presenter::Unmanaged(const TopLevelState& s) {
  return s.above_all && (s.ex_style & WS_EX_TOPMOST);
}

void Presenter::SetTransient(XWin& w) {
  ::Window owner = 0;
  if (w.owner)
    if (auto it = wins_.find(w.owner); it != wins_.end()) owner = it->second.xid;
  if (owner == w.transient_for) return;
  if (owner)
    XSetTransientForHint(display_, w.xid, owner);
  else
    XDeleteProperty(display_, w.xid, XA_WM_TRANSIENT_FOR);
  w.transient_for = owner;
}

void Presenter::RaiseOwned(HWND owner) {
  for (auto& [hwnd, w] : wins_)
    if (w.owner == owner && w.mapped) XRaiseWindow(display_, w.xid);
}

void Presenter::RaiseTopmost(HWND hwnd, XWin& w, ::Window below) {
  std::vector<::Window> owned;
  for (auto& [other, o] : wins_)
    if (o.owner == hwnd && o.mapped) owned.push_back(o.xid);
  if (below && !w.managed) {  // a manager takes no sibling outside the frame it made
    XWindowChanges under{};
    under.sibling = below;
    under.stack_mode = Below;
    XConfigureWindow(display_, w.xid, CWSibling | CWStackMode, &under);
    ::Window last = w.xid;
    for (::Window o : owned) {
      XWindowChanges over{};
      over.sibling = last;
      over.stack_mode = Above;
      XConfigureWindow(display_, o, CWSibling | CWStackMode, &over);
      last = o;
    }
    return;
  }
  if (w.managed || owned.empty()) {
    XRaiseWindow(display_, w.xid);
    for (::Window o : owned) XRaiseWindow(display_, o);
    return;
  }
  for (::Window o : owned) XRaiseWindow(display_, o);
  XWindowChanges below_owned{};
  below_owned.sibling = owned.front();
  below_owned.stack_mode = Below;
  XConfigureWindow(display_, w.xid, CWSibling | CWStackMode, &below_owned);
}

Presenter::Overhead Presenter::StackAbove(HWND hwnd, const XWin& w, bool bands) {
  Overhead above;
  // The top-level window of each of ours: a manager's frame, or the window itself.
  auto top_of = [&](::Window xid) {
    for (;;) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, xid, &root, &parent, &children, &count)) return xid;
      if (children) XFree(children);
      if (!parent || parent == root) return xid;
      xid = parent;
    }
  };
  std::map<::Window, const XWin*> ours;
  for (const auto& [other, o] : wins_)
    if (o.mapped) ours[top_of(o.xid)] = &o;
  const ::Window top = top_of(w.xid);
  XWindowAttributes a;
  if (!XGetWindowAttributes(display_, top, &a)) return above;
  const int screen_width = DisplayWidth(display_, screen_),
            screen_height = DisplayHeight(display_, screen_);
  // The part of the window on the screen; what lies beyond its edges nothing can cover.
  const RECT mine = RectIntersection(
      RECT{a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width},
      RECT{0, 0, screen_width, screen_height});
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, root_, &root, &parent, &children, &count)) return above;
  unsigned at = 0;
  while (at < count && children[at] != top) ++at;
  for (unsigned i = at + 1; i < count; ++i) {
    if (auto it = ours.find(children[i]); it != ours.end()) {
      // Our own stacking is the window table's: another top-most window of ours above this
      // one stays above it, our ordinary ones go under it.
      if (bands && !above.barrier && it->second->topmost && it->second->owner != hwnd)
        above.barrier = children[i];
      continue;
    }
    XWindowAttributes o;
    if (!XGetWindowAttributes(display_, children[i], &o) || o.map_state != IsViewable ||
        o.c_class == InputOnly)
      continue;
    const RECT theirs{o.x, o.y, o.x + o.width + 2 * o.border_width,
                      o.y + o.height + 2 * o.border_width};
    if (!RectEmpty(RectIntersection(mine, theirs))) above.covering.push_back(children[i]);
    // The suite's kept windows are top-most tool windows: override-redirect.
    if (!above.kept && o.override_redirect && KeptOnTop(children[i])) above.kept = children[i];
    if (!bands || above.barrier) continue;
    if (OtherTopmost(children[i], o))
      above.barrier = children[i];
    else
      above.ordinary.push_back(children[i]);  // covering or not: the band lies above them all
  }
  if (children) XFree(children);
  return above;
}

bool Presenter::KeptOnTop(::Window xid) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool kept = XGetWindowProperty(display_, xid, kept_on_top_, 0, 1, False, XA_CARDINAL, &type,
                                       &format, &items, &after, &data) == Success &&
                    type == XA_CARDINAL && items == 1;
  if (data) XFree(data);
  return kept;
}

bool Presenter::OtherTopmost(::Window top, const XWindowAttributes& a) {
  if (a.override_redirect) return true;  // menus, tooltips, screen grabbers: above all
  // Under a window manager the client sits in its frame, at most two levels down.
  return AboveState(top, Manager().runs ? 2 : 0) == 1;
}

int Presenter::AboveState(::Window xid, int depth) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int state = -1;
  if (XGetWindowProperty(display_, xid, net_wm_state_, 0, 64, False, XA_ATOM, &type, &format,
                         &items, &after, &data) == Success &&
      type == XA_ATOM && format == 32) {
    const auto* states = reinterpret_cast<const long*>(data);
    state = std::any_of(states, states + items,
                        [&](long atom) { return static_cast<Atom>(atom) == state_above_; });
  }
  if (data) XFree(data);
  if (state >= 0) return state;
  data = nullptr;
  // A client without states is known by the WM_STATE its window manager put on it.
  if (XGetWindowProperty(display_, xid, wm_state_, 0, 0, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) == Success &&
      type != 0)
    state = 0;
  if (data) XFree(data);
  if (state >= 0 || depth == 0) return state;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, xid, &root, &parent, &children, &count) && children)
    for (unsigned i = 0; i < count && state < 0; ++i) state = AboveState(children[i], depth - 1);
  if (children) XFree(children);
  return state;
}

const Presenter::Desk& Presenter::Manager() {
  if (!desk_.known) {
    desk_.known = true;
    desk_.runs = WindowManagerRuns();
    desk_.layers = false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (desk_.runs &&
        XGetWindowProperty(display_, root_, A("_NET_SUPPORTED"), 0, 4096, False, XA_ATOM, &type,
                           &format, &items, &after, &data) == Success &&
        type == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<const long*>(data);
      desk_.layers = std::any_of(
          atoms, atoms + items, [&](long atom) { return static_cast<Atom>(atom) == state_above_; });
    }
    if (data) XFree(data);
  }
  return desk_;
}

void Presenter::TakeStackingChange() {
  if (!stacking_changed_) return;
  stacking_changed_ = false;
  desk_.known = false;  // a manager that came or went reparents windows: a change too
  for (auto& [hwnd, w] : wins_)
    if (w.mapped) w.covered = true;  // looked at again when asked
}

void Presenter::NoteRestack(const XEvent& e) {
  ::Window child = 0;
  switch (e.type) {
    case ConfigureNotify:
      child = e.xconfigure.window;
      break;
    case MapNotify:
      child = e.xmap.window;
      break;
    case CirculateNotify:
      child = e.xcirculate.window;
      break;
    case DestroyNotify:
      restacked_.erase(e.xdestroywindow.window);
      return;
    case ReparentNotify:  // into a manager's frame: no longer one of the root's children
      if (e.xreparent.parent != root_) restacked_.erase(e.xreparent.window);
      return;
    default:
      return;
  }
  restacked_[child] = Restack{++restacks_, std::chrono::steady_clock::now()};
}

Presenter::Again Presenter::Retake(XWin& w, const std::vector<::Window>& covering) {
  if (!w.kept) return Again::kNo;
  const Restack* latest = nullptr;
  for (::Window xid : covering)
    if (auto it = restacked_.find(xid); it != restacked_.end() && it->second.count > w.raised_at &&
                                        (!latest || it->second.count > latest->count))
      latest = &it->second;
  if (!latest) return Again::kNo;
  if (latest->seen - w.raised_when > kTurnGap) return Again::kLater;
  if (w.turns < kMaxTurns) return Again::kAnswer;
  w.raised_at = restacks_;  // it stays under a window that answers each of its raises
  return Again::kNo;
}

void Presenter::KeepOnTop(HWND hwnd, XWin& w, bool asked) {
  // A top-most window already on top asks nothing: a raise every timer tick would make the
  // window manager restack and every panel redo its stacking, for nothing.
  TakeStackingChange();
  if (asked && !w.kept) {
    {
      MutexLock lock(mu_);
      w.kept = kept_.count(hwnd) > 0;
    }
    if (w.kept) {
      long kept = 1;
      XChangeProperty(display_, w.xid, kept_on_top_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&kept), 1);
    }
  }
  if (!w.covered && !asked) return;
  // A manager with layers keeps what it manages above ordinary windows; without one, and for
  // a window outside its layers, it goes above them itself, but only up to the next top-most
  // window, ours or another program's: two programs' top-most windows never take turns going
  // above each other.
  const bool bands = w.unmanaged || !Manager().layers;
  Overhead above = StackAbove(hwnd, w, bands);
  w.covered = !above.covering.empty() || !above.ordinary.empty();
  // The owner's word: above whatever covers it, short of a window another program keeps on
  // top, unless this one is kept on top too. Once for the same windows over it; a kept one
  // goes above them again when one was stacked over it after its raise, whatever order the
  // manager and the programs acted in.
  const bool fresh = !above.covering.empty() && above.covering != w.raised_over;
  const Again again = fresh || above.covering.empty() ? Again::kNo : Retake(w, above.covering);
  if (asked && (fresh || again != Again::kNo)) {
    RaiseTopmost(hwnd, w, w.kept ? 0 : above.kept);
    w.turns = again == Again::kAnswer ? w.turns + 1 : 0;
    w.raised_at = restacks_;
    w.raised_when = std::chrono::steady_clock::now();
    w.raised_over = std::move(above.covering);
    w.moved_past.clear();
    SetBuried(hwnd, w, false);  // looked at again after the restack
    return;
  }
  // A window not kept forgets what it went above once uncovered; a kept one knows by the
  // restacks whether the same windows came over it again.
  if (above.covering.empty() && !w.kept) w.raised_over.clear();
  if (above.ordinary.empty()) {
    w.moved_past.clear();
  } else if (above.ordinary != w.moved_past) {
    RaiseTopmost(hwnd, w, above.barrier);
    w.moved_past = std::move(above.ordinary);
    SetBuried(hwnd, w, false);
    return;
  }
  SetBuried(hwnd, w, fresh || again != Again::kNo);
}

void Presenter::SetBuried(HWND hwnd, XWin& w, bool buried) {
  if (w.buried == buried) return;
  w.buried = buried;
  MutexLock lock(mu_);
  if (buried)
    buried_.insert(hwnd);
  else
    buried_.erase(hwnd);
}

bool Presenter::WindowManagerRuns() {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ::Window check = 0;
  if (XGetWindowProperty(display_, root_, A("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1)
    check = static_cast<::Window>(*reinterpret_cast<const long*>(data));
  if (data) XFree(data);
  if (!check) return false;
  // A manager that crashed leaves the property behind, naming a window that is gone.
  XWindowAttributes attributes;
  const unsigned long errors = XErrorCount(display_);
  return XGetWindowAttributes(display_, check, &attributes) && errors == XErrorCount(display_);
}

void Presenter::SetAtoms(::Window xid, Atom property, const std::vector<Atom>& atoms) {
  XChangeProperty(display_, xid, property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

void Presenter::SendState(const XWin& w, Atom state, bool on) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w.xid;
  e.xclient.message_type = net_wm_state_;
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;
  e.xclient.data.l[1] = static_cast<long>(state);
  e.xclient.data.l[3] = 1;
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void Presenter::Create(HWND hwnd, const TopLevelState& s, XWin* w) {
  w->argb = WantsArgb(s);
  w->unmanaged = Unmanaged(s);
  XSetWindowAttributes a{};
  unsigned long mask = CWEventMask | CWBackPixmap | CWBorderPixel | CWOverrideRedirect;
  a.event_mask = kWindowEvents;
  a.override_redirect = w->unmanaged ? True : False;
  a.background_pixmap = 0;  // no background: nothing flashes before the first frame
  a.border_pixel = 0;
  Visual* visual = CopyFromParent;
  int depth = CopyFromParent;
  if (w->argb) {
    visual = argb_visual_;
    depth = 32;
    w->colormap = XCreateColormap(display_, root_, visual, AllocNone);
    a.colormap = w->colormap;
    mask |= CWColormap;
  }
  int width = std::max<int>(1, s.rect.width()), height = std::max<int>(1, s.rect.height());
  w->xid = XCreateWindow(display_, root_, s.rect.left, s.rect.top, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 0, depth, InputOutput, visual, mask, &a);
  w->rect = s.rect;
  XSetWMProtocols(display_, w->xid, &wm_delete_, 1);
  XClassHint class_hint;
  std::string res_name = s.class_name.empty() ? "vantrel" : s.class_name;
  class_hint.res_name = res_name.data();
  class_hint.res_class = const_cast<char*>("Vantrel");
  XSetClassHint(display_, w->xid, &class_hint);
  XWMHints wm_hints{};
  wm_hints.flags = InputHint;
  wm_hints.input = (s.ex_style & WS_EX_NOACTIVATE) ? False : True;
  XSetWMHints(display_, w->xid, &wm_hints);
  long pid = getpid();
  XChangeProperty(display_, w->xid, net_wm_pid_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  w->gc = XCreateGC(display_, w->xid, 0, nullptr);
  if (xim_)
    w->xic = XCreateIC(xim_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                       w->xid, XNFocusWindow, w->xid, nullptr);
  MutexLock lock(mu_);
  xids_[hwnd] = w->xid;
  shown_.insert(hwnd);
}

void Presenter::SetHints(const TopLevelState& s, XWin* w, bool decorations) {
  XSizeHints size{};
  // StaticGravity: the place asked is the window's own, not its frame's, so a window
  // manager's title bar or border moves nothing on the next move.
  size.flags = USPosition | PPosition | USSize | PSize | PWinGravity;
  size.win_gravity = StaticGravity;
  size.x = s.rect.left, size.y = s.rect.top;
  size.width = s.rect.width(), size.height = s.rect.height();
  if (!(s.style & WS_THICKFRAME)) {
    size.flags |= PMinSize | PMaxSize;
    size.min_width = size.max_width = size.width;
    size.min_height = size.max_height = size.height;
  }
  XSetWMNormalHints(display_, w->xid, &size);
  if (!decorations) return;
  if (s.style & WS_CAPTION) {
    XDeleteProperty(display_, w->xid, motif_hints_);
  } else {
    // The kit's windows draw their own caption and frame: none from the window manager.
    long hints[5] = {2 /* MWM_HINTS_DECORATIONS */, 0, 0, 0, 0};
    XChangeProperty(display_, w->xid, motif_hints_, motif_hints_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
  }
}

void Presenter::CompositorChanged() {
  const bool now = XGetSelectionOwner(display_, cm_selection_) != 0;
  if (now == compositor_) return;
  compositor_ = now;
  std::vector<HWND> all;
  for (const auto& [hwnd, w] : wins_) all.push_back(hwnd);
  for (HWND hwnd : all) Sync(hwnd);  // a window whose visual no longer fits is made again
}

bool Presenter::Sync(HWND hwnd) {
  TopLevelState s;
  bool exists = GetTopLevelState(hwnd, &s);
  auto it = wins_.find(hwnd);
  bool taken_off = false;
  if (!exists) {
    if (it != wins_.end()) {
      SetBuried(hwnd, it->second, false);
      DestroyXWin(&it->second);
      wins_.erase(it);
      taken_off = true;
      MutexLock lock(mu_);
      xids_.erase(hwnd);
      shown_.erase(hwnd);
      asks_.erase(hwnd);
      kept_.erase(hwnd);
    }
    MutexLock lock(frames_mu_);
    frames_.erase(hwnd);
    return taken_off;
  }
  bool show = s.visible && s.rect.width() > 0 && s.rect.height() > 0;
  if (!show) {
    if (it != wins_.end() && it->second.mapped) {
      XUnmapWindow(display_, it->second.xid);
      it->second.mapped = false;
      SetBuried(hwnd, it->second, false);
      taken_off = true;
    }
    return taken_off;
  }
  bool fresh = it == wins_.end();
  // Neither a visual nor override-redirect can change on a window: start over.
  if (!fresh && (it->second.argb != WantsArgb(s) || it->second.unmanaged != Unmanaged(s))) {
    SetBuried(hwnd, it->second, false);
    DestroyXWin(&it->second);
    wins_.erase(it);
    fresh = true;
    taken_off = true;
  }
  if (fresh) {
    it = wins_.emplace(hwnd, XWin{}).first;
    Create(hwnd, s, &it->second);
  }
  XWin& w = it->second;
  w.owner = s.owner;
  SetTransient(w);
  if (fresh)
    for (auto& [other, o] : wins_)
      if (o.owner == hwnd) SetTransient(o);
  // As on Windows' task bar: owned windows (dialogs, pop-ups) and tool windows stay out of
  // it unless they ask to be there. A window it lists carries a name, the suite's when it has
  // no title of its own: a panel would list it as "Unnamed Window".
  const bool listed =
      (s.ex_style & WS_EX_APPWINDOW) || (!s.owner && !(s.ex_style & WS_EX_TOOLWINDOW));
  const std::string name = s.title.empty() && listed ? kSuiteDisplayName : s.title;
  if (fresh || w.title != name) {
    w.title = name;
    SetTitle(w.xid, name);
  }
  // Only what changed goes to the server: a top-most tick that changes nothing sends a
  // raise and paints nothing.
  bool repaint = fresh;
  if (fresh || !(w.rect == s.rect) || w.style != s.style) {
    bool sized = w.rect.width() != s.rect.width() || w.rect.height() != s.rect.height();
    SetHints(s, &w, fresh || (w.style & WS_CAPTION) != (s.style & WS_CAPTION));
    if (fresh || !(w.rect == s.rect)) {
      XMoveResizeWindow(display_, w.xid, s.rect.left, s.rect.top,
                        static_cast<unsigned>(s.rect.width()),
                        static_cast<unsigned>(s.rect.height()));
      w.asked.push_back(POINT{s.rect.left, s.rect.top});
      if (w.asked.size() > 32) w.asked.erase(w.asked.begin());
    }
    w.rect = s.rect;
    if (sized) FreePicture(&w.picture);
  }
  bool topmost = s.ex_style & WS_EX_TOPMOST;
  bool tool = s.ex_style & WS_EX_TOOLWINDOW;
  if (fresh || w.ex_style != s.ex_style || w.listed != listed) {
    std::vector<Atom> states;
    if (topmost) states.push_back(state_above_);
    if (!listed) states.push_back(state_skip_taskbar_);
    if (tool) states.push_back(state_skip_pager_);
    // The manager keeps the states of a mapped window it manages; on a bare server and on a
    // window outside its hands they are ours to keep, for other programs to know our top-most
    // windows by.
    if (!w.mapped || w.unmanaged || !Manager().runs) {
      SetAtoms(w.xid, net_wm_state_, states);
    } else {
      if (topmost != w.topmost) SendState(w, state_above_, topmost);
      if (listed != w.listed) SendState(w, state_skip_taskbar_, !listed);
    }
    w.listed = listed;
    SetAtoms(w.xid, window_type_, {tool ? type_utility_ : type_normal_});
    w.ex_style = s.ex_style;
    w.topmost = topmost;
    repaint = true;
  }
  w.style = s.style;
  if (w.layer_flags != s.layer_flags || w.layer_key != s.layer_key) {
    w.layer_flags = s.layer_flags;
    w.layer_key = s.layer_key;
    repaint = true;
  }
  const long opacity = (s.ex_style & WS_EX_LAYERED) && (s.layer_flags & LWA_ALPHA)
                           ? static_cast<long>(s.layer_alpha)
                           : -1;
  if (opacity != w.opacity) {
    w.opacity = opacity;
    if (opacity >= 0) {
      unsigned long value = static_cast<unsigned long>(opacity) * 0xFFFFFFFFul / 255;
      XChangeProperty(display_, w.xid, opacity_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    } else {
      XDeleteProperty(display_, w.xid, opacity_);
    }
  }
  int cursor = GetWindowCursor(hwnd);
  if (fresh || cursor != w.cursor) {
    w.cursor = cursor;
    XDefineCursor(display_, w.xid, CursorFor(cursor));
  }
  if (!w.mapped) {
    XMapWindow(display_, w.xid);
    w.mapped = true;
    repaint = true;
    // A window manager maps it on top of its layer (the top-most one: _NET_WM_STATE_ABOVE);
    // a window it does not manage, as any window on a bare server, keeps the place it had.
    if (w.unmanaged || !WindowManagerRuns()) {
      if (topmost)
        RaiseTopmost(hwnd, w);
      else
        RaiseOwned(hwnd);
    }
    InvalidateRect(hwnd, nullptr, false);  // the window's thread paints, then we put it
  } else if (topmost) {
    KeepOnTop(hwnd, w);
  }
  Put(hwnd, w, repaint);
  return taken_off;
}

void Presenter::SetTitle(::Window xid, const std::string& title) {
  char* list[] = {const_cast<char*>(title.c_str())};
  XTextProperty text{};
  if (Xutf8TextListToTextProperty(display_, list, 1, XStdICCTextStyle, &text) >= 0) {
    XSetWMName(display_, xid, &text);
    XFree(text.value);
  }
  XChangeProperty(display_, xid, net_wm_name_, utf8_string_, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
}

bool Presenter::MakePicture(XWin* w, int width, int height) {
  FrameImage& p = w->picture;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, w->xid, &attributes)) return false;
  Visual* visual = attributes.visual;
  int depth = attributes.depth;
  if (shm_) {
    p.image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                              &p.shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (p.image) {
      p.shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(p.image->bytes_per_line) * height,
                           IPC_CREAT | 0600);
      void* address =
          p.shm.shmid >= 0 ? shmat(p.shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (address != reinterpret_cast<void*>(-1)) {
        p.shm.shmaddr = p.image->data = static_cast<char*>(address);
        p.shm.readOnly = False;
        const unsigned long errors = XErrorCount(display_);
        bool attached = XShmAttach(display_, &p.shm);
        XSync(display_, False);
        shmctl(p.shm.shmid, IPC_RMID, nullptr);  // gone once both sides let go
        if (attached && errors == XErrorCount(display_)) {
          p.in_shm = true;
          return true;
        }
        shmdt(address);  // a remote server cannot share memory with us
        shm_ = false;
      } else if (p.shm.shmid >= 0) {
        shmctl(p.shm.shmid, IPC_RMID, nullptr);
      }
      p.image->data = nullptr;
      XDestroyImage(p.image);
      p.image = nullptr;
    }
    shm_ = false;
  }
  p.image = XCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                         static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (!p.image) return false;
  p.image->data =
      static_cast<char*>(std::malloc(static_cast<size_t>(p.image->bytes_per_line) * height));
  if (!p.image->data) {
    XDestroyImage(p.image);
    p.image = nullptr;
    return false;
  }
  return true;
}

void Presenter::Convert(const Bitmap32& frame, const RECT& part, const TopLevelState& s, bool argb,
                        XImage* image) {
  bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
              image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
              image->byte_order == LSBFirst;
  bool key = (s.ex_style & WS_EX_LAYERED) && (s.layer_flags & LWA_COLORKEY);
  Argb key_rgb = ArgbFromColorRef(s.layer_key, 0);
  for (int y = part.top; y < part.bottom; ++y) {
    const Argb* in = frame.data() + static_cast<size_t>(y) * frame.width();
    auto* out =
        reinterpret_cast<uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
    if (fast && !argb) {
      std::memcpy(out + part.left, in + part.left, static_cast<size_t>(part.width()) * 4);
      continue;
    }
    for (int x = part.left; x < part.right; ++x) {
      Argb p = in[x];
      if (argb) {
        unsigned a = (key && (p & 0xFFFFFF) == key_rgb) ? 0 : p >> 24;
        auto mul = [a](unsigned c) { return (c * a + 127) / 255; };
        p = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
      }
      if (fast)
        out[x] = p;
      else
        XPutPixel(image, x, y,
                  ((((p >> 16) & 0xFF) * image->red_mask / 255) & image->red_mask) |
                      ((((p >> 8) & 0xFF) * image->green_mask / 255) & image->green_mask) |
                      (((p & 0xFF) * image->blue_mask / 255) & image->blue_mask));
    }
  }
}

void Presenter::Shape(const Bitmap32& frame, const TopLevelState& s, XWin* w) {
  bool wanted = shape_ && !w->argb && s.see_through;
  if (!wanted) {
    if (w->shaped) XShapeCombineMask(display_, w->xid, ShapeBounding, 0, 0, 0, ShapeSet);
    w->shaped = false;
    w->shape_bits.clear();
    return;
  }
  bool key = (s.ex_style & WS_EX_LAYERED) && (s.layer_flags & LWA_COLORKEY);
  Argb key_rgb = ArgbFromColorRef(s.layer_key, 0);
  int row_bytes = (frame.width() + 7) / 8;
  std::vector<char> bits(static_cast<size_t>(row_bytes) * frame.height(), 0);
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      Argb p = frame.Pixel(x, y);
      if ((p >> 24) != 0 && !(key && (p & 0xFFFFFF) == key_rgb))
        bits[static_cast<size_t>(y) * row_bytes + x / 8] |= static_cast<char>(1 << (x % 8));
    }
  const std::vector<char> outline = [&] {
    std::vector<char> o(bits);
    o.resize(o.size() + 2 * sizeof(int));
    std::memcpy(o.data() + bits.size(), &row_bytes, sizeof(int));
    const int rows = frame.height();
    std::memcpy(o.data() + bits.size() + sizeof(int), &rows, sizeof(int));
    return o;
  }();
  if (w->shaped && outline == w->shape_bits) return;  // the same outline: nothing to tell
  Pixmap mask =
      XCreateBitmapFromData(display_, w->xid, bits.data(), static_cast<unsigned>(frame.width()),
                            static_cast<unsigned>(frame.height()));
  XShapeCombineMask(display_, w->xid, ShapeBounding, 0, 0, mask, ShapeSet);
  XFreePixmap(display_, mask);
  w->shaped = true;
  w->shape_bits = outline;
}

void Presenter::Put(HWND hwnd, XWin& w, bool all) {
  if (!w.mapped) return;
  // Making the picture asks the server (a round trip), so it is never done under frames_mu_:
  // the window's own thread takes that lock to paint, and a frozen server must not hold the
  // thread that is to run the program's stop.
  int width = 0, height = 0;
  {
    MutexLock lock(frames_mu_);
    auto it = frames_.find(hwnd);
    if (it == frames_.end() || it->second.picture.empty()) return;
    if (!all && RectEmpty(it->second.dirty)) return;
    width = it->second.picture.width();
    height = it->second.picture.height();
  }
  if (w.picture.image && (w.picture.image->width != width || w.picture.image->height != height))
    FreePicture(&w.picture);
  if (!w.picture.image) {
    if (!MakePicture(&w, width, height)) return;
    all = true;
  }
  RECT part;
  {
    MutexLock lock(frames_mu_);
    auto it = frames_.find(hwnd);
    if (it == frames_.end() || it->second.picture.empty()) return;
    Frame& frame = it->second;
    TopLevelState s;
    if ((!all && RectEmpty(frame.dirty)) || !GetTopLevelState(hwnd, &s)) return;
    // Resized meanwhile: that paint woke the loop, whose next round makes the picture anew.
    if (frame.picture.width() != width || frame.picture.height() != height) return;
    const RECT whole{0, 0, width, height};
    part = all ? whole : RectIntersection(frame.dirty, whole);
    frame.dirty = RECT{};
    if (RectEmpty(part)) return;
    Convert(frame.picture, part, s, w.argb, w.picture.image);
    Shape(frame.picture, s, &w);
  }
  const auto x = static_cast<int>(part.left), y = static_cast<int>(part.top);
  const auto part_width = static_cast<unsigned>(part.width()),
             part_height = static_cast<unsigned>(part.height());
  if (w.picture.in_shm) {
    XShmPutImage(display_, w.xid, w.gc, w.picture.image, x, y, x, y, part_width, part_height,
                 False);
    XSync(display_, False);  // the shared pixels are ours again only once the server is done
  } else {
    XPutImage(display_, w.xid, w.gc, w.picture.image, x, y, x, y, part_width, part_height);
  }
}

}  // namespace x11
}  // namespace internal
}  // namespace platform
