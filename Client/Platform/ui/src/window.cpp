// Windows of this process: the table, classes, creation and destruction, and attributes.
#include "platform/window.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/draw.h"
#include "platform/screen.h"
#include "presenter_internal.h"
#include "window_internal.h"
#include "window_table.h"

namespace platform {
namespace internal {
namespace table {

// Made on first use; C++ guarantees that threads arriving together see one initialisation.
State& S() {
  static State* state = new State;  // never destroyed: windows may outlive static teardown
  return *state;
}

// Takes no lock itself: the caller must hold S().mu. The shared pointer keeps the record alive
// even if the window is erased from the table later.
std::shared_ptr<WindowData> Find(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second;
}

// The cursor has its own mutex, so reading it does not wait for the window table.
POINT CursorPos() {
  MutexLock lock(S().cursor_mu);
  return S().cursor;
}

// The lock is released on return. The record stays alive, but a field that other threads change
// needs S().mu again, as GetWindowText shows.
std::shared_ptr<WindowData> Lookup(HWND hwnd) {
  MutexLock lock(S().mu);
  return Find(hwnd);
}

bool IsTopmostStyle(const WindowData& w) { return (w.ex_style & WS_EX_TOPMOST) != 0; }

// True when what lies beneath may show through parts of the window: it has a region, or it is
// layered with a colour key or without LWA_ALPHA. A layered window with LWA_ALPHA alone gives
// false.
bool SeeThrough(const WindowData& w) {
  return w.has_region || ((w.ex_style & WS_EX_LAYERED) &&
                          ((w.layer_flags & LWA_COLORKEY) || !(w.layer_flags & LWA_ALPHA)));
}

void RecordTopmostLocked(HWND hwnd, bool topmost) {
  auto& history = S().topmost_history;
  // Keeps the history bounded. At 4096 entries the oldest 1024 go in one step, so the shift is
  // paid once per thousand or so records and not on each one.
  if (history.size() >= 4096) history.erase(history.begin(), history.begin() + 1024);
  history.push_back({hwnd, topmost, GetTickCount64()});
}

// Moves a window to the front of its band; the front of zorder is the top of the screen. Topmost
// windows come first, then the others: raising B in [T, A, B], with T topmost, gives [T, B, A].
void RaiseInBandLocked(HWND hwnd) {
  auto& z = S().zorder;
  z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
  auto w = Find(hwnd);
  // Child windows have no place in this list, as their order lives in the parent's children.
  if (!w || w->parent) return;
  if (IsTopmostStyle(*w)) {
    z.insert(z.begin(), hwnd);
  } else {
    auto pos = std::find_if(z.begin(), z.end(), [](HWND h) REQUIRES(S().mu) {
      auto other = Find(h);
      return !other || !IsTopmostStyle(*other);
    });
    z.insert(pos, hwnd);
  }
  // Owned windows (pop-ups, dialogs) stay right above their owner, in their own order.
  std::vector<HWND> owned;
  // Gathered in list order, so they keep their order when moved. With P owned by A, raising A in
  // [B, A, P] gives [A, B, P] first and [P, A, B] in the end. An owned window follows a topmost
  // owner into its band even without the style itself.
  for (HWND h : z)
    if (auto other = Find(h); other && other->owner == hwnd) owned.push_back(h);
  if (owned.empty()) return;
  z.erase(std::remove_if(z.begin(), z.end(),
                         [&](HWND h) { return std::count(owned.begin(), owned.end(), h) > 0; }),
          z.end());
  // The owner is looked up again because the erase above may have shifted it.
  z.insert(std::find(z.begin(), z.end(), hwnd), owned.begin(), owned.end());
}

// A child's rect is relative to its parent, so the offsets are added up the chain: a child at 10,5
// in a window at 100,100 starts at 110,105. An owner adds nothing, since owned windows are placed
// on the screen.
POINT OriginLocked(const WindowData& w) {
  POINT p{w.rect.left, w.rect.top};
  HWND parent = w.parent;
  while (parent) {
    auto pw = Find(parent);
    if (!pw) break;
    p.x += pw->rect.left;
    p.y += pw->rect.top;
    parent = pw->parent;
  }
  return p;
}

// No frame is taken off: the client area is the whole window, moved to 0,0.
RECT ClientArea(const WindowData& w) {
  return RECT{0, 0, std::max<LONG>(0, w.rect.width()), std::max<LONG>(0, w.rect.height())};
}

void InvalidateAllLocked(WindowData& w) {
  w.invalid = true;
  w.invalid_rect = ClientArea(w);
}

void EnsureSurfaceLocked(WindowData& w) {
  int width = std::max(0, w.rect.width()), height = std::max(0, w.rect.height());
  // Only a change of size replaces the picture and asks for a full repaint with erasing. A window
  // that merely moved keeps its pixels.
  if (w.surface.width() != width || w.surface.height() != height) {
    w.surface.Resize(width, height, ArgbFromColorRef(w.background));
    InvalidateAllLocked(w);
    w.erase = true;
  }
}

// The window's own thread is called directly; another thread gets the message posted, so its
// procedure does not run on this one. Call it without S().mu, which CallWindowProcedure takes.
void Notify(HWND hwnd, DWORD tid, UINT message, WPARAM wparam, LPARAM lparam) {
  internal::PresenterWindowChanged(hwnd);
  if (tid == internal::CurrentTid())
    internal::CallWindowProcedure(hwnd, message, wparam, lparam);
  else
    PostMessage(hwnd, message, wparam, lparam);
}

}  // namespace table

using namespace table;

// `info` may be null when only the window's existence in this process matters.
bool LocalWindow(HWND hwnd, WindowInfo* info) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return false;
  if (info) {
    info->tid = w->tid;
    info->queue = w->queue;
  }
  return true;
}

LRESULT CallWindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc;
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  // Called after the lock is released, since the procedure may use functions that take S().mu. A
  // window without a procedure of its own gets the default one.
  return proc ? proc(hwnd, message, wparam, lparam) : DefWindowProc(hwnd, message, wparam, lparam);
}

