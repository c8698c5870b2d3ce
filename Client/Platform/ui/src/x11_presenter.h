#pragma once
// The X11 presenter's parts, shared by x11_presenter.cpp (the thread and its hand-offs),
// x11_mirror.cpp (windows mirrored through XShm), x11_input.cpp (X input to the windows),
// x11_keymap.cpp (keys and text), x11_tray.cpp (notification-area icons) and x11_cursor.cpp;
// not part of the interface.
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paint_clip.h"
#include "platform/debug.h"
#include "platform/display.h"
#include "platform/input.h"
#include "platform/mutex.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/ui_shell.h"
#include "presenter_internal.h"
#include "window_internal.h"
#include "x11_errors.h"

// Last: Xlib's macros (None, Bool, Status) must not meet the platform's headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace platform {
namespace internal {
namespace x11 {

constexpr unsigned kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;
constexpr int kTrayIconSize = 24;
constexpr long kWindowEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                               PointerMotionMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                               EnterWindowMask | LeaveWindowMask | StructureNotifyMask;

std::string DisplayName();

// The WPARAM key state of a pointer event.
WPARAM KeysOf(unsigned state);
// Windows virtual-key codes for the keys the kit and its programs look at.
WPARAM VirtualKey(KeySym sym);
// GetAsyncKeyState answers what the presenter's windows saw; the sided Alt keys count too.
void NoteKeyState(KeySym sym, WPARAM vk, bool down);
// Code points of UTF-8 text (Xutf8LookupString gives valid UTF-8).
std::vector<uint32_t> CodePoints(const char* text, int length);
unsigned FontCursorShape(int cursor);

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
  bool managed = false;  // a window manager has put it in a frame of its own
  // Override-redirect (see Presenter::Unmanaged): stacked by us alone, under a window
  // manager as on a bare server.
  bool unmanaged = false;
  bool listed = true;  // in the task bar (not _NET_WM_STATE_SKIP_TASKBAR)
  // A top-most window goes above another program's ordinary windows by itself, and above its
  // top-most ones only when its owner asks; neither again for the same windows, so a window
  // it cannot get above (a panel's layer) is not fought. `covered`: other windows may cover
  // it (looked at again after any change of the stacking); `moved_past`: the ordinary windows
  // it last went above by itself; `raised_over`: what covered it at the owner's last raise;
  // `buried`: an owner's raise would go above what covers it now.
  bool covered = true, buried = false;
  bool kept = false;  // its owner keeps it on top (see Presenter::kept_), and it says so
  std::vector<::Window> moved_past, raised_over;
  // A window kept on top goes again above what was stacked over it after its raise (see
  // Presenter::restacked_): `raised_at` is the count of restacks seen at that raise, or at
  // the turn it gave up; `turns`, its raises in a row each answered at once by another.
  unsigned long raised_at = 0;
  int turns = 0;
  std::chrono::steady_clock::time_point raised_when;
  DWORD style = 0, ex_style = 0;
  std::string title;
  Colormap colormap = 0;
  GC gc = nullptr;
  XIC xic = nullptr;
  FrameImage picture;
  HWND owner = nullptr;
  ::Window transient_for = 0;
  int cursor = IDC_ARROW;
  // What the last frame put was made with: a change shows only after a full put.
  DWORD layer_flags = 0;
  COLORREF layer_key = 0;
  long opacity = -1;             // the _NET_WM_WINDOW_OPACITY set; -1 for none
  std::vector<char> shape_bits;  // the mask last set
  // Places asked of the X server, oldest first, until the window manager tells of them: its
  // word on one of them is no move of its own (see Handle, ConfigureNotify).
  std::vector<POINT> asked;
  // The last press, for double clicks.
  unsigned last_button = 0;
  Time last_time = 0;
  int last_x = 0, last_y = 0;
};

struct TrayXIcon {
  ::Window xid = 0;         // the window a tray embeds
  ::Window standalone = 0;  // the icon on the desktop while no tray runs (0: none made yet)
  int icon = 0;
  bool docked = false;
  std::string tip;
};

class Presenter {
 public:
  ~Presenter() { Stop(); }

