// The X11 presenter: one thread with its own X connection mirrors the visible top-level
// windows of this process and their notification-area icons, and posts X input to the
// windows' threads. Everything it needs of the window table comes through
// presenter_internal.h; the table never waits on X.
#include "x11_presenter.h"

#include <mutex>

namespace platform {
namespace internal {
namespace x11 {

namespace {

// The hooks told when the display is lost. Apart from the presenter, and never destroyed: a
// program adds its hook first thing in main, and the presenter made then would be destroyed
// at exit after what its thread uses.
class LostHooks {
 public:
  int Add(std::function<void(bool ended)> hook) {
    MutexLock lock(mu_);
    const int id = ++next_;
    auto& added = hooks_[id] = std::move(hook);
    if (lost_) added(ended_);
    return id;
  }
  void Remove(int id) {
    MutexLock lock(mu_);
    hooks_.erase(id);
  }
  // Stays lost (a hook added later hears of it at once) until the presenter is stopped.
  void Lost(bool ended) {
    MutexLock lock(mu_);
    lost_ = true;
    ended_ = ended;
    for (auto& [id, hook] : hooks_) hook(ended);
  }
  void Reset() {
    MutexLock lock(mu_);
    lost_ = false;
  }
  bool IsLost() {
    MutexLock lock(mu_);
    return lost_;
  }

 private:
  Mutex mu_;
  std::map<int, std::function<void(bool)>> hooks_ GUARDED_BY(mu_);
  int next_ GUARDED_BY(mu_) = 0;
  bool lost_ GUARDED_BY(mu_) = false;
  bool ended_ GUARDED_BY(mu_) = false;
};

LostHooks& Hooks() {
  static auto* hooks = new LostHooks;
  return *hooks;
}

}  // namespace

std::string DisplayName() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

void Presenter::WindowChanged(HWND hwnd) {
  if (!Wanted()) return;
  ReadyTextForExit();  // before the thread may start, outside the lock
  HWND top = TopLevelOf(hwnd);
  MutexLock lock(mu_);
  if (!running_) {
    TopLevelState state;
    if (failed_ || !GetTopLevelState(top, &state) || !state.visible) return;
    StartLocked();
  }
  changed_.insert(top);
  WakeLocked();
}

void Presenter::TopmostAsked(HWND hwnd, bool in_place) {
  MutexLock lock(mu_);
  if (!running_) return;
  // Put on top in place again and again, at a timer's pace: the window is kept on top.
  TopmostAsks& asks = asks_[hwnd];
  const auto now = std::chrono::steady_clock::now();
  asks.run = in_place && now - asks.last <= kKeptGap ? asks.run + 1 : 1;
  asks.last = now;
  const bool newly_kept = asks.run == kKeptRun;
  // Nothing more while nothing of ours lies under another program's window.
  if (!newly_kept && !buried_.count(hwnd)) return;
  if (newly_kept) kept_.insert(hwnd);
  raise_asked_.insert(hwnd);
  WakeLocked();
}

void Presenter::Painted(HWND hwnd, const RECT* area) {
  if (!running_flag_.load()) return;
  HWND top = TopLevelOf(hwnd);
  {
    MutexLock lock(mu_);
    if (!running_ || !shown_.count(top)) return;
  }
  // Frames are large (a full-screen camera window's is 8 MB) and a paint mostly changes a
  // part: the window keeps one frame, and only the part painted is composed into it and
  // later put on the screen. A child window's paint counts as all of its top-level one.
  const RECT* part = hwnd == top ? area : nullptr;
  {
    MutexLock lock(frames_mu_);
    Frame& frame = frames_[top];
    const int width = frame.picture.width(), height = frame.picture.height();
    if (!ComposeWindow(top, &frame.picture, part)) return;
    const RECT all{0, 0, frame.picture.width(), frame.picture.height()};
    const bool resized = width != all.right || height != all.bottom;
    frame.dirty = RectUnion(frame.dirty, part && !resized ? RectIntersection(*part, all) : all);
  }
  MutexLock lock(mu_);
  WakeLocked();
}

void Presenter::IconsChanged() {
  if (!Wanted()) return;
  ReadyTextForExit();
  MutexLock lock(mu_);
  if (!running_) {
    if (failed_ || GetNotifyIcons().empty()) return;
    StartLocked();
  }
  icons_changed_ = true;
  WakeLocked();
}

void Presenter::CursorChanged(HWND top) {
  MutexLock lock(mu_);
  if (!running_) return;
  changed_.insert(top);
  WakeLocked();
}

void Presenter::Stop() {
  std::thread thread;
  std::string name;
  {
    MutexLock lock(mu_);
    stop_ = true;
    WakeLocked();
    thread = std::move(thread_);
    name = name_;
  }
  // The program ending on the presenter thread itself (exit called from within Xlib)
  // cannot join it; the process is going away with the thread.
  if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return;
  }
  if (thread.joinable()) {
    const auto now = std::chrono::steady_clock::now();
    const bool done = WaitWhileServerAnswers(
        name,
        [this](std::chrono::steady_clock::time_point until) {
          MutexLock lock(mu_);
          while (!thread_done_ && thread_done_cv_.WaitUntil(mu_, until)) {
          }
          return thread_done_;
        },
        now + kStopWait, now + kStopWaitAnswering);
    // A server that stopped answering (frozen, hung) holds the thread in a call that waits
    // for its reply. With the socket shut down that call fails as on a lost server, and the
    // thread ends: the program's exit never waits on the server.
    MutexLock lock(mu_);
    if (!done && !thread_done_ && xfd_ >= 0) shutdown(xfd_, SHUT_RDWR);
  }
  if (thread.joinable()) thread.join();
  MutexLock lock(mu_);
  CloseWakeLocked();
  stop_ = false;
  failed_ = false;
  Hooks().Reset();
}

// The text stack (fontconfig, Pango, HarfBuzz) registers exit handlers that free its tables
// when it is first used, and exit runs handlers last-registered-first. The presenter's thread
// draws with it (a tray icon's letter, its tip), also while the program exits, and may be the
// first to use it. So before that thread can first start, the text stack is put to use here
// and the presenter's stop registered after its handlers: exit ends the thread before they
// run.
void Presenter::ReadyTextForExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    Font font;
    MeasureText("V \u8BFE", font);
    TextHeight(font);
    std::atexit([] { P().Stop(); });
  });
}

