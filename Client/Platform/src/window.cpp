// Windows of this process: the table, styles, placement, z-order, painting and the routing
// of posted and sent messages (to this process's threads, or over a socket to another).
#include "platform/window.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "paint_clip.h"
#include "platform/clock.h"
#include "platform/draw.h"
#include "platform/screen.h"
#include "presenter_internal.h"
#include "window_internal.h"

namespace platform {
namespace {

// One record per window, read and written under State::mu. The table holds it by shared_ptr, so
// DestroyWindow can go on using the record after erasing it. The class name, tid, queue, parent
// and owner are set once in CreateWindowEx and not changed afterwards, which is why some readers
// use them after the lock is gone.
struct WindowData {
  HWND hwnd = nullptr;
  std::string class_name, title;
  DWORD style = 0, ex_style = 0;
  RECT rect;  // screen coordinates, or the parent's client coordinates for a child
  HWND parent = nullptr;
  HWND owner = nullptr;  // a top-level window made with a parent but without WS_CHILD
  std::vector<HWND> children;
  intptr_t id = 0;
  LONG_PTR user_data = 0;
  WNDPROC proc;
  COLORREF background = RGB(255, 255, 255);
  DWORD tid = 0;
  std::shared_ptr<internal::ThreadQueue> queue;
  bool minimized = false, maximized = false;
  // Saved by ShowWindow when the window goes from not maximized to maximized. It has no meaning
  // while `maximized` is false.
  RECT restore_rect;
  COLORREF layer_key = 0;
  uint8_t layer_alpha = 255;
  DWORD layer_flags = 0;
  bool invalid = false, erase = false;
  // What the next paint redraws (client coordinates): the union of the invalidated parts.
  // Empty with `invalid` set (a paint asked for without a rectangle) means all of it.
  RECT invalid_rect;
  bool has_region = false;
  RoundRectRegion region;
  Bitmap32 surface;
  // Set at the start of DestroyWindow while the record is still in the table, so the window can
  // handle its last messages but is no longer painted, found by name or described to the
  // presenter.
  bool destroying = false;
  // True once IpcRegister has been called for the window. Title changes are passed on, and the
  // entry is removed at destruction, only when this is set.
  bool has_socket = false;
};

// State shared by all threads, guarded by `mu`. The mutex is not recursive, and window procedures
// call back into this API. Functions therefore change state under the lock, copy out what they
// need, release it, and only then call a procedure, the presenter or the socket layer.
struct State {
  std::mutex mu;
  std::map<HWND, std::shared_ptr<WindowData>> windows;
  std::map<std::string, WNDCLASSEX> classes;
  std::vector<HWND> zorder;  // top-level windows, top first
  std::vector<TopmostChange> topmost_history;
  ATOM next_atom = 0xC000;
  HWND foreground = nullptr, focus = nullptr, capture = nullptr;
  POINT cursor;
};

State& S() {
  static State* state = new State;  // never destroyed: windows may outlive static teardown
  return *state;
}

// The caller holds State::mu. It uses find rather than operator[], so asking for an unknown handle
// does not add an empty entry to the table.
std::shared_ptr<WindowData> Find(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second;
}

// The lock is gone when this returns. The pointer keeps the record alive, but fields that can
// change, such as the title or the minimized flag, must be read under a new lock.
std::shared_ptr<WindowData> FindLocked(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  return Find(hwnd);
}

bool IsTopmostStyle(const WindowData& w) { return (w.ex_style & WS_EX_TOPMOST) != 0; }

// Whether the window's own pixels may be see-through: a region, or a layered window with a
// colour key or without a whole-window alpha (then each pixel's alpha counts).
bool SeeThrough(const WindowData& w) {
  // A layered window with no flags set counts as see-through, one with only LWA_ALPHA does not,
  // and one with both LWA_ALPHA and LWA_COLORKEY does again.
  return w.has_region || ((w.ex_style & WS_EX_LAYERED) &&
                          ((w.layer_flags & LWA_COLORKEY) || !(w.layer_flags & LWA_ALPHA)));
}

// Lock held. The history is bounded: at 4096 entries the oldest 1024 are dropped in one go,
// leaving 3072 before the new one is added, so the costly shift at the front is rare.
void RecordTopmost(HWND hwnd, bool topmost) {
  auto& history = S().topmost_history;
  if (history.size() >= 4096) history.erase(history.begin(), history.begin() + 1024);
  history.push_back({hwnd, topmost, GetTickCount64()});
}

// Puts a top-level window at the top of its band (top-most or normal). Lock held.
void RaiseInBand(HWND hwnd) {
  auto& z = S().zorder;
  // Taken out first so that the insertion below moves the window rather than listing it twice. A
  // child or an unknown handle stops at the next check and ends up in no list.
  z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
  auto w = Find(hwnd);
  if (!w || w->parent) return;
  if (IsTopmostStyle(*w)) {
    z.insert(z.begin(), hwnd);
  } else {
    // The first window that is not top-most marks the start of the normal band. With T1, T2, A, B
    // and B being raised, the list is T1, T2, A after the erase, and B goes in before A: T1, T2,
    // B, A.
    auto pos = std::find_if(z.begin(), z.end(), [](HWND h) {
      auto other = Find(h);
      return !other || !IsTopmostStyle(*other);
    });
    z.insert(pos, hwnd);
  }
  // Owned windows (pop-ups, dialogs) stay right above their owner, in their own order.
  std::vector<HWND> owned;
  // Only windows owned directly by this one are gathered, in their present z-order. If P is owned
  // by A and the list is P, A, B, raising A first gives A, P, B, and the steps below restore P, A,
  // B.
  for (HWND h : z)
    if (auto other = Find(h); other && other->owner == hwnd) owned.push_back(h);
  if (owned.empty()) return;
  z.erase(std::remove_if(z.begin(), z.end(),
                         [&](HWND h) { return std::count(owned.begin(), owned.end(), h) > 0; }),
          z.end());
  // The owner is looked up again because the erase above has shifted the positions.
  z.insert(std::find(z.begin(), z.end(), hwnd), owned.begin(), owned.end());
}

// Screen position of a window's client origin. Lock held.
POINT OriginLocked(const WindowData& w) {
  // Adds up the positions along the parent chain: a child at (10, 20) in a window at (100, 50) has
  // its origin at (110, 70). Owners are not followed, since an owned window's rectangle is already
  // in screen coordinates.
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

// There is no frame or title bar in this model, so the client area is the whole window rectangle
// moved to (0, 0). Negative sizes become zero.
RECT ClientArea(const WindowData& w) {
  return RECT{0, 0, std::max<LONG>(0, w.rect.width()), std::max<LONG>(0, w.rect.height())};
}

void InvalidateAll(WindowData& w) {
  w.invalid = true;
  w.invalid_rect = ClientArea(w);
}

// Lock held. Brings the bitmap to the window's size and does nothing when it already fits, so
// painted pixels survive a plain move. After a change of size the picture must be drawn again, so
// all of it becomes invalid and the erase flag is set.
void EnsureSurface(WindowData& w) {
  int width = std::max(0, w.rect.width()), height = std::max(0, w.rect.height());
  if (w.surface.width() != width || w.surface.height() != height) {
    w.surface.Resize(width, height, ArgbFromColorRef(w.background));
    InvalidateAll(w);
    w.erase = true;
  }
}

// The notices a change of state gives the window: sent when on the window's own thread,
// posted from any other (so a thread that changes another thread's window never blocks on it).
void Notify(HWND hwnd, DWORD tid, UINT message, WPARAM wparam, LPARAM lparam) {
  internal::PresenterWindowChanged(hwnd);
  if (tid == internal::CurrentTid())
    internal::CallWindowProcedure(hwnd, message, wparam, lparam);
  else
    PostMessage(hwnd, message, wparam, lparam);
}

// Source of ids for timers that have no window. It is atomic because SetTimer can run on several
// threads at once and does not hold State::mu when it takes an id.
std::atomic<uintptr_t> g_next_thread_timer{0x7F00};

}  // namespace

namespace internal {

// Tells whether the handle belongs to this process, which decides between the queue route and the
// socket route in PostMessage and SendImpl. The queue is handed out as a shared_ptr, so it stays
// usable even if the window is destroyed right after this returns.
bool LocalWindow(HWND hwnd, WindowInfo* info) {
  std::lock_guard<std::mutex> lock(S().mu);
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
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return 0;
    // The procedure is copied and then run with the lock released, so it can create, move or
    // destroy windows itself. A SetWindowProc made during the call takes effect from the next
    // message.
    proc = w->proc;
  }
  return proc ? proc(hwnd, message, wparam, lparam) : DefWindowProc(hwnd, message, wparam, lparam);
}

// Hands out at most one WM_PAINT per call, for the first matching window in the order of the
// handle table, not in z-order. With `remove` false the window stays invalid and the next call
// reports it again. The invalid rectangle is kept in both cases, because BeginPaint still needs
// it.
bool TakePaintMessage(DWORD tid, HWND filter, bool remove, MSG* msg) {
  std::lock_guard<std::mutex> lock(S().mu);
  for (auto& [hwnd, w] : S().windows) {
    if (w->tid != tid || !w->invalid || w->destroying) continue;
    if (filter && hwnd != filter) continue;
    // Hidden windows (or windows under a hidden parent) are not painted.
    bool visible = true;
    // Climbs from the window to its top-level parent. A single hidden window on the way is enough
    // to skip this one, and it stays invalid until it can be shown.
    for (auto cur = w; cur; cur = cur->parent ? Find(cur->parent) : nullptr) {
      if (!(cur->style & WS_VISIBLE)) {
        visible = false;
        break;
      }
    }
    if (!visible) continue;
    // Marked valid when handed out, so a procedure that never calls BeginPaint does not
    // get an endless stream of WM_PAINT.
    if (remove) w->invalid = false;
    *msg = MSG{hwnd, WM_PAINT, 0, 0, GetTickCount(), S().cursor};
    return true;
  }
  return false;
}

// Follows parents only, so a dialog is not a child of the window that owns it. A window counts as
// within itself, and a null handle gives false.
bool IsWindowOrChildOf(HWND hwnd, HWND ancestor) {
  std::lock_guard<std::mutex> lock(S().mu);
  while (hwnd) {
    if (hwnd == ancestor) return true;
    auto w = Find(hwnd);
    if (!w) return false;
    hwnd = w->parent;
  }
  return false;
}

// Carries out a message that another thread is waiting on. Both paths must call Reply, since that
// is what ends the sender's wait; `false` tells it that the window was gone and the message was
// not delivered.
void HandleSent(const std::shared_ptr<SentMessage>& sent) {
  if (!LocalWindow(sent->hwnd)) {
    sent->Reply(0, false);
    return;
  }
  COPYDATASTRUCT cds;
  LPARAM lparam = sent->lparam;
  if (sent->has_copydata) {
    cds.dwData = sent->copy_data;
    cds.cbData = static_cast<DWORD>(sent->payload.size());
    // The structure points into the payload owned by `sent`, so the receiving procedure may use
    // the data only during the call. An empty payload is passed as a null pointer with size 0.
    cds.lpData = sent->payload.empty() ? nullptr : sent->payload.data();
    lparam = reinterpret_cast<LPARAM>(&cds);
  }
  LRESULT result = CallWindowProcedure(sent->hwnd, sent->message, sent->wparam, lparam);
  sent->Reply(result, true);
}

}  // namespace internal

// Returns 0 for an empty name, a missing procedure or a name already taken; an existing class is
// not replaced. The atom serves as a sign of success and is not stored, as classes are looked up
// by name.
ATOM RegisterClassEx(const WNDCLASSEX& window_class) {
  if (window_class.lpszClassName.empty() || !window_class.lpfnWndProc) return 0;
  std::lock_guard<std::mutex> lock(S().mu);
  if (S().classes.count(window_class.lpszClassName)) return 0;
  S().classes[window_class.lpszClassName] = window_class;
  return S().next_atom++;
}

bool UnregisterClass(const std::string& class_name) {
  std::lock_guard<std::mutex> lock(S().mu);
  for (auto& [h, w] : S().windows)
    if (w->class_name == class_name) return false;  // still in use, as on Windows
  return S().classes.erase(class_name) > 0;
}

bool GetClassInfoEx(const std::string& class_name, WNDCLASSEX* out) {
  // Done before the lock is taken, because RegisterClassEx takes the same mutex, which is not
  // recursive.
  internal::EnsureSystemClasses();
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().classes.find(class_name);
  if (it == S().classes.end()) return false;
  if (out) *out = it->second;
  return true;
}

LONG_PTR GetClassLongPtr(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w || index != GCLP_HCURSOR) return 0;
  auto cls = S().classes.find(w->class_name);
  return cls == S().classes.end() ? 0 : cls->second.hCursor;
}

