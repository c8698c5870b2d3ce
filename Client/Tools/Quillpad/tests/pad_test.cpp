// The writing pad: ink, candidates and typing, the settings pop-up and the recorder of typed
// keys, in this process with headless windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HWEngine.h"
#include "WriteFrameWnd.h"
#include "WriteSettingWnd.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/send_input.h"
#include "platform/text.h"
#include "platform/touchpad.h"
#include "platform/window.h"
#include "window_fixture.h"

namespace quillpad {
namespace {

using namespace platform;
using qptest::TempDir;
using window_testing::WriteWindowTest;

// ---- ink, candidates and typing ----

class PadTest : public WriteWindowTest {
 protected:
  void SetUp() override {
    WriteWindowTest::SetUp();
    // A clock of its own per case: the double-click memory is process-wide.
    static uint64_t base = 1000000;
    // The first case starts at 2000000, the next at 3000000. A case moves its clock by a few
    // thousand at most, so a later case does not start behind an earlier one, and the last click
    // is too old to pair with.
    base += 1000000;
    SetTestClock(base, 1700000000000);
    // Recorded keys and the ink in HWEngine::Instance() belong to the process, not to the window,
    // so a fresh window alone would not clear them.
    ClearRecordedKeys();
    hwnd = Open();
    ASSERT_NE(hwnd, nullptr);
    HWEngine::Instance().ClearInkPoint();
  }
  RECT Pad() { return window->writing_pad()->GetPos(); }
  POINT PadPoint(int dx, int dy) { return POINT{Pad().left + dx, Pad().top + dy}; }
  // Needs at least one point, as the first is the press and the last is used again for the lift. A
  // single point makes a plain click.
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
  // Hands the window a result directly, as if recognition had finished, so the cases choose the
  // candidates without an engine's answer.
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
    // Clicks 100 apart count as a double-click in the tests below; 1000 keeps two calls of this
    // helper separate.
    AdvanceTestClock(1000);  // no double-click
    InjectClick(hwnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    PumpMessages();
  }
  // What the window typed: once its typist is through.
  std::string Typed() {
    // The keys are typed apart from the window's own messages, so reading the record before Finish
    // could miss the last ones.
    window->typist().Finish();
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
        // Counts strong blue with little red and ignores green: 0xFF0000FF counts, while white
        // fails because of its red part.
        if ((p & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) < 0x60) ++blue;
      }
    return blue;
  }
  HWND hwnd = nullptr;
};

TEST_F(PadTest, MouseInkInTheEngineSpace) {
  const RECT r = Pad();
  const int w = r.width(), h = r.height();
  // The pad maps onto 4864 by 3840. Y is reckoned from the bottom edge and then turned round, as
  // 3840 - (h - dy) * 3840 / h, and the division truncates before the subtraction. With h = 7 and
  // dy = 1 that is 3840 - 3291 = 549, where dy * 3840 / h would give 548, so the expected values
  // must keep this form.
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
    // The press and the move give one point each. The lift comes at the same place as the move and
    // adds only the end marker, which makes three.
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
  // The release of the right button alone takes the stroke back; no press is sent.
  InjectMouse(hwnd, WM_RBUTTONUP, PadPoint(10, 10).x, PadPoint(10, 10).y, 0);
  PumpMessages();
  EXPECT_EQ(window->strokes().size(), 1u);
  EXPECT_EQ(Ink().size(), 4u);  // one stroke of three points and its marker

  // Two quick clicks in one cell type the pending first candidate.
  Result({u"中", u"申"});
  EXPECT_EQ(window->pending(), u"中");
  AdvanceTestClock(1000);
  InjectClick(hwnd, PadPoint(150, 100).x, PadPoint(150, 100).y);
  // Only 100 passes and the pointer moves 2 each way, so both clicks fall within the time and the
  // cell of a double-click. It must type the first candidate once and leave nothing pending.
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
  // The skin may hold blue pixels of its own, so the ink is measured against this count.
  const int clean = BluePixels();
  Stroke({PadPoint(30, 30), PadPoint(90, 90), PadPoint(150, 60)});
  ASSERT_EQ(window->strokes().size(), 1u);
  // The first fading step, 15 of 255, has already been taken when the stroke is finished.
  EXPECT_EQ(window->strokes()[0].alpha, 255 - 15);
  EXPECT_GT(BluePixels(), clean + 50);

  // A new pen-down stops the fading and the wait for more ink.
  InjectMouse(hwnd, WM_LBUTTONDOWN, PadPoint(200, 100).x, PadPoint(200, 100).y, MK_LBUTTON);
  PumpMessages();
  // Ten advances of 150 would take ten more steps if the fading still ran; with the pen down the
  // stroke must stay at 240.
  for (int i = 0; i < 10; ++i) {
    AdvanceTestClock(150);
    PumpMessages();
  }
  EXPECT_EQ(window->strokes()[0].alpha, 255 - 15);
  EXPECT_FALSE(Ink().empty());  // not handed over
  InjectMouse(hwnd, WM_LBUTTONUP, PadPoint(200, 100).x, PadPoint(200, 100).y, 0);
  PumpMessages();

  // A stroke takes 255 / 15 = 17 steps to vanish and one is done, so the wait aims at 225 for i =
  // 0 and at 0 for i = 15.
  for (int i = 0; i < 17; ++i) {
    AdvanceTestClock(150);
    PumpMessagesUntil([&] { return window->strokes()[0].alpha <= 255 - 15 * (i + 2); }, 2000);
  }
  EXPECT_EQ(window->strokes()[0].alpha, 0);
  Bitmap32* surface = GetWindowSurface(hwnd);
  ASSERT_NE(surface, nullptr);
  const RECT r = Pad();
  int left = 0;
  // The canvas has its origin at the pad's corner and the surface at the window's, hence the
  // subtraction.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (surface->Pixel(x, y) != window->canvas().Pixel(x - r.left, y - r.top)) ++left;
  EXPECT_EQ(left, 0);  // the pad is its background again
}

TEST_F(PadTest, CandidatesAsShown) {
  const std::u16string twenty = u"一二三四五六七八九十一二三四五六七八九十";
  const std::u16string thirteen = twenty.substr(0, 13);
  // The two mode flags choose the page, and with it the number of candidate buttons: five, six or
  // four here, with the spare ones blank. A follow-up button shows the first candidate joined to
  // its prediction, 中 and 国 as 中国; overlap mode shows none even when a prediction came.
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
    // The last case destroyed its window, and a new one also starts without that case's mode and
    // candidates.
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
    // Shortening is for display only: the text kept for typing must still be whole, also where the
    // button shows 11 characters and dots.
    EXPECT_EQ(window->CandidateText(0), c.candidates[0]) << c.what;
    EXPECT_EQ(window->pending(), c.candidates[0]) << c.what;
    EXPECT_EQ(HWEngine::Instance().GetHWState(), kHWStatePending) << c.what;
    // A first candidate of one UTF-16 unit gets font 0, a longer one font 4.
    EXPECT_EQ(buttons[0]->GetAttribute("font"), c.candidates[0].size() == 1 ? "0" : "4") << c.what;
    EXPECT_FALSE(buttons[0]->GetAttribute("textpadding").empty()) << c.what;
    DestroyWindow(hwnd);
  }
}

