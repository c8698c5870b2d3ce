// The notification-area icons (XEmbed system tray).
#include "x11_presenter.h"

namespace platform {
namespace internal {
namespace x11 {

// Draws at the size the server reports for the window now, since the tray may resize it from the
// size SyncTray asked for. When no image can be fetched, a white letter on the initial coloured
// ground takes its place.
void Presenter::DrawIcon(TrayXIcon& icon) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, icon.xid, &attributes) || attributes.width <= 0) return;
  Bitmap32 picture(attributes.width, attributes.height, MakeArgb(255, 0x2B, 0x57, 0x9A));
  Bitmap32 image;
  if (GetNotifyIconImage(icon.icon, &image)) {
    FillRect(&picture, RECT{0, 0, picture.width(), picture.height()},
             MakeArgb(255, 0xEE, 0xEE, 0xEE));
    StretchBlit(&picture, RECT{0, 0, picture.width(), picture.height()}, image,
                StretchFilter::kSmooth);
  } else {
    Font font;
    // Two thirds of the height, but at least 8: a 24 pixel window gives 16, while a 9 pixel one
    // gives 6 and is raised to 8.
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
  // The buffer must come from malloc because XDestroyImage releases it together with the image.
  // XCreateImage worked out bytes_per_line itself, as it was passed 0, with rows padded to 32
  // bits.
  x_image->data = static_cast<char*>(
      std::malloc(static_cast<size_t>(x_image->bytes_per_line) * picture.height()));
  if (!x_image->data) {
    XDestroyImage(x_image);
    return;
  }
  TopLevelState opaque;
  Convert(picture, RECT{0, 0, picture.width(), picture.height()}, opaque, false, x_image);
  GC gc = XCreateGC(display_, icon.xid, 0, nullptr);
  XPutImage(display_, icon.xid, gc, x_image, 0, 0, 0, 0, static_cast<unsigned>(picture.width()),
            static_cast<unsigned>(picture.height()));
  XFreeGC(display_, gc);
  XDestroyImage(x_image);
}

// Asks the owner of the tray selection to embed the icon. The docked flag means the request was
// sent, not that the tray confirmed it; with no owner it stays false, so the next SyncTray tries
// again.
void Presenter::Dock(TrayXIcon& icon) {
  ::Window manager = XGetSelectionOwner(display_, tray_selection_);
  if (!manager) return;  // none now; the MANAGER notice brings us back
  // This selection is what delivers the manager's DestroyNotify to HandleTray.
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

// Reconciles the windows with the current icon list, keyed by window and id: creates missing ones,
// updates those that changed, then destroys those no longer listed.
void Presenter::SyncTray() {
  auto icons = GetNotifyIcons();
  std::set<std::pair<HWND, UINT>> present;
  for (const auto& s : icons) {
    auto key = std::make_pair(s.hwnd, s.id);
    present.insert(key);
    auto it = tray_.find(key);
    if (it == tray_.end()) {
      TrayXIcon icon;
      XSetWindowAttributes a{};
      a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
      a.background_pixmap = ParentRelative;
      icon.xid =
          XCreateWindow(display_, root_, 0, 0, kTrayIconSize, kTrayIconSize, 0, CopyFromParent,
                        InputOutput, CopyFromParent, CWEventMask | CWBackPixmap, &a);
      // Xlib takes format 32 property data as an array of long, even where long is 64 bits wide.
      long info[2] = {0, 1};  // XEmbed version 0, XEMBED_MAPPED
      XChangeProperty(display_, icon.xid, xembed_info_, xembed_info_, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(info), 2);
      it = tray_.emplace(key, icon).first;
      // mu_ guards tray_xids_, which mirrors the window ids held in tray_; both maps must gain and
      // lose the same keys.
      std::lock_guard<std::mutex> lock(mu_);
      tray_xids_[key] = icon.xid;
    }
    TrayXIcon& icon = it->second;
    // Must be compared before the next line overwrites the old handle.
    bool redraw = icon.icon != s.icon;
    icon.icon = s.icon;
    if (icon.tip != s.tip) {
      icon.tip = s.tip;  // trays show the name as the icon's tooltip
      SetTitle(icon.xid, s.tip);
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
    {
      std::lock_guard<std::mutex> lock(mu_);
      tray_xids_.erase(it->first);
    }
    // erase returns the following element, so only the kept branch advances the iterator.
    it = tray_.erase(it);
  }
}

// Returns true when the event concerned the tray manager or one of the icon windows, even if
// nothing was done with it.
bool Presenter::HandleTray(XEvent& e) {
  if (e.type == DestroyNotify && tray_manager_ && e.xdestroywindow.window == tray_manager_) {
    tray_manager_ = 0;  // the tray went away: the next one's MANAGER notice docks again
    for (auto& [key, icon] : tray_) icon.docked = false;
    return true;
  }
  for (auto& [key, icon] : tray_) {
    if (icon.xid != e.xany.window) continue;
    // The count tells how many Expose events still follow, so a run of 2, 1, 0 draws once.
    if (e.type == Expose && e.xexpose.count == 0) DrawIcon(icon);
    if (e.type == ConfigureNotify) DrawIcon(icon);
    if (e.type == ButtonPress || e.type == ButtonRelease) {
      const XButtonEvent& b = e.xbutton;
      SetCursorPos(b.x_root, b.y_root);
      // Stays 0 for other buttons, such as the middle one, and then no click is passed on.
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
