// The base frame window: made from its skin, dragged by its caption, kept inside the work area
// and clicked without taking the focus; in this process with headless windows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "DlgBaseFrameWnd.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "test_support.h"
#include "window_fixture.h"

namespace quillpad {
namespace {

using namespace platform;
using qptest::TempDir;
using window_testing::QuillpadWindowTest;

// ---- the base frame window ----

class TestFrame : public CDlgBaseFrameWnd {
 public:
  // False for the base's owner_deletes, as the fixture's unique_ptr owns the frame.
  explicit TestFrame(std::string folder)
      : CDlgBaseFrameWnd(false, "frame.xml", "QuillpadTestFrame", 0), folder_(std::move(folder)) {}
  std::shared_ptr<ui::SkinSource> GetSkinSource() const override {
    return ui::SkinSource::FromFolder(folder_);
  }

 private:
  std::string folder_;
};

class BaseFrameTest : public QuillpadWindowTest {
 protected:
  void SetUp() override {
    QuillpadWindowTest::SetUp();
    vtest::WriteFile(dir / "frame.xml", R"(<Window size="200,100" caption="0,0,0,30">
  <VerticalLayout>
    <HorizontalLayout height="30"><Label name="LabelUITitle" text="框架标题"/><Button name="btn" width="40"/></HorizontalLayout>
    <Label name="body"/>
  </VerticalLayout>
</Window>)");
    frame = std::make_unique<TestFrame>(dir.path());
    // Created with zero width and height, so the 200 by 100 that the tests expect can only come
    // from the skin.
    hwnd = frame->Create(nullptr, "frame", WS_VISIBLE | WS_DISABLED, 0, 300, 300, 0, 0);
    ASSERT_NE(hwnd, nullptr);
    SetWindowPos(hwnd, nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpMessages();
  }
  RECT Rect() {
    RECT r;
    GetWindowRect(hwnd, &r);
    return r;
  }
  std::unique_ptr<TestFrame> frame;
  HWND hwnd = nullptr;
};

TEST_F(BaseFrameTest, CreatedFromItsSkin) {
  // The title comes from the skin's LabelUITitle text and not from the "frame" passed to Create.
  EXPECT_EQ(GetWindowText(hwnd), "框架标题");
  EXPECT_EQ(Rect().width(), 200);
  EXPECT_EQ(Rect().height(), 100);
}

// Each case drags by (30, 20) from a window at (300, 300). The caption is the top 30 rows, so y =
// 10 is inside it and y = 60 below. The button fills the last 40 of 200 columns, so x = 180 lands
// on it and the window must stay put.
TEST_F(BaseFrameTest, CaptionDragMovesUnlessItStartsOnAButton) {
  struct Case {
    const char* what;
    int x, y;
    RECT expected;
  } cases[] = {
      {"caption", 50, 10, RECT{330, 320, 530, 420}},
      {"button in the caption", 180, 10, RECT{300, 300, 500, 400}},
      {"below the caption", 50, 60, RECT{300, 300, 500, 400}},
  };
  for (const Case& c : cases) {
    // Put back every time, because the caption case leaves the window moved.
    SetWindowPos(hwnd, nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    InjectMouse(hwnd, WM_LBUTTONDOWN, c.x, c.y, MK_LBUTTON);
    PumpMessages();
    InjectMouse(hwnd, WM_MOUSEMOVE, c.x + 30, c.y + 20, MK_LBUTTON);
    PumpMessages();
    InjectMouse(hwnd, WM_LBUTTONUP, c.x + 30, c.y + 20, 0);
    PumpMessages();
    EXPECT_EQ(Rect(), c.expected) << c.what;
    // Checked in every case: neither a finished drag nor a press that began none may leave drag
    // state or mouse capture behind.
    EXPECT_FALSE(frame->IsDragging());
    EXPECT_EQ(GetCapture(), nullptr);
  }
}

TEST_F(BaseFrameTest, KeptInsideTheWorkArea) {
  SetWorkArea(RECT{100, 0, 400, 800});
  SendMessage(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  SetWindowPos(hwnd, nullptr, 0, 0, 500, 100, SWP_NOMOVE | SWP_NOZORDER);
  // The work area is 300 wide and the window 500. Aligning right edges would put its left at 400 -
  // 500 = -100, so the left edge has to win.
  frame->BoundMove(250, 50);
  EXPECT_EQ(Rect().left, 100);  // wider than the work area: at its left edge

  SetWorkArea(RECT{0, 0, 1920, 1040});
  SendMessage(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  // Fits at first: its right edge is 1900 of 1920 and its bottom 1000 of 1040. After the area
  // shrinks to 1024 by 728 it must move to 1024 - 200 = 824 and 728 - 100 = 628, its size
  // unchanged.
  SetWindowPos(hwnd, nullptr, 1700, 900, 200, 100, SWP_NOZORDER);
  SetWorkArea(RECT{0, 0, 1024, 728});
  NotifyDisplayChange();
  PumpMessages();
  EXPECT_EQ(Rect(), (RECT{824, 628, 1024, 728}));
  EXPECT_TRUE(IsTopmost(hwnd));
}

TEST_F(BaseFrameTest, AClickLeavesFocusAndForegroundWhereTheyWere) {
  WNDCLASSEX wc;
  wc.lpszClassName = "QuillpadTestApp";
  wc.lpfnWndProc = DefWindowProc;
  RegisterClassEx(wc);
  HWND app = CreateWindowEx(0, "QuillpadTestApp", "app", WS_VISIBLE, 0, 0, 100, 100);
  SetForegroundWindow(app);
  SetFocus(app);
  // One click on the body and one on the caption's button, since either could take the focus.
  InjectClick(hwnd, 50, 60);
  InjectClick(hwnd, 180, 10);
  PumpMessages();
  EXPECT_EQ(GetForegroundWindow(), app);
  EXPECT_EQ(GetFocus(), app);
  // MA_NOACTIVATE refuses activation but still lets the click through, unlike MA_NOACTIVATEANDEAT.
  EXPECT_EQ(SendMessage(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(app), 0), MA_NOACTIVATE);
}

}  // namespace
}  // namespace quillpad