// The cursor belongs to the class, so setting it through one window changes it for the others of
// that class too. A return of 0 can mean failure or that the old value was 0.
LONG_PTR SetClassLongPtr(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  std::vector<HWND> shown;  // top-level windows of the class, whose cursor may change
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w || index != GCLP_HCURSOR) return 0;
    auto cls = S().classes.find(w->class_name);
    if (cls == S().classes.end()) return 0;
    old = cls->second.hCursor;
    cls->second.hCursor = static_cast<int>(value);
    for (auto& [h, other] : S().windows)
      if (!other->parent && other->class_name == w->class_name) shown.push_back(h);
  }
  for (HWND h : shown) internal::PresenterCursorChanged(h);
  return old;
}

// Makes the record, enters it in the tables, lets the procedure accept or refuse it, and only then
// makes it known to other processes and shows it. The calling thread becomes the window's own: its
// messages go to that thread's queue, and DestroyWindow works only from there.
HWND CreateWindowEx(DWORD ex_style, const std::string& class_name, const std::string& title,
                    DWORD style, int x, int y, int width, int height, HWND parent,
                    intptr_t menu_or_id, void* create_param) {
  internal::EnsureSystemClasses();
  auto w = std::make_shared<WindowData>();
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto cls = S().classes.find(class_name);
    if (cls == S().classes.end()) return nullptr;
    if (parent && !Find(parent)) return nullptr;
    w->proc = cls->second.lpfnWndProc;
    w->background = cls->second.hbrBackground;
  }
  // A default x also replaces the y that was passed, and a default width also replaces the height.
  if (x == CW_USEDEFAULT) x = 100, y = 100;
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  w->hwnd = internal::AllocateHandle();
  w->class_name = class_name;
  w->title = title;
  w->style = style;
  w->ex_style = ex_style;
  // A negative size becomes zero, so x = 10 with width = -5 gives left and right both 10.
  w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
  // Without WS_CHILD the "parent" owns a top-level window (a pop-up, a dialog), as on Windows.
  if (style & WS_CHILD)
    w->parent = parent;
  else
    w->owner = parent;
  w->id = menu_or_id;
  w->tid = internal::CurrentTid();
  w->queue = internal::CurrentQueue();
  HWND hwnd = w->hwnd;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Entered in the table before RaiseInBand, which looks the handle up and would leave an
    // unknown one out of the z-order. It must also be there before WM_NCCREATE, or
    // CallWindowProcedure would not find it.
    S().windows[hwnd] = w;
    if (w->parent) {
      Find(parent)->children.push_back(hwnd);
    } else {
      RaiseInBand(hwnd);
      if (IsTopmostStyle(*w)) RecordTopmost(hwnd, true);
    }
    EnsureSurface(*w);
  }
  // Lives on the stack, so the procedure may use it only while it handles the two creation
  // messages. It carries the position and size after the defaults were filled in.
  CREATESTRUCT cs;
  cs.lpCreateParams = create_param;
  cs.hwndParent = parent;
  cs.x = x, cs.y = y, cs.cx = width, cs.cy = height;
  cs.style = style, cs.dwExStyle = ex_style;
  cs.lpszName = title, cs.lpszClass = class_name;
  LPARAM cs_param = reinterpret_cast<LPARAM>(&cs);
  // Zero from WM_NCCREATE or -1 from WM_CREATE refuses the window. After a refused WM_NCCREATE,
  // WM_CREATE is not sent, but WM_DESTROY and WM_NCDESTROY still are, through DestroyWindow.
  if (!internal::CallWindowProcedure(hwnd, WM_NCCREATE, 0, cs_param) ||
      internal::CallWindowProcedure(hwnd, WM_CREATE, 0, cs_param) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed during creation
  // Reachable from other processes once it is fully made.
  if (!(style & WS_CHILD) && !class_name.empty()) {
    // The title is read back instead of using the argument, because the procedure may have changed
    // it during WM_CREATE. The flag is set on a fresh lookup, in case the window has gone in the
    // meantime.
    internal::IpcRegister(hwnd, class_name, GetWindowText(hwnd));
    std::lock_guard<std::mutex> lock(S().mu);
    if (auto cur = Find(hwnd)) cur->has_socket = true;
  }
  if (style & WS_VISIBLE) {
    internal::PresenterWindowChanged(hwnd);
    internal::CallWindowProcedure(hwnd, WM_SHOWWINDOW, 1, 0);
  }
  return hwnd;
}