  void WindowChanged(HWND hwnd) EXCLUDES(mu_);
  void TopmostAsked(HWND hwnd, bool in_place) EXCLUDES(mu_);
  void Painted(HWND hwnd, const RECT* area) EXCLUDES(mu_, frames_mu_);
  void IconsChanged() EXCLUDES(mu_);
  void CursorChanged(HWND top) EXCLUDES(mu_);
  void Stop() EXCLUDES(mu_);
  bool Running() EXCLUDES(mu_);
  unsigned long XWindowOf(HWND hwnd) EXCLUDES(mu_);
  unsigned long TrayWindowOf(HWND hwnd, UINT id) EXCLUDES(mu_);

 private:
  // How long Stop waits for the thread before it takes the connection from under it; on a
  // server that still answers, up to kStopWaitAnswering.
  static constexpr auto kStopWait = std::chrono::seconds(5);
  static constexpr auto kStopWaitAnswering = std::chrono::seconds(20);
  // How often a server that took the connection but has not answered is looked at again;
  // a look costs a poll of that connection, no wait.
  static constexpr auto kRetry = std::chrono::milliseconds(250);
  static bool Wanted() { return !HeadlessAsked() && !DisplayName().empty(); }
  // Before the thread can first start, outside mu_ (see the definition).
  static void ReadyTextForExit();

  // The ...Locked members run with mu_ held.
  void StartLocked() REQUIRES(mu_);
  void WakeLocked() REQUIRES(mu_);
  void CloseWakeLocked() REQUIRES(mu_);
  static void OnIoExit(Display*, void* self);

  // ---- the presenter thread ----

  void Run(const std::string& name);
  // The connection to `name`. A server that is there but does not answer yet (frozen, hung,
  // too busy) is asked again every kRetry until it answers or the presenter stops; null at
  // once when no server is there at all, and on the stop.
  Display* Open(const std::string& name) EXCLUDES(mu_);
  Atom A(const char* name) { return XInternAtom(display_, name, False); }

  void Setup();
  void Loop() EXCLUDES(mu_);
  void Teardown();
  void DestroyXWin(XWin* w);
  void FreePicture(FrameImage* p);
  bool WantsArgb(const TopLevelState& s) const;
  // A top-most window set above all (SetAboveAll: a floating tool bar, its tips, a screen
  // shot's layers) stays out of the window manager's hands: managers put a focused full-screen
  // window (_NET_WM_STATE_FULLSCREEN, or one without a frame that fills the screen) in a layer
  // above every window they manage. Override-redirect windows stand above all that a manager
  // stacks. Other top-most windows stay managed, in its layer of top-most windows, so a
  // message box or another program's top-most window shown later goes above them.
  static bool Unmanaged(const TopLevelState& s);

  // An owned window (a pop-up, a dialog) is its owner's transient window, so a window
  // manager keeps it above the owner; set again when the owner's X window comes later.
  void SetTransient(XWin& w);

  // Without a window manager nothing else keeps owned windows above their owner.
  void RaiseOwned(HWND owner);
  // A top-most window to the top, or right under `below`, with its owned windows (a tooltip)
  // right above it. On a bare server the stack is asked for as it should end up, so a raise
  // of a window already in place changes nothing and exposes (repaints) nothing; a window
  // manager keeps a window's transients above it itself.
  void RaiseTopmost(HWND hwnd, XWin& w, ::Window below = 0);
  // Whether a window manager runs (its check window on the root). It stacks what it manages
  // itself, and takes a program's raise of a managed window as asking for attention (icewm
  // flashes its task bar button, and lists it there even when it skips the task bar): the
  // raises above are for a bare server only.
  bool WindowManagerRuns();
  void SetAtoms(::Window xid, Atom property, const std::vector<Atom>& atoms);
  void SendState(const XWin& w, Atom state, bool on);
  void Create(HWND hwnd, const TopLevelState& s, XWin* w);
  // The size hints, and with `decorations` whether the window manager draws a title bar and
  // frame (_MOTIF_WM_HINTS, after WS_CAPTION).
  void SetHints(const TopLevelState& s, XWin* w, bool decorations);
  // Whether a compositing manager runs now (it owns _NET_WM_CM_S<screen>); the windows that
  // want another visual then are made again.
  void CompositorChanged();
  // True when it took a window off the screen (unmapped, destroyed or made again), which may
  // have taken the input focus with it.
  bool Sync(HWND hwnd);

