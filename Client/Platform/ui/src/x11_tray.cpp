// The notification-area icons (XEmbed system tray).
#include "ui_tooltip.h"
#include "x11_presenter.h"

namespace platform {
namespace internal {
namespace x11 {
namespace {

// Gives each notification icon an X window, docks it in the system tray by XEmbed, and shows a
// small window of its own on the desktop while no tray manager owns the selection. SyncTray brings
// tray_ in line with GetNotifyIcons, and HandleTray turns X events into redraws, clicks and tips.
// A tip passes through shared state in tray_tip_: HoverTrayIcon sets a deadline, TrayTipWait tells
// how long to sleep, ShowDueTrayTip creates the window, and its Expose event paints it. Whenever
// an icon window is replaced, tray_xids_ must be updated under mu_.
constexpr long kTrayIconEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                                 StructureNotifyMask | EnterWindowMask | LeaveWindowMask;
// As long as the kit's tips wait for the pointer to rest on a control.
constexpr auto kTrayTipDelay = std::chrono::milliseconds(500);
constexpr int kTrayTipGap = 2;  // between the icon and its tip

}  // namespace

// The two windows can differ in size and visual, so each gets its own rendering.
void Presenter::DrawIcon(const TrayXIcon& icon) {
  DrawIcon(icon, icon.xid);
  if (icon.standalone) DrawIcon(icon, icon.standalone);
}

// The size is asked anew on each call because a tray may resize the icon. A window not yet
// viewable is skipped; its MapNotify or Expose draws it later.
void Presenter::DrawIcon(const TrayXIcon& icon, ::Window xid) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, xid, &attributes) || attributes.width <= 0 ||
      attributes.map_state != IsViewable)
    return;
  Bitmap32 picture(attributes.width, attributes.height, MakeArgb(255, 0x2B, 0x57, 0x9A));
  Bitmap32 image;
  if (GetNotifyIconImage(icon.icon, &image)) {
    FillRect(&picture, RECT{0, 0, picture.width(), picture.height()},
             MakeArgb(255, 0xEE, 0xEE, 0xEE));
    StretchBlit(&picture, RECT{0, 0, picture.width(), picture.height()}, image,
                StretchFilter::kSmooth);
  } else {
    Font font;
    // Two thirds of the height, but at least 8: a 24 pixel window gives 16, a 10 pixel one gives 6
    // and so 8.
    font.size = std::max(8, attributes.height * 2 / 3);
    font.bold = true;
    std::string letter = "V";
    DrawText(&picture, (picture.width() - MeasureText(letter, font)) / 2,
             (picture.height() - TextHeight(font)) / 2, letter, font, MakeArgb(255, 255, 255, 255));
  }
  PutPicture(xid, attributes.visual, attributes.depth, picture);
}

void Presenter::PutPicture(::Window xid, Visual* visual, int depth, const Bitmap32& picture) {
  // With 0 as the last argument Xlib works out bytes_per_line itself, which the buffer size below
  // relies on.
  XImage* x_image = XCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                 nullptr, static_cast<unsigned>(picture.width()),
                                 static_cast<unsigned>(picture.height()), 32, 0);
  if (!x_image) return;
  // Must come from malloc: XDestroyImage frees the pixel buffer together with the image.
  x_image->data = static_cast<char*>(
      std::malloc(static_cast<size_t>(x_image->bytes_per_line) * picture.height()));
  if (!x_image->data) {
    XDestroyImage(x_image);
    return;
  }
  TopLevelState opaque;
  Convert(picture, RECT{0, 0, picture.width(), picture.height()}, opaque, false, x_image);
  GC gc = XCreateGC(display_, xid, 0, nullptr);
  XPutImage(display_, xid, gc, x_image, 0, 0, 0, 0, static_cast<unsigned>(picture.width()),
            static_cast<unsigned>(picture.height()));
  XFreeGC(display_, gc);
  XDestroyImage(x_image);
}

