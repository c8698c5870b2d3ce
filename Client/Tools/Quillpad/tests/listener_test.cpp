// The touch-pad listener against the scripted pad, in this process with headless windows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "HWEngine.h"
#include "platform/message_loop.h"
#include "platform/touchpad.h"
#include "test_support.h"
#include "window_fixture.h"

namespace quillpad {
namespace {

using namespace platform;
using qptest::TempDir;
using window_testing::QuillpadWindowTest;

// ---- the touch-pad listener ----

using Sent = std::tuple<int, int, int, int>;  // X, Y, press, bMove

// A window that takes the pad's points, in the mode and visibility a case asks.
class PadTarget : public IWriteWnd {
 public:
  // The window procedure captures nothing, so it converts to a plain function pointer and finds
  // its object through GWLP_USERDATA. That is set only after CreateWindowEx returns, so messages
  // sent during creation find no object and go to DefWindowProc.
  PadTarget(int mode, bool visible) : mode_(mode) {
    WNDCLASSEX wc;
    wc.lpszClassName = "QuillpadPadTarget";
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      auto* self = reinterpret_cast<PadTarget*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
      if (message == WM_TOUCHPAD_POINT && self) {
        const auto* pos = reinterpret_cast<const PadPos*>(lparam);
        // The fields are copied at once, so nothing keeps the message's pointer after the handler
        // returns.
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
  // Keeps the order and the repeats, since a case tells a pad held throughout from one let go
  // after a packet by the number of releases.
  std::vector<std::string> out;
  for (const std::string& line : FakeTouchPadLog())
    if (line == "acquire" || line == "release") out.push_back(line);
  return out;
}

TEST_F(QuillpadWindowTest, TouchPadListener) {
  const std::string bounds = "bounds 100 1100 100 1100\n";
  // A script line gives raw X, Y, press and bMove, and the lower bound is taken off each
  // coordinate: 600 with a lower bound of 100 arrives as 500. X counts as inside only strictly
  // between 0 and xhi, so raw 100 and raw 1200 (1100 after the shift) are both outside. Press must
  // exceed 10 to begin, yet a lift with press 5 still goes through.
  struct Case {
    const char* what;
    std::string script;
    int mode;
    bool visible, alt;
    std::vector<Sent> sent;
    // While the pad stays held there is one acquire and a closing release. Where it may not be
    // held, each packet adds an acquire and a release of its own before the closing one: one
    // packet gives three entries, the two under left Alt give five.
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
    // The log outlives the engine, so an "idle" left from the case before would end the wait below
    // too early.
    ClearFakeTouchPadLog();
    // Set in each case, also to false, so that Alt does not stay down after the case that presses
    // it.
    SetAsyncKeyState(VK_LMENU, c.alt);
    vtest::WriteFile(dir / "pad.txt", c.script);
    // The script must be named before the engine is built, because IsPadPresent is asked straight
    // after construction.
    setenv("VANTREL_TOUCHPAD", (dir / "pad.txt").c_str(), 1);
    // Declared outside the engine's block, so the window outlives the engine that sends to it and
    // its points can be compared afterwards.
    PadTarget target(c.mode, c.visible);
    {
      HWEngine engine;
      EXPECT_TRUE(engine.IsPadPresent()) << c.what;
      engine.SetWriteWnd(&target);
      engine.Start();
      EXPECT_TRUE(PumpMessagesUntil([] { return Logged("idle"); }, 20000)) << c.what;
      engine.Stop();
      EXPECT_FALSE(engine.IsListening());
      // Picks the case by the start of its name, so renaming that case would drop this check
      // without a failure. "X = xhi is outside too" does not match, as it starts with "X".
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
  // Gives the packet 300 ms in which it must not arrive, since the file is not there yet.
  EXPECT_FALSE(PumpMessagesUntil([&] { return !target.sent.empty(); }, 300));
  vtest::WriteFile(go, "");
  EXPECT_TRUE(PumpMessagesUntil([&] { return !target.sent.empty(); }, 20000));
  // The script now waits for a file that is not created, so Stop has to break that wait itself.
  // The 700 700 packet must not slip out on the way, and no lift is made up for the open stroke.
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
    // With no listener running there is nothing to wait for, so Stop must return within a second.
    engine.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  vtest::WriteFile(dir / "pad.txt", "600 600 50 1\n");
  setenv("VANTREL_TOUCHPAD", (dir / "pad.txt").c_str(), 1);
  HWEngine first, second;
  // The exit number is there once an engine is built, before any Start. The touch number stays
  // below 0 until the engine has started, hence the pumped waits below.
  EXPECT_EQ(first.exit_event_number(), 0);
  EXPECT_EQ(second.exit_event_number(), 1);
  first.Start();
  // The second engine starts only when the first has its number; started together, either could
  // have got 0.
  ASSERT_TRUE(PumpMessagesUntil([&] { return first.touch_event_number() >= 0; }, 20000));
  second.Start();
  ASSERT_TRUE(PumpMessagesUntil([&] { return second.touch_event_number() >= 0; }, 20000));
  EXPECT_EQ(first.touch_event_number(), 0);
  EXPECT_EQ(second.touch_event_number(), 1);
  first.Stop();
  second.Stop();
}

}  // namespace
}  // namespace quillpad
