// The X11 presenter: one thread with its own X connection mirrors the visible top-level
// windows of this process and their notification-area icons, and posts X input to the
// windows' threads. Everything it needs of the window table comes through
// presenter_internal.h; the table never waits on X.
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paint_clip.h"
#include "platform/debug.h"
#include "platform/input.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/ui_shell.h"
#include "presenter_internal.h"
#include "window_internal.h"

// Last: Xlib's macros (None, Bool, Status) must not meet the platform's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace platform {
namespace internal {
namespace {

constexpr unsigned kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;
constexpr int kTrayIconSize = 24;
constexpr long kWindowEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                               PointerMotionMask | KeyPressMask | KeyReleaseMask |
                               FocusChangeMask | EnterWindowMask | LeaveWindowMask |
                               StructureNotifyMask;

bool HeadlessAsked() {
  const char* headless = std::getenv("VANTREL_HEADLESS");
  return headless && std::string(headless) == "1";
}

std::string DisplayName() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

std::atomic<int> g_x_errors{0};
int OnXError(Display*, XErrorEvent*) {
  ++g_x_errors;  // a window gone on the server side, a refused focus: never fatal here
  return 0;
}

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
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: return VK_TAB;
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Shift_L: case XK_Shift_R: return 0x10;
    case XK_Control_L: case XK_Control_R: return 0x11;
    case XK_Alt_L: case XK_Alt_R: return 0x12;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_End: return 0x23;
    case XK_Home: return 0x24;
    case XK_Insert: return 0x2D;
    case XK_Delete: return 0x2E;
    default: return 0;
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
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

unsigned FontCursorShape(int cursor) {
  switch (cursor) {
    case IDC_IBEAM: return XC_xterm;
    case IDC_WAIT: return XC_watch;
    case IDC_CROSS: return XC_crosshair;
    case IDC_SIZENWSE: return XC_bottom_right_corner;
    case IDC_SIZENESW: return XC_bottom_left_corner;
    case IDC_SIZEWE: return XC_sb_h_double_arrow;
    case IDC_SIZENS: return XC_sb_v_double_arrow;
    case IDC_SIZEALL: return XC_fleur;
    case IDC_HAND: return XC_hand2;
    default: return XC_left_ptr;
  }
}

// The pixels of one X window: an XImage in shared memory when the server offers it, else
// in our own memory. Kept between frames and made again when the size changes.
struct FrameImage {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool in_shm = false;
};

struct XWin {
  ::Window xid = 0;
  RECT rect;  // where the X window is
  bool mapped = false, argb = false, shaped = false, topmost = false;
  DWORD style = 0, ex_style = 0;
  std::string title;
  Colormap colormap = 0;
  GC gc = nullptr;
  XIC xic = nullptr;
  FrameImage picture;
  HWND owner = nullptr;
  ::Window transient_for = 0;
  int cursor = IDC_ARROW;
  // The last press, for double clicks.
  unsigned last_button = 0;
  Time last_time = 0;
  int last_x = 0, last_y = 0;
};

struct TrayXIcon {
  ::Window xid = 0;
  int icon = 0;
  bool docked = false;
  std::string tip;
};

class Presenter {
 public:
  ~Presenter() { Stop(); }

  void WindowChanged(HWND hwnd) {
    if (!Wanted()) return;
    HWND top = TopLevelOf(hwnd);
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) {
      TopLevelState state;
      if (failed_ || !GetTopLevelState(top, &state) || !state.visible) return;
      StartLocked();
    }
    changed_.insert(top);
    WakeLocked();
  }