  // A title as window managers read it: UTF-8 in _NET_WM_NAME, and in WM_NAME for the older
  // ones Latin-1 (STRING) or, beyond Latin-1, compound text; never UTF-8 bytes posing as
  // Latin-1.
  void SetTitle(::Window xid, const std::string& title);
  bool IsOurs(::Window xid) const;

  // Taking the focus for a shown window remembers the other client's window that had it.
  void TakeFocus(const XWin& w);

  // When our focused window went and the focus fell to the root, it goes back to the window
  // that had it before ours, as a person expects after a pop-up or a screen shot; without a
  // window manager nobody else would give it back. A focus taken elsewhere meanwhile stays.
  void ReturnFocus();
  ::Cursor CursorFor(int cursor);
  bool MakePicture(XWin* w, int width, int height);

  // The frame's pixels in the X image: premultiplied for the 32-bit visual, the colour key
  // see-through there; straight copies of the colour for the usual 24-bit visual.
  // Only `part` of the frame is converted; the image keeps the rest.
  void Convert(const Bitmap32& frame, const RECT& part, const TopLevelState& s, bool argb,
               XImage* image);

  // Without a 32-bit visual the see-through parts (alpha 0, the colour key) are cut away
  // with the shape extension.
  void Shape(const Bitmap32& frame, const TopLevelState& s, XWin* w);
  // The part of the window's frame not yet shown (all of it with `all`) on the screen.
  void Put(HWND hwnd, XWin& w, bool all);
  HWND Owner(::Window xid);

  // The window under a client point of `top` that takes the mouse: the capture when it is
  // within `top`, else the deepest visible child. `x`, `y` become its client coordinates.
  HWND Target(HWND top, int* x, int* y);
  void Mouse(HWND top, UINT message, int x, int y, int x_root, int y_root, WPARAM keys);
  void Handle(XEvent& e);

  // ---- the notification-area icons (XEmbed system tray) ----

  void DrawIcon(const TrayXIcon& icon, ::Window xid);
  void DrawIcon(const TrayXIcon& icon);
  // Puts `picture` on `xid` (of `visual` and `depth`) from its top-left corner.
  void PutPicture(::Window xid, Visual* visual, int depth, const Bitmap32& picture);
  // A fresh window for a tray to embed: one a tray had may be gone with it, or reparented
  // to the root and mapped by the server when the tray died.
  void MakeIconWindow(TrayXIcon& icon);
  void Dock(TrayXIcon& icon);
  // With no tray the icon stands on the desktop by itself (bottom right of the work area,
  // undecorated, above other windows), so its clicks and menu stay within reach.
  void ShowStandalone(TrayXIcon& icon);
  void HideStandalone(TrayXIcon& icon);
  void SyncTray();
  bool HandleTray(XEvent& e);
  // The icon's tip, as the shell shows it on Windows: the trays do not show a tip of their
  // own, so it shows beside the icon once the pointer rested on it, until the pointer leaves
  // or presses. TrayTipWait is the poll's timeout: -1 while no tip is due.
  void HoverTrayIcon(const std::pair<HWND, UINT>& key, ::Window xid);
  void HideTrayTip();
  int TrayTipWait() const;
  void ShowDueTrayTip();
  void DrawTrayTip();

