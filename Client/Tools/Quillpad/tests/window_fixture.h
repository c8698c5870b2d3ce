#pragma once
// The fixtures of the pad's window tests: each case its own runtime folder, screen and clock
// and no real pad; the writing window over a skin.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "HWEngine.h"
#include "WriteFrameWnd.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "platform/touchpad.h"
#include "platform/window.h"
#include "test_support.h"

namespace quillpad {
namespace window_testing {

using namespace platform;
using qptest::TempDir;

// Each test its own runtime folder (locks, named events, window sockets) and no real pad.
class QuillpadWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    setenv("VANTREL_TOUCHPAD", "none", 1);
    SetScreenSize(1920, 1080);
    SetWorkArea(RECT{0, 0, 1920, 1040});
    ClearFakeTouchPadLog();
  }
  void TearDown() override {
    for (HWND hwnd : GetTopLevelWindows()) DestroyWindow(hwnd);
    PumpMessages();
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    SetAsyncKeyState(VK_LMENU, false);
    ResetTestClock();
    SetScreenSize(0, 0);
    ClearWorkArea();
  }
  TempDir dir;
};

class WriteWindowTest : public QuillpadWindowTest {
 protected:
  // A writing window over the skin in `folder` (the program's own when empty).
  HWND Open(const std::string& folder = QUILLPAD_SKIN_DIR) {
    ui::SetResourcePath(folder);
    CWriteFrameWnd::SetResourceFolder(folder);
    window = new CWriteFrameWnd(true);
    HWND hwnd = window->Create(nullptr, kWriteWndTitle,
                               WS_VISIBLE | WS_DISABLED | WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0);
    if (!hwnd) return nullptr;
    window->CenterWindow();
    PumpMessages();
    return hwnd;
  }
  static SIZE Size(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    return SIZE{r.width(), r.height()};
  }
  CWriteFrameWnd* window = nullptr;  // deletes itself with its window
};

}  // namespace window_testing
}  // namespace quillpad