// A window counts as its own child here. The walk follows parents, not owners, so a pop-up is not
// inside the window that owns it.
bool IsWindowOrChildOf(HWND hwnd, HWND ancestor) {
  MutexLock lock(S().mu);
  while (hwnd) {
    if (hwnd == ancestor) return true;
    auto w = Find(hwnd);
    if (!w) return false;
    hwnd = w->parent;
  }
  return false;
}

}  // namespace internal

using namespace internal::table;

// An empty name, a missing procedure or a name already taken gives 0, and the first registration
// stays as it was.
ATOM RegisterClassEx(const WNDCLASSEX& window_class) {
  if (window_class.lpszClassName.empty() || !window_class.lpfnWndProc) return 0;
  MutexLock lock(S().classes_mu);
  if (S().classes.count(window_class.lpszClassName)) return 0;
  S().classes[window_class.lpszClassName] = window_class;
  return S().next_atom++;
}

bool UnregisterClass(const std::string& class_name) {
  MutexLock lock(S().mu);
  for (auto& [h, w] : S().windows)
    if (w->class_name == class_name) return false;  // still in use, as on Windows
  // Where both locks are needed, S().mu is taken first and classes_mu second. Taking them the
  // other way round could deadlock with CreateWindowEx.
  MutexLock classes_lock(S().classes_mu);
  return S().classes.erase(class_name) > 0;
}

// `out` is left untouched when the class is unknown, and Window::Create then fills in the same
// structure and registers it.
bool GetClassInfoEx(const std::string& class_name, WNDCLASSEX* out) {
  internal::EnsureSystemClasses();
  MutexLock lock(S().classes_mu);
  auto it = S().classes.find(class_name);
  if (it == S().classes.end()) return false;
  if (out) *out = it->second;
  return true;
}

// The cursor is the only class value kept here; another index gives 0.
LONG_PTR GetClassLongPtr(HWND hwnd, int index) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w || index != GCLP_HCURSOR) return 0;
  MutexLock classes_lock(S().classes_mu);
  auto cls = S().classes.find(w->class_name);
  return cls == S().classes.end() ? 0 : cls->second.hCursor;
}