  // What stands above the top-level that holds a top-most window `w` (a frame under a window
  // manager), not counting our own ordinary windows and its owned ones.
  struct Overhead {
    std::vector<::Window> covering;  // other programs' windows over part of it on the screen
    // Our next top-most window above it, or else another program's (override-redirect, or
    // _NET_WM_STATE_ABOVE): `w` goes no higher by itself. 0 for none.
    ::Window barrier = 0;
    // The lowest window above it that another program keeps on top: an owner's raise of a
    // window not kept so goes no higher. 0 for none.
    ::Window kept = 0;
    std::vector<::Window> ordinary;  // other programs' ordinary windows below `barrier`
  };
  // With `bands`, `barrier` and `ordinary` are looked for too.
  Overhead StackAbove(HWND hwnd, const XWin& w, bool bands);
  // Whether the window says its owner keeps it on top (_VANTREL_KEPT_ON_TOP).
  bool KeptOnTop(::Window xid);
  // Whether another program's top-level window is one of its top-most ones.
  bool OtherTopmost(::Window top, const XWindowAttributes& a);
  // 1 when the client window at or inside `xid` (`depth` levels down at most) has
  // _NET_WM_STATE_ABOVE, 0 when it has not, -1 when no client window is found.
  int AboveState(::Window xid, int depth);
  // Whether a window manager runs, and whether it keeps windows with _NET_WM_STATE_ABOVE
  // above the others itself (its _NET_SUPPORTED says so); asked again after a change of the
  // stacking (a manager that comes or goes reparents the windows).
  struct Desk {
    bool known = false, runs = false, layers = false;
  };
  const Desk& Manager();
  // A top-most window goes above the ordinary windows of other programs stacked over it
  // (where no window manager's layers keep it there), never above their top-most windows;
  // with `asked` (its owner put it at the top) it goes above whatever covers it. After a
  // change of the stacking every window is looked at again.
  void KeepOnTop(HWND hwnd, XWin& w, bool asked = false);
  void TakeStackingChange();
  // Counts a restack, move or map of one of the root's children (an event on the root).
  void NoteRestack(const XEvent& e);
  // Whether a window kept on top is to go above `covering` again, though it covered it at
  // its last raise too: kNo, none of them was stacked over it since (or it gave up: kMaxTurns
  // raises in a row were each answered at once); kAnswer, one was stacked over it within
  // kTurnGap of its raise; kLater, later.
  enum class Again { kNo, kAnswer, kLater };
  Again Retake(XWin& w, const std::vector<::Window>& covering);
  // Publishes whether an owner's raise of `hwnd` would do anything (TopmostAsked reads it).
  void SetBuried(HWND hwnd, XWin& w, bool buried) EXCLUDES(mu_);

  // Shared with the other threads, under mu_.
  Mutex mu_;
  std::thread thread_ GUARDED_BY(mu_);
  bool running_ GUARDED_BY(mu_) = false;
  // The thread has its connection: while it waits for a silent server, windows are not
  // shown yet and what asks (a menu, a box) answers as without a display.
  bool connected_ GUARDED_BY(mu_) = false;
  bool failed_ GUARDED_BY(mu_) = false;
  bool stop_ GUARDED_BY(mu_) = false;
  bool icons_changed_ GUARDED_BY(mu_) = false;
  std::atomic<bool> running_flag_{false};
  bool thread_done_ GUARDED_BY(mu_) = true;
  std::string name_ GUARDED_BY(mu_);  // the display the thread was started for
  CondVar thread_done_cv_;
  // A second descriptor of the open connection's socket, for Stop to shut down under a
  // thread a frozen server holds (closing the connection waits on the server too); -1 while
  // none is open. Closed only after the connection, so its number is never another file's.
  int xfd_ GUARDED_BY(mu_) = -1;
  // The pipe that wakes the presenter thread; made before the thread starts and closed only
  // once it has ended, so the thread reads its end once, under mu_, and keeps it.
  int wake_[2] GUARDED_BY(mu_) = {-1, -1};
  std::set<HWND> changed_ GUARDED_BY(mu_);
  std::map<HWND, unsigned long> xids_ GUARDED_BY(mu_);
  std::map<std::pair<HWND, UINT>, unsigned long> tray_xids_ GUARDED_BY(mu_);
  std::set<HWND> shown_ GUARDED_BY(mu_);
  // Top-most windows that other programs' windows cover so that a raise asked by their owner
  // would go above them, and the owners' raises of them not yet done.
  std::set<HWND> buried_ GUARDED_BY(mu_);
  std::set<HWND> raise_asked_ GUARDED_BY(mu_);
  // A window its owner puts on top in place kKeptRun times in a row, each within kKeptGap of
  // the last (a tool bar's top-most timer; not a drag, nor a pad's once a second), is kept
  // on top: it says so on its X window (_VANTREL_KEPT_ON_TOP), and the suite's other
  // top-most windows, raised by their owners, stop under it. So two programs never take
  // turns on top, and the one kept there stays there.
  static constexpr auto kKeptGap = std::chrono::milliseconds(200);
  static constexpr int kKeptRun = 5;
  struct TopmostAsks {
    std::chrono::steady_clock::time_point last;
    int run = 0;
  };
  std::map<HWND, TopmostAsks> asks_ GUARDED_BY(mu_);
  std::set<HWND> kept_ GUARDED_BY(mu_);