// Works only on the window's own thread. The order is owned windows, WM_DESTROY, children,
// WM_NCDESTROY, and only then removal from the tables, so a parent hears of its end while its
// children still exist and has its last message when they are gone.
bool DestroyWindow(HWND hwnd) {
  std::shared_ptr<WindowData> w;
  std::vector<HWND> children, owned;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    w = Find(hwnd);
    if (!w || w->tid != internal::CurrentTid()) return false;
    // A procedure that calls DestroyWindow again while handling WM_DESTROY ends here, instead of
    // starting the whole sequence a second time.
    if (w->destroying) return true;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
    // A copy, because each child's own destruction removes it from the parent's list while the
    // loop below runs.
    children = w->children;
    for (auto& [h, other] : S().windows)
      if (other->owner == hwnd) owned.push_back(h);
  }
  // Owned windows go with their owner, before it, as on Windows; another thread's are
  // only told to close.
  for (HWND h : owned)
    if (!DestroyWindow(h)) PostMessage(h, WM_CLOSE, 0, 0);
  internal::CallWindowProcedure(hwnd, WM_DESTROY, 0, 0);
  for (HWND child : children) DestroyWindow(child);
  internal::CallWindowProcedure(hwnd, WM_NCDESTROY, 0, 0);
  bool had_socket;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    had_socket = w->has_socket;
    // Up to this point the handle could still be looked up, which WM_DESTROY and WM_NCDESTROY
    // depend on. From here on messages to it find no window in this process.
    S().windows.erase(hwnd);
    auto& z = S().zorder;
    z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
    if (w->parent) {
      if (auto p = Find(w->parent)) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
      }
    }
    // Cleared so that these queries do not go on returning a handle that no longer names a window.
    if (S().foreground == hwnd) S().foreground = nullptr;
    if (S().focus == hwnd) S().focus = nullptr;
    if (S().capture == hwnd) S().capture = nullptr;
  }
  if (had_socket) internal::IpcUnregister(hwnd);
  internal::PresenterWindowChanged(hwnd);
  // Drops the timers and posted messages still waiting for this handle, so the thread's loop does
  // not have to deal with them. The queue has its own mutex, taken here after State::mu was
  // released, so the two are not held together.
  if (w->queue) {
    std::lock_guard<std::mutex> lock(w->queue->mu);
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

// Handles what a procedure leaves to the system. WM_NCCREATE has to give 1 here, as CreateWindowEx
// takes 0 for a refusal.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      return 1;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    // The BeginPaint and EndPaint pair marks the window valid and reports it to the presenter even
    // though nothing is drawn.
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
      // The low four bits of the command are masked off, as Windows uses them internally: 0xF062
      // still counts as SC_CLOSE, 0xF060. Closing is sent as WM_CLOSE and not done directly, so
      // the window's own procedure can decline it.
      if ((wparam & 0xFFF0) == SC_CLOSE) return SendMessage(hwnd, WM_CLOSE, 0, 0);
      if ((wparam & 0xFFF0) == SC_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
      if ((wparam & 0xFFF0) == SC_MAXIMIZE) ShowWindow(hwnd, SW_MAXIMIZE);
      if ((wparam & 0xFFF0) == SC_RESTORE) ShowWindow(hwnd, SW_RESTORE);
      return 0;
    default:
      (void)lparam;
      return 0;
  }
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return nullptr;
  // The swap leaves the former procedure in `proc`, which is returned so that the new one can pass
  // messages on to it. An empty procedure is allowed and means DefWindowProc.
  std::swap(w->proc, proc);
  return proc;
}

