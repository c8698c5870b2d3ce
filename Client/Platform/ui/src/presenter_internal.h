#pragma once
// Between the window table (window.cpp, ui_shell.cpp) and the X11 presenter; not part of the
// interface. The hooks cost a flag test when no presenter runs, so headless stays as it was.
#include <functional>
#include <string>

#include "platform/draw.h"
#include "platform/window.h"

namespace platform {
namespace internal {

// window.cpp: what the presenter reads of a top-level window.
struct TopLevelState {
  bool visible = false;
  RECT rect;
  DWORD style = 0, ex_style = 0;
  std::string title, class_name;
  DWORD layer_flags = 0;
  COLORREF layer_key = 0;
  uint8_t layer_alpha = 255;
  bool has_region = false;
  // Pixels of its own that are see-through: a region, or a layered window with a colour key
  // or without a whole-window alpha (its pixels' alpha counts).
  bool see_through = false;
  HWND owner = nullptr;    // shown above it, as its transient window
  bool above_all = false;  // SetAboveAll, on it or on its owner (a top-most pop-up)
};
// False when `hwnd` is not a top-level window of this process.
bool GetTopLevelState(HWND hwnd, TopLevelState* state);
HWND TopLevelOf(HWND hwnd);
// The window's surface with its visible children on top and its region applied, as last
// painted (no WM_PAINT is sent). With `area` (client coordinates) only that part of `out`
// is made again and the rest kept, unless `out` has another size than the window.
bool ComposeWindow(HWND hwnd, Bitmap32* out, const RECT* area = nullptr);

// x11_presenter.cpp: a window was shown, hidden, moved, sized, restyled, renamed or
// destroyed; a window finished painting (called on the painting thread); icons changed.
void PresenterWindowChanged(HWND hwnd);
// window_tree.cpp: the owner put a top-most window at the top of the top-most windows
// (HWND_TOPMOST, HWND_TOP), which on the screen takes it above other programs' windows,
// top-most ones included, that cover it. `in_place`: neither moved nor sized by the call
// (a top-most timer's tick).
void PresenterTopmostAsked(HWND hwnd, bool in_place);
// `area`: the part painted (client coordinates); nullptr for all of the window.
void PresenterPainted(HWND hwnd, const RECT* area);
void PresenterIconsChanged();
// A class cursor changed: every top-level window of the class shows it unless it has its own.
void PresenterCursorChanged(HWND hwnd);
// The display the windows showed on is gone: its server ended (`ended` true: the
// presenter's connection to it broke, or the server took the presenter's connection without
// answering and went before it ever answered) or no server was there when a window first
// wanted showing (false). A hook runs once for each such loss, on the presenter's thread,
// and only posts: it may not wait. One added while the presenter stays headless after a loss
// runs at once.
int AddDisplayLostHook(std::function<void(bool ended)> hook);
void RemoveDisplayLostHook(int id);  // a call under way ends first
// The display is lost as the hooks heard (nothing shows on it), until the presenter stops.
bool DisplayLost();
// screen_x11.cpp: the presenter heard of a new screen size; the metrics are read again now.
void X11ScreenChanged();
// screen.cpp: the presenter's server answered. When the program was told the stand-in
// screen while that server did not answer (a start during a stall), its windows are laid
// out again on the real screen as a start there places them (centred ones centred, those
// spanning the screen or the work area spanning it, those at the far edge kept at it), and
// told of the real screen as after a change of resolution (WM_DISPLAYCHANGE, then
// WM_SETTINGCHANGE with SPI_SETWORKAREA) for the layouts only the program knows. When the
// program was told that server's screen before the presenter listened for its changes, a
// change of its size or work area made in between is told the same way.
void ScreenAnswered();
// ui_button.cpp: registers the system classes ("Button") once, before a class is looked up.
void EnsureSystemClasses();

}  // namespace internal
}  // namespace platform