// Replaces any earlier window, so the caller has to store the new xid in tray_xids_ and then call
// Dock. The window is not mapped here; the XEMBED_MAPPED flag asks the tray to do that.
void Presenter::MakeIconWindow(TrayXIcon& icon) {
  if (icon.xid) XDestroyWindow(display_, icon.xid);
  XSetWindowAttributes a{};
  a.event_mask = kTrayIconEvents;
  a.background_pixmap = ParentRelative;
  icon.xid = XCreateWindow(display_, root_, 0, 0, kTrayIconSize, kTrayIconSize, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWEventMask | CWBackPixmap, &a);
  // Trays that embed with a GtkSocket (trayer, stalonetray) size the icon from its normal
  // hints; without them it gets one pixel's width and cannot be seen.
  XSizeHints size{};
  size.flags = PSize | PMinSize | PBaseSize;
  size.width = size.min_width = size.base_width = kTrayIconSize;
  size.height = size.min_height = size.base_height = kTrayIconSize;
  XSetWMNormalHints(display_, icon.xid, &size);
  // Xlib takes format 32 properties as an array of long, even where long has 64 bits.
  long info[2] = {0, 1};  // XEmbed version 0, XEMBED_MAPPED
  XChangeProperty(display_, icon.xid, xembed_info_, xembed_info_, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(info), 2);
  if (!icon.tip.empty()) SetTitle(icon.xid, icon.tip);
  icon.docked = false;
}