  void Painted(HWND hwnd, const RECT* area) {
    if (!running_flag_.load()) return;
    HWND top = TopLevelOf(hwnd);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!running_ || !shown_.count(top)) return;
    }
    // Frames are large (a full-screen camera window's is 8 MB) and a paint mostly changes a
    // part: the window keeps one frame, and only the part painted is composed into it and
    // later put on the screen. A child window's paint counts as all of its top-level one.
    const RECT* part = hwnd == top ? area : nullptr;
    {
      std::lock_guard<std::mutex> lock(frames_mu_);
      Frame& frame = frames_[top];
      const int width = frame.picture.width(), height = frame.picture.height();
      if (!ComposeWindow(top, &frame.picture, part)) return;
      const RECT all{0, 0, frame.picture.width(), frame.picture.height()};
      const bool resized = width != all.right || height != all.bottom;
      frame.dirty = RectUnion(frame.dirty, part && !resized ? RectIntersection(*part, all) : all);
    }
    std::lock_guard<std::mutex> lock(mu_);
    WakeLocked();
  }

  void IconsChanged() {
    if (!Wanted()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) {
      if (failed_ || GetNotifyIcons().empty()) return;
      StartLocked();
    }
    icons_changed_ = true;
    WakeLocked();
  }

  void CursorChanged(HWND top) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    changed_.insert(top);
    WakeLocked();
  }

  void Stop() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      WakeLocked();
      thread = std::move(thread_);
    }
    // The program ending on the presenter thread itself (exit called from within Xlib)
    // cannot join it; the process is going away with the thread.
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
      return;
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(mu_);
    CloseWakeLocked();
    stop_ = false;
    failed_ = false;
  }

  bool Running() {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
  }

  unsigned long XWindowOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = xids_.find(hwnd);
    return it == xids_.end() ? 0 : it->second;
  }

  unsigned long TrayWindowOf(HWND hwnd, UINT id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tray_xids_.find({hwnd, id});
    return it == tray_xids_.end() ? 0 : it->second;
  }

 private:
  static bool Wanted() { return !HeadlessAsked() && !DisplayName().empty(); }

  void StartLocked() {
    if (thread_.joinable()) thread_.join();  // an earlier run that ended by itself
    CloseWakeLocked();
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      failed_ = true;
      return;
    }
    running_ = true;
    running_flag_ = true;
    thread_ = std::thread([this, name = DisplayName()] { Run(name); });
  }

  void WakeLocked() {
    if (wake_[1] >= 0) {
      char c = 1;
      (void)!write(wake_[1], &c, 1);
    }
  }

  void CloseWakeLocked() {
    for (int& fd : wake_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  static void OnIoExit(Display*, void* self) {
    static_cast<Presenter*>(self)->broken_ = true;
    // Returning keeps the process alive; the loop sees `broken_` and ends.
  }

  // ---- the presenter thread ----

  static int OnIoError(Display*) { return 0; }  // Xlib's own prints and may end the process

  void Run(const std::string& name) {
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnIoError);
    display_ = XOpenDisplay(name.c_str());
    if (!display_) {
      OutputDebugString("presenter: cannot open X display " + name + "; staying headless");
      std::lock_guard<std::mutex> lock(mu_);
      running_ = false;
      running_flag_ = false;
      failed_ = true;
      return;
    }
    broken_ = false;
    XSetIOErrorExitHandler(display_, OnIoExit, this);
    Setup();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (HWND hwnd : GetTopLevelWindows()) changed_.insert(hwnd);
      icons_changed_ = true;
    }
    Loop();
    Teardown();
    std::lock_guard<std::mutex> lock(frames_mu_);
    frames_.clear();
  }

  Atom A(const char* name) { return XInternAtom(display_, name, False); }

  void Setup() {
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    wm_protocols_ = A("WM_PROTOCOLS");
    wm_delete_ = A("WM_DELETE_WINDOW");
    net_wm_name_ = A("_NET_WM_NAME");
    utf8_string_ = A("UTF8_STRING");
    net_wm_state_ = A("_NET_WM_STATE");
    state_above_ = A("_NET_WM_STATE_ABOVE");
    state_skip_taskbar_ = A("_NET_WM_STATE_SKIP_TASKBAR");
    state_skip_pager_ = A("_NET_WM_STATE_SKIP_PAGER");
    window_type_ = A("_NET_WM_WINDOW_TYPE");
    type_normal_ = A("_NET_WM_WINDOW_TYPE_NORMAL");
    type_utility_ = A("_NET_WM_WINDOW_TYPE_UTILITY");
    motif_hints_ = A("_MOTIF_WM_HINTS");
    opacity_ = A("_NET_WM_WINDOW_OPACITY");
    net_wm_pid_ = A("_NET_WM_PID");
    std::string tray = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
    tray_selection_ = A(tray.c_str());
    tray_opcode_ = A("_NET_SYSTEM_TRAY_OPCODE");
    manager_ = A("MANAGER");
    xembed_info_ = A("_XEMBED_INFO");
    std::string cm = "_NET_WM_CM_S" + std::to_string(screen_);
    compositor_ = XGetSelectionOwner(display_, A(cm.c_str())) != 0;
    int major, minor;
    Bool pixmaps;
    shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps);
    int event_base, error_base;
    shape_ = XShapeQueryExtension(display_, &event_base, &error_base);
    XVisualInfo want;
    want.screen = screen_;
    want.depth = 32;
    want.c_class = TrueColor;
    int count = 0;
    if (XVisualInfo* infos = XGetVisualInfo(display_, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &count)) {
      for (int i = 0; i < count && !argb_visual_; ++i)
        if (infos[i].red_mask == 0xFF0000 && infos[i].green_mask == 0xFF00 && infos[i].blue_mask == 0xFF)
          argb_visual_ = infos[i].visual;
      XFree(infos);
    }
    int rr_error_base;
    randr_ = XRRQueryExtension(display_, &rr_event_base_, &rr_error_base);
    // A new screen size reaches the program as WM_DISPLAYCHANGE, as on Windows.
    if (randr_) XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
    XSetLocaleModifiers("");
    xim_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    // The tray manager announces itself on the root window (MANAGER) when it starts later.
    XSelectInput(display_, root_, StructureNotifyMask);
  }

  void Loop() {
    int xfd = ConnectionNumber(display_);
    while (!broken_) {
      XFlush(display_);
      if (broken_) break;
      if (XPending(display_) == 0 && !broken_) {
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, 2, -1);
      }
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      std::set<HWND> changed;
      bool icons;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) break;
        changed.swap(changed_);
        icons = icons_changed_;
        icons_changed_ = false;
      }
      for (HWND hwnd : changed) Sync(hwnd);
      if (!changed.empty()) ReturnFocus();
      for (auto& [hwnd, w] : wins_) Put(hwnd, w, false);
      if (icons) SyncTray();
      while (!broken_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (XFilterEvent(&event, 0)) continue;  // the input method's own
        Handle(event);
      }
    }
  }

  void Teardown() {
    if (broken_) {
      OutputDebugString("presenter: the X connection was lost; going on headless");
      // Only the client-side memory is left to free: Xlib drops the requests these calls make
      // on a connection that had an I/O error, but still frees its own structures.
      for (auto& [hwnd, w] : wins_) {
        if (w.picture.in_shm) {
          shmdt(w.picture.shm.shmaddr);
          if (w.picture.image) w.picture.image->data = nullptr;
        }
        if (w.picture.image) XDestroyImage(w.picture.image);
        w.picture = FrameImage{};
        if (w.gc) XFreeGC(display_, w.gc);
        w.gc = nullptr;
      }
    } else {
      for (auto& [hwnd, w] : wins_) DestroyXWin(&w);
      ReturnFocus();
      for (auto& [key, icon] : tray_) XDestroyWindow(display_, icon.xid);
      for (auto& [shape, cursor] : cursors_) XFreeCursor(display_, cursor);
      if (xim_) XCloseIM(xim_);
    }
    // After an I/O error XCloseDisplay only frees the connection's memory.
    XCloseDisplay(display_);
    display_ = nullptr;
    xim_ = nullptr;
    wins_.clear();
    tray_.clear();
    cursors_.clear();
    std::lock_guard<std::mutex> lock(mu_);
    xids_.clear();
    tray_xids_.clear();
    shown_.clear();
    changed_.clear();
    running_ = false;
    running_flag_ = false;
    if (broken_) failed_ = true;  // no new connection until StopPresenter
  }

  void DestroyXWin(XWin* w) {
    FreePicture(&w->picture);
    if (w->xic) XDestroyIC(w->xic);
    if (w->gc) XFreeGC(display_, w->gc);
    if (w->xid) XDestroyWindow(display_, w->xid);
    if (w->colormap) XFreeColormap(display_, w->colormap);
    *w = XWin{};
  }

  void FreePicture(FrameImage* p) {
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

  bool WantsArgb(const TopLevelState& s) const {
    return argb_visual_ && compositor_ && s.see_through;
  }

  // An owned window (a pop-up, a dialog) is its owner's transient window, so a window
  // manager keeps it above the owner; set again when the owner's X window comes later.
  void SetTransient(XWin& w) {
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

  // Without a window manager nothing else keeps owned windows above their owner.
  void RaiseOwned(HWND owner) {
    for (auto& [hwnd, w] : wins_)
      if (w.owner == owner && w.mapped) XRaiseWindow(display_, w.xid);
  }

  void SetAtoms(::Window xid, Atom property, const std::vector<Atom>& atoms) {
    XChangeProperty(display_, xid, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  }

  void SendState(const XWin& w, Atom state, bool on) {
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

  void Create(HWND hwnd, const TopLevelState& s, XWin* w) {
    w->argb = WantsArgb(s);
    XSetWindowAttributes a{};
    unsigned long mask = CWEventMask | CWBackPixmap | CWBorderPixel;
    a.event_mask = kWindowEvents;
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
    if (!(s.style & WS_CAPTION)) {
      // The kit's windows draw their own caption and frame.
      long hints[5] = {2 /* MWM_HINTS_DECORATIONS */, 0, 0, 0, 0};
      XChangeProperty(display_, w->xid, motif_hints_, motif_hints_, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(hints), 5);
    }
    w->gc = XCreateGC(display_, w->xid, 0, nullptr);
    if (xim_)
      w->xic = XCreateIC(xim_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                         w->xid, XNFocusWindow, w->xid, nullptr);
    std::lock_guard<std::mutex> lock(mu_);
    xids_[hwnd] = w->xid;
    shown_.insert(hwnd);
  }

  void SetHints(const TopLevelState& s, XWin* w) {
    XSizeHints size{};
    size.flags = USPosition | PPosition | USSize | PSize;
    size.x = s.rect.left, size.y = s.rect.top;
    size.width = s.rect.width(), size.height = s.rect.height();
    if (!(s.style & WS_THICKFRAME)) {
      size.flags |= PMinSize | PMaxSize;
      size.min_width = size.max_width = size.width;
      size.min_height = size.max_height = size.height;
    }
    XSetWMNormalHints(display_, w->xid, &size);
  }

  void Sync(HWND hwnd) {
    TopLevelState s;
    bool exists = GetTopLevelState(hwnd, &s);
    auto it = wins_.find(hwnd);
    if (!exists) {
      if (it != wins_.end()) {
        DestroyXWin(&it->second);
        wins_.erase(it);
        std::lock_guard<std::mutex> lock(mu_);
        xids_.erase(hwnd);
        shown_.erase(hwnd);
      }
      std::lock_guard<std::mutex> lock(frames_mu_);
      frames_.erase(hwnd);
      return;
    }
    bool show = s.visible && s.rect.width() > 0 && s.rect.height() > 0;
    if (!show) {
      if (it != wins_.end() && it->second.mapped) {
        XUnmapWindow(display_, it->second.xid);
        it->second.mapped = false;
      }
      return;
    }
    bool fresh = it == wins_.end();
    if (!fresh && it->second.argb != WantsArgb(s)) {  // a visual cannot change: start over
      DestroyXWin(&it->second);
      wins_.erase(it);
      fresh = true;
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
    if (fresh || w.title != s.title) {
      w.title = s.title;
      SetTitle(w.xid, s.title);
    }
    if (fresh || !(w.rect == s.rect) || w.style != s.style) {
      bool sized = w.rect.width() != s.rect.width() || w.rect.height() != s.rect.height();
      SetHints(s, &w);
      XMoveResizeWindow(display_, w.xid, s.rect.left, s.rect.top, static_cast<unsigned>(s.rect.width()),
                        static_cast<unsigned>(s.rect.height()));
      w.rect = s.rect;
      if (sized) FreePicture(&w.picture);
    }
    bool topmost = s.ex_style & WS_EX_TOPMOST;
    bool tool = s.ex_style & WS_EX_TOOLWINDOW;
    if (fresh || w.ex_style != s.ex_style) {
      if (!w.mapped) {
        std::vector<Atom> states;
        if (topmost) states.push_back(state_above_);
        if (tool) states.push_back(state_skip_taskbar_), states.push_back(state_skip_pager_);
        SetAtoms(w.xid, net_wm_state_, states);
      } else {
        if (topmost != w.topmost) SendState(w, state_above_, topmost);
        bool was_tool = w.ex_style & WS_EX_TOOLWINDOW;
        if (tool != was_tool) SendState(w, state_skip_taskbar_, tool);
      }
      SetAtoms(w.xid, window_type_, {tool ? type_utility_ : type_normal_});
      w.ex_style = s.ex_style;
      w.topmost = topmost;
    }
    w.style = s.style;
    if ((s.ex_style & WS_EX_LAYERED) && (s.layer_flags & LWA_ALPHA)) {
      unsigned long opacity = static_cast<unsigned long>(s.layer_alpha) * 0xFFFFFFFFul / 255;
      XChangeProperty(display_, w.xid, opacity_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&opacity), 1);
    } else {
      XDeleteProperty(display_, w.xid, opacity_);
    }
    int cursor = GetWindowCursor(hwnd);
    if (fresh || cursor != w.cursor) {
      w.cursor = cursor;
      XDefineCursor(display_, w.xid, CursorFor(cursor));
    }
    if (!w.mapped) {
      XMapWindow(display_, w.xid);
      w.mapped = true;
      if (topmost) XRaiseWindow(display_, w.xid);
      RaiseOwned(hwnd);
      InvalidateRect(hwnd, nullptr, false);  // the window's thread paints, then we put it
    } else if (topmost) {
      XRaiseWindow(display_, w.xid);  // without a window manager nothing else keeps it up
      RaiseOwned(hwnd);
    }
    Put(hwnd, w, true);
  }

  // A title as window managers read it: UTF-8 in _NET_WM_NAME, and in WM_NAME for the older
  // ones Latin-1 (STRING) or, beyond Latin-1, compound text; never UTF-8 bytes posing as
  // Latin-1.
  void SetTitle(::Window xid, const std::string& title) {
    char* list[] = {const_cast<char*>(title.c_str())};
    XTextProperty text{};
    if (Xutf8TextListToTextProperty(display_, list, 1, XStdICCTextStyle, &text) >= 0) {
      XSetWMName(display_, xid, &text);
      XFree(text.value);
    }
    XChangeProperty(display_, xid, net_wm_name_, utf8_string_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  }

  bool IsOurs(::Window xid) const {
    for (const auto& [hwnd, w] : wins_)
      if (w.xid == xid) return true;
    return false;
  }

  // Taking the focus for a shown window remembers the other client's window that had it.
  void TakeFocus(const XWin& w) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus != 0 && focus != PointerRoot && focus != root_ && !IsOurs(focus)) focus_before_ = focus;
    XSetInputFocus(display_, w.xid, RevertToParent, CurrentTime);
  }

  // When our focused window went and the focus fell to the root, it goes back to the window
  // that had it before ours, as a person expects after a pop-up or a screen shot; without a
  // window manager nobody else would give it back. A focus taken elsewhere meanwhile stays.
  void ReturnFocus() {
    if (!focus_before_) return;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (IsOurs(focus)) return;
    const ::Window before = focus_before_;
    focus_before_ = 0;
    if (focus != 0 && focus != PointerRoot && focus != root_) return;
    XWindowAttributes attributes;
    const int errors = g_x_errors;
    if (XGetWindowAttributes(display_, before, &attributes) && errors == g_x_errors &&
        attributes.map_state == IsViewable)
      XSetInputFocus(display_, before, RevertToParent, CurrentTime);
  }

  ::Cursor CursorFor(int cursor) {
    unsigned shape = FontCursorShape(cursor);
    auto it = cursors_.find(shape);
    if (it != cursors_.end()) return it->second;
    return cursors_[shape] = XCreateFontCursor(display_, shape);
  }

  bool MakePicture(XWin* w, int width, int height) {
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
        void* address = p.shm.shmid >= 0 ? shmat(p.shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
        if (address != reinterpret_cast<void*>(-1)) {
          p.shm.shmaddr = p.image->data = static_cast<char*>(address);
          p.shm.readOnly = False;
          int errors = g_x_errors;
          bool attached = XShmAttach(display_, &p.shm);
          XSync(display_, False);
          shmctl(p.shm.shmid, IPC_RMID, nullptr);  // gone once both sides let go
          if (attached && errors == g_x_errors) {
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
    p.image->data = static_cast<char*>(std::malloc(static_cast<size_t>(p.image->bytes_per_line) * height));
    if (!p.image->data) {
      XDestroyImage(p.image);
      p.image = nullptr;
      return false;
    }
    return true;
  }

  // The frame's pixels in the X image: premultiplied for the 32-bit visual, the colour key
  // see-through there; straight copies of the colour for the usual 24-bit visual.
  // Only `part` of the frame is converted; the image keeps the rest.
  void Convert(const Bitmap32& frame, const RECT& part, const TopLevelState& s, bool argb,
               XImage* image) {
    bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
                image->byte_order == LSBFirst;
    bool key = (s.ex_style & WS_EX_LAYERED) && (s.layer_flags & LWA_COLORKEY);
    Argb key_rgb = ArgbFromColorRef(s.layer_key, 0);
    for (int y = part.top; y < part.bottom; ++y) {
      const Argb* in = frame.data() + static_cast<size_t>(y) * frame.width();
      auto* out = reinterpret_cast<uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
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
        if (fast) out[x] = p;
        else
          XPutPixel(image, x, y,
                    ((((p >> 16) & 0xFF) * image->red_mask / 255) & image->red_mask) |
                        ((((p >> 8) & 0xFF) * image->green_mask / 255) & image->green_mask) |
                        (((p & 0xFF) * image->blue_mask / 255) & image->blue_mask));
      }
    }
  }

  // Without a 32-bit visual the see-through parts (alpha 0, the colour key) are cut away
  // with the shape extension.
  void Shape(const Bitmap32& frame, const TopLevelState& s, XWin* w) {
    bool wanted = shape_ && !w->argb && s.see_through;
    if (!wanted) {
      if (w->shaped) XShapeCombineMask(display_, w->xid, ShapeBounding, 0, 0, 0, ShapeSet);
      w->shaped = false;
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
    Pixmap mask = XCreateBitmapFromData(display_, w->xid, bits.data(), static_cast<unsigned>(frame.width()),
                                        static_cast<unsigned>(frame.height()));
    XShapeCombineMask(display_, w->xid, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreePixmap(display_, mask);
    w->shaped = true;
  }

  // The part of the window's frame not yet shown (all of it with `all`) on the screen.
  void Put(HWND hwnd, XWin& w, bool all) {
    if (!w.mapped) return;
    RECT part;
    {
      std::lock_guard<std::mutex> lock(frames_mu_);
      auto it = frames_.find(hwnd);
      if (it == frames_.end() || it->second.picture.empty()) return;
      Frame& frame = it->second;
      TopLevelState s;
      if ((!all && RectEmpty(frame.dirty)) || !GetTopLevelState(hwnd, &s)) return;
      int width = frame.picture.width(), height = frame.picture.height();
      if (w.picture.image && (w.picture.image->width != width || w.picture.image->height != height))
        FreePicture(&w.picture);
      if (!w.picture.image) {
        if (!MakePicture(&w, width, height)) return;
        all = true;
      }
      const RECT whole{0, 0, width, height};
      part = all ? whole : RectIntersection(frame.dirty, whole);
      frame.dirty = RECT{};
      if (RectEmpty(part)) return;
      Convert(frame.picture, part, s, w.argb, w.picture.image);
      Shape(frame.picture, s, &w);
    }
    const auto x = static_cast<int>(part.left), y = static_cast<int>(part.top);
    const auto width = static_cast<unsigned>(part.width()),
               height = static_cast<unsigned>(part.height());
    if (w.picture.in_shm) {
      XShmPutImage(display_, w.xid, w.gc, w.picture.image, x, y, x, y, width, height, False);
      XSync(display_, False);  // the shared pixels are ours again only once the server is done
    } else {
      XPutImage(display_, w.xid, w.gc, w.picture.image, x, y, x, y, width, height);
    }
  }

  HWND Owner(::Window xid) {
    for (auto& [hwnd, w] : wins_)
      if (w.xid == xid) return hwnd;
    return nullptr;
  }

  // The window under a client point of `top` that takes the mouse: the capture when it is
  // within `top`, else the deepest visible child. `x`, `y` become its client coordinates.
  HWND Target(HWND top, int* x, int* y) {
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

  void Mouse(HWND top, UINT message, int x, int y, int x_root, int y_root, WPARAM keys) {
    SetCursorPos(x_root, y_root);
    HWND target = Target(top, &x, &y);
    internal::PostMouseInput(target, message, keys, MAKELPARAM(x, y));
  }

  void Handle(XEvent& e) {
    if (randr_ && e.type == rr_event_base_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&e);
      X11ScreenChanged();  // the metrics first: the windows ask for them when told
      NotifyDisplayChange();
      return;
    }
    if (e.type == ClientMessage && e.xclient.window == root_ &&
        e.xclient.message_type == manager_ && static_cast<Atom>(e.xclient.data.l[1]) == tray_selection_) {
      for (auto& [key, icon] : tray_) icon.docked = false;
      SyncTray();  // a tray manager started: dock again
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
        UINT message = b.button == Button1 ? (double_click ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN)
                                           : (double_click ? 0x0206 /* WM_RBUTTONDBLCLK */ : WM_RBUTTONDOWN);
        WPARAM keys = KeysOf(b.state) | (b.button == Button1 ? MK_LBUTTON : MK_RBUTTON);
        Mouse(hwnd, message, b.x, b.y, b.x_root, b.y_root, keys);
        break;
      }
      case ButtonRelease: {
        const XButtonEvent& b = e.xbutton;
        if (b.button != Button1 && b.button != Button3) break;
        WPARAM keys = KeysOf(b.state) & ~(b.button == Button1 ? MK_LBUTTON : MK_RBUTTON);
        Mouse(hwnd, b.button == Button1 ? WM_LBUTTONUP : WM_RBUTTONUP, b.x, b.y, b.x_root, b.y_root, keys);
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
        Mouse(hwnd, WM_MOUSEMOVE, e.xcrossing.x, e.xcrossing.y, e.xcrossing.x_root, e.xcrossing.y_root,
              KeysOf(e.xcrossing.state));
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
        if (e.xclient.message_type == wm_protocols_ && static_cast<Atom>(e.xclient.data.l[0]) == wm_delete_)
          PostMessage(hwnd, WM_CLOSE, 0, 0);
        break;
      case MapNotify:
        if (GetForegroundWindow() == hwnd && !(w.ex_style & WS_EX_NOACTIVATE)) TakeFocus(w);
        break;
      case ConfigureNotify: {
        // A window manager's move: the model follows. The manager tells of it with a
        // synthetic event in root coordinates; real ones only echo our own moves, possibly
        // older than the model's place, so they are not followed.
        const XConfigureEvent& c = e.xconfigure;
        if (!c.send_event) break;
        if (c.x != w.rect.left || c.y != w.rect.top) {
          w.rect = RECT{c.x, c.y, c.x + w.rect.width(), c.y + w.rect.height()};
          SetWindowPos(hwnd, nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        break;
      }
      default:
        break;
    }
  }

  // ---- the notification-area icons (XEmbed system tray) ----

  void DrawIcon(TrayXIcon& icon) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, icon.xid, &attributes) || attributes.width <= 0) return;
    Bitmap32 picture(attributes.width, attributes.height, MakeArgb(255, 0x2B, 0x57, 0x9A));
    Bitmap32 image;
    if (GetNotifyIconImage(icon.icon, &image)) {
      FillRect(&picture, RECT{0, 0, picture.width(), picture.height()}, MakeArgb(255, 0xEE, 0xEE, 0xEE));
      StretchBlit(&picture, RECT{0, 0, picture.width(), picture.height()}, image, StretchFilter::kSmooth);
    } else {
      Font font;
      font.size = std::max(8, attributes.height * 2 / 3);
      font.bold = true;
      std::string letter = "V";
      DrawText(&picture, (picture.width() - MeasureText(letter, font)) / 2,
               (picture.height() - TextHeight(font)) / 2, letter, font, MakeArgb(255, 255, 255, 255));
    }
    XImage* x_image = XCreateImage(display_, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0,
                                   nullptr, static_cast<unsigned>(picture.width()),
                                   static_cast<unsigned>(picture.height()), 32, 0);
    if (!x_image) return;
    x_image->data = static_cast<char*>(std::malloc(static_cast<size_t>(x_image->bytes_per_line) * picture.height()));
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

  void Dock(TrayXIcon& icon) {
    ::Window manager = XGetSelectionOwner(display_, tray_selection_);
    if (!manager) return;  // none now; the MANAGER notice brings us back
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

  void SyncTray() {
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
        icon.xid = XCreateWindow(display_, root_, 0, 0, kTrayIconSize, kTrayIconSize, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWEventMask | CWBackPixmap, &a);
        long info[2] = {0, 1};  // XEmbed version 0, XEMBED_MAPPED
        XChangeProperty(display_, icon.xid, xembed_info_, xembed_info_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(info), 2);
        it = tray_.emplace(key, icon).first;
        std::lock_guard<std::mutex> lock(mu_);
        tray_xids_[key] = icon.xid;
      }
      TrayXIcon& icon = it->second;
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
      it = tray_.erase(it);
    }
  }

  bool HandleTray(XEvent& e) {
    if (e.type == DestroyNotify && tray_manager_ && e.xdestroywindow.window == tray_manager_) {
      tray_manager_ = 0;  // the tray went away: the next one's MANAGER notice docks again
      for (auto& [key, icon] : tray_) icon.docked = false;
      return true;
    }
    for (auto& [key, icon] : tray_) {
      if (icon.xid != e.xany.window) continue;
      if (e.type == Expose && e.xexpose.count == 0) DrawIcon(icon);
      if (e.type == ConfigureNotify) DrawIcon(icon);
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

  // Shared with the other threads, under mu_.
  std::mutex mu_;
  std::thread thread_;
  bool running_ = false, failed_ = false, stop_ = false, icons_changed_ = false;
  std::atomic<bool> running_flag_{false};
  int wake_[2] = {-1, -1};
  std::set<HWND> changed_;
  std::map<HWND, unsigned long> xids_;
  std::map<std::pair<HWND, UINT>, unsigned long> tray_xids_;
  std::set<HWND> shown_;

  // A window's picture as last composed on its painting thread, and the part of it not yet
  // put on the screen; under frames_mu_, which is never held together with mu_.
  struct Frame {
    Bitmap32 picture;
    RECT dirty;
  };
  std::mutex frames_mu_;
  std::map<HWND, Frame> frames_;

  // The presenter thread's own.
  Display* display_ = nullptr;
  std::atomic<bool> broken_{false};
  int screen_ = 0;
  ::Window root_ = 0, tray_manager_ = 0;
  ::Window focus_before_ = 0;  // another client's window that had the focus before ours took it
  XIM xim_ = nullptr;
  Visual* argb_visual_ = nullptr;
  bool compositor_ = false, shm_ = false, shape_ = false, randr_ = false;
  int rr_event_base_ = 0;
  Atom wm_protocols_ = 0, wm_delete_ = 0, net_wm_name_ = 0, utf8_string_ = 0, net_wm_state_ = 0,
       state_above_ = 0, state_skip_taskbar_ = 0, state_skip_pager_ = 0, window_type_ = 0,
       type_normal_ = 0, type_utility_ = 0, motif_hints_ = 0, opacity_ = 0, net_wm_pid_ = 0,
       tray_selection_ = 0, tray_opcode_ = 0, manager_ = 0, xembed_info_ = 0;
  std::map<HWND, XWin> wins_;
  std::map<std::pair<HWND, UINT>, TrayXIcon> tray_;
  std::map<unsigned, ::Cursor> cursors_;
};

Presenter& P() {
  static Presenter presenter;  // joined when the program (or the library) goes away
  return presenter;
}

std::mutex g_cursor_mu;
std::map<HWND, int>& Cursors() {
  static auto* cursors = new std::map<HWND, int>;
  return *cursors;
}

}  // namespace

void PresenterWindowChanged(HWND hwnd) { P().WindowChanged(hwnd); }
void PresenterPainted(HWND hwnd, const RECT* area) { P().Painted(hwnd, area); }
void PresenterIconsChanged() { P().IconsChanged(); }
void PresenterCursorChanged(HWND hwnd) { P().CursorChanged(hwnd); }

}  // namespace internal

bool PresenterRunning() { return internal::P().Running(); }
void StopPresenter() { internal::P().Stop(); }
unsigned long PresenterXWindow(HWND hwnd) { return internal::P().XWindowOf(hwnd); }
unsigned long PresenterTrayWindow(HWND hwnd, UINT id) { return internal::P().TrayWindowOf(hwnd, id); }

bool SetWindowCursor(HWND hwnd, int cursor) {
  HWND top = internal::TopLevelOf(hwnd);
  if (!IsWindow(top)) return false;
  {
    std::lock_guard<std::mutex> lock(internal::g_cursor_mu);
    auto& cursors = internal::Cursors();
    if (cursors.size() > 4096) cursors.clear();  // entries of windows long gone
    cursors[top] = cursor;
  }
  internal::P().CursorChanged(top);
  return true;
}

int GetWindowCursor(HWND hwnd) {
  std::lock_guard<std::mutex> lock(internal::g_cursor_mu);
  HWND top = internal::TopLevelOf(hwnd);
  auto it = internal::Cursors().find(top);
  if (it != internal::Cursors().end()) return it->second;
  LONG_PTR class_cursor = GetClassLongPtr(top, GCLP_HCURSOR);
  return class_cursor ? static_cast<int>(class_cursor) : IDC_ARROW;
}

}  // namespace platform