bool IsWindow(HWND hwnd) {
  if (!hwnd) return false;
  if (internal::LocalWindow(hwnd)) return true;
  return internal::IpcLookup(hwnd, nullptr);
}

// Gives the owner when there is no parent, so a dialog reports the window it was opened from. Code
// that needs true nesting has to use the parent chain, as IsWindowOrChildOf does.
HWND GetParent(HWND hwnd) {
  auto w = FindLocked(hwnd);
  return w ? (w->parent ? w->parent : w->owner) : nullptr;
}

// The list is in order of creation, which is also the stacking order: ComposeWindow draws the
// later ones over the earlier ones, and WindowFromPoint searches from the back.
std::vector<HWND> GetChildren(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  return w ? w->children : std::vector<HWND>{};
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  if (auto w = FindLocked(hwnd)) {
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
  if (auto w = FindLocked(hwnd)) {
    // Unlike the class name, the title can be changed by another thread at any moment, so it is
    // copied under the lock. FindLocked has already released its own.
    std::lock_guard<std::mutex> lock(S().mu);
    return w->title;
  }
  internal::RemoteWindow remote;
  return internal::IpcLookup(hwnd, &remote) ? remote.title : std::string();
}

// Works only for windows of this process. The class name and the socket flag are copied out so
// that the socket layer and the presenter are called without the lock.
bool SetWindowText(HWND hwnd, const std::string& text) {
  std::string class_name;
  bool has_socket;
  {
    std::lock_guard<std::mutex> lock(S().mu);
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
  if (auto w = FindLocked(hwnd)) return w->class_name;
  internal::RemoteWindow remote;
  return internal::IpcLookup(hwnd, &remote) ? remote.class_name : std::string();
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE:
      // The minimized and maximized states are kept as separate flags, not as style bits, and are
      // merged in only for the caller.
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
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return 0;
    tid = w->tid;
    switch (index) {
      case GWL_STYLE:
        old = static_cast<LONG_PTR>(w->style);
        visible_before = w->style & WS_VISIBLE;
        // These two bits are dropped so that a style read earlier and written back cannot leave a
        // stale state behind. ShowWindow is what changes those states.
        w->style = static_cast<DWORD>(value) & ~(WS_MINIMIZE | WS_MAXIMIZE);
        visible_after = w->style & WS_VISIBLE;
        break;
      case GWL_EXSTYLE: {
        old = static_cast<LONG_PTR>(w->ex_style);
        bool was_top = IsTopmostStyle(*w);
        w->ex_style = static_cast<DWORD>(value);
        // When the top-most bit flips, the window has to move to the other band, and the style
        // must already be updated because RaiseInBand reads it. Children have no place in the
        // z-order and are left alone.
        if (was_top != IsTopmostStyle(*w) && !w->parent) {
          RaiseInBand(hwnd);
          RecordTopmost(hwnd, IsTopmostStyle(*w));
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
  if (visible_before != visible_after) Notify(hwnd, tid, WM_SHOWWINDOW, visible_after, 0);
  if (index == GWL_EXSTYLE) internal::PresenterWindowChanged(hwnd);
  return old;
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w || !rect) return false;
  POINT o = OriginLocked(*w);
  *rect = RECT{o.x, o.y, o.x + w->rect.width(), o.y + w->rect.height()};
  return true;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w || !rect) return false;
  *rect = RECT{0, 0, w->rect.width(), w->rect.height()};
  return true;
}

bool ScreenToClient(HWND hwnd, POINT* point) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w || !point) return false;
  POINT o = OriginLocked(*w);
  point->x -= o.x;
  point->y -= o.y;
  return true;
}

bool ClientToScreen(HWND hwnd, POINT* point) {
  std::lock_guard<std::mutex> lock(S().mu);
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

// Applies position, size, visibility, z-order and foreground in one locked step, then tells the
// window in the order WM_SHOWWINDOW, WM_MOVE, WM_SIZE. A message goes out only for something that
// really changed, so repeating the same call sends none.
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  bool moved = false, sized = false, shown = false, hidden = false;
  DWORD tid = 0;
  RECT now;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    tid = w->tid;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      moved = r.left != x || r.top != y;
      // Moving keeps the size: (10, 10, 110, 60) moved to (0, 5) becomes (0, 5, 100, 55). The
      // resize step below then works from the new corner.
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
    // The bitmap is resized at once, under the same lock, so a later reader does not see the new
    // rectangle with the old surface.
    if (sized) EnsureSurface(*w);
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    if (!(flags & SWP_NOZORDER) && !w->parent) {
      if (insert_after == HWND_TOPMOST) {
        // The style bit is set before the raise, because RaiseInBand picks the band from it. The
        // history gets an entry even if the window was top-most already, so repeated requests can
        // be seen there.
        w->ex_style |= WS_EX_TOPMOST;
        RaiseInBand(hwnd);
        RecordTopmost(hwnd, true);
      } else if (insert_after == HWND_NOTOPMOST) {
        bool was = IsTopmostStyle(*w);
        w->ex_style &= ~WS_EX_TOPMOST;
        RaiseInBand(hwnd);
        if (was) RecordTopmost(hwnd, false);
      } else if (insert_after == HWND_TOP) {
        RaiseInBand(hwnd);
      } else if (insert_after == HWND_BOTTOM) {
        // Sending a window to the bottom also takes it out of the top-most band. The old style is
        // tested for the history before the bit is cleared.
        if (IsTopmostStyle(*w)) RecordTopmost(hwnd, false);
        w->ex_style &= ~WS_EX_TOPMOST;
        auto& z = S().zorder;
        z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
        z.push_back(hwnd);
      } else if (auto after = Find(insert_after); after && after != w && !after->parent) {
        // The window joins the band of the one it is placed behind. With T (top-most), A, B,
        // placing B after T makes B top-most and gives T, B, A. A window named as its own
        // neighbour was ruled out above, since the erase would remove the very entry that is
        // searched for.
        bool top = IsTopmostStyle(*after);
        if (top != IsTopmostStyle(*w)) RecordTopmost(hwnd, top);
        w->ex_style = top ? (w->ex_style | WS_EX_TOPMOST) : (w->ex_style & ~WS_EX_TOPMOST);
        auto& z = S().zorder;
        z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
        z.insert(std::find(z.begin(), z.end(), insert_after) + 1, hwnd);
      }
    }
    // Tested on the style as it is after this call, so a window shown by SWP_SHOWWINDOW can become
    // the foreground window and one just hidden cannot.
    if (!(flags & SWP_NOACTIVATE) && !w->parent && (w->style & WS_VISIBLE) &&
        !(w->ex_style & WS_EX_NOACTIVATE))
      S().foreground = hwnd;
  }
  if (shown || hidden) Notify(hwnd, tid, WM_SHOWWINDOW, shown ? 1 : 0, 0);
  // Each coordinate is cut to 16 bits: a left edge of -10 travels as 0xFFF6, so a receiver must
  // read it as a signed 16-bit value. For a child the position is relative to its parent.
  if (moved) Notify(hwnd, tid, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (sized) Notify(hwnd, tid, WM_SIZE, 0, MAKELPARAM(now.width(), now.height()));
  internal::PresenterWindowChanged(hwnd);  // z-order and top-most band
  return true;
}

// Returns whether the window was visible before, not whether the call worked. A window of another
// process gets the command through its socket, and the result is then false.
bool ShowWindow(HWND hwnd, int command) {
  if (!FindLocked(hwnd)) {
    internal::RemoteWindow remote;
    if (internal::IpcLookup(hwnd, &remote))
      internal::IpcPost(hwnd, internal::kRemoteShowWindow, command, 0);
    return false;  // its former state is not known here
  }
  bool was_visible, visible_changed = false, sized = false;
  DWORD tid;
  RECT now;
  WPARAM size_kind = 0;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    tid = w->tid;
    was_visible = w->style & WS_VISIBLE;
    RECT before = w->rect;
    bool show = command != SW_HIDE;
    switch (command) {
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        // Minimizing leaves the rectangle and the visible style alone; GetTopLevelState is what
        // reports such a window as not visible.
        w->minimized = true;
        size_kind = 1;  // SIZE_MINIMIZED
        break;
      case SW_MAXIMIZE:
        // Saved only on the first maximize. Doing it again while already maximized would store the
        // enlarged rectangle, and restoring would then change nothing.
        if (!w->maximized) w->restore_rect = w->rect;
        w->maximized = true;
        w->minimized = false;
        w->rect = w->parent ? w->rect : GetWorkArea();
        size_kind = 2;  // SIZE_MAXIMIZED
        break;
      case SW_RESTORE:
      case SW_SHOWNORMAL:
        // The saved rectangle is used only after a maximize. Restoring a window that was merely
        // minimized keeps its present one.
        if (w->maximized) w->rect = w->restore_rect;
        w->maximized = false;
        w->minimized = false;
        break;
      default:
        break;
    }
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    visible_changed = was_visible != show;
    sized = before.width() != w->rect.width() || before.height() != w->rect.height();
    if (sized) EnsureSurface(*w);
    now = w->rect;
    bool activate = command == SW_SHOWNORMAL || command == SW_SHOW ||
                    command == SW_MAXIMIZE || command == SW_RESTORE;
    if (show && activate && !w->parent && !(w->ex_style & WS_EX_NOACTIVATE))
      S().foreground = hwnd;
    // A window that was hidden is drawn anew as a whole, rather than only in the parts invalidated
    // in the meantime.
    if (show && !was_visible) InvalidateAll(*w);
  }
  if (visible_changed) Notify(hwnd, tid, WM_SHOWWINDOW, was_visible ? 0 : 1, 0);
  // A non-zero kind sends WM_SIZE even if the size is the same. Minimizing depends on this,
  // because it does not touch the rectangle.
  if (sized || size_kind) Notify(hwnd, tid, WM_SIZE, size_kind, MAKELPARAM(now.width(), now.height()));
  return was_visible;
}

