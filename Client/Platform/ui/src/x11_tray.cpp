// The notification-area icons (XEmbed system tray).
#include "x11_presenter.h"

namespace platform {
namespace internal {
namespace x11 {

void Presenter::DrawIcon(const TrayXIcon& icon) {
  DrawIcon(icon, icon.xid);
  if (icon.standalone) DrawIcon(icon, icon.standalone);
}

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
    font.size = std::max(8, attributes.height * 2 / 3);
    font.bold = true;
    std::string letter = "V";
    DrawText(&picture, (picture.width() - MeasureText(letter, font)) / 2,
             (picture.height() - TextHeight(font)) / 2, letter, font, MakeArgb(255, 255, 255, 255));
  }
  XImage* x_image = XCreateImage(
      display_, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0, nullptr,
      static_cast<unsigned>(picture.width()), static_cast<unsigned>(picture.height()), 32, 0);
  if (!x_image) return;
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

void Presenter::MakeIconWindow(TrayXIcon& icon) {
  if (icon.xid) XDestroyWindow(display_, icon.xid);
  XSetWindowAttributes a{};
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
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
  long info[2] = {0, 1};  // XEmbed version 0, XEMBED_MAPPED
  XChangeProperty(display_, icon.xid, xembed_info_, xembed_info_, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(info), 2);
  if (!icon.tip.empty()) SetTitle(icon.xid, icon.tip);
  icon.docked = false;
}

RECT Presenter::WorkArea() {
  // The panels' share of the screen is left out where the window manager tells it.
  RECT work{0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, root_, A("_NET_WORKAREA"), 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32 && count >= 4) {
    const long* area = reinterpret_cast<const long*>(data);
    if (area[2] > 0 && area[3] > 0)
      work = RECT{static_cast<int>(area[0]), static_cast<int>(area[1]),
                  static_cast<int>(area[0] + area[2]), static_cast<int>(area[1] + area[3])};
  }
  if (data) XFree(data);
  return work;
}

void Presenter::ShowStandalone(TrayXIcon& icon) {
  if (!icon.standalone) {
    RECT work = WorkArea();
    const int x = std::max<int>(work.left, work.right - kTrayIconSize - 4);
    const int y = std::max<int>(work.top, work.bottom - kTrayIconSize - 4);
    XSetWindowAttributes a{};
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    a.background_pixel = 0x2B579A;
    icon.standalone =
        XCreateWindow(display_, root_, x, y, kTrayIconSize, kTrayIconSize, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &a);
    XSizeHints size{};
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

void Presenter::HideStandalone(TrayXIcon& icon) {
  if (icon.standalone) XUnmapWindow(display_, icon.standalone);
}

void Presenter::Dock(TrayXIcon& icon) {
  ::Window manager = XGetSelectionOwner(display_, tray_selection_);
  if (!manager) {
    // None now; the MANAGER notice of one that starts brings us back.
    ShowStandalone(icon);
    return;
  }
  HideStandalone(icon);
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
  icon.docked = true;
}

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
    bool redraw = icon.icon != s.icon;
    icon.icon = s.icon;
    if (icon.tip != s.tip) {
      icon.tip = s.tip;  // trays show the name as the icon's tooltip
      SetTitle(icon.xid, s.tip);
      if (icon.standalone) SetTitle(icon.standalone, s.tip);
    }
    if (!icon.docked) Dock(icon);
    if (redraw) DrawIcon(icon);
  }
  for (auto it = tray_.begin(); it != tray_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    XDestroyWindow(display_, it->second.xid);
    if (it->second.standalone) XDestroyWindow(display_, it->second.standalone);
    {
      MutexLock lock(mu_);
      tray_xids_.erase(it->first);
    }
    it = tray_.erase(it);
  }
}

bool Presenter::HandleTray(XEvent& e) {
  if (e.type == DestroyNotify && tray_manager_ && e.xdestroywindow.window == tray_manager_) {
    // The tray went away: the icons stand on the desktop until the next one's MANAGER
    // notice docks them again.
    tray_manager_ = 0;
    for (auto& [key, icon] : tray_) {
      MakeIconWindow(icon);
      {
        MutexLock lock(mu_);
        tray_xids_[key] = icon.xid;
      }
      Dock(icon);
    }
    return true;
  }
  for (auto& [key, icon] : tray_) {
    const ::Window xid = e.xany.window;
    if (icon.xid != xid && (!icon.standalone || icon.standalone != xid)) continue;
    if ((e.type == Expose && e.xexpose.count == 0) || e.type == ConfigureNotify ||
        e.type == MapNotify)
      DrawIcon(icon, xid);
    if (e.type == ButtonPress || e.type == ButtonRelease) {
      const XButtonEvent& b = e.xbutton;
      SetCursorPos(b.x_root, b.y_root);
      UINT message = 0;
      if (b.button == Button1) message = e.type == ButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      if (b.button == Button3) message = e.type == ButtonPress ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      if (message) ClickNotifyIcon(key.first, key.second, message);
    }
    return true;
  }
  return false;
}

}  // namespace x11
}  // namespace internal
}  // namespace platform