bool Presenter::Running() {
  MutexLock lock(mu_);
  return running_ && connected_;
}

unsigned long Presenter::XWindowOf(HWND hwnd) {
  MutexLock lock(mu_);
  auto it = xids_.find(hwnd);
  return it == xids_.end() ? 0 : it->second;
}

unsigned long Presenter::TrayWindowOf(HWND hwnd, UINT id) {
  MutexLock lock(mu_);
  auto it = tray_xids_.find({hwnd, id});
  return it == tray_xids_.end() ? 0 : it->second;
}

void Presenter::StartLocked() {
  if (thread_.joinable()) thread_.join();  // an earlier run that ended by itself
  CloseWakeLocked();
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    failed_ = true;
    return;
  }
  running_ = true;
  running_flag_ = true;
  thread_done_ = false;
  name_ = DisplayName();
  thread_ = std::thread([this, name = name_] {
    Run(name);
    MutexLock lock(mu_);
    thread_done_ = true;
    thread_done_cv_.NotifyAll();
  });
}

void Presenter::WakeLocked() {
  if (wake_[1] >= 0) {
    char c = 1;
    (void)!write(wake_[1], &c, 1);
  }
}

void Presenter::CloseWakeLocked() {
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void Presenter::OnIoExit(Display*, void* self) {
  static_cast<Presenter*>(self)->broken_ = true;
  // Returning keeps the process alive; the loop sees `broken_` and ends.
}

Display* Presenter::Open(const std::string& name) {
  int wake_fd;
  {
    MutexLock lock(mu_);
    wake_fd = wake_[0];
  }
  for (bool told = false;; told = true) {
    bool silent = false;
    if (Display* display = OpenXDisplay(name.c_str(), &silent)) return display;
    if (!silent) return nullptr;
    if (!told)
      OutputDebugString("presenter: the X server at " + name +
                        " does not answer yet; the windows show once it does");
    // Until the next look, the wake pipe (drained) tells of a stop.
    const auto next = std::chrono::steady_clock::now() + kRetry;
    for (;;) {
      {
        MutexLock lock(mu_);
        if (stop_) return nullptr;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            next - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{wake_fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
      char drain[64];
      while (read(wake_fd, drain, sizeof drain) > 0) {
      }
    }
  }
}

void Presenter::Run(const std::string& name) {
  bool lost = false;
  display_ = Open(name);
  if (!display_) {
    {
      MutexLock lock(mu_);
      running_ = false;
      running_flag_ = false;
      failed_ = true;
      lost = !stop_;
    }
    if (lost) {
      // A server that was there, stalled, and went before it ever answered ended the
      // session as surely as one lost while the windows showed (a log-out during a busy
      // log-in); only a display never there at all leaves the program headless.
      const bool ended = ServerWasSilent(name);
      OutputDebugString(ended ? "presenter: the X server at " + name +
                                    " went before it answered; the display ended"
                              : "presenter: cannot open X display " + name + "; staying headless");
      Hooks().Lost(ended);
    }
    return;
  }
  {
    MutexLock lock(mu_);
    xfd_ = fcntl(ConnectionNumber(display_), F_DUPFD_CLOEXEC, 0);
    connected_ = true;
  }
  broken_ = false;
  XSetIOErrorExitHandler(display_, OnIoExit, this);
  Setup();
  ScreenAnswered();  // before the windows first show: where they stand on the real screen
  {
    MutexLock lock(mu_);
    for (HWND hwnd : GetTopLevelWindows()) changed_.insert(hwnd);
    icons_changed_ = true;
    WakeLocked();  // the wait for a silent server took the wake-ups that came meanwhile
  }
  Loop();
  Teardown();
  {
    MutexLock lock(frames_mu_);
    frames_.clear();
  }
  {
    MutexLock lock(mu_);
    lost = broken_ && !stop_;
  }
  if (lost) Hooks().Lost(true);
}

void Presenter::Setup() {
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
  type_dock_ = A("_NET_WM_WINDOW_TYPE_DOCK");
  motif_hints_ = A("_MOTIF_WM_HINTS");
  opacity_ = A("_NET_WM_WINDOW_OPACITY");
  net_wm_pid_ = A("_NET_WM_PID");
  wm_state_ = A("WM_STATE");
  kept_on_top_ = A("_VANTREL_KEPT_ON_TOP");
  std::string tray = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
  tray_selection_ = A(tray.c_str());
  tray_opcode_ = A("_NET_SYSTEM_TRAY_OPCODE");
  manager_ = A("MANAGER");
  xembed_info_ = A("_XEMBED_INFO");
  std::string cm = "_NET_WM_CM_S" + std::to_string(screen_);
  cm_selection_ = A(cm.c_str());
  compositor_ = XGetSelectionOwner(display_, cm_selection_) != 0;
  // A compositing manager may start or end while the windows show: XFixes tells.
  int fixes_error_base = 0;
  if (XFixesQueryExtension(display_, &fixes_event_base_, &fixes_error_base))
    XFixesSelectSelectionInput(display_, root_, cm_selection_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  else
    fixes_event_base_ = -1;
  int major, minor;
  Bool pixmaps;
  shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps);
  int event_base, error_base;
  shape_ = XShapeQueryExtension(display_, &event_base, &error_base);
  // What an earlier connection found is gone with it (a visual, windows of that server).
  argb_visual_ = nullptr;
  tray_manager_ = 0;
  focus_before_ = 0;
  XVisualInfo want;
  want.screen = screen_;
  want.depth = 32;
  want.c_class = TrueColor;
  int count = 0;
  if (XVisualInfo* infos = XGetVisualInfo(
          display_, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &count)) {
    for (int i = 0; i < count && !argb_visual_; ++i)
      if (infos[i].red_mask == 0xFF0000 && infos[i].green_mask == 0xFF00 &&
          infos[i].blue_mask == 0xFF)
        argb_visual_ = infos[i].visual;
    XFree(infos);
  }
  int rr_error_base;
  randr_ = XRRQueryExtension(display_, &rr_event_base_, &rr_error_base);
  // A new screen size reaches the program as WM_DISPLAYCHANGE, as on Windows.
  if (randr_) XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
  XSetLocaleModifiers("");
  xim_ = XOpenIM(display_, nullptr, nullptr, nullptr);
  // Xlib loads its keyboard map at the first key it translates and only then asks for map
  // changes, so a key another program remaps in between would stay unknown to it: load the
  // map now, before any key can come.
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display_, &min_code, &max_code);
  XkbKeycodeToKeysym(display_, static_cast<KeyCode>(min_code), 0, 0);
  // The tray manager announces itself on the root window (MANAGER) when it starts later.
  // The root's children (windows and managers' frames) tell when one goes above another;
  // its properties when the work area changes.
  XSelectInput(display_, root_, StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask);
}

void Presenter::Loop() {
  int xfd = ConnectionNumber(display_);
  int wake_fd;
  {
    MutexLock lock(mu_);
    wake_fd = wake_[0];
  }
  while (!broken_) {
    XFlush(display_);
    if (broken_) break;
    if (XPending(display_) == 0 && !broken_) {
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      poll(fds, 2, TrayTipWait());
    }
    ShowDueTrayTip();
    char drain[64];
    while (read(wake_fd, drain, sizeof drain) > 0) {
    }
    std::set<HWND> changed, asked;
    bool icons;
    {
      MutexLock lock(mu_);
      if (stop_) break;
      changed.swap(changed_);
      asked.swap(raise_asked_);
      icons = icons_changed_;
      icons_changed_ = false;
    }
    // The focus can only have left our windows with one that went off the screen: asking
    // the server where it is after every change would cost a round trip each timer tick.
    bool taken_off = false;
    for (HWND hwnd : changed) taken_off = Sync(hwnd) || taken_off;
    if (taken_off) ReturnFocus();
    for (auto& [hwnd, w] : wins_) Put(hwnd, w, false);
    if (icons) SyncTray();
    while (!broken_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (XFilterEvent(&event, 0)) continue;  // the input method's own
      Handle(event);
    }
    // Another window went above one of ours, or moved over it: the top-most ones look at what
    // covers them now, not at the owner's next call. Those whose owner put them on top go
    // above what covers them.
    if ((stacking_changed_ || !asked.empty()) && !broken_) {
      const bool stacking = stacking_changed_;
      TakeStackingChange();
      for (auto& [hwnd, w] : wins_)
        if (w.mapped && w.topmost && (stacking || asked.count(hwnd)))
          KeepOnTop(hwnd, w, asked.count(hwnd) > 0);
    }
  }
}

void Presenter::Teardown() {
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
    HideTrayTip();
    for (auto& [key, icon] : tray_) {
      XDestroyWindow(display_, icon.xid);
      if (icon.standalone) XDestroyWindow(display_, icon.standalone);
    }
    for (auto& [shape, cursor] : cursors_) XFreeCursor(display_, cursor);
    if (xim_) XCloseIM(xim_);
  }
  // After an I/O error XCloseDisplay only frees the connection's memory.
  ForgetXErrors(display_);
  XCloseDisplay(display_);
  {
    MutexLock lock(mu_);
    if (xfd_ >= 0) close(xfd_);
    xfd_ = -1;
  }
  display_ = nullptr;
  xim_ = nullptr;
  wins_.clear();
  tray_.clear();
  tray_tip_ = TrayTip{};
  cursors_.clear();
  MutexLock lock(mu_);
  xids_.clear();
  tray_xids_.clear();
  shown_.clear();
  changed_.clear();
  buried_.clear();
  raise_asked_.clear();
  asks_.clear();
  kept_.clear();
  running_ = false;
  connected_ = false;
  running_flag_ = false;
  if (broken_) failed_ = true;  // no new connection until StopPresenter
}

Presenter& P() {
  static Presenter presenter;  // joined when the program (or the library) goes away
  return presenter;
}

}  // namespace x11

void PresenterWindowChanged(HWND hwnd) { x11::P().WindowChanged(hwnd); }
void PresenterTopmostAsked(HWND hwnd, bool in_place) { x11::P().TopmostAsked(hwnd, in_place); }
void PresenterPainted(HWND hwnd, const RECT* area) { x11::P().Painted(hwnd, area); }
void PresenterIconsChanged() { x11::P().IconsChanged(); }
void PresenterCursorChanged(HWND hwnd) { x11::P().CursorChanged(hwnd); }
int AddDisplayLostHook(std::function<void(bool ended)> hook) {
  return x11::Hooks().Add(std::move(hook));
}
void RemoveDisplayLostHook(int id) { x11::Hooks().Remove(id); }
bool DisplayLost() { return x11::Hooks().IsLost(); }

}  // namespace internal

bool PresenterRunning() { return internal::x11::P().Running(); }
void StopPresenter() { internal::x11::P().Stop(); }
unsigned long PresenterXWindow(HWND hwnd) { return internal::x11::P().XWindowOf(hwnd); }
unsigned long PresenterTrayWindow(HWND hwnd, UINT id) {
  return internal::x11::P().TrayWindowOf(hwnd, id);
}

}  // namespace platform