// The window is built on the first call only; later calls just map and raise it again.
void Presenter::ShowStandalone(TrayXIcon& icon) {
  if (!icon.standalone) {
    const RECT work = GetWorkArea();
    // Four pixels in from the right edge: a work area ending at 1920 and an icon size of 24 would
    // give 1892. The max keeps the icon from starting left of a very narrow area.
    const int x = std::max<int>(work.left, work.right - kTrayIconSize - 4);
    const int y = std::max<int>(work.top, work.bottom - kTrayIconSize - 4);
    XSetWindowAttributes a{};
    a.event_mask = kTrayIconEvents;
    a.background_pixel = 0x2B579A;
    icon.standalone =
        XCreateWindow(display_, root_, x, y, kTrayIconSize, kTrayIconSize, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &a);
    XSizeHints size{};
    // The position flags ask the window manager to keep our place instead of choosing one; equal
    // minimum and maximum sizes make the window fixed.
    size.flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
    size.x = x, size.y = y;
    size.width = size.min_width = size.max_width = kTrayIconSize;
    size.height = size.min_height = size.max_height = kTrayIconSize;
    XSetWMNormalHints(display_, icon.standalone, &size);
    XClassHint class_hint;
    class_hint.res_name = const_cast<char*>("VantrelTrayIcon");
    class_hint.res_class = const_cast<char*>("Vantrel");
    XSetClassHint(display_, icon.standalone, &class_hint);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint;
    wm_hints.input = False;  // a click on it must not take the focus from the person's window
    XSetWMHints(display_, icon.standalone, &wm_hints);
    // The first field says that only the decorations field, the third, counts; its 0 means no
    // frame.
    long hints[5] = {2 /* MWM_HINTS_DECORATIONS */, 0, 0, 0, 0};
    XChangeProperty(display_, icon.standalone, motif_hints_, motif_hints_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    // A dock: kept above, on every desktop, out of the task bar, never given the focus.
    SetAtoms(icon.standalone, window_type_, {type_dock_});
    SetAtoms(icon.standalone, net_wm_state_,
             {state_above_, state_skip_taskbar_, state_skip_pager_});
    long pid = getpid();
    XChangeProperty(display_, icon.standalone, net_wm_pid_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    SetTitle(icon.standalone, icon.tip);
  }
  XMapRaised(display_, icon.standalone);
}

// Only unmapped, so that ShowStandalone can bring the same window back.
void Presenter::HideStandalone(TrayXIcon& icon) {
  if (icon.standalone) XUnmapWindow(display_, icon.standalone);
}

// Without a manager, docked stays false, so each later SyncTray tries again.
void Presenter::Dock(TrayXIcon& icon) {
  ::Window manager = XGetSelectionOwner(display_, tray_selection_);
  if (!manager) {
    // None now; the MANAGER notice of one that starts brings us back.
    ShowStandalone(icon);
    return;
  }
  HideStandalone(icon);
  // Needed to receive the manager's DestroyNotify, on which HandleTray falls back to the desktop.
  if (manager != tray_manager_) XSelectInput(display_, manager, StructureNotifyMask);
  tray_manager_ = manager;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = manager;
  e.xclient.message_type = tray_opcode_;
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
  e.xclient.data.l[2] = static_cast<long>(icon.xid);
  XSendEvent(display_, manager, False, NoEventMask, &e);
  // Records that the request was sent; no answer from the tray is awaited.
  icon.docked = true;
}

// Works in two passes: the first adds and updates the icons now wanted, the second destroys those
// whose window and id pair is no longer listed.
void Presenter::SyncTray() {
  auto icons = GetNotifyIcons();
  std::set<std::pair<HWND, UINT>> present;
  for (const auto& s : icons) {
    auto key = std::make_pair(s.hwnd, s.id);
    present.insert(key);
    auto it = tray_.find(key);
    if (it == tray_.end()) {
      TrayXIcon icon;
      MakeIconWindow(icon);
      it = tray_.emplace(key, icon).first;
      MutexLock lock(mu_);
      tray_xids_[key] = icon.xid;
    }
    TrayXIcon& icon = it->second;
    // Compared before the new handle overwrites the old, but drawn after Dock, which may just have
    // mapped the standalone window.
    bool redraw = icon.icon != s.icon;
    icon.icon = s.icon;
    if (icon.tip != s.tip) {
      icon.tip = s.tip;
      SetTitle(icon.xid, s.tip);
      if (icon.standalone) SetTitle(icon.standalone, s.tip);
      // Only a visible tip is dropped. One still waiting stays, since ShowDueTrayTip reads the
      // text when it falls due.
      if (tray_tip_.xid && tray_tip_.key == key) HideTrayTip();  // shown anew at the next rest
    }
    if (!icon.docked) Dock(icon);
    if (redraw) DrawIcon(icon);
  }
  for (auto it = tray_.begin(); it != tray_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    // Tests over, not xid, so a tip still waiting is cancelled too, before the window it refers to
    // is destroyed.
    if (tray_tip_.over && tray_tip_.key == it->first) HideTrayTip();
    XDestroyWindow(display_, it->second.xid);
    if (it->second.standalone) XDestroyWindow(display_, it->second.standalone);
    {
      MutexLock lock(mu_);
      tray_xids_.erase(it->first);
    }
    // erase returns the next element; the old iterator is no longer valid.
    it = tray_.erase(it);
  }
}

// Returns true when the event belonged to the tray, an icon or the tip, and false when it is left
// for others to handle.
bool Presenter::HandleTray(XEvent& e) {
  if (e.type == DestroyNotify && tray_manager_ && e.xdestroywindow.window == tray_manager_) {
    // The tray went away: the icons stand on the desktop until the next one's MANAGER
    // notice docks them again.
    tray_manager_ = 0;
    HideTrayTip();
    for (auto& [key, icon] : tray_) {
      // The old window was embedded in the tray that died, so each icon starts over with a fresh
      // one.
      MakeIconWindow(icon);
      {
        MutexLock lock(mu_);
        tray_xids_[key] = icon.xid;
      }
      // Docks at once if another manager already owns the selection, otherwise shows the
      // standalone window.
      Dock(icon);
    }
    return true;
  }
  if (tray_tip_.xid && e.xany.window == tray_tip_.xid) {
    if (e.type == Expose && e.xexpose.count == 0) DrawTrayTip();
    return true;
  }
  for (auto& [key, icon] : tray_) {
    const ::Window xid = e.xany.window;
    // An icon answers for both its tray window and its standalone one.
    if (icon.xid != xid && (!icon.standalone || icon.standalone != xid)) continue;
    if (e.type == EnterNotify) HoverTrayIcon(key, xid);
    // A press ends whatever tip there is, while leaving, unmapping or reparenting ends only the
    // tip that belongs to this window.
    if (e.type == ButtonPress ||
        (tray_tip_.over == xid &&
         (e.type == LeaveNotify || e.type == UnmapNotify || e.type == ReparentNotify)))
      HideTrayTip();
    // A count of 0 marks the last Expose of a series, so one redraw covers them all.
    // ConfigureNotify redraws at the new size.
    if ((e.type == Expose && e.xexpose.count == 0) || e.type == ConfigureNotify ||
        e.type == MapNotify)
      DrawIcon(icon, xid);
    if (e.type == ButtonPress || e.type == ButtonRelease) {
      const XButtonEvent& b = e.xbutton;
      // Set before the click is passed on, so that a handler asking for the cursor position can
      // find the place of the click.
      SetCursorPos(b.x_root, b.y_root);
      UINT message = 0;
      if (b.button == Button1) message = e.type == ButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      if (b.button == Button3) message = e.type == ButtonPress ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      // Other buttons, the wheel included, leave message at 0: they are consumed but not reported.
      if (message) ClickNotifyIcon(key.first, key.second, message);
    }
    return true;
  }
  return false;
}

// Entering an icon discards the previous tip and starts the delay afresh; nothing is created until
// ShowDueTrayTip finds the deadline passed.
void Presenter::HoverTrayIcon(const std::pair<HWND, UINT>& key, ::Window xid) {
  HideTrayTip();
  tray_tip_.key = key;
  tray_tip_.over = xid;
  tray_tip_.due = std::chrono::steady_clock::now() + kTrayTipDelay;
}

// Ends a waiting tip as well as a visible one. Clearing over means the pointer must enter an icon
// again before another tip can come.
void Presenter::HideTrayTip() {
  if (tray_tip_.xid) XDestroyWindow(display_, tray_tip_.xid);
  tray_tip_ = TrayTip{};
}

// Milliseconds until the tip is due, or -1 when none is waiting. The cast cuts fractions off, so 1
// is added to avoid waking early: 12.7 ms left gives 13, and an overdue tip gives 1.
int Presenter::TrayTipWait() const {
  if (!tray_tip_.over || tray_tip_.xid) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      tray_tip_.due - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()) + 1);
}

