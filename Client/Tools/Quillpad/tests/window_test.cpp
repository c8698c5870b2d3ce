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
#include "LabelCaretUI.h"
#include "WriteFrameWnd.h"
#include "WriteSettingWnd.h"
#include "logger/logger.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "platform/send_input.h"
#include "platform/text.h"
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
      {"press 10 sends nothing, 11 sends",
       bounds + "600 600 10 1\n600 600 11 1\n",
       TouchPad,
       true,
       false,
       {{500, 500, 11, 1}},
       {"acquire", "release"}},
      {"X = 0 is outside: the lift resends the last point",
       bounds + "700 600 50 1\n100 600 50 0\n",
       TouchPad,
       true,
       false,
       {{600, 500, 50, 1}, {600, 500, 50, 0}},
       {"acquire", "release"}},
      {"X = xhi is outside too",
       bounds + "700 600 50 1\n1200 600 50 0\n",
       TouchPad,
       true,
       false,
       {{600, 500, 50, 1}, {600, 500, 50, 0}},
       {"acquire", "release"}},
      {"a full lift resends the previous point",
       bounds + "600 600 50 1\n610 610 0 0\n",
       TouchPad,
       true,
       false,
       {{500, 500, 50, 1}, {500, 500, 50, 0}},
       {"acquire", "release"}},
      {"a light lift sends the current point",
       bounds + "600 600 50 1\n620 620 5 0\n",
       TouchPad,
       true,
       false,
       {{500, 500, 50, 1}, {520, 520, 5, 0}},
       {"acquire", "release"}},
      {"left Alt skips and releases",
       bounds + "600 600 50 1\nwait\n600 600 50 1\n",
       TouchPad,
       true,
       true,
       {},
       {"acquire", "release", "acquire", "release", "release"}},
      {"xhi 0 takes 5888",
       "bounds 100 0 100 1100\n5000 600 50 1\n",
       TouchPad,
       true,
       false,
       {{4900, 500, 50, 1}},
       {"acquire", "release"}},
      {"not held in a mouse mode",
       bounds + "600 600 50 1\n",
       Single,
       true,
       false,
       {},
       {"acquire", "release", "release"}},
      // Hidden, the pad is not held, yet its points still reach the window.
      {"not held while hidden",
       bounds + "600 600 50 1\n",
       TouchPad,
       false,
       false,
       {{500, 500, 50, 1}},
       {"acquire", "release", "release"}},
  };
  for (const Case& c : cases) {
    ClearFakeTouchPadLog();
    SetAsyncKeyState(VK_LMENU, c.alt);
    vtest::WriteFile(dir / "pad.txt", c.script);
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

// A script's "await" holds its packets back until the file exists, and a stop still ends
// the wait.
TEST_F(QuillpadWindowTest, TouchPadScriptAwaitsItsFile) {
  const std::string go = dir / "go";
  vtest::WriteFile(dir / "pad.txt", "bounds 100 1100 100 1100\nawait " + go +
                                        "\n600 600 50 1\nawait " + (dir / "never") +
                                        "\n700 700 50 1\n");
  setenv("VANTREL_TOUCHPAD", (dir / "pad.txt").c_str(), 1);
  PadTarget target(TouchPad, true);
  HWEngine engine;
  engine.SetWriteWnd(&target);
  engine.Start();
  EXPECT_FALSE(PumpMessagesUntil([&] { return !target.sent.empty(); }, 300));
  vtest::WriteFile(go, "");
  EXPECT_TRUE(PumpMessagesUntil([&] { return !target.sent.empty(); }, 20000));
  engine.Stop();
  EXPECT_FALSE(engine.IsListening());
  EXPECT_EQ(target.sent, (std::vector<Sent>{{500, 500, 50, 1}}));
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
  vtest::WriteFile(dir / "pad.txt", "600 600 50 1\n");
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
    vtest::WriteFile(dir / "frame.xml", R"(<Window size="200,100" caption="0,0,0,30">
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
                r.bottom <= work.bottom)
        << c.what;
    DestroyWindow(hwnd);
  }
}

