// The writing window (its controls, modes, missing parts, timer and end) and the caret label,
// in this process with headless windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HWEngine.h"
#include "LabelCaretUI.h"
#include "WriteFrameWnd.h"
#include "logger/logger.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "platform/touchpad.h"
#include "test_support.h"
#include "window_fixture.h"

namespace quillpad {
namespace {

using namespace platform;
using qptest::TempDir;
using window_testing::WriteWindowTest;

// ---- the writing window ----

TEST_F(WriteWindowTest, ControlsTextsAndCursor) {
  HWND hwnd = Open();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(Size(hwnd).cx, 432);
  EXPECT_EQ(Size(hwnd).cy, 366);
  EXPECT_EQ(window->GetMode(), Single);
  ASSERT_NE(window->writing_pad(), nullptr);
  EXPECT_EQ(window->writing_pad()->GetText(), "左键双击:上屏首候选<n><y 20>右键单击:撤销上一笔");
  EXPECT_FALSE(window->writing_pad()->IsEnabled());
  EXPECT_EQ(window->candidate_buttons().size(), 5u);
  for (ui::Control* c : window->candidate_buttons()) EXPECT_NE(c, nullptr);
  EXPECT_TRUE(window->candidate_buttons()[0]->GetTextStyle() & ui::DT_WORDBREAK);
  EXPECT_NE(window->pen_cursor(), 0);
  // A window with this style does not become the active one when clicked, so writing on the pad
  // leaves the keyboard focus where it was.
  EXPECT_TRUE(GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
  EXPECT_TRUE(IsTopmost(hwnd));
  EXPECT_FALSE(IsTouchWindow(hwnd));  // no touch screen here
}

// Every case gets a window of its own, takes its requests in order and is checked once, after the
// last one. The starting mode is Single, which is why {0, 0} changes nothing.
TEST_F(WriteWindowTest, ModeChangesRequestedBySettings) {
  using Request = std::pair<int, int>;  // wParam (touch pad), lParam (overlap)
  const std::string single_hint = "左键双击:上屏首候选<n><y 20>右键单击:撤销上一笔";
  const std::string overlap_hint = "可在同一位置连续写多个字";
  const std::string pad_hint = "按ESC键退出触摸板手写";
  struct Case {
    const char* what;
    std::vector<Request> requests;
    // The previous mode is the mouse mode to go back to. It stays Single when the touch pad is
    // asked for twice, and the run {0, 1}, {1, 1}, {0, 1} ends with Overlap in both fields.
    int mode, previous, root_page;
    SIZE size;
    std::string hint;
  } cases[] = {
      {"to the touch pad", {{1, 0}}, TouchPad, Single, 1, {302, 337}, pad_hint},
      {"the touch pad twice", {{1, 0}, {1, 0}}, TouchPad, Single, 1, {302, 337}, pad_hint},
      {"touch pad, then back to the mouse mode it left",
       {{0, 1}, {1, 1}, {0, 1}},
       Overlap,
       Overlap,
       0,
       {432, 366},
       overlap_hint},
      {"touch pad, then single", {{1, 0}, {0, 0}}, Single, Single, 0, {432, 366}, single_hint},
      {"overlap", {{0, 1}}, Overlap, Overlap, 0, {432, 366}, overlap_hint},
      {"the same mode", {{0, 0}}, Single, Single, 0, {432, 366}, single_hint},
  };
  for (const Case& c : cases) {
    HWND hwnd = Open();
    ASSERT_NE(hwnd, nullptr) << c.what;
    // SendMessage returns only after the window has handled the request, so the checks can follow
    // without pumping.
    for (Request r : c.requests) SendMessage(hwnd, WM_SET_WRITE_MODE, r.first, r.second);
    EXPECT_EQ(window->GetMode(), c.mode) << c.what;
    EXPECT_EQ(window->GetPreviousMode(), c.previous) << c.what;
    EXPECT_EQ(window->root_tabs()->GetCurSel(), c.root_page) << c.what;
    EXPECT_EQ(Size(hwnd).cx, c.size.cx) << c.what;
    EXPECT_EQ(Size(hwnd).cy, c.size.cy) << c.what;
    ASSERT_NE(window->writing_pad(), nullptr) << c.what;
    EXPECT_EQ(window->writing_pad()->GetText(), c.hint) << c.what;
    EXPECT_TRUE(window->writing_pad()->IsReallyVisible()) << c.what;
    // The size differs by mode, so the window must still lie wholly in the work area after a
    // change: the fixture makes it 1040 high on a 1080 screen.
    RECT r, work = GetWorkArea();
    GetWindowRect(hwnd, &r);
    EXPECT_TRUE(r.left >= work.left && r.right <= work.right && r.top >= work.top &&
                r.bottom <= work.bottom)
        << c.what;
    // The window object goes with its window, so `window` must not be used again until the next
    // Open replaces it.
    DestroyWindow(hwnd);
  }
}

TEST_F(WriteWindowTest, MissingControlsAreLoggedNotFollowed) {
  std::string skin = vtest::ReadFile(std::string(QUILLPAD_SKIN_DIR) + "/writing.xml");
  // The texts must match the skin character for character. The assertion stops the test if one is
  // not there, since an untouched skin would leave nothing missing to test.
  for (const char* gone : {"<Label name=\"LabelUIWritingPadT\" bkimage=\"pad_bk.png\" "
                           "textcolor=\"#FF8A96A8\" align=\"center\"/>",
                           "<Button name=\"MultiCan5\" font=\"3\"/>"}) {
    size_t at = skin.find(gone);
    ASSERT_NE(at, std::string::npos) << gone;
    skin.erase(at, std::string(gone).size());
  }
  vtest::WriteFile(dir / "skin/writing.xml", skin);
  // The logger has to be open before the window is made, because the missing controls are reported
  // while its controls are looked up.
  std::string log = qptest::OpenLogger(dir.path(), 0xFF);
  HWND hwnd = Open(dir / "skin");
  ASSERT_NE(hwnd, nullptr);
  SendMessage(hwnd, WM_SET_WRITE_MODE, 0, 1);  // overlap: the sixth candidate is missing
  SendMessage(hwnd, WM_SET_WRITE_MODE, 1, 0);  // touch pad: its writing pad is missing
  SendMessage(hwnd, WM_HOST_RESET, 1, 1);
  EXPECT_EQ(window->GetMode(), TouchPad);
  InjectKey(hwnd, VK_ESCAPE);
  PumpMessages();
  EXPECT_FALSE(IsWindow(hwnd));
  qptest::CloseLogger();
  std::string text = vtest::ReadFile(log);
  EXPECT_NE(text.find("CWriteFrameWnd::LoadHWCtrl | FindControl m_pLabelUIWritingPad error"),
            std::string::npos);
  EXPECT_NE(text.find("CWriteFrameWnd::LoadHWCtrl | FindControl m_pMultiCan5 error"),
            std::string::npos);
}

// The temporary folder holds no writing.xml. Open returns before CenterWindow, as `window` then
// points to an object that is gone.
TEST_F(WriteWindowTest, NoSkinNoWindow) {
  EXPECT_EQ(Open(dir.path()), nullptr);  // the object went with the failed window
}

TEST_F(WriteWindowTest, TimerOneKeepsItTopMost) {
  // The test clock is set before the window starts its timer, so that advancing it by hand brings
  // the timer due.
  SetTestClock(1000000, 1700000000000);
  HWND hwnd = Open();
  ASSERT_NE(hwnd, nullptr);
  // The second round shows that the timer repeats. The history is emptied first, so neither Open
  // nor the round before can satisfy the wait.
  for (int round = 0; round < 2; ++round) {
    ClearTopmostHistory();
    AdvanceTestClock(1000);
    PumpMessagesUntil([&] { return !TopmostHistory().empty(); }, 5000);
    auto history = TopmostHistory();
    ASSERT_FALSE(history.empty()) << round;
    EXPECT_EQ(history.back().hwnd, hwnd);
    EXPECT_TRUE(history.back().topmost);
  }
}

TEST_F(WriteWindowTest, EscapeClosesAndEndsTheLoop) {
  HWND hwnd = Open();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(HWEngine::Instance().IsTouchPadMode(), false);
  InjectKey(hwnd, VK_ESCAPE);
  MSG msg;
  int got = 1;
  while (got > 0) {
    got = GetMessage(&msg);
    if (got > 0) DispatchMessage(&msg);
  }
  EXPECT_EQ(got, 0);  // the quit message
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(HWEngine::Instance().IsWndHidden());  // withdrawn from the engine
}

TEST(QuillpadCaretLabel, AttributesAndTheLine) {
  TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> attributes;
    // A COLORREF is 0x00BBGGRR, so the default 255 is red. The attribute's hex digits are taken as
    // that number without swapping: "FF0000" gives 0xFF0000, which is blue.
    COLORREF color;
    // One number or three leave both defaults, 0 and 30, and log an error; "5,25,30" does not pass
    // its first two on.
    int top, bottom;
    bool logged;
  } cases[] = {
      {"defaults", {}, 255, 0, 30, false},
      {"top and bottom", {{"caretheighpos", "5,25"}}, 255, 5, 25, false},
      {"blanks around them", {{"caretheighpos", " 5 ,\t25 "}}, 255, 5, 25, false},
      {"one number", {{"caretheighpos", "5"}}, 255, 0, 30, true},
      {"three numbers", {{"caretheighpos", "5,25,30"}}, 255, 0, 30, true},
      {"blue with #", {{"caretcolor", "#FF0000"}}, 0xFF0000, 0, 30, false},
      {"blue without", {{"caretcolor", "FF0000"}}, 0xFF0000, 0, 30, false},
  };
  for (const Case& c : cases) {
    std::string log = qptest::OpenLogger(dir.path(), 0xFF);
    std::unique_ptr<ui::Control> control = CDialogBuilderCallbackEx().CreateControl("LabelCaret");
    auto* caret = dynamic_cast<CLabelCaretUI*>(control.get());
    ASSERT_NE(caret, nullptr) << c.what;
    // The class name is the plain label's, so only the cast above shows that the builder made a
    // caret label.
    EXPECT_EQ(caret->GetClass(), "LabelUI");
    for (const auto& a : c.attributes) caret->SetAttribute(a.first, a.second);
    qptest::CloseLogger();
    EXPECT_EQ(caret->caret_color(), c.color) << c.what;
    EXPECT_EQ(caret->caret_top(), c.top) << c.what;
    EXPECT_EQ(caret->caret_bottom(), c.bottom) << c.what;
    EXPECT_EQ(vtest::ReadFile(log).find("CLabelCaretUI::SetAttribute | caretheighpos error") !=
                  std::string::npos,
              c.logged)
        << c.what;
    // Removed so that an error logged by one case is not found by the next.
    std::remove(log.c_str());
  }

  // The default caret: red from y 0 to 29 at the label's left edge, whatever its top.
  CLabelCaretUI label;
  label.SetPos(RECT{10, 12, 60, 40});
  Bitmap32 surface(80, 50, 0xFFFFFFFFu);
  label.Paint(&surface);
  // Pixels are ARGB, so the red that is 255 as a COLORREF reads 0xFFFF0000 here.
  for (int y = 0; y < 50; ++y)
    EXPECT_EQ(surface.Pixel(10, y), y < 30 ? 0xFFFF0000u : 0xFFFFFFFFu) << y;
  // The columns on both sides stay white: the caret is one pixel wide.
  EXPECT_EQ(surface.Pixel(9, 5), 0xFFFFFFFFu);
  EXPECT_EQ(surface.Pixel(11, 5), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace quillpad
