#pragma once
// The table of this process's windows, shared by window.cpp (classes, creation, attributes),
// window_tree.cpp (placement, z-order, focus), window_paint.cpp (surfaces, regions) and
// window_messages.cpp (posting, sending, timers); not part of the interface.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/mutex.h"
#include "platform/window.h"
#include "window_internal.h"

namespace platform {
namespace internal {
namespace table {

struct WindowData;

// One lock per concern. `mu` guards the window tree (the windows, their order, the
// foreground, focus and capture, and every record's changing fields); `classes_mu` the
// registered classes and `cursor_mu` the cursor position. A thread holding `mu` may take
// either of the others, never the reverse.
struct State {
  Mutex mu;
  std::map<HWND, std::shared_ptr<WindowData>> windows GUARDED_BY(mu);
  std::vector<HWND> zorder GUARDED_BY(mu);  // top-level windows, top first
  std::vector<TopmostChange> topmost_history GUARDED_BY(mu);
  HWND foreground GUARDED_BY(mu) = nullptr;
  HWND focus GUARDED_BY(mu) = nullptr;
  HWND capture GUARDED_BY(mu) = nullptr;

  Mutex classes_mu ACQUIRED_AFTER(mu);
  std::map<std::string, WNDCLASSEX> classes GUARDED_BY(classes_mu);
  ATOM next_atom GUARDED_BY(classes_mu) = 0xC000;

  Mutex cursor_mu ACQUIRED_AFTER(mu);
  POINT cursor GUARDED_BY(cursor_mu);
};

State& S();

struct WindowData {
  // Set before the window enters the table and never changed: read without the lock.
  HWND hwnd = nullptr;
  std::string class_name;
  HWND parent = nullptr;
  HWND owner = nullptr;  // a top-level window made with a parent but without WS_CHILD
  DWORD tid = 0;
  std::shared_ptr<internal::ThreadQueue> queue;

  // The rest under S().mu.
  std::string title GUARDED_BY(S().mu);
  DWORD style GUARDED_BY(S().mu) = 0;
  DWORD ex_style GUARDED_BY(S().mu) = 0;
  // Screen coordinates, or the parent's client coordinates for a child.
  RECT rect GUARDED_BY(S().mu);
  std::vector<HWND> children GUARDED_BY(S().mu);
  intptr_t id GUARDED_BY(S().mu) = 0;
  LONG_PTR user_data GUARDED_BY(S().mu) = 0;
  WNDPROC proc GUARDED_BY(S().mu);
  COLORREF background GUARDED_BY(S().mu) = RGB(255, 255, 255);
  bool minimized GUARDED_BY(S().mu) = false;
  bool maximized GUARDED_BY(S().mu) = false;
  RECT restore_rect GUARDED_BY(S().mu);
  COLORREF layer_key GUARDED_BY(S().mu) = 0;
  uint8_t layer_alpha GUARDED_BY(S().mu) = 255;
  DWORD layer_flags GUARDED_BY(S().mu) = 0;
  bool above_all GUARDED_BY(S().mu) = false;  // see SetAboveAll
  bool invalid GUARDED_BY(S().mu) = false;
  bool erase GUARDED_BY(S().mu) = false;
  // What the next paint redraws (client coordinates): the union of the invalidated parts.
  // Empty with `invalid` set (a paint asked for without a rectangle) means all of it.
  RECT invalid_rect GUARDED_BY(S().mu);
  bool has_region GUARDED_BY(S().mu) = false;
  RoundRectRegion region GUARDED_BY(S().mu);
  // The pixels are drawn by the window's own thread between BeginPaint and EndPaint; the
  // lock guards the bitmap itself (its size, its place).
  Bitmap32 surface GUARDED_BY(S().mu);
  bool destroying GUARDED_BY(S().mu) = false;
  bool has_socket GUARDED_BY(S().mu) = false;
};

// The window's record, or null. `mu` held.
std::shared_ptr<WindowData> Find(HWND hwnd) REQUIRES(S().mu);
// The same, taking `mu` for the look-up only.
std::shared_ptr<WindowData> Lookup(HWND hwnd) EXCLUDES(S().mu);

// The cursor position; takes `cursor_mu`.
POINT CursorPos() EXCLUDES(S().cursor_mu);

bool IsTopmostStyle(const WindowData& w) REQUIRES(S().mu);
// Whether the window's own pixels may be see-through: a region, or a layered window with a
// colour key or without a whole-window alpha (then each pixel's alpha counts).
bool SeeThrough(const WindowData& w) REQUIRES(S().mu);
// Notes a change of the top-most band for TopmostHistory. `mu` held.
void RecordTopmostLocked(HWND hwnd, bool topmost) REQUIRES(S().mu);
// Puts a top-level window at the top of its band (top-most or normal). `mu` held.
void RaiseInBandLocked(HWND hwnd) REQUIRES(S().mu);
// Screen position of a window's client origin. `mu` held.
POINT OriginLocked(const WindowData& w) REQUIRES(S().mu);
// The window's client area in its own coordinates.
RECT ClientArea(const WindowData& w) REQUIRES(S().mu);
// Marks all of the window for the next paint. `mu` held.
void InvalidateAllLocked(WindowData& w) REQUIRES(S().mu);
// Sizes the window's surface to its rectangle. `mu` held.
void EnsureSurfaceLocked(WindowData& w) REQUIRES(S().mu);
// The notices a change of state gives the window: sent when on the window's own thread,
// posted from any other (so a thread that changes another thread's window never blocks on it).
void Notify(HWND hwnd, DWORD tid, UINT message, WPARAM wparam, LPARAM lparam) EXCLUDES(S().mu);

}  // namespace table
}  // namespace internal
}  // namespace platform