void Presenter::ShowDueTrayTip() {
  if (!tray_tip_.over || tray_tip_.xid || std::chrono::steady_clock::now() < tray_tip_.due) return;
  auto icon = tray_.find(tray_tip_.key);
  if (icon == tray_.end() || icon->second.tip.empty()) {
    // Without this reset the tip would stay due and TrayTipWait would keep returning 1.
    tray_tip_ = TrayTip{};
    return;
  }
  // Beside the icon, towards the middle of the screen: below an icon in a panel at the top,
  // above one at the bottom, and never off the screen.
  XWindowAttributes a;
  ::Window child = 0;
  int x = 0, y = 0;
  // The icon may sit deep inside the tray's windows, so its place is translated to root
  // coordinates.
  if (!XGetWindowAttributes(display_, tray_tip_.over, &a) || a.map_state != IsViewable ||
      !XTranslateCoordinates(display_, tray_tip_.over, root_, 0, 0, &x, &y, &child)) {
    tray_tip_ = TrayTip{};
    return;
  }
  // A copy, so that DrawTrayTip paints the very text the window was sized for.
  tray_tip_.text = icon->second.tip;
  const SIZE size = ui::ToolTipSize(tray_tip_.text);
  const int screen_width = DisplayWidth(display_, screen_),
            screen_height = DisplayHeight(display_, screen_);
  // Centred on the icon, then kept on the screen: an icon at 1890, 24 wide, with a tip 120 wide
  // gives 1842, which a 1920 screen limits to 1800. The inner max keeps the upper bound from
  // falling below 0 when the tip is wider than the screen.
  const int tip_x = std::clamp(x + a.width / 2 - static_cast<int>(size.cx) / 2, 0,
                               std::max(0, screen_width - static_cast<int>(size.cx)));
  int tip_y = y + a.height + kTrayTipGap;
  // On a 1080 screen, an icon at 1050 and 24 high has its middle at 1062, past 540, so a tip 20
  // high goes to 1028. An icon at 3 keeps its tip below, at 29.
  if (y + a.height / 2 > screen_height / 2) tip_y = y - kTrayTipGap - static_cast<int>(size.cy);
  tip_y = std::clamp(tip_y, 0, std::max(0, screen_height - static_cast<int>(size.cy)));
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;  // as any tip: no frame, no focus, above the panel
  attributes.event_mask = ExposureMask;
  attributes.background_pixel = 0xFFFFE1;
  tray_tip_.xid =
      XCreateWindow(display_, root_, tip_x, tip_y, static_cast<unsigned>(size.cx),
                    static_cast<unsigned>(size.cy), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
  XClassHint class_hint;
  class_hint.res_name = const_cast<char*>("VantrelToolTip");
  class_hint.res_class = const_cast<char*>("Vantrel");
  XSetClassHint(display_, tray_tip_.xid, &class_hint);
  SetAtoms(tray_tip_.xid, window_type_, {A("_NET_WM_WINDOW_TYPE_TOOLTIP")});
  SetTitle(tray_tip_.xid, tray_tip_.text);
  // Nothing is painted here; the Expose that follows mapping reaches HandleTray, which calls
  // DrawTrayTip.
  XMapRaised(display_, tray_tip_.xid);
}

// The default visual and depth fit because the tip window copies both from the root window.
void Presenter::DrawTrayTip() {
  const SIZE size = ui::ToolTipSize(tray_tip_.text);
  Bitmap32 picture(size.cx, size.cy);
  ui::PaintToolTip(&picture, tray_tip_.text);
  PutPicture(tray_tip_.xid, DefaultVisual(display_, screen_), DefaultDepth(display_, screen_),
             picture);
}

}  // namespace x11
}  // namespace internal
}  // namespace platform