  // A window's picture as last composed on its painting thread, and the part of it not yet
  // put on the screen; under frames_mu_, which is never held together with mu_.
  struct Frame {
    Bitmap32 picture;
    RECT dirty;
  };
  Mutex frames_mu_;
  std::map<HWND, Frame> frames_ GUARDED_BY(frames_mu_);

  // The presenter thread's own.
  Display* display_ = nullptr;
  std::atomic<bool> broken_{false};
  int screen_ = 0;
  ::Window root_ = 0, tray_manager_ = 0;
  ::Window focus_before_ = 0;  // another client's window that had the focus before ours took it
  XIM xim_ = nullptr;
  Visual* argb_visual_ = nullptr;
  Atom cm_selection_ = 0;
  int fixes_event_base_ = -1;
  bool compositor_ = false, shm_ = false, shape_ = false, randr_ = false;
  int rr_event_base_ = 0;
  Atom wm_protocols_ = 0, wm_delete_ = 0, net_wm_name_ = 0, utf8_string_ = 0, net_wm_state_ = 0,
       state_above_ = 0, state_skip_taskbar_ = 0, state_skip_pager_ = 0, window_type_ = 0,
       type_normal_ = 0, type_utility_ = 0, type_dock_ = 0, motif_hints_ = 0, opacity_ = 0,
       net_wm_pid_ = 0, wm_state_ = 0, kept_on_top_ = 0, tray_selection_ = 0, tray_opcode_ = 0,
       manager_ = 0, xembed_info_ = 0;
  // A top-level window was mapped, moved or restacked since the top-most windows last
  // looked at what covers them.
  bool stacking_changed_ = true;
  // For each of the root's children, the count of restacks seen (restacks_) when it was last
  // restacked, moved or mapped, and when that was seen. In the order the server did them: a window
  // manager that restacks another window just after our raise, or a program that raised its window
  // before it saw ours kept on top, is told from a window that was over ours before.
  struct Restack {
    unsigned long count = 0;
    std::chrono::steady_clock::time_point seen;
  };
  std::map<::Window, Restack> restacked_;
  unsigned long restacks_ = 0;
  // Another window stacked over a kept one within kTurnGap of its raise answered it; after
  // kMaxTurns such turns in a row the kept one stays under: a program that raises its window
  // over every other one is not fought.
  static constexpr auto kTurnGap = std::chrono::milliseconds(250);
  static constexpr int kMaxTurns = 3;
  Desk desk_;
  std::map<HWND, XWin> wins_;
  std::map<std::pair<HWND, UINT>, TrayXIcon> tray_;
  struct TrayTip {
    std::pair<HWND, UINT> key;
    ::Window over = 0;  // the icon window the pointer rests on; 0: none
    std::chrono::steady_clock::time_point due;
    ::Window xid = 0;  // the tip shown; 0: none
    std::string text;
  } tray_tip_;
  std::map<unsigned, ::Cursor> cursors_;
};

Presenter& P();

}  // namespace x11
}  // namespace internal
}  // namespace platform