// The cursor belongs to the class, so one call changes it for all windows of that class. The
// handles are collected under the lock, and the presenter is told after it is released.
LONG_PTR SetClassLongPtr(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  std::vector<HWND> shown;  // top-level windows of the class, whose cursor may change
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w || index != GCLP_HCURSOR) return 0;
    {
      MutexLock classes_lock(S().classes_mu);
      auto cls = S().classes.find(w->class_name);
      if (cls == S().classes.end()) return 0;
      old = cls->second.hCursor;
      cls->second.hCursor = static_cast<int>(value);
    }
    for (auto& [h, other] : S().windows)
      if (!other->parent && other->class_name == w->class_name) shown.push_back(h);
  }
  for (HWND h : shown) internal::PresenterCursorChanged(h);
  return old;
}

HWND CreateWindowEx(DWORD ex_style, const std::string& class_name, const std::string& title,
                    DWORD style, int x, int y, int width, int height, HWND parent,
                    intptr_t menu_or_id, void* create_param) {
  internal::EnsureSystemClasses();
  auto w = std::make_shared<WindowData>();
  {
    MutexLock lock(S().mu);
    // A parent or owner must be a window of this process.
    if (parent && !Find(parent)) return nullptr;
    MutexLock classes_lock(S().classes_mu);
    auto cls = S().classes.find(class_name);
    if (cls == S().classes.end()) return nullptr;
    // The procedure is copied into the window, so SetWindowProc changes this one window and not
    // its class.
    w->proc = cls->second.lpfnWndProc;
    w->background = cls->second.hbrBackground;
  }
  // CW_USEDEFAULT in x replaces y as well, and in width it replaces height, whatever the caller
  // gave for them.
  if (x == CW_USEDEFAULT) x = 100, y = 100;
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  w->hwnd = internal::AllocateHandle();
  w->class_name = class_name;
  // Without WS_CHILD the "parent" owns a top-level window (a pop-up, a dialog), as on Windows.
  if (style & WS_CHILD)
    w->parent = parent;
  else
    w->owner = parent;
  // The creating thread owns the window: its queue serves it, and DestroyWindow works from that
  // thread alone.
  w->tid = internal::CurrentTid();
  w->queue = internal::CurrentQueue();
  HWND hwnd = w->hwnd;
  {
    MutexLock lock(S().mu);
    w->title = title;
    // WS_VISIBLE takes effect once WM_CREATE is done, as on Windows: a window that places or
    // sizes itself while it is created is first seen where it put itself.
    w->style = style & ~WS_VISIBLE;
    w->ex_style = ex_style;
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->id = menu_or_id;
    // The window enters the table before its first message, so the procedure can already use the
    // handle in WM_NCCREATE.
    S().windows[hwnd] = w;
    if (w->parent) {
      Find(parent)->children.push_back(hwnd);
    } else {
      RaiseInBandLocked(hwnd);
      if (IsTopmostStyle(*w)) RecordTopmostLocked(hwnd, true);
    }
    EnsureSurfaceLocked(*w);
  }
  CREATESTRUCT cs;
  cs.lpCreateParams = create_param;
  cs.hwndParent = parent;
  cs.x = x, cs.y = y, cs.cx = width, cs.cy = height;
  cs.style = style, cs.dwExStyle = ex_style;
  cs.lpszName = title, cs.lpszClass = class_name;
  LPARAM cs_param = reinterpret_cast<LPARAM>(&cs);
  // WM_NCCREATE refuses with 0 and WM_CREATE with -1. After the first refusal WM_CREATE is not
  // sent, but the window still gets its destroy messages.
  if (!internal::CallWindowProcedure(hwnd, WM_NCCREATE, 0, cs_param) ||
      internal::CallWindowProcedure(hwnd, WM_CREATE, 0, cs_param) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed during creation
  // Reachable from other processes once it is fully made.
  if (!(style & WS_CHILD) && !class_name.empty()) {
    // The title is read afresh, because the procedure may have changed it during creation.
    internal::IpcRegister(hwnd, class_name, GetWindowText(hwnd));
    MutexLock lock(S().mu);
    // Tells SetWindowText and DestroyWindow that the registration has to be updated or withdrawn.
    if (auto cur = Find(hwnd)) cur->has_socket = true;
  }
  if (style & WS_VISIBLE) {
    bool shown = false;
    {
      MutexLock lock(S().mu);
      // If the procedure showed the window during WM_CREATE, the style is already set and no
      // second WM_SHOWWINDOW is sent.
      if (auto cur = Find(hwnd); cur && !(cur->style & WS_VISIBLE)) {
        cur->style |= WS_VISIBLE;
        shown = true;
      }
    }
    if (shown) {
      internal::PresenterWindowChanged(hwnd);
      internal::CallWindowProcedure(hwnd, WM_SHOWWINDOW, 1, 0);
    }
  }
  return hwnd;
}

bool DestroyWindow(HWND hwnd) {
  std::shared_ptr<WindowData> w;
  std::vector<HWND> children, owned;
  {
    MutexLock lock(S().mu);
    w = Find(hwnd);
    if (!w || w->tid != internal::CurrentTid()) return false;
    // A procedure that destroys its window again from WM_DESTROY ends up here, so the messages go
    // out once.
    if (w->destroying) return true;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
    // A copy, because each child takes itself out of the parent's list while it is destroyed.
    children = w->children;
    for (auto& [h, other] : S().windows)
      if (other->owner == hwnd) owned.push_back(h);
  }
  // Owned windows go with their owner, before it, as on Windows; another thread's are
  // only told to close.
  for (HWND h : owned)
    if (!DestroyWindow(h)) PostMessage(h, WM_CLOSE, 0, 0);
  // WM_DESTROY reaches the parent before its children, and WM_NCDESTROY after they are gone. The
  // window stays in the table until both are done, so handlers can still use the handle.
  internal::CallWindowProcedure(hwnd, WM_DESTROY, 0, 0);
  for (HWND child : children) DestroyWindow(child);
  internal::CallWindowProcedure(hwnd, WM_NCDESTROY, 0, 0);
  bool had_socket;
  {
    MutexLock lock(S().mu);
    had_socket = w->has_socket;
    // The local `w` keeps the record alive after this, as its queue is still needed below.
    S().windows.erase(hwnd);
    auto& z = S().zorder;
    z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
    if (w->parent) {
      if (auto p = Find(w->parent)) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
      }
    }
    if (S().foreground == hwnd) S().foreground = nullptr;
    if (S().focus == hwnd) S().focus = nullptr;
    if (S().capture == hwnd) S().capture = nullptr;
  }
  if (had_socket) internal::IpcUnregister(hwnd);
  internal::PresenterWindowChanged(hwnd);
  // Removes the window's timers and waiting messages, so none is dispatched to a handle that is
  // gone. The queue has its own mutex, taken after S().mu is released.
  if (w->queue) {
    MutexLock lock(w->queue->mu);
    auto& timers = w->queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [hwnd](const internal::Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
    auto& posted = w->queue->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
                 posted.end());
  }
  return true;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      // Creation goes on only with a value other than 0.
      return 1;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    // Painting nothing still needs the pair, which marks the area as painted; otherwise the window
    // would keep asking for WM_PAINT.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_NCACTIVATE:
      return 1;
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    case WM_SYSCOMMAND:
      // The low four bits of wParam belong to the system and are masked off. The close is sent as
      // WM_CLOSE, so the window's procedure can still handle it its own way.
      if ((wparam & 0xFFF0) == SC_CLOSE) return SendMessage(hwnd, WM_CLOSE, 0, 0);
      if ((wparam & 0xFFF0) == SC_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
      if ((wparam & 0xFFF0) == SC_MAXIMIZE) ShowWindow(hwnd, SW_MAXIMIZE);
      if ((wparam & 0xFFF0) == SC_RESTORE) ShowWindow(hwnd, SW_RESTORE);
      return 0;
    case WM_SETTINGCHANGE:
      // A maximised window keeps filling its area (MaximizedArea) when a panel changes it.
      if (wparam == SPI_SETWORKAREA && IsZoomed(hwnd) && !GetParent(hwnd)) {
        // GetParent also returns an owner, so owned windows do not get here, just as children do
        // not.
        const RECT area = internal::MaximizedArea(hwnd);
        SetWindowPos(hwnd, nullptr, area.left, area.top, area.width(), area.height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    default:
      (void)lparam;
      return 0;
  }
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return nullptr;
  // After the swap `proc` holds the previous procedure, which the caller can keep to pass messages
  // on.
  std::swap(w->proc, proc);
  return proc;
}

// This process's table is asked first, then the windows other processes have registered.
bool IsWindow(HWND hwnd) {
  if (!hwnd) return false;
  if (internal::LocalWindow(hwnd)) return true;
  return internal::IpcLookup(hwnd, nullptr);
}

HWND GetParent(HWND hwnd) {
  auto w = Lookup(hwnd);
  // A child gives its parent, a top-level window its owner. ShowModal relies on the second to find
  // the window it disables.
  return w ? (w->parent ? w->parent : w->owner) : nullptr;
}

// Returns a copy, so the caller may destroy children while walking it.
std::vector<HWND> GetChildren(HWND hwnd) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  return w ? w->children : std::vector<HWND>{};
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  if (auto w = Lookup(hwnd)) {
    if (process_id) *process_id = static_cast<DWORD>(getpid());
    return w->tid;
  }
  internal::RemoteWindow remote;
  if (internal::IpcLookup(hwnd, &remote)) {
    if (process_id) *process_id = static_cast<DWORD>(remote.pid);
    return static_cast<DWORD>(remote.pid);  // the thread is not known outside; its process is
  }
  if (process_id) *process_id = 0;
  return 0;
}

std::string GetWindowText(HWND hwnd) {
  if (auto w = Lookup(hwnd)) {
    // Locked again because another thread's SetWindowText may be changing the title.
    MutexLock lock(S().mu);
    return w->title;
  }
  internal::RemoteWindow remote;
  return internal::IpcLookup(hwnd, &remote) ? remote.title : std::string();
}

// Works on windows of this process only. What the calls below need is copied out, so they run
// without the lock.
bool SetWindowText(HWND hwnd, const std::string& text) {
  std::string class_name;
  bool has_socket;
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    w->title = text;
    class_name = w->class_name;
    has_socket = w->has_socket;
  }
  if (has_socket) internal::IpcUpdateTitle(hwnd, class_name, text);
  internal::PresenterWindowChanged(hwnd);
  return true;
}