// A window counts as visible only if its whole parent chain is. Being covered, minimized or off
// the screen makes no difference.
bool IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return false;
  for (auto cur = w; cur; cur = cur->parent ? Find(cur->parent) : nullptr)
    if (!(cur->style & WS_VISIBLE)) return false;
  return true;
}

bool IsIconic(HWND hwnd) {
  auto w = FindLocked(hwnd);
  std::lock_guard<std::mutex> lock(S().mu);
  return w && w->minimized;
}

bool IsZoomed(HWND hwnd) {
  auto w = FindLocked(hwnd);
  std::lock_guard<std::mutex> lock(S().mu);
  return w && w->maximized;
}

bool EnableWindow(HWND hwnd, bool enable) {
  bool was_disabled;
  DWORD tid;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    tid = w->tid;
    was_disabled = w->style & WS_DISABLED;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  // Equal values mean a change: a disabled window being enabled is true and true, an enabled one
  // being disabled is false and false. The return value is the earlier disabled state, so false
  // also stands for an unknown window.
  if (was_disabled == enable) Notify(hwnd, tid, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled;
}

bool IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  return w && !(w->style & WS_DISABLED);
}

// Since SWP_NOACTIVATE is not passed, a visible top-level window also becomes the foreground
// window, unless it has WS_EX_NOACTIVATE.
bool BringWindowToTop(HWND hwnd) {
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool SetForegroundWindow(HWND hwnd) {
  // A unique_lock, because both paths have to release it early: one before the socket call, the
  // other before the presenter call.
  std::unique_lock<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w) {
    lock.unlock();
    internal::RemoteWindow remote;
    return internal::IpcLookup(hwnd, &remote) &&
           internal::IpcPost(hwnd, internal::kRemoteForeground, 0, 0);
  }
  if (!w->parent) RaiseInBand(hwnd);
  S().foreground = hwnd;
  lock.unlock();
  internal::PresenterWindowChanged(hwnd);
  return true;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().foreground;
}

bool CenterWindow(HWND hwnd) {
  RECT area, rect;
  auto w = FindLocked(hwnd);
  HWND parent = w ? w->parent : nullptr;  // an owned window is placed on the screen
  if (!GetWindowRect(hwnd, &rect)) return false;
  if (parent) {
    GetClientRect(parent, &area);
  } else {
    area = GetWorkArea();
  }
  // A window of 400 by 300 in an area of 1920 by 1080 from (0, 0) goes to (760, 390). One larger
  // than the area starts left of or above it. For a child the result is in the parent's client
  // coordinates, which is what SetWindowPos expects.
  int x = area.left + (area.width() - rect.width()) / 2;
  int y = area.top + (area.height() - rect.height()) / 2;
  return SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, uint8_t alpha, DWORD flags) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    // WS_EX_LAYERED must be set first. The three values are stored even when the flags leave one
    // of them out of use.
    if (!w || !(w->ex_style & WS_EX_LAYERED)) return false;
    w->layer_key = key;
    w->layer_alpha = alpha;
    w->layer_flags = flags;
  }
  internal::PresenterWindowChanged(hwnd);
  return true;
}

bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, uint8_t* alpha, DWORD* flags) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w || !(w->ex_style & WS_EX_LAYERED)) return false;
  if (key) *key = w->layer_key;
  if (alpha) *alpha = w->layer_alpha;
  if (flags) *flags = w->layer_flags;
  return true;
}

// Returns a copy, so callers can go through it and change windows on the way without holding the
// lock. A handle in it may be gone by the time it is used.
std::vector<HWND> GetZOrder() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().zorder;
}

std::vector<TopmostChange> TopmostHistory() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().topmost_history;
}

void ClearTopmostHistory() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().topmost_history.clear();
}

bool IsTopmost(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  return w && IsTopmostStyle(*w);
}

// A null or empty class name or title matches everything. Windows of this process are tried first,
// from the top of the z-order down, and other processes only if none fits. Children are not
// searched.
HWND FindWindow(const char* class_name, const char* title) {
  auto matches = [&](const std::string& cls, const std::string& text) {
    return (!class_name || !*class_name || cls == class_name) &&
           (!title || !*title || text == title);
  };
  {
    std::lock_guard<std::mutex> lock(S().mu);
    for (HWND hwnd : S().zorder) {
      auto w = Find(hwnd);
      if (w && !w->destroying && matches(w->class_name, w->title)) return hwnd;
    }
  }
  return internal::IpcFind(class_name, title);
}

std::vector<HWND> GetTopLevelWindows() { return GetZOrder(); }

// Queues the message and returns without waiting. A null handle goes to the calling thread's own
// queue, and a handle not found in this process goes over the socket.
bool PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!hwnd) return PostThreadMessage(internal::CurrentTid(), message, wparam, lparam);
  if (message == WM_COPYDATA) return false;  // its data would not outlive the call
  if (hwnd == HWND_BROADCAST) {
    // A broadcast reaches the top-level windows of this process. The result is true even if a
    // single post fails.
    for (HWND top : GetTopLevelWindows()) PostMessage(top, message, wparam, lparam);
    return true;
  }
  internal::WindowInfo info;
  if (internal::LocalWindow(hwnd, &info)) {
    POINT pt;
    GetCursorPos(&pt);
    return internal::PostToQueue(info.queue, MSG{hwnd, message, wparam, lparam, GetTickCount(), pt});
  }
  return internal::IpcPost(hwnd, message, wparam, lparam);
}

namespace {

// Sends by one of three routes: over the socket to another process, by direct call on the window's
// own thread, or through the queue of another thread with a wait for the reply. `ok` is needed
// because 0 is a valid result and cannot by itself mean failure.
LRESULT SendImpl(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, uint32_t timeout_ms,
                 bool* ok) {
  *ok = false;
  if (message == WM_COPYDATA && !lparam) return 0;
  internal::WindowInfo info;
  if (!internal::LocalWindow(hwnd, &info)) return internal::IpcSend(hwnd, message, wparam, lparam, timeout_ms, ok);
  // Called directly, since this thread would otherwise be waiting for a message that only it can
  // handle.
  if (info.tid == internal::CurrentTid()) {
    *ok = true;
    return internal::CallWindowProcedure(hwnd, message, wparam, lparam);
  }
  // Shared between the sender and the reply callback. If the sender gives up after the time-out, a
  // late reply still writes into live memory and not into a stack frame that is gone.
  struct Result {
    std::mutex mu;
    bool done = false, delivered = false;
    LRESULT value = 0;
  };
  auto result = std::make_shared<Result>();
  auto sent = std::make_shared<internal::SentMessage>();
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wparam = wparam;
  sent->lparam = lparam;
  // WM_COPYDATA is the one message whose data is copied. For any other message lparam crosses to
  // the other thread unchanged, so what it may point to has to stay valid there.
  if (message == WM_COPYDATA) {
    // Copied, so a sender that gives up after a time-out cannot leave a dangling pointer.
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    sent->has_copydata = true;
    sent->copy_data = cds->dwData;
    if (cds->cbData && cds->lpData) {
      auto* bytes = static_cast<const uint8_t*>(cds->lpData);
      sent->payload.assign(bytes, bytes + cds->cbData);
    }
  }
  // A weak pointer, so a reply that has not been given yet does not keep the queue of a finished
  // thread alive.
  std::weak_ptr<internal::ThreadQueue> waiter = internal::CurrentQueue();
  // Runs on the thread that answers. The result is stored before the wake-up; the other way round
  // the sender could wake, find `done` still false and go back to waiting.
  sent->reply = [result, waiter](LRESULT value, bool delivered) {
    {
      std::lock_guard<std::mutex> lock(result->mu);
      result->done = true;
      result->delivered = delivered;
      result->value = value;
    }
    if (auto q = waiter.lock()) q->Wake();
  };
  // If the queue refuses the message no reply will come, so the function returns at once with `ok`
  // still false.
  if (!internal::PushSent(info.queue, std::move(sent))) return 0;
  internal::WaitHandlingSent(
      [&] {
        std::lock_guard<std::mutex> lock(result->mu);
        return result->done;
      },
      -1, timeout_ms);
  std::lock_guard<std::mutex> lock(result->mu);
  *ok = result->done && result->delivered;
  return *ok ? result->value : 0;
}

}  // namespace

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  bool ok;
  return SendImpl(hwnd, message, wparam, lparam, INFINITE, &ok);
}

LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                           UINT timeout_ms, LRESULT* result) {
  (void)flags;
  bool ok;
  LRESULT value = SendImpl(hwnd, message, wparam, lparam, timeout_ms, &ok);
  // Written on failure too, where it is 0, so callers should go by the return value.
  if (result) *result = value;
  return ok ? 1 : 0;
}

// Works out the part to redraw, limits drawing to it, marks the window valid and returns its
// bitmap. The pointer refers to the window's own surface, so it must not be used after the window
// is destroyed. Each call needs its EndPaint, which lifts the clip.
Bitmap32* BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return nullptr;
  // Comes first, because a change of size replaces the invalid rectangle that is read below.
  EnsureSurface(*w);
  const RECT client = ClientArea(*w);
  RECT area = internal::RectIntersection(w->invalid_rect, client);
  if (internal::RectEmpty(area)) area = client;
  // A see-through window drawn over its last frame would pile up half-transparent edges and
  // keep what a control no longer shows: each paint starts from the background, as the
  // first one does.
  if (SeeThrough(*w) && (w->ex_style & WS_EX_LAYERED)) {
    // A resize to the same size, used here to fill the bitmap with the background colour. As the
    // old picture is lost, the whole client area has to be painted, not just the invalid part.
    w->surface.Resize(w->surface.width(), w->surface.height(), ArgbFromColorRef(w->background));
    area = client;
  }
  if (paint) {
    paint->rcPaint = area;
    paint->fErase = w->erase;
  }
  // Drawing outside the invalid part would change pixels nobody asked to change, and the
  // presenter takes only that part to the screen.
  if (area == client)
    internal::ClearPaintClip(&w->surface);
  else
    internal::SetPaintClip(&w->surface, area);
  // Cleared before the caller draws rather than in EndPaint, so an InvalidateRect made while
  // painting is kept and leads to another WM_PAINT.
  w->invalid = false;
  w->invalid_rect = RECT{};
  w->erase = false;
  return &w->surface;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // The clip is part of the surface that GetDC also returns, so leaving it would cut off later
    // drawing made outside a paint.
    if (auto w = Find(hwnd)) internal::ClearPaintClip(&w->surface);
  }
  internal::PresenterPainted(hwnd, paint ? &paint->rcPaint : nullptr);
}

