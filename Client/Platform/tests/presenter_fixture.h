#pragma once
// Windows of this process shown by the X11 presenter on a private Xvfb (xvfb_test.h): the
// process is pointed at the server for the test, and its windows and the presenter end with
// it. Included where a test includes Xlib: last, with Xlib's colliding macros undone after it.
#include <X11/keysym.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/ui_shell.h"
#include "platform/window.h"
#include "xvfb_test.h"

namespace platform {

// A tray icon (id 7, tip "课堂助手") of a hidden window of its own class, whose mouse
// messages it keeps in order.
struct TestTrayIcon {
  TestTrayIcon() = default;
  TestTrayIcon(const TestTrayIcon&) = delete;  // its window procedure holds `this`
  TestTrayIcon& operator=(const TestTrayIcon&) = delete;
  static constexpr UINT kId = 7;
  static constexpr UINT kMessage = WM_APP + 1;
  bool Add(const std::string& window_class) {
    WNDCLASSEX wc;
    wc.lpszClassName = window_class;
    wc.lpfnWndProc = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == kMessage) mouse.push_back(l);
      return DefWindowProc(h, m, w, l);
    };
    if (RegisterClassEx(wc) == 0) return false;
    host = CreateWindowEx(0, window_class, "", WS_POPUP, 0, 0, 1, 1);
    if (!host) return false;
    data.hWnd = host;
    data.uID = kId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kMessage;
    data.szTip = "课堂助手";
    return Shell_NotifyIcon(NIM_ADD, &data);
  }
  std::vector<LPARAM> mouse;
  HWND host = nullptr;
  NOTIFYICONDATA data;
};

class PresenterXvfbTest : public vtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (Ready()) UseServer();
  }
  void TearDown() override {
    for (HWND hwnd : GetTopLevelWindows()) DestroyWindow(hwnd);
    PumpMessages();
    StopPresenter();
    XvfbTest::TearDown();
  }
  // Handles this thread's messages (the presenter's events come in through them) until
  // `done` holds, with what was sent to the server handled first.
  bool Until(const std::function<bool()>& done) {
    return PumpMessagesUntil(
        [&] {
          if (server_.display) XSync(server_.display, False);
          return done();
        },
        20000);
  }
  // Returns once the presenter is through with what came before: this thread's pending
  // paints are done, and the presenter has put them and handled every event the server had
  // for the X window `xid`. Events reach it in order, each turn of its loop puts the paints
  // done so far before it reads events, and a left Alt key sent straight to the window (the
  // server's own key state stays as it was) goes down and up in GetAsyncKeyState, twice: the
  // second time in a later turn of its loop than the first.
  bool PresenterCaughtUp(unsigned long xid) {
    Display* d = server_.display;
    auto send = [&](int type) {
      XEvent e{};
      e.xkey.type = type;
      e.xkey.display = d;
      e.xkey.window = xid;
      e.xkey.root = DefaultRootWindow(d);
      e.xkey.time = CurrentTime;
      e.xkey.keycode = XKeysymToKeycode(d, XK_Alt_L);
      e.xkey.same_screen = True;
      XSendEvent(d, xid, False, NoEventMask, &e);
      XSync(d, False);
    };
    PumpMessages();
    for (int turn = 0; turn < 2; ++turn) {
      send(KeyPress);
      if (!Until([] { return GetAsyncKeyState(VK_LMENU) < 0; })) return false;
      send(KeyRelease);
      if (!Until([] { return GetAsyncKeyState(VK_LMENU) == 0; })) return false;
    }
    return true;
  }
};

}  // namespace platform
