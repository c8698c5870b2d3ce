#pragma once
// The table of this process's windows, shared by window.cpp (classes, creation, attributes),
// window_tree.cpp (placement, z-order, focus), window_paint.cpp (surfaces, regions) and
// window_messages.cpp (posting, sending, timers); not part of the interface.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/window.h"
#include "window_internal.h"

namespace platform {
namespace internal {
namespace table {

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
  bool destroying = false;
  bool has_socket = false;
};

// One lock per concern. `mu` guards the window tree (the windows, their order, the
// foreground, focus and capture); `classes_mu` the registered classes and `cursor_mu` the
// cursor position. A thread holding `mu` may take either of the others, never the reverse.
struct State {
  std::mutex mu;
  std::map<HWND, std::shared_ptr<WindowData>> windows;
  std::vector<HWND> zorder;  // top-level windows, top first
  std::vector<TopmostChange> topmost_history;
  HWND foreground = nullptr, focus = nullptr, capture = nullptr;

  std::mutex classes_mu;
  std::map<std::string, WNDCLASSEX> classes;
  ATOM next_atom = 0xC000;

  std::mutex cursor_mu;
  POINT cursor;
};

State& S();

// The window's record, or null. `mu` held.
std::shared_ptr<WindowData> Find(HWND hwnd);
// The same, taking `mu` for the look-up only.
std::shared_ptr<WindowData> Lookup(HWND hwnd);

// The cursor position; takes `cursor_mu`.
POINT CursorPos();

bool IsTopmostStyle(const WindowData& w);
// Whether the window's own pixels may be see-through: a region, or a layered window with a
// colour key or without a whole-window alpha (then each pixel's alpha counts).
bool SeeThrough(const WindowData& w);
// Notes a change of the top-most band for TopmostHistory. `mu` held.
void RecordTopmostLocked(HWND hwnd, bool topmost);
// Puts a top-level window at the top of its band (top-most or normal). `mu` held.
void RaiseInBandLocked(HWND hwnd);
// Screen position of a window's client origin. `mu` held.
POINT OriginLocked(const WindowData& w);
// The window's client area in its own coordinates.
RECT ClientArea(const WindowData& w);
// Marks all of the window for the next paint. `mu` held.
void InvalidateAllLocked(WindowData& w);
// Sizes the window's surface to its rectangle. `mu` held.
void EnsureSurfaceLocked(WindowData& w);
// The notices a change of state gives the window: sent when on the window's own thread,
// posted from any other (so a thread that changes another thread's window never blocks on it).
void Notify(HWND hwnd, DWORD tid, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace table
}  // namespace internal
}  // namespace platform