// Gives the same bitmap that BeginPaint returns, not a separate one. ReleaseDC is what tells the
// presenter about the drawing.
Bitmap32* GetDC(HWND hwnd) { return GetWindowSurface(hwnd); }

int ReleaseDC(HWND hwnd, Bitmap32* dc) {
  // Accepts only this window's own surface, so releasing a null pointer or another window's bitmap
  // reports nothing to the presenter.
  if (!dc || dc != GetWindowSurface(hwnd)) return 0;
  internal::PresenterPainted(hwnd, nullptr);
  return 1;
}

Bitmap32* GetWindowSurface(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return nullptr;
  EnsureSurface(*w);
  return &w->surface;
}

// Adds to what the next paint redraws. A single rectangle is kept, so (0, 0, 10, 10) and (50, 50,
// 60, 60) together give (0, 0, 60, 60). A null `rect` means the whole client area.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
  std::shared_ptr<internal::ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    const RECT client = ClientArea(*w);
    const RECT part = rect ? internal::RectIntersection(*rect, client) : client;
    if (internal::RectEmpty(part) && rect) return true;  // nothing of the window
    // A part handed out with a WM_PAINT but not yet painted stays in.
    w->invalid_rect = internal::RectUnion(w->invalid_rect, part);
    w->invalid = true;
    // Once asked for, erasing stays on until the next BeginPaint, even if later calls pass false.
    w->erase = w->erase || erase;
    queue = w->queue;
  }
  // Woken after the lock is released, as the thread needs the same lock in TakePaintMessage to
  // find the window.
  if (queue) queue->Wake();
  return true;
}

// The rectangle is ignored: the whole window becomes valid, and an invalid part outside it is
// dropped as well.
bool ValidateRect(HWND hwnd, const RECT*) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return false;
  w->invalid = false;
  w->invalid_rect = RECT{};
  return true;
}

bool UpdateWindow(HWND hwnd) {
  bool invalid;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    invalid = w->invalid && (w->style & WS_VISIBLE);
  }
  // Sent and not posted, so the painting is over when this returns, without waiting for the
  // thread's queue to run empty.
  if (invalid) SendMessage(hwnd, WM_PAINT, 0, 0);
  return true;
}

bool SetWindowRgn(HWND hwnd, const RECT& rect, int corner_width, int corner_height, bool redraw) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    w->has_region = true;
    w->region = RoundRectRegion{rect, std::max(0, corner_width), std::max(0, corner_height)};
  }
  if (redraw) InvalidateRect(hwnd, nullptr, true);
  internal::PresenterWindowChanged(hwnd);
  return true;
}

bool ClearWindowRgn(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w) return false;
    w->has_region = false;
  }
  internal::PresenterWindowChanged(hwnd);
  return true;
}

// Takes client coordinates. Without a region the plain rectangle decides; with one, the point must
// lie in both.
bool WindowRgnContains(HWND hwnd, int x, int y) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w) return false;
  if (!RECT{0, 0, w->rect.width(), w->rect.height()}.Contains(x, y)) return false;
  return !w->has_region || w->region.Contains(x, y);
}

namespace {

// WM_PAINT to the window and its visible children, as if all of it had been uncovered.
void PaintTree(HWND hwnd) {
  // Invalidated first so that BeginPaint offers the whole client area. The children come after
  // their parent has handled its paint, so any that it adds or removes while painting are taken
  // into account.
  InvalidateRect(hwnd, nullptr, true);
  SendMessage(hwnd, WM_PAINT, 0, 0);
  for (HWND child : GetChildren(hwnd))
    if (IsWindowVisible(child)) PaintTree(child);
}

}  // namespace

namespace internal {

// Builds the picture of a window with its children: its own surface, then each visible child on
// top in order of creation, then the region cut out. With `area` and an `out` of the right size
// only that part is refreshed and the rest keeps its earlier pixels. The lock is taken in short
// pieces, because the function calls itself for the children.
bool ComposeWindow(HWND hwnd, Bitmap32* out, const RECT* area) {
  std::vector<HWND> children;
  RECT part;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = Find(hwnd);
    if (!w || !out) return false;
    EnsureSurface(*w);
    const Bitmap32& surface = w->surface;
    const RECT all{0, 0, surface.width(), surface.height()};
    // A picture of another size (a new one, a resized window) is made whole.
    const bool whole =
        !area || out->width() != surface.width() || out->height() != surface.height();
    part = whole ? all : internal::RectIntersection(*area, all);
    if (whole) {
      *out = surface;
    } else {
      for (LONG y = part.top; y < part.bottom; ++y) {
        // Index of the first pixel in the row: with a width of 100, y = 2 and left = 5 it is 205.
        // The same index fits both bitmaps, because a size mismatch was handled as a whole copy.
        const size_t row = static_cast<size_t>(y) * surface.width() + part.left;
        std::copy_n(surface.data() + row, part.width(), out->data() + row);
      }
    }
    children = w->children;
  }
  if (internal::RectEmpty(part)) return true;
  for (HWND child : children) {
    if (!IsWindowVisible(child)) continue;
    Bitmap32 picture;
    RECT rect;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      auto c = Find(child);
      if (!c) continue;
      rect = c->rect;
    }
    // The part of the child to draw, in this window's coordinates. The child itself is composed in
    // full in its own bitmap, which lets its children and region be handled the same way.
    const RECT shown = internal::RectIntersection(rect, part);
    if (internal::RectEmpty(shown) || !ComposeWindow(child, &picture)) continue;
    // The source is the same part seen from the child's corner. For a child at (10, 10, 60, 60)
    // and a part of (0, 0, 30, 30), (10, 10, 30, 30) is drawn from (0, 0, 20, 20).
    Blit(out, shown.left, shown.top, picture,
         RECT{shown.left - rect.left, shown.top - rect.top, shown.right - rect.left,
              shown.bottom - rect.top},
         true);
  }
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (w && w->has_region) {
    // Done last so that the region also cuts the children. The mask clears the alpha byte and
    // keeps the colour, which makes the pixels outside fully transparent.
    for (LONG y = part.top; y < part.bottom; ++y)
      for (LONG x = part.left; x < part.right; ++x)
        if (!w->region.Contains(x, y)) out->SetPixel(x, y, out->Pixel(x, y) & 0x00FFFFFFu);
  }
  return true;
}