TEST_F(WriteWindowTest, MissingControlsAreLoggedNotFollowed) {
  std::string skin = vtest::ReadFile(std::string(QUILLPAD_SKIN_DIR) + "/writing.xml");
  for (const char* gone : {"<Label name=\"LabelUIWritingPadT\" bkimage=\"pad_bk.png\" "
                           "textcolor=\"#FF8A96A8\" align=\"center\"/>",
                           "<Button name=\"MultiCan5\" font=\"3\"/>"}) {
    size_t at = skin.find(gone);
    ASSERT_NE(at, std::string::npos) << gone;
    skin.erase(at, std::string(gone).size());
  }
  vtest::WriteFile(dir / "skin/writing.xml", skin);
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

// ---- ink, candidates and typing ----

class PadTest : public WriteWindowTest {
 protected:
  void SetUp() override {
    WriteWindowTest::SetUp();
    // A clock of its own per case: the double-click memory is process-wide.
    static uint64_t base = 1000000;
    base += 1000000;
    SetTestClock(base, 1700000000000);
    ClearRecordedKeys();
    hwnd = Open();
    ASSERT_NE(hwnd, nullptr);
    HWEngine::Instance().ClearInkPoint();
  }
  RECT Pad() { return window->writing_pad()->GetPos(); }
  POINT PadPoint(int dx, int dy) { return POINT{Pad().left + dx, Pad().top + dy}; }
  void Stroke(const std::vector<POINT>& points) {
    // One message at a time: the disabled window reads the cursor when it handles one.
    InjectMouse(hwnd, WM_LBUTTONDOWN, points[0].x, points[0].y, MK_LBUTTON);
    PumpMessages();
    for (size_t i = 1; i < points.size(); ++i) {
      InjectMouse(hwnd, WM_MOUSEMOVE, points[i].x, points[i].y, MK_LBUTTON);
      PumpMessages();
    }
    InjectMouse(hwnd, WM_LBUTTONUP, points.back().x, points.back().y, 0);
    PumpMessages();
  }
  void Result(std::vector<std::u16string> candidates,
              std::vector<std::u16string> predictions = {}) {
    window->OnRecogResult(candidates, predictions);
    PumpMessages();
  }
  void Click(const std::string& name) {
    ui::Control* c = window->manager().FindControl(name);
    ASSERT_NE(c, nullptr) << name;
    if (!c->IsReallyVisible()) {  // a soft key of the idle page while candidates show
      window->manager().SendNotify(c, "click");
      return;
    }
    RECT r = c->GetPos();
    AdvanceTestClock(1000);  // no double-click
    InjectClick(hwnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    PumpMessages();
  }
  static std::string Typed() {
    std::string out;
    for (const KeyEvent& e : RecordedKeys()) out += (out.empty() ? "" : ",") + KeyEventLine(e);
    return out;
  }
  // The points are packed: tests compare copies of their members, never references.
  std::vector<InkPoint5> Ink() { return HWEngine::Instance().recognizer()->InkPoints(); }
  // Ink pixels on the window as it stands (a full repaint would redraw the skin).
  int BluePixels() {
    const Bitmap32& picture = *GetWindowSurface(hwnd);
    int blue = 0;
    RECT r = Pad();
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        Argb p = picture.Pixel(x, y);
        if ((p & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) < 0x60) ++blue;
      }
    return blue;
  }
  HWND hwnd = nullptr;
};

TEST_F(PadTest, MouseInkInTheEngineSpace) {
  const RECT r = Pad();
  const int w = r.width(), h = r.height();
  struct Case {
    const char* what;
    POINT down, move;
    int x0, y0, x1, y1;
  } cases[] = {
      {"top-left corner, then the bottom-right one", PadPoint(0, 0), PadPoint(w - 1, h - 1), 0, 0,
       (w - 1) * 4864 / w, 3840 - 3840 / h},
      {"a move beyond the pad is held 6 inside", PadPoint(w / 2, h / 2),
       POINT{r.right + 40, r.top - 40}, (w / 2) * 4864 / w, 3840 - (h - h / 2) * 3840 / h,
       (w - 6) * 4864 / w, 3840 - (h - 6) * 3840 / h},
  };
  for (const Case& c : cases) {
    HWEngine::Instance().ClearInkPoint();
    InjectMouse(hwnd, WM_LBUTTONDOWN, c.down.x, c.down.y, MK_LBUTTON);
    PumpMessages();
    InjectMouse(hwnd, WM_MOUSEMOVE, c.move.x, c.move.y, MK_LBUTTON);
    PumpMessages();
    auto ink = Ink();
    ASSERT_EQ(ink.size(), 2u) << c.what;
    EXPECT_EQ(int{ink[0].x}, c.x0) << c.what;
    EXPECT_EQ(int{ink[0].y}, c.y0) << c.what;
    EXPECT_EQ(int{ink[1].x}, c.x1) << c.what;
    EXPECT_EQ(int{ink[1].y}, c.y1) << c.what;
    EXPECT_EQ(int{ink[1].flag}, 1) << c.what;
    InjectMouse(hwnd, WM_LBUTTONUP, c.move.x, c.move.y, 0);
    PumpMessages();
    ink = Ink();
    ASSERT_EQ(ink.size(), 3u) << c.what;
    EXPECT_EQ(int{ink[2].x}, -1) << c.what;
    EXPECT_EQ(int{ink[2].flag}, 0) << c.what;
    AdvanceTestClock(1000);  // no double-click between cases
  }
}

TEST_F(PadTest, SingleModeClicksUndoAndDoubleClick) {
  // A lone click: no stroke, no ink.
  InjectClick(hwnd, PadPoint(50, 50).x, PadPoint(50, 50).y);
  PumpMessages();
  EXPECT_TRUE(window->strokes().empty());
  EXPECT_TRUE(Ink().empty());

  // A right-click takes the last stroke back.
  AdvanceTestClock(1000);
  Stroke({PadPoint(20, 20), PadPoint(40, 40), PadPoint(60, 60)});
  Stroke({PadPoint(80, 20), PadPoint(100, 40), PadPoint(120, 60)});
  EXPECT_EQ(window->strokes().size(), 2u);
  InjectMouse(hwnd, WM_RBUTTONUP, PadPoint(10, 10).x, PadPoint(10, 10).y, 0);
  PumpMessages();
  EXPECT_EQ(window->strokes().size(), 1u);
  EXPECT_EQ(Ink().size(), 4u);  // one stroke of three points and its marker

  // Two quick clicks in one cell type the pending first candidate.
  Result({u"中", u"申"});
  EXPECT_EQ(window->pending(), u"中");
  AdvanceTestClock(1000);
  InjectClick(hwnd, PadPoint(150, 100).x, PadPoint(150, 100).y);
  AdvanceTestClock(100);
  InjectClick(hwnd, PadPoint(152, 102).x, PadPoint(152, 102).y);
  PumpMessages();
  EXPECT_EQ(Typed(), "unicode 4E2D");
  EXPECT_TRUE(window->pending().empty());
  EXPECT_TRUE(window->committed());
  EXPECT_EQ(HWEngine::Instance().GetHWState(), kHWStateIdle);
}

TEST_F(PadTest, OverlapInkFadesAwayUnlessThePenComesBack) {
  SendMessage(hwnd, WM_SET_WRITE_MODE, 0, 1);
  PumpMessages();
  const int clean = BluePixels();
  Stroke({PadPoint(30, 30), PadPoint(90, 90), PadPoint(150, 60)});
  ASSERT_EQ(window->strokes().size(), 1u);
  EXPECT_EQ(window->strokes()[0].alpha, 255 - 15);
  EXPECT_GT(BluePixels(), clean + 50);

  // A new pen-down stops the fading and the wait for more ink.
  InjectMouse(hwnd, WM_LBUTTONDOWN, PadPoint(200, 100).x, PadPoint(200, 100).y, MK_LBUTTON);
  PumpMessages();
  for (int i = 0; i < 10; ++i) {
    AdvanceTestClock(150);
    PumpMessages();
  }
  EXPECT_EQ(window->strokes()[0].alpha, 255 - 15);
  EXPECT_FALSE(Ink().empty());  // not handed over
  InjectMouse(hwnd, WM_LBUTTONUP, PadPoint(200, 100).x, PadPoint(200, 100).y, 0);
  PumpMessages();

  for (int i = 0; i < 17; ++i) {
    AdvanceTestClock(150);
    PumpMessagesUntil([&] { return window->strokes()[0].alpha <= 255 - 15 * (i + 2); }, 2000);
  }
  EXPECT_EQ(window->strokes()[0].alpha, 0);
  Bitmap32* surface = GetWindowSurface(hwnd);
  ASSERT_NE(surface, nullptr);
  const RECT r = Pad();
  int left = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (surface->Pixel(x, y) != window->canvas().Pixel(x - r.left, y - r.top)) ++left;
  EXPECT_EQ(left, 0);  // the pad is its background again
}

TEST_F(PadTest, CandidatesAsShown) {
  const std::u16string twenty = u"一二三四五六七八九十一二三四五六七八九十";
  const std::u16string thirteen = twenty.substr(0, 13);
  struct Case {
    const char* what;
    int touch, overlap;
    std::vector<std::u16string> candidates, predictions;
    std::vector<std::string> shown, words;
  } cases[] = {
      {"single: whole texts and follow-up phrases",
       0,
       0,
       {u"中", thirteen},
       {u"国", u"间"},
       {"中", Utf16ToUtf8(thirteen), "", "", ""},
       {"中国", "中间", "", "", ""}},
      {"overlap: 13 or more shows 11 and ...",
       0,
       1,
       {thirteen, u"ab"},
       {u"国"},
       {Utf16ToUtf8(thirteen.substr(0, 11)) + "...", "ab", "", "", "", ""},
       {"", "", "", "", ""}},
      {"touch pad: 17 or more shows 14 and ...",
       1,
       0,
       {twenty, u"中"},
       {},
       {Utf16ToUtf8(twenty.substr(0, 14)) + "...", "中", "", ""},
       {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    HWND h = Open();
    ASSERT_NE(h, nullptr);
    hwnd = h;
    SendMessage(hwnd, WM_SET_WRITE_MODE, c.touch, c.overlap);
    Result(c.candidates, c.predictions);
    const auto& buttons = window->candidate_buttons();
    ASSERT_EQ(buttons.size(), c.shown.size()) << c.what;
    for (size_t i = 0; i < buttons.size(); ++i)
      EXPECT_EQ(buttons[i]->GetText(), c.shown[i]) << c.what << i;
    for (size_t j = 0; j < 5; ++j)
      EXPECT_EQ(window->word_buttons()[j]->GetText(), c.words[j]) << c.what << j;
    EXPECT_EQ(window->CandidateText(0), c.candidates[0]) << c.what;
    EXPECT_EQ(window->pending(), c.candidates[0]) << c.what;
    EXPECT_EQ(HWEngine::Instance().GetHWState(), kHWStatePending) << c.what;
    EXPECT_EQ(buttons[0]->GetAttribute("font"), c.candidates[0].size() == 1 ? "0" : "4") << c.what;
    EXPECT_FALSE(buttons[0]->GetAttribute("textpadding").empty()) << c.what;
    DestroyWindow(hwnd);
  }
}

TEST_F(PadTest, WhatGetsTyped) {
  const std::u16string gesture_space(1, u' ');
  struct Case {
    const char* what;
    std::vector<std::u16string> candidates;  // empty: no result first
    std::vector<std::u16string> predictions;
    std::vector<std::string> actions;  // control names, or "key:<unit>"
    std::string typed;
  } cases[] = {
      {"a candidate click types the whole text",
       {u"中", u"申"},
       {},
       {"ButtonCan1"},
       "unicode 7533"},
      {"a follow-up phrase", {u"中"}, {u"国"}, {"ButtonAssociate0"}, "unicode 4E2D,unicode 56FD"},
      {"punctuation after a result, then alone",
       {u"中"},
       {},
       {"ButtonPunctuation0", "ButtonPunctuation0"},
       "unicode 4E2D,unicode FF0C,unicode FF0C"},
      {"ctrkey0 before a commit drops the text", {u"中"}, {}, {"ctrkey0"}, ""},
      {"ctrkey0 after a commit is a backspace",
       {u"中"},
       {},
       {"ButtonCan0", "ctrkey0"},
       "unicode 4E2D,key 08 down,key 08 up"},
      {"ctrkey1 and ctrkey2",
       {},
       {},
       {"ctrkey1", "ctrkey2"},
       "key 20 down,key 20 up,key 0D down,key 0D up"},
      {"a digit with candidates", {u"中"}, {}, {"key:55"}, "unicode 4E2D,unicode 0037"},
      {"a digit without candidates is full-width", {}, {}, {"key:55"}, "unicode FF17"},
      {"a soft digit", {}, {}, {"numkey3"}, "unicode 0033"},
      {"a gesture space presses space once", {gesture_space}, {}, {}, "key 20 down,key 20 up"},
      {"outside the basic plane: two units",
       {u"\U00020000"},
       {},
       {"ButtonCan0"},
       "unicode D840,unicode DC00"},
      {"a written & types once", {u"&&"}, {}, {"ButtonCan0"}, "unicode 0026"},
      {"an empty first candidate is nothing", {u""}, {}, {"ButtonCan0"}, ""},
  };
  for (const Case& c : cases) {
    hwnd = Open();
    ASSERT_NE(hwnd, nullptr);
    ClearRecordedKeys();
    if (!c.candidates.empty()) Result(c.candidates, c.predictions);
    for (const std::string& action : c.actions) {
      if (action.rfind("key:", 0) == 0)
        SendMessage(hwnd, WM_HOST_KEY, std::stoi(action.substr(4)), 0);
      else
        Click(action);
      PumpMessages();
    }
    EXPECT_EQ(Typed(), c.typed) << c.what;
    DestroyWindow(hwnd);
    PumpMessages();
  }
}

TEST_F(PadTest, TouchPadStrokesTapsAndSlides) {
  SendMessage(hwnd, WM_SET_WRITE_MODE, 1, 0);
  PumpMessages();
  const RECT r = Pad();
  ASSERT_GT(r.width(), 0);
  // The sensor position that lands on client point c (the window's mapping turned round).
  auto at = [&](POINT c) {
    const long w = r.width(), h = r.height(), xr = 4864, yr = 3840;
    const long margin = (h - yr * w / xr) / 2;
    PadPos pos;
    pos.X = static_cast<int32_t>(((c.x - r.left) * xr + w - 1) / w);
    pos.Y = static_cast<int32_t>(((r.bottom - margin - c.y) * yr + (h - 2 * margin) - 1) /
                                 (h - 2 * margin));
    pos.bMove = 1;
    return pos;
  };
  auto touch = [&](POINT c, bool down) {
    PadPos pos = at(c);
    pos.bMove = down ? 1 : 0;
    SendMessage(hwnd, WM_TOUCHPAD_POINT, 0, reinterpret_cast<LPARAM>(&pos));
  };
  auto centre = [&](int i) {
    RECT b = window->candidate_buttons()[i]->GetPos();
    return POINT{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
  };

  // Every stroke ends with a marker, the first one included.
  touch(PadPoint(40, 40), true);
  touch(PadPoint(60, 60), true);
  touch(PadPoint(80, 60), true);
  touch(PadPoint(80, 60), false);
  auto ink = Ink();
  ASSERT_EQ(ink.size(), 3u);  // the first contact only starts the stroke
  EXPECT_EQ(ink.back().x, -1);
  EXPECT_EQ(window->strokes().size(), 1u);

  struct Case {
    const char* what;
    int first, then;   // candidate under the touch down, then under the lift
    uint64_t hold_ms;  // before moving to `then`
    int shift;         // extra units moved early (past 8: writing goes on)
    std::string typed;
  } cases[] = {
      {"a quick tap chooses the candidate under it", 1, 1, 0, 0, "unicode 7533"},
      {"a small wobble is still a tap", 2, 2, 0, 6, "unicode 7535"},
      {"moving past 8 units types the first and writes anew", 1, 1, 0, 30, "unicode 4E2D"},
      {"a long touch slides to the candidate it is lifted on", 0, 3, 300, 0, "unicode 7531"},
  };
  for (const Case& c : cases) {
    ClearRecordedKeys();
    HWEngine::Instance().ClearInkPoint();
    Result({u"中", u"申", u"电", u"由"});
    ASSERT_EQ(HWEngine::Instance().GetHWState(), kHWStatePending) << c.what;
    POINT p = centre(c.first);
    touch(p, true);
    if (c.shift) {
      p.x += c.shift;
      touch(p, true);
    }
    if (c.hold_ms) {
      AdvanceTestClock(c.hold_ms);
      touch(p, true);
      p = centre(c.then);
      touch(p, true);
    }
    touch(p, false);
    PumpMessages();
    EXPECT_EQ(Typed(), c.typed) << c.what;
    EXPECT_EQ(window->client_area()->GetCurSel(), 0) << c.what;
    AdvanceTestClock(1000);
    PumpMessages();
  }
}

TEST(QuillpadCaretLabel, AttributesAndTheLine) {
  TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> attributes;
    COLORREF color;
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
    std::remove(log.c_str());
  }

  // The default caret: red from y 0 to 29 at the label's left edge, whatever its top.
  CLabelCaretUI label;
  label.SetPos(RECT{10, 12, 60, 40});
  Bitmap32 surface(80, 50, 0xFFFFFFFFu);
  label.Paint(&surface);
  for (int y = 0; y < 50; ++y)
    EXPECT_EQ(surface.Pixel(10, y), y < 30 ? 0xFFFF0000u : 0xFFFFFFFFu) << y;
  EXPECT_EQ(surface.Pixel(9, 5), 0xFFFFFFFFu);
  EXPECT_EQ(surface.Pixel(11, 5), 0xFFFFFFFFu);
}

TEST_F(PadTest, SettingsPopUp) {
  struct Case {
    const char* what;
    std::pair<int, int> before;       // a mode request first (touch pad, overlap)
    std::vector<std::string> clicks;  // in the pop-up, the last one closes it
    bool gesture_before;
    std::vector<std::string> selected;  // at opening
    int mode;                           // after
    bool gesture;
  } cases[] = {
      {"touch pad after overlap shows both",
       {1, 1},
       {"ButtonUCancel"},
       false,
       {"OptionUIInputDeviceTouchpad", "OptionUIOverlop"},
       TouchPad,
       false},
      {"OK with touch pad and one character",
       {0, 0},
       {"OptionUIInputDeviceTouchpad", "OptionUISingle", "ButtonUIOK"},
       false,
       {"OptionUIInputDeviceMouse", "OptionUISingle"},
       TouchPad,
       false},
      {"cancel applies nothing",
       {0, 0},
       {"OptionUIOverlop", "OptionUIGusture", "ButtonUCancel"},
       true,
       {"OptionUIInputDeviceMouse", "OptionUISingle", "OptionUIGusture"},
       Single,
       true},
      {"OK with gestures",
       {0, 1},
       {"OptionUIGusture", "ButtonUIOK"},
       false,
       {"OptionUIInputDeviceMouse", "OptionUIOverlop"},
       Overlap,
       true},
  };
  const std::vector<std::string> options = {"OptionUIInputDeviceMouse",
                                            "OptionUIInputDeviceTouchpad", "OptionUISingle",
                                            "OptionUIOverlop", "OptionUIGusture"};
  for (const Case& c : cases) {
    hwnd = Open();
    ASSERT_NE(hwnd, nullptr);
    g_bGestureSwitch = c.gesture_before;
    SendMessage(hwnd, WM_SET_WRITE_MODE, c.before.first, c.before.second);
    PumpMessages();
    window->manager().SendNotify(window->manager().FindControl("ButtonUIDropDown"), "click");
    PumpMessages();
    HWND popup = window->settings_hwnd();
    ASSERT_NE(popup, nullptr) << c.what;
    EXPECT_TRUE(IsWindowVisible(popup)) << c.what;
    EXPECT_EQ(GetParent(popup), hwnd) << c.what;
    CWriteSettingWnd* settings = window->settings();
    ASSERT_NE(settings, nullptr) << c.what;
    for (const std::string& name : options) {
      bool expected = std::find(c.selected.begin(), c.selected.end(), name) != c.selected.end();
      EXPECT_EQ(settings->manager().Find<ui::Option>(name)->IsSelected(), expected)
          << c.what << name;
    }
    // While it is open the pad takes no ink and ignores a reset.
    SendMessage(hwnd, WM_HOST_RESET, 1, 1);
    Stroke({PadPoint(20, 20), PadPoint(60, 60), PadPoint(90, 30)});
    EXPECT_TRUE(window->strokes().empty()) << c.what;
    for (const std::string& name : c.clicks) {
      ui::Control* control = settings->manager().FindControl(name);
      ASSERT_NE(control, nullptr) << name;
      control->Activate();
    }
    PumpMessages();
    EXPECT_FALSE(IsWindow(popup)) << c.what;
    EXPECT_EQ(window->settings_hwnd(), nullptr) << c.what;
    EXPECT_EQ(window->GetMode(), c.mode) << c.what;
    EXPECT_EQ(g_bGestureSwitch.load(), c.gesture) << c.what;
    DestroyWindow(hwnd);
    PumpMessages();
  }
  g_bGestureSwitch = false;
}

TEST(QuillpadKeys, RecorderAndItsLines) {
  ClearRecordedKeys();
  INPUT inputs[2];
  inputs[0].ki.wScan = 0x4E2D;
  inputs[0].ki.dwFlags = KEYEVENTF_UNICODE;
  inputs[1].ki.wVk = 0x20;
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  EXPECT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
  EXPECT_EQ(SendInput(1, inputs, 3), 0u);  // a wrong size is refused
  keybd_event(0x0D, 0, 0, 0);
  std::string lines;
  for (const KeyEvent& event : RecordedKeys()) lines += KeyEventLine(event) + "\n";
  EXPECT_EQ(lines, "unicode 4E2D\nkey 20 up\nkey 0D down\n");
}

}  // namespace
}  // namespace quillpad