TEST_F(PadTest, WhatGetsTyped) {
  const std::u16string gesture_space(1, u' ');
  // A punctuation key or a digit commits the pending first candidate before its own character, so
  // 中 and key 55 give 4E2D and 0037. With nothing pending the same digit comes out full-width,
  // FF17. A clicked follow-up types the first candidate as well as its prediction. A gesture space
  // needs no click: the result itself presses the key.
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
    // An empty list means that no result arrives, which differs from a result whose first
    // candidate is empty.
    if (!c.candidates.empty()) Result(c.candidates, c.predictions);
    for (const std::string& action : c.actions) {
      // The number after the four characters "key:" is the code sent to the window, so "key:55" is
      // the digit 7.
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

// Keys that wait until they are let go (30 s at most), as a character waits for a spare key
// whose last press a slow client has not read yet.
class HeldKeys : public KeyInjector {
 public:
  bool Inject(const KeyEvent& event) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The result of the wait is ignored: past the deadline the key is recorded anyway, so a window
    // that blocks on its keys fails the test and does not hang it. The wait gives up the mutex,
    // which lets Typed look in meanwhile.
    let_go_.wait_until(lock, deadline_, [this] { return open_; });
    events_.push_back(event);
    return true;
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    let_go_.notify_all();
  }
  std::string Typed() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const KeyEvent& e : events_) out += (out.empty() ? "" : ",") + KeyEventLine(e);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable let_go_;
  bool open_ = false;
  // Fixed when the object is made and shared by all keys, so a whole text waits 30 seconds at
  // most, not 30 for each key.
  const std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<KeyEvent> events_;
};

// A commit whose keys wait leaves the pad to the pen: it takes ink while the text is typed,
// and the text and a backspace after it arrive whole and in order.
TEST_F(PadTest, ThePadTakesInkWhileACommitTypes) {
  auto held = std::make_shared<HeldKeys>();
  SetKeyInjector(held);
  struct Recorder {
    // Puts the default injector back on leaving the test, also when an ASSERT returns early;
    // otherwise later cases would type into this one and find their record empty.
    ~Recorder() { SetKeyInjector(nullptr); }
  } recorder_after;
  SendMessage(hwnd, WM_SET_WRITE_MODE, 0, 1);
  PumpMessages();
  Result({u"春夏秋冬东南西北"});
  Click("MultiCan0");
  // Asked for while the first character of the commit is still held, so the backspace has to queue
  // behind all eight.
  Click("ctrkey0");
  Stroke({PadPoint(30, 30), PadPoint(90, 90), PadPoint(150, 60)});
  EXPECT_EQ(window->strokes().size(), 1u);
  // Had one of the clicks waited for its keys, the deadline would have passed and let them into
  // the list, so an empty list shows that the window went on.
  EXPECT_EQ(held->Typed(), "") << "the window waited for the keys";
  // Must come before Finish, which would otherwise sit until the deadline.
  held->LetGo();
  window->typist().Finish();
  EXPECT_EQ(held->Typed(),
            "unicode 6625,unicode 590F,unicode 79CB,unicode 51AC,unicode 4E1C,unicode 5357,"
            "unicode 897F,unicode 5317,key 08 down,key 08 up");
}

