// The system "Button" class and the cursor model: owner drawing with the pressed state, the
// click sent to the parent, and class cursors shared by the windows of a class.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/draw.h"
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/window.h"
#include "temp_dir.h"

namespace platform {
namespace {

// Sets up a parent window with one owner-drawn button, then drives the button with injected mouse
// messages. The parent's window procedure paints the button in a colour that shows its state and
// records each draw request and command in the fixture. Input takes effect once PumpMessages has
// run, and a new draw is seen after RenderWindow, so the tests inject, pump, render and then look
// at the last record.
class ButtonTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"vantrel-button-test"};
  void SetUp() override {
    runtime_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    static int counter = 0;
    // The procedure below captures this fixture, so each test registers a class of its own instead
    // of meeting one bound to an earlier fixture.
    class_name_ = "ButtonTestParent" + std::to_string(++counter);
    WNDCLASSEX wc;
    wc.lpszClassName = class_name_;
    wc.hCursor = IDC_CROSS;
    wc.lpfnWndProc = [this](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == WM_DRAWITEM) {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
        // Stored by value, so the tests can read the state after the message has ended.
        draws_.push_back(*item);
        // Green means pressed and blue means released, which lets a single pixel tell the state.
        FillRect(item->hDC, item->rcItem,
                 (item->itemState & ODS_SELECTED) ? 0xFF00FF00u : 0xFF0000FFu);
        return 1;
      }
      if (message == WM_COMMAND) commands_.push_back({wparam, lparam});
      return DefWindowProc(hwnd, message, wparam, lparam);
    };
    ASSERT_NE(RegisterClassEx(wc), 0);
    parent_ = CreateWindowEx(0, class_name_, "parent", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
    ASSERT_NE(parent_, nullptr);
    button_ = CreateWindowEx(0, "Button", "save", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 20, 10, 40,
                             30, parent_, 1025);
    ASSERT_NE(button_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, so the parent may not exist.
    if (IsWindow(parent_)) DestroyWindow(parent_);
    PumpMessages();
  }

  std::string runtime_, class_name_;
  HWND parent_ = nullptr, button_ = nullptr;
  std::vector<DRAWITEMSTRUCT> draws_;
  std::vector<std::pair<WPARAM, LPARAM>> commands_;
};

TEST_F(ButtonTest, OwnerDrawShowsThePressedStateAndAClickReachesTheParent) {
  Bitmap32 picture;
  ASSERT_TRUE(RenderWindow(parent_, &picture));
  ASSERT_FALSE(draws_.empty());
  EXPECT_EQ(draws_.back().CtlType, ODT_BUTTON);
  EXPECT_EQ(draws_.back().CtlID, 1025u);
  EXPECT_EQ(draws_.back().itemState & ODS_SELECTED, 0u);
  EXPECT_EQ(draws_.back().rcItem, (RECT{0, 0, 40, 30}));
  // The button sits at (20, 10) in the parent, so this is its own point (5, 5).
  EXPECT_EQ(picture.Pixel(25, 15), 0xFF0000FFu);  // the parent's drawing, at the button

  InjectMouse(button_, WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
  PumpMessages();
  ASSERT_TRUE(RenderWindow(parent_, &picture));
  EXPECT_NE(draws_.back().itemState & ODS_SELECTED, 0u);
  EXPECT_EQ(picture.Pixel(25, 15), 0xFF00FF00u);
  EXPECT_TRUE(commands_.empty());  // pressing alone is no click

  InjectMouse(button_, WM_LBUTTONUP, 5, 5);
  PumpMessages();
  ASSERT_EQ(commands_.size(), 1u);
  // The low word carries the button's id, the high word the notification.
  EXPECT_EQ(commands_[0].first, MAKEWPARAM(1025, BN_CLICKED));
  EXPECT_EQ(commands_[0].second, reinterpret_cast<LPARAM>(button_));
  ASSERT_TRUE(RenderWindow(parent_, &picture));
  EXPECT_EQ(draws_.back().itemState & ODS_SELECTED, 0u);
}

TEST_F(ButtonTest, ReleasedOutsideOrWithoutAPressIsNoClick) {
  InjectMouse(button_, WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
  // The button is 40 wide, so x = 60 lies outside. This release must also end the press, or the
  // next one would count as a click.
  InjectMouse(button_, WM_LBUTTONUP, 60, 5);  // slid off to the right
  InjectMouse(button_, WM_LBUTTONUP, 5, 5);   // a release with nothing pressed
  PumpMessages();
  EXPECT_TRUE(commands_.empty());
}

TEST_F(ButtonTest, ClassCursorIsSharedAndAWindowCursorWins) {
  EXPECT_EQ(GetClassLongPtr(button_, GCLP_HCURSOR), IDC_ARROW);
  // The call returns the cursor it replaces, here the class's first one.
  EXPECT_EQ(SetClassLongPtr(button_, GCLP_HCURSOR, LoadCursor(nullptr, IDC_HAND)), IDC_ARROW);
  EXPECT_EQ(GetClassLongPtr(button_, GCLP_HCURSOR), IDC_HAND);
  EXPECT_EQ(GetClassLongPtr(parent_, GCLP_HCURSOR), IDC_CROSS);
  EXPECT_EQ(GetWindowCursor(parent_), IDC_CROSS);

  HWND second = CreateWindowEx(0, class_name_, "second", WS_POPUP, 0, 0, 10, 10);
  // Set through one window and read through the other, which shows that the value belongs to the
  // class.
  SetClassLongPtr(parent_, GCLP_HCURSOR, IDC_SIZEALL);
  EXPECT_EQ(GetWindowCursor(second), IDC_SIZEALL);  // one class cursor for both
  SetWindowCursor(second, IDC_WAIT);
  EXPECT_EQ(GetWindowCursor(second), IDC_WAIT);
  EXPECT_EQ(GetWindowCursor(parent_), IDC_SIZEALL);
  DestroyWindow(second);
  SetClassLongPtr(button_, GCLP_HCURSOR, IDC_ARROW);  // the class outlives this test
}

}  // namespace
}  // namespace platform