std::string GetClassName(HWND hwnd) {
  // Needs no second lock: the class name is set before the window enters the table.
  if (auto w = Lookup(hwnd)) return w->class_name;
  internal::RemoteWindow remote;
  return internal::IpcLookup(hwnd, &remote) ? remote.class_name : std::string();
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  MutexLock lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE:
      // Minimised and maximised are separate flags, merged into the style only when it is read.
      return static_cast<LONG_PTR>(w->style | (w->minimized ? WS_MINIMIZE : 0) |
                                   (w->maximized ? WS_MAXIMIZE : 0));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->ex_style);
    case GWLP_USERDATA:
      return w->user_data;
    case GWLP_ID:
      return w->id;
    default:
      return 0;
  }
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  bool visible_before = false, visible_after = false;
  DWORD tid = 0;
  {
    MutexLock lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return 0;
    tid = w->tid;
    switch (index) {
      case GWL_STYLE:
        old = static_cast<LONG_PTR>(w->style);
        visible_before = w->style & WS_VISIBLE;
        // The two state bits are dropped, so writing back a style read by GetWindowLongPtr cannot
        // change the window's state.
        w->style = static_cast<DWORD>(value) & ~(WS_MINIMIZE | WS_MAXIMIZE);
        visible_after = w->style & WS_VISIBLE;
        break;
      case GWL_EXSTYLE: {
        old = static_cast<LONG_PTR>(w->ex_style);
        bool was_top = IsTopmostStyle(*w);
        w->ex_style = static_cast<DWORD>(value);
        // A change of the topmost style moves the window to the front of its new band and is
        // recorded. Children have no band, so for them only the style changes.
        if (was_top != IsTopmostStyle(*w) && !w->parent) {
          RaiseInBandLocked(hwnd);
          RecordTopmostLocked(hwnd, IsTopmostStyle(*w));
        }
        break;
      }
      case GWLP_USERDATA:
        old = w->user_data;
        w->user_data = value;
        break;
      case GWLP_ID:
        old = w->id;
        w->id = value;
        break;
      default:
        return 0;
    }
  }
  // Sent after the lock is released, as the procedure may call back in. For an index other than
  // GWL_STYLE both flags are still false, so nothing is sent.
  if (visible_before != visible_after) Notify(hwnd, tid, WM_SHOWWINDOW, visible_after, 0);
  // A window manager reads the style too (its frame and title bar follow WS_CAPTION).
  if (index == GWL_EXSTYLE || index == GWL_STYLE) internal::PresenterWindowChanged(hwnd);
  return old;
}

}  // namespace platform
