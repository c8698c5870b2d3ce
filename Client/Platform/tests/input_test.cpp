// Input as the Windows API reports it: mouse input to disabled windows, the key state,
// swapped buttons, cursors from files and the touch functions looked up by name.
#include "platform/input.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "platform/screen.h"
#include "temp_dir.h"

namespace platform {
namespace {

// Gives each test a temp folder and a window class whose procedure notes three kinds of mouse
// message in seen_ and then does the default handling. The procedure captures the fixture, so
// TearDown destroys the top-level windows, and pumps what that leaves queued, before the fixture
// goes.
class InputTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"vantrel-input-test"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    WNDCLASSEX wc;
    wc.lpszClassName = "InputTestClass";
    wc.lpfnWndProc = [this](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == WM_SETCURSOR || message == WM_LBUTTONDOWN || message == WM_MOUSEMOVE)
        seen_.push_back({message, wparam, lparam});
      return DefWindowProc(hwnd, message, wparam, lparam);
    };
    RegisterClassEx(wc);
  }
  void TearDown() override {
    for (HWND hwnd : GetTopLevelWindows()) DestroyWindow(hwnd);
    PumpMessages();
  }
  struct Seen {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
  };
  std::string dir_;
  std::vector<Seen> seen_;
};

TEST_F(InputTest, MouseInputToADisabledWindowArrivesAsSetCursor) {
  HWND hwnd = CreateWindowEx(0, "InputTestClass", "t", WS_VISIBLE | WS_DISABLED, 10, 10, 100, 100);
  ASSERT_NE(hwnd, nullptr);
  // A disabled window gets the press itself only while it holds the capture; otherwise it hears of
  // it through WM_SETCURSOR.
  struct Case {
    bool enabled, captured;
    UINT expected;
  } cases[] = {
      {false, false, WM_SETCURSOR}, {false, true, WM_LBUTTONDOWN}, {true, false, WM_LBUTTONDOWN}};
  for (const Case& c : cases) {
    EnableWindow(hwnd, c.enabled);
    if (c.captured) SetCapture(hwnd);
    seen_.clear();
    ASSERT_TRUE(InjectMouse(hwnd, WM_LBUTTONDOWN, 30, 40, MK_LBUTTON));
    PumpMessages();
    // Capture would otherwise carry over into the next case, which expects none.
    ReleaseCapture();
    // Exactly one: the press and WM_SETCURSOR must not both arrive.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].message, c.expected);
    if (c.expected == WM_SETCURSOR) {
      EXPECT_EQ(seen_[0].wparam, reinterpret_cast<WPARAM>(hwnd));
      EXPECT_EQ(HIWORD(seen_[0].lparam), WM_LBUTTONDOWN);
      // HTERROR is -2, which the low word holds as 0xFFFE; without the signed cast it would read
      // as 65534.
      EXPECT_EQ(static_cast<int16_t>(LOWORD(seen_[0].lparam)), HTERROR);
      POINT cursor;
      GetCursorPos(&cursor);
      // Client (30, 40) plus the window's origin (10, 10).
      EXPECT_EQ(cursor.x, 40);  // the cursor is where the press was
      EXPECT_EQ(cursor.y, 50);
    } else {
      EXPECT_EQ(seen_[0].lparam, MAKELPARAM(30, 40));
      EXPECT_EQ(seen_[0].wparam, MK_LBUTTON);
    }
  }
}

TEST_F(InputTest, KeysButtonsCursorsAndTouch) {
  EXPECT_EQ(GetAsyncKeyState(VK_LMENU), 0);
  SetAsyncKeyState(VK_LMENU, true);
  // A key that is down sets the top bit of a signed 16-bit value, hence the test for a negative
  // number. The left Alt key also drives the general VK_MENU.
  EXPECT_LT(GetAsyncKeyState(VK_LMENU), 0);
  EXPECT_LT(GetAsyncKeyState(VK_MENU), 0);
  SetAsyncKeyState(VK_LMENU, false);
  EXPECT_EQ(GetAsyncKeyState(VK_MENU), 0);

  SetSwapButton(true);
  EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 1);
  SetSwapButton(false);
  EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 0);

  // The length 6 is needed because the literal starts with a zero byte. The unnamed stream is
  // closed at the end of the statement, so the bytes are written out before the load.
  std::ofstream(dir_ + "/pen.cur", std::ios::binary) << std::string("\0\0\2\0\1\0", 6);
  std::ofstream(dir_ + "/text.cur") << "not a cursor";
  HCURSOR pen = LoadCursorFromFile(dir_ + "/pen.cur");
  EXPECT_NE(pen, 0);
  EXPECT_EQ(LoadCursorFromFile(dir_ + "/text.cur"), 0);
  EXPECT_EQ(LoadCursorFromFile(dir_ + "/missing.cur"), 0);
  EXPECT_EQ(LoadCursorFromFile(dir_), 0);
  HCURSOR before = SetCursor(pen);
  EXPECT_EQ(GetCursor(), pen);
  EXPECT_EQ(SetCursor(before), pen);
  // ShowCursor returns a counter that starts at 0 here; the pair of calls brings it back there.
  EXPECT_EQ(ShowCursor(false), -1);
  EXPECT_EQ(ShowCursor(true), 0);

  HWND hwnd = CreateWindowEx(0, "InputTestClass", "t", WS_VISIBLE, 0, 0, 10, 10);
  SetTouchAvailable(false);
  for (const char* name : {"RegisterTouchWindow", "CloseTouchInputHandle", "GetTouchInputInfo"})
    EXPECT_EQ(GetUser32Proc(name), nullptr) << name;
  SetTouchAvailable(true);
  auto reg = reinterpret_cast<bool (*)(HWND, unsigned long)>(GetUser32Proc("RegisterTouchWindow"));
  ASSERT_NE(reg, nullptr);
  EXPECT_NE(GetUser32Proc("CloseTouchInputHandle"), nullptr);
  EXPECT_NE(GetUser32Proc("GetTouchInputInfo"), nullptr);
  EXPECT_EQ(GetUser32Proc("SetWindowTextW"), nullptr);
  EXPECT_TRUE(reg(hwnd, 0));
  EXPECT_TRUE(IsTouchWindow(hwnd));
  SetTouchAvailable(false);
}

}  // namespace
}  // namespace platform