// Gives the presenter a copy of everything it needs in one locked read, so the values belong
// together. It fails for children and for windows being destroyed.
bool GetTopLevelState(HWND hwnd, TopLevelState* state) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = Find(hwnd);
  if (!w || w->parent || w->destroying || !state) return false;
  state->visible = (w->style & WS_VISIBLE) && !w->minimized;
  state->rect = w->rect;
  state->style = w->style;
  state->ex_style = w->ex_style;
  state->title = w->title;
  state->class_name = w->class_name;
  state->layer_flags = w->layer_flags;
  state->layer_key = w->layer_key;
  state->layer_alpha = w->layer_alpha;
  state->has_region = w->has_region;
  state->owner = w->owner;
  state->see_through = SeeThrough(*w);
  return true;
}

HWND TopLevelOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  // Stops at the first window without a parent and does not go on to an owner, so an owned dialog
  // is its own top level.
  for (auto w = Find(hwnd); w; w = Find(w->parent))
    if (!w->parent) return w->hwnd;
  return hwnd;  // gone already: the presenter still has to hear of it
}

}  // namespace internal

// Paints and composes at once, without the queue. The window itself is drawn even if hidden, but
// its children then fail IsWindowVisible and are left out.
bool RenderWindow(HWND hwnd, Bitmap32* out) {
  if (!out || !internal::LocalWindow(hwnd)) return false;
  PaintTree(hwnd);
  return internal::ComposeWindow(hwnd, out);
}

bool GetCursorPos(POINT* point) {
  if (!point) return false;
  std::lock_guard<std::mutex> lock(S().mu);
  *point = S().cursor;
  return true;
}

// Only stores the position; no mouse message results. PostMessage and TakePaintMessage stamp it on
// the messages they make.
bool SetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().cursor = POINT{x, y};
  return true;
}

HWND SetCapture(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  HWND old = S().capture;
  // An unknown handle clears the capture, just as null does. The earlier holder is returned but
  // gets no message.
  S().capture = Find(hwnd) ? hwnd : nullptr;
  return old;
}

bool ReleaseCapture() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().capture = nullptr;
  return true;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().capture;
}

HWND SetFocus(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  HWND old = S().focus;
  S().focus = Find(hwnd) ? hwnd : nullptr;
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().focus;
}

HWND WindowFromPoint(POINT point) {
  std::lock_guard<std::mutex> lock(S().mu);
  // Goes from the top of the z-order down and takes the first visible window that contains the
  // point.
  for (HWND top : S().zorder) {
    auto w = Find(top);
    if (!w || !(w->style & WS_VISIBLE) || !w->rect.Contains(point.x, point.y)) continue;
    // Descend into the deepest visible child under the point.
    HWND found = top;
    // The point is kept relative to the window reached so far. For a window at (100, 100), the
    // screen point (130, 140) is (30, 40), and inside a child at (20, 20) it becomes (10, 20).
    POINT local{point.x - w->rect.left, point.y - w->rect.top};
    for (bool descended = true; descended;) {
      descended = false;
      auto cur = Find(found);
      // From the back, because the child made last is drawn on top. One level is descended per
      // round, until no child contains the point.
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
  // A disabled window gets WM_SETCURSOR instead of the mouse message, with HTERROR in the low word
  // and the message in the high word, as Windows does. A window that holds the capture still gets
  // its input, so a drag can end.
  if (disabled && GetCapture() != hwnd)
    return PostMessage(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                       MAKELPARAM(static_cast<int>(HTERROR), static_cast<int>(message)));
  return PostMessage(hwnd, message, keys, lparam);
}

}  // namespace internal

bool InjectMouse(HWND hwnd, UINT message, int client_x, int client_y, WPARAM keys) {
  POINT screen{client_x, client_y};
  if (!ClientToScreen(hwnd, &screen)) return false;
  // Set before posting, because PostMessage copies the cursor position into the message.
  SetCursorPos(screen.x, screen.y);
  return internal::PostMouseInput(hwnd, message, keys, MAKELPARAM(client_x, client_y));
}

bool InjectClick(HWND hwnd, int client_x, int client_y) {
  // The release carries no button flag, as the button is up by then. It is not posted if the press
  // could not be.
  return InjectMouse(hwnd, WM_LBUTTONDOWN, client_x, client_y, MK_LBUTTON) &&
         InjectMouse(hwnd, WM_LBUTTONUP, client_x, client_y, 0);
}

bool InjectKey(HWND hwnd, WPARAM virtual_key) {
  // The low word of lparam is the repeat count, 1. For the release, bits 30 and 31 are set as
  // well: the key was down before and is now going up.
  return PostMessage(hwnd, WM_KEYDOWN, virtual_key, 1) &&
         PostMessage(hwnd, WM_KEYUP, virtual_key, static_cast<LPARAM>(0xC0000001u));
}

// Timers live in the queue of the window's thread (or the caller's, for thread timers).
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapse_ms, TIMERPROC callback) {
  std::shared_ptr<internal::ThreadQueue> queue;
  if (hwnd) {
    internal::WindowInfo info;
    if (!internal::LocalWindow(hwnd, &info) || !info.queue) return 0;
    queue = info.queue;
  } else {
    queue = internal::CurrentQueue();
    // The caller's id is ignored when there is no window. The returned one is needed for
    // KillTimer.
    id = g_next_thread_timer++;
  }
  elapse_ms = std::max<UINT>(elapse_ms, 1);  // USER_TIMER_MINIMUM-like floor: no busy loop
  {
    std::lock_guard<std::mutex> lock(queue->mu);
    uint64_t due = GetTickCount64() + elapse_ms;
    // The window and the id together name a timer. Setting one that exists restarts it with the
    // new interval and callback instead of adding a second.
    for (auto& t : queue->timers) {
      if (t.hwnd == hwnd && t.id == id) {
        t.elapse = elapse_ms;
        t.due = due;
        t.callback = std::move(callback);
        queue->Wake();
        return id;
      }
    }
    queue->timers.push_back(internal::Timer{hwnd, id, elapse_ms, due, std::move(callback)});
  }
  queue->Wake();
  return id;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  std::shared_ptr<internal::ThreadQueue> queue;
  if (hwnd) {
    internal::WindowInfo info;
    if (!internal::LocalWindow(hwnd, &info) || !info.queue) return false;
    queue = info.queue;
  } else {
    // A timer without a window can be stopped only by the thread that set it, because only that
    // thread's queue holds it.
    queue = internal::CurrentQueue();
  }
  std::lock_guard<std::mutex> lock(queue->mu);
  auto& timers = queue->timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const internal::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) return false;
  timers.erase(it);
  return true;
}

}  // namespace platform
