#pragma once
// The X11 presenter: shows the kit's windows on an X server and turns X input into the
// kit's messages. The windows stay the one model of window.h; the presenter only mirrors it.
//
// It starts by itself when a top-level window becomes visible while DISPLAY names an X
// server and VANTREL_HEADLESS is not "1" (the tests' default is headless). A server that is
// there but does not answer yet (frozen, busy) is waited for, and the windows already shown
// show once it answers; with no server there at all the program runs headless. Each
// visible top-level window gets an X window at its position and size, which shows the
// pixels of each finished paint; mouse, wheel, keys (with their text through the X input
// method), focus, enter and leave, and the window manager's close button arrive as posted
// messages on the window's own thread. Notification-area icons dock into the freedesktop
// system tray when a tray manager runs, and stand on the desktop by themselves (bottom right,
// above the other windows, the same clicks) while none does. A lost X connection ends the
// presenter; the program carries on headless.
#include <functional>
#include <string>

#include "platform/window.h"

namespace platform {

// The suite's display name: a window the task bar lists (unowned, not a tool window, or one
// with WS_EX_APPWINDOW) is called so there while it has no title of its own.
extern const char kSuiteDisplayName[];

// Whether the windows show on an X server now; false while the presenter waits for one.
bool PresenterRunning();
// Ends the presenter (joined, X windows gone, connection closed); the windows stay. The
// next window shown may start it again. Also runs when the program ends.
void StopPresenter();
// The X window showing a top-level window (0 when none), and the one of an icon.
unsigned long PresenterXWindow(HWND hwnd);
unsigned long PresenterTrayWindow(HWND hwnd, UINT id);

// A person can see this program's windows: a display is reachable (DisplayReachable) and the
// windows have not lost it (their connection to it refused, never made, or broken). The one
// test of everything that waits for a person (a message box, a chooser, a camera page, a
// prompt); false with the reason in `why`.
bool PersonCanSee(std::string* why = nullptr);

// While it lives, `on_unseen` runs once no one can see this program's windows any more: the
// display they show on is lost, or could not be opened for them (then, or before the watch
// was made). It runs on another thread and may only post. For a window that waits for a
// person.
class DisplayLostWatch {
 public:
  explicit DisplayLostWatch(std::function<void()> on_unseen);
  ~DisplayLostWatch();
  DisplayLostWatch(const DisplayLostWatch&) = delete;
  DisplayLostWatch& operator=(const DisplayLostWatch&) = delete;

 private:
  int hook_;
};

// Cursor shapes for a window's client area (IDC_* numbers as LoadCursor takes them).
constexpr int IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_CROSS = 32515,
              IDC_SIZENWSE = 32642, IDC_SIZENESW = 32643, IDC_SIZEWE = 32644, IDC_SIZENS = 32645,
              IDC_SIZEALL = 32646, IDC_HAND = 32649;
// LoadCursor(nullptr, IDC_*): a cursor handle is its IDC_* number here.
inline int LoadCursor(void* /*instance*/, int cursor_id) { return cursor_id; }
// The cursor the presenter shows over `hwnd` (its top-level window); kept without a display.
// A window with none set shows its class cursor (GCLP_HCURSOR), else the arrow.
bool SetWindowCursor(HWND hwnd, int cursor);
int GetWindowCursor(HWND hwnd);

}  // namespace platform