TEST_F(PadTest, TouchPadStrokesTapsAndSlides) {
  SendMessage(hwnd, WM_SET_WRITE_MODE, 1, 0);
  PumpMessages();
  const RECT r = Pad();
  ASSERT_GT(r.width(), 0);
  // The sensor position that lands on client point c (the window's mapping turned round).
  auto at = [&](POINT c) {
    // The sensor's 4864 by 3840 area fills the pad's width and keeps its shape, which leaves an
    // equal margin above and below; sensor Y runs upwards.
    const long w = r.width(), h = r.height(), xr = 4864, yr = 3840;
    const long margin = (h - yr * w / xr) / 2;
    PadPos pos;
    // Rounds up, because the way back truncates. With w = 200 and an offset of 41, 41 * 4864 / 200
    // is 997.12: 998 maps back to 41, but 997 would land on 40.
    pos.X = static_cast<int32_t>(((c.x - r.left) * xr + w - 1) / w);
    pos.Y = static_cast<int32_t>(((r.bottom - margin - c.y) * yr + (h - 2 * margin) - 1) /
                                 (h - 2 * margin));
    pos.bMove = 1;
    return pos;
  };
  auto touch = [&](POINT c, bool down) {
    PadPos pos = at(c);
    pos.bMove = down ? 1 : 0;
    // SendMessage returns only after the window has handled the message, so a pointer to the local
    // pos is enough.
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
  // Three contacts and a lift give two points and the marker.
  ASSERT_EQ(ink.size(), 3u);  // the first contact only starts the stroke
  EXPECT_EQ(ink.back().x, -1);
  EXPECT_EQ(window->strokes().size(), 1u);

  struct Case {
    const char* what;
    // Indexes into the four candidates given below: 0 is 4E2D, 1 is 7533, 2 is 7535 and 3 is 7531.
    // A slide therefore types the one under the lift, while writing on types number 0 wherever the
    // touch began.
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
    // The case that moves 30 units goes on writing and may leave ink, which must not count in the
    // next one.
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
      // Touches the same place again once the time has passed, so the touch is already a long one
      // when it moves. The same distance covered early would count as writing.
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

TEST_F(PadTest, SettingsPopUp) {
  struct Case {
    const char* what;
    // Sent as the two parameters of WM_SET_WRITE_MODE. They are independent: with both set the
    // pop-up selects touch pad and overlap, though GetMode reports TouchPad alone.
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
    // Shared by the whole process, so it is set in each case, and before the pop-up opens, because
    // the gesture option must show it.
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
      // Checks both ways: an option missing from the list must be off, not just the listed ones
      // on.
      bool expected = std::find(c.selected.begin(), c.selected.end(), name) != c.selected.end();
      EXPECT_EQ(settings->manager().Find<ui::Option>(name)->IsSelected(), expected)
          << c.what << name;
    }
    // While it is open the pad takes no ink and ignores a reset.
    SendMessage(hwnd, WM_HOST_RESET, 1, 1);
    // These points would make a stroke on an open pad, so an empty list means the pop-up held them
    // off.
    Stroke({PadPoint(20, 20), PadPoint(60, 60), PadPoint(90, 30)});
    EXPECT_TRUE(window->strokes().empty()) << c.what;
    for (const std::string& name : c.clicks) {
      ui::Control* control = settings->manager().FindControl(name);
      ASSERT_NE(control, nullptr) << name;
      // The last click closes the pop-up, so settings and its controls must not be used after this
      // loop.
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
  // Leaves the switch off for the tests that follow, as it outlives the windows.
  g_bGestureSwitch = false;
}

TEST(QuillpadKeys, RecorderAndItsLines) {
  ClearRecordedKeys();
  INPUT inputs[2];
  // With KEYEVENTF_UNICODE the character travels in wScan; the second input has no such flag and
  // names its key in wVk.
  inputs[0].ki.wScan = 0x4E2D;
  inputs[0].ki.dwFlags = KEYEVENTF_UNICODE;
  inputs[1].ki.wVk = 0x20;
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  EXPECT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
  // The refused call must also record nothing, so the lines below number three: two from the first
  // call and one from keybd_event, whose zero flags mean a key going down.
  EXPECT_EQ(SendInput(1, inputs, 3), 0u);  // a wrong size is refused
  keybd_event(0x0D, 0, 0, 0);
  std::string lines;
  for (const KeyEvent& event : RecordedKeys()) lines += KeyEventLine(event) + "\n";
  EXPECT_EQ(lines, "unicode 4E2D\nkey 20 up\nkey 0D down\n");
}

}  // namespace
}  // namespace quillpad
