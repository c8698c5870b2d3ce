#pragma once
// Windows of this process shown by the X11 presenter on a private Xvfb (xvfb_test.h): the
// process is pointed at the server for the test, and its windows and the presenter end with
// it. Included where a test includes Xlib: last, with Xlib's colliding macros undone after it.
#include <functional>

#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/window.h"
#include "xvfb_test.h"

namespace platform {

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
};

}  // namespace platform
