// The touch-pad listener against the scripted pad, the base frame window and the writing
// window, in this process with headless windows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DlgBaseFrameWnd.h"
#include "HWEngine.h"
#include "WriteFrameWnd.h"
#include "logger/logger.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "platform/touchpad.h"
#include "test_support.h"

namespace quillpad {
namespace {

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

// ---- the touch-pad listener ----

using Sent = std::tuple<int, int, int, int>;  // X, Y, press, bMove

// A window that takes the pad's points, in the mode and visibility a case asks.
class PadTarget : public IWriteWnd {
 public:
  PadTarget(int mode, bool visible) : mode_(mode) {
    WNDCLASSEX wc;
    wc.lpszClassName = "QuillpadPadTarget";
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      auto* self = reinterpret_cast<PadTarget*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
      if (message == WM_TOUCHPAD_POINT && self) {
        const auto* pos = reinterpret_cast<const PadPos*>(lparam);
        self->sent.emplace_back(pos->X, pos->Y, pos->press, pos->bMove);
        return 0;
      }
      return DefWindowProc(hwnd, message, wparam, lparam);
    };
    RegisterClassEx(wc);
    hwnd_ = CreateWindowEx(0, "QuillpadPadTarget", "pad", visible ? WS_VISIBLE : 0, 0, 0, 50, 50);
    SetWindowLongPtr(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~PadTarget() override { DestroyWindow(hwnd_); }
  HWND GetHWND() const override { return hwnd_; }
  int GetMode() const override { return mode_; }
  std::vector<Sent> sent;

 private:
  HWND hwnd_;
  int mode_;
};

bool Logged(const std::string& line) {
  auto log = FakeTouchPadLog();
  return std::find(log.begin(), log.end(), line) != log.end();
}

// The log without the packets, which every case reads the same way.
std::vector<std::string> HoldLog() {
  std::vector<std::string> out;
  for (const std::string& line : FakeTouchPadLog())
    if (line == "acquire" || line == "release") out.push_back(line);
  return out;
}

TEST_F(QuillpadWindowTest, TouchPadListener) {
  const std::string bounds = "bounds 100 1100 100 1100\n";
  struct Case {
    const char* what;
    std::string script;
    int mode;
    bool visible, alt;
    std::vector<Sent> sent;
    std::vector<std::string> holds;  // acquire/release, in order
  } cases[] = {
      {"press 10 sends nothing, 11 sends", bounds + "600 600 10 1\n600 600 11 1\n", TouchPad, true, false,
       {{500, 500, 11, 1}}, {"acquire", "release"}},
      {"X = 0 is outside: the lift resends the last point", bounds + "700 600 50 1\n100 600 50 0\n",
       TouchPad, true, false, {{600, 500, 50, 1}, {600, 500, 50, 0}}, {"acquire", "release"}},
      {"X = xhi is outside too", bounds + "700 600 50 1\n1200 600 50 0\n", TouchPad, true, false,
       {{600, 500, 50, 1}, {600, 500, 50, 0}}, {"acquire", "release"}},
      {"a full lift resends the previous point", bounds + "600 600 50 1\n610 610 0 0\n", TouchPad, true,
       false, {{500, 500, 50, 1}, {500, 500, 50, 0}}, {"acquire", "release"}},
      {"a light lift sends the current point", bounds + "600 600 50 1\n620 620 5 0\n", TouchPad, true,
       false, {{500, 500, 50, 1}, {520, 520, 5, 0}}, {"acquire", "release"}},
      {"left Alt skips and releases", bounds + "600 600 50 1\nwait\n600 600 50 1\n", TouchPad, true, true,
       {}, {"acquire", "release", "acquire", "release", "release"}},
      {"xhi 0 takes 5888", "bounds 100 0 100 1100\n5000 600 50 1\n", TouchPad, true, false,
       {{4900, 500, 50, 1}}, {"acquire", "release"}},
      {"not held in a mouse mode", bounds + "600 600 50 1\n", Single, true, false, {},
       {"acquire", "release", "release"}},
      // Hidden, the pad is not held, yet its points still reach the window.
      {"not held while hidden", bounds + "600 600 50 1\n", TouchPad, false, false,
       {{500, 500, 50, 1}}, {"acquire", "release", "release"}},
  };
  for (const Case& c : cases) {
    ClearFakeTouchPadLog();
    SetAsyncKeyState(VK_LMENU, c.alt);
    qptest::WriteFile(dir / "pad.txt", c.script);
    setenv("VANTREL_TOUCHPAD", (dir / "pad.txt").c_str(), 1);
    PadTarget target(c.mode, c.visible);
    {
      HWEngine engine;
      EXPECT_TRUE(engine.IsPadPresent()) << c.what;
      engine.SetWriteWnd(&target);
      engine.Start();
      EXPECT_TRUE(PumpMessagesUntil([] { return Logged("idle"); }, 20000)) << c.what;
      engine.Stop();
      EXPECT_FALSE(engine.IsListening());
      if (std::string(c.what).rfind("xhi", 0) == 0) {
        EXPECT_EQ(engine.sensor().xhi, 5888);
      }
    }
    EXPECT_EQ(target.sent, c.sent) << c.what;
    EXPECT_EQ(HoldLog(), c.holds) << c.what;
  }
}

TEST_F(QuillpadWindowTest, StopWithoutAPadReturnsAtOnceAndCopiesNumberTheirEvents) {
  {
    HWEngine engine;
    EXPECT_FALSE(engine.IsPadPresent());
    engine.Start();
    EXPECT_FALSE(engine.IsListening());
    auto start = std::chrono::steady_clock::now();
    engine.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  qptest::WriteFile(dir / "pad.txt", "600 600 50 1\n");
  setenv("VANTREL_TOUCHPAD", (dir / "pad.txt").c_str(), 1);
  HWEngine first, second;
  EXPECT_EQ(first.exit_event_number(), 0);
  EXPECT_EQ(second.exit_event_number(), 1);
  first.Start();
  ASSERT_TRUE(PumpMessagesUntil([&] { return first.touch_event_number() >= 0; }, 20000));
  second.Start();
  ASSERT_TRUE(PumpMessagesUntil([&] { return second.touch_event_number() >= 0; }, 20000));
  EXPECT_EQ(first.touch_event_number(), 0);
  EXPECT_EQ(second.touch_event_number(), 1);
  first.Stop();
  second.Stop();
}

// ---- the base frame window ----

class TestFrame : public CDlgBaseFrameWnd {
 public:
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
    qptest::WriteFile(dir / "frame.xml", R"(<Window size="200,100" caption="0,0,0,30">
  <VerticalLayout>
    <HorizontalLayout height="30"><Label name="LabelUITitle" text="框架标题"/><Button name="btn" width="40"/></HorizontalLayout>
    <Label name="body"/>
  </VerticalLayout>
</Window>)");
    frame = std::make_unique<TestFrame>(dir.path());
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
  EXPECT_EQ(GetWindowText(hwnd), "框架标题");
  EXPECT_EQ(Rect().width(), 200);
  EXPECT_EQ(Rect().height(), 100);
}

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
    SetWindowPos(hwnd, nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    InjectMouse(hwnd, WM_LBUTTONDOWN, c.x, c.y, MK_LBUTTON);
    PumpMessages();
    InjectMouse(hwnd, WM_MOUSEMOVE, c.x + 30, c.y + 20, MK_LBUTTON);
    PumpMessages();
    InjectMouse(hwnd, WM_LBUTTONUP, c.x + 30, c.y + 20, 0);
    PumpMessages();
    EXPECT_EQ(Rect(), c.expected) << c.what;
    EXPECT_FALSE(frame->IsDragging());
    EXPECT_EQ(GetCapture(), nullptr);
  }
}

TEST_F(BaseFrameTest, KeptInsideTheWorkArea) {
  SetWorkArea(RECT{100, 0, 400, 800});
  SendMessage(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  SetWindowPos(hwnd, nullptr, 0, 0, 500, 100, SWP_NOMOVE | SWP_NOZORDER);
  frame->BoundMove(250, 50);
  EXPECT_EQ(Rect().left, 100);  // wider than the work area: at its left edge

  SetWorkArea(RECT{0, 0, 1920, 1040});
  SendMessage(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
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
  InjectClick(hwnd, 50, 60);
  InjectClick(hwnd, 180, 10);
  PumpMessages();
  EXPECT_EQ(GetForegroundWindow(), app);
  EXPECT_EQ(GetFocus(), app);
  EXPECT_EQ(SendMessage(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(app), 0), MA_NOACTIVATE);
}

// ---- the writing window ----

class WriteWindowTest : public QuillpadWindowTest {
 protected:
  // A writing window over the skin in `folder` (the program's own when empty).
  HWND Open(const std::string& folder = QUILLPAD_SKIN_DIR) {
    ui::SetResourcePath(folder);
    CWriteFrameWnd::SetResourceFolder(folder);
    window = new CWriteFrameWnd(true);
    HWND hwnd = window->Create(nullptr, kWriteWndTitle, WS_VISIBLE | WS_DISABLED | WS_OVERLAPPEDWINDOW,
                               0, 0, 0, 0, 0);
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
  EXPECT_TRUE(GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
  EXPECT_TRUE(IsTopmost(hwnd));
  EXPECT_FALSE(IsTouchWindow(hwnd));  // no touch screen here
}

TEST_F(WriteWindowTest, ModeChangesRequestedBySettings) {
  using Request = std::pair<int, int>;  // wParam (touch pad), lParam (overlap)
  const std::string single_hint = "左键双击:上屏首候选<n><y 20>右键单击:撤销上一笔";
  const std::string overlap_hint = "可在同一位置连续写多个字";
  const std::string pad_hint = "按ESC键退出触摸板手写";
  struct Case {
    const char* what;
    std::vector<Request> requests;
    int mode, previous, root_page;
    SIZE size;
    std::string hint;
  } cases[] = {
      {"to the touch pad", {{1, 0}}, TouchPad, Single, 1, {302, 337}, pad_hint},
      {"the touch pad twice", {{1, 0}, {1, 0}}, TouchPad, Single, 1, {302, 337}, pad_hint},
      {"touch pad, then back to the mouse mode it left", {{0, 1}, {1, 1}, {0, 1}}, Overlap, Overlap, 0,
       {432, 366}, overlap_hint},
      {"touch pad, then single", {{1, 0}, {0, 0}}, Single, Single, 0, {432, 366}, single_hint},
      {"overlap", {{0, 1}}, Overlap, Overlap, 0, {432, 366}, overlap_hint},
      {"the same mode", {{0, 0}}, Single, Single, 0, {432, 366}, single_hint},
  };
  for (const Case& c : cases) {
    HWND hwnd = Open();
    ASSERT_NE(hwnd, nullptr) << c.what;
    for (Request r : c.requests) SendMessage(hwnd, WM_SET_WRITE_MODE, r.first, r.second);
    EXPECT_EQ(window->GetMode(), c.mode) << c.what;
    EXPECT_EQ(window->GetPreviousMode(), c.previous) << c.what;
    EXPECT_EQ(window->root_tabs()->GetCurSel(), c.root_page) << c.what;
    EXPECT_EQ(Size(hwnd).cx, c.size.cx) << c.what;
    EXPECT_EQ(Size(hwnd).cy, c.size.cy) << c.what;
    ASSERT_NE(window->writing_pad(), nullptr) << c.what;
    EXPECT_EQ(window->writing_pad()->GetText(), c.hint) << c.what;
    EXPECT_TRUE(window->writing_pad()->IsReallyVisible()) << c.what;
    RECT r, work = GetWorkArea();
    GetWindowRect(hwnd, &r);
    EXPECT_TRUE(r.left >= work.left && r.right <= work.right && r.top >= work.top &&
                r.bottom <= work.bottom) << c.what;
    DestroyWindow(hwnd);
  }
}

TEST_F(WriteWindowTest, MissingControlsAreLoggedNotFollowed) {
  std::string skin = qptest::ReadFile(std::string(QUILLPAD_SKIN_DIR) + "/writing.xml");
  for (const char* gone : {"<Label name=\"LabelUIWritingPadT\" bkimage=\"pad_bk.png\" textcolor=\"#FF8A96A8\" align=\"center\"/>",
                           "<Button name=\"MultiCan5\" font=\"3\"/>"}) {
    size_t at = skin.find(gone);
    ASSERT_NE(at, std::string::npos) << gone;
    skin.erase(at, std::string(gone).size());
  }
  qptest::WriteFile(dir / "skin/writing.xml", skin);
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
  std::string text = qptest::ReadFile(log);
  EXPECT_NE(text.find("CWriteFrameWnd::LoadHWCtrl | FindControl m_pLabelUIWritingPad error"), std::string::npos);
  EXPECT_NE(text.find("CWriteFrameWnd::LoadHWCtrl | FindControl m_pMultiCan5 error"), std::string::npos);
}

TEST_F(WriteWindowTest, NoSkinNoWindow) {
  EXPECT_EQ(Open(dir.path()), nullptr);  // the object went with the failed window
}

TEST_F(WriteWindowTest, TimerOneKeepsItTopMost) {
  SetTestClock(1000000, 1700000000000);
  HWND hwnd = Open();
  ASSERT_NE(hwnd, nullptr);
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

}  // namespace
}  // namespace quillpad
