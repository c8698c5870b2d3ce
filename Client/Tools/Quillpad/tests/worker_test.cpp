// The recognition worker against a scripted engine library loaded by path: the stroke
// buffer, the candidates and predictions it delivers, the engine calls it makes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "HWRecognize.h"
#include "WriteFrameWnd.h"
#include "WriteSettingWnd.h"
#include "platform/library.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "test_support.h"

namespace quillpad {
namespace {

using Lists = std::pair<std::vector<std::u16string>, std::vector<std::u16string>>;

// The worker's thread delivers through OnRecogResult while the test's thread takes the lists with
// Next, so the queue is touched only under the mutex. Deliveries come out in the order they went
// in.
class Recorder : public IHandWrtingUI {
 public:
  int OnRecogResult(std::vector<std::u16string>& candidates,
                    std::vector<std::u16string>& predictions) override {
    std::lock_guard<std::mutex> lock(mu_);
    results_.emplace_back(candidates, predictions);
    cv_.notify_all();
    return 0;
  }
  // The next delivery; fails the test when none comes in time.
  Lists Next() {
    std::unique_lock<std::mutex> lock(mu_);
    bool got = cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !results_.empty(); });
    EXPECT_TRUE(got) << "no result delivered";
    if (!got) return {};
    Lists out = results_.front();
    results_.pop_front();
    return out;
  }
  // Does not wait, so a count of 0 proves something only once the worker's thread has ended.
  size_t Pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return results_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Lists> results_;
};

platform::Library& FakeControls() {
  // Loaded from the path the worker's engine is loaded from, so that these controls steer the same
  // library. Being static, it stays loaded for the whole run.
  static std::unique_ptr<platform::Library> library = platform::Library::Load(FAKE_KELMHCR_PATH);
  return *library;
}

template <typename Fn>
Fn Fake(const char* name) {
  Fn fn = FakeControls().Function<Fn>(name);
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

// The logged calls whose first word is `verb`, without that word and the handle.
std::vector<std::string> Calls(const std::string& verb) {
  std::istringstream log(Fake<const char* (*)()>("FakeKelm_Log")());
  std::vector<std::string> out;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind(verb + " ", 0) != 0) continue;
    std::string rest = line.substr(verb.size() + 1);
    // The text up to the next blank is the handle: a rest of "H 6: 10,20,1" becomes "6: 10,20,1".
    // Without a blank, find gives npos, npos + 1 wraps to 0 and the rest stays whole. A create
    // line has no handle in front, so it is kept as it is.
    if (verb != "create") rest = rest.substr(std::min(rest.size(), rest.find(' ') + 1));
    out.push_back(rest);
  }
  return out;
}

// Builds the engine's reply in JSON: one "cs" entry for each candidate and in it one "ws" entry
// for each character. "ab" becomes two entries, "中" one. An empty list gives an empty "cs".
std::string Json(const std::vector<std::string>& candidates) {
  std::string cs;
  for (const std::string& text : candidates) {
    std::string ws;
    for (size_t i = 0; i < text.size();) {
      size_t length = 1;
      unsigned char lead = static_cast<unsigned char>(text[i]);
      // The first byte of a UTF-8 character tells its length: "中" starts with 0xE4 and takes 3
      // bytes. Stepping by that length keeps `i` on first bytes.
      if (lead >= 0xF0)
        length = 4;
      else if (lead >= 0xE0)
        length = 3;
      else if (lead >= 0xC0)
        length = 2;
      std::string w = text.substr(i, length);
      // JSON allows no raw control characters in a string. Only these two are escaped, so
      // candidates must hold no other, and no quote or backslash.
      if (w == "\b") w = "\\b";
      if (w == "\t") w = "\\t";
      ws += std::string(ws.empty() ? "" : ",") + R"({"b":0,"cw":[{"w":")" + w + R"(","sc":0}]})";
      i += length;
    }
    cs += std::string(cs.empty() ? "" : ",") + R"({"sc":1,"ws":[)" + ws + "]}";
  }
  return R"([{"sn":0,"lastsn":true,"b":0,"e":0,"cs":[)" + cs + "]}]";
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const int loaded = PenloreJsonAPI_INST().loadmod(FAKE_KELMHCR_PATH);
    ASSERT_EQ(loaded, 0);
    g_bKelmHcrLoaded = true;
    g_bGestureSwitch = false;
    // The folder goes into the create call, so it has to be set before Init.
    CHWRecognize::SetResourceFolder(dir.path());
    Fake<void (*)()>("FakeKelm_Reset")();
  }

  // Init creates the engine instance; the UI is registered before any request is made. A test
  // keeps the worker in a local, which ends before the fixture's `ui` that the worker delivers to.
  std::unique_ptr<CHWRecognize> MakeWorker() {
    auto worker = std::make_unique<CHWRecognize>();
    worker->Init();
    worker->RegisterHandWitingUI(&ui);
    return worker;
  }
  static void Stroke(CHWRecognize& w, std::vector<std::pair<int, int>> points) {
    for (auto [x, y] : points) w.AddInkPoint({static_cast<int16_t>(x), static_cast<int16_t>(y), 1});
    w.AddInkPoint({-1, -1, 0});
  }
  // A request that delivers for sure, to show that nothing came before it.
  void ExpectNothingBefore(CHWRecognize& w) {
    Fake<void (*)(const char*)>("FakeKelm_SetPrediction")("好");
    // The lists come in order, so anything delivered earlier would be taken by Next here and would
    // fail the comparison.
    w.StartAssociate(u"中");
    Lists next = ui.Next();
    EXPECT_TRUE(next.first.empty());
    EXPECT_EQ(next.second, std::vector<std::u16string>{u"好"});
  }

  qptest::TempDir dir;
  Recorder ui;
};

TEST_F(WorkerTest, StrokeBuffer) {
  const int16_t M = -1;
  struct Case {
    const char* what;
    std::vector<std::pair<int16_t, int16_t>> ops;  // (R, R) removes the last stroke
    // Markers count as points: two points and a marker give 3. Removing the second of two strokes
    // brings 6 back to 3, and removing an open stroke of one point brings 4 back to 3.
    int expected;
  } cases[] = {
      {"a stroke and its marker", {{1, 1}, {2, 2}, {M, M}}, 3},
      {"a lone tap is discarded", {{1, 1}, {M, M}}, 0},
      {"a marker on an empty buffer", {{M, M}}, 0},
      {"a second marker in a row", {{1, 1}, {2, 2}, {M, M}, {M, M}}, 3},
      {"a marker with a negative x only", {{1, 1}, {2, 2}, {-5, 3}}, 3},
      {"points on the edges are points", {{0, 0}, {0, 5}, {M, M}}, 3},
      {"remove after two strokes", {{1, 1}, {2, 2}, {M, M}, {0, 3}, {4, 0}, {M, M}, {99, 99}}, 3},
      {"remove an open stroke", {{1, 1}, {2, 2}, {M, M}, {3, 3}, {99, 99}}, 3},
      {"remove the only stroke", {{1, 1}, {2, 2}, {M, M}, {99, 99}}, 0},
      {"remove on empty", {{99, 99}}, 0},
  };
  for (const Case& c : cases) {
    CHWRecognize w;
    for (auto [x, y] : c.ops) {
      if (x == 99) {
        w.RemoveLastStroke();
      } else {
        w.AddInkPoint({x, y, static_cast<uint8_t>(x < 0 ? 0 : 1)});
      }
    }
    EXPECT_EQ(w.GetHrcPointNum(), c.expected) << c.what;
  }
}

TEST_F(WorkerTest, WholeWritingGoesToTheEngineInOneCall) {
  auto w = MakeWorker();
  Stroke(*w, {{10, 20}, {30, 40}});
  Stroke(*w, {{5, 6}, {7, 8}});
  // Takes the middle stroke with its marker out again, so the append below has 6 entries, not 9.
  w->RemoveLastStroke();
  Stroke(*w, {{50, 60}, {70, 80}});
  Fake<void (*)(const char*)>("FakeKelm_SetResult")(Json({"好"}).c_str());
  w->StartRecognize();
  ui.Next();
  EXPECT_EQ(Calls("append"),
            std::vector<std::string>{"6: 10,20,1 30,40,1 -1,-1,0 50,60,1 70,80,1 -1,-1,0"});
  std::vector<std::string> created = Calls("create");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0], "__HWR_RES__=" + dir.path() + "/\\Penlore.dat");
}

TEST_F(WorkerTest, CandidatesAndPredictions) {
  struct Case {
    const char* what;
    std::vector<std::string> engine;
    const char* prediction;
    // The first case passes 9 texts: the space is dropped, 8 remain and the first 6 are delivered.
    // In the second, only a lone full-width letter is halved, and the tab is dropped.
    std::vector<std::u16string> candidates, predictions;
    bool predicted;
  } cases[] = {
      {"eight give six; a later space goes, a first backspace stays",
       {"\b", "A", " ", "B", "C", "D", "E", "F", "G"},
       "",
       {u"\b", u"A", u"B", u"C", u"D", u"E"},
       {},
       false},
      {"ampersands doubled, full-width letters halved",
       {"&", "Ａ", "ＡＢ", "\t"},
       "",
       {u"&&", u"A", u"ＡＢ"},
       {},
       false},
      {"a Latin tail asks for no prediction", {"ab", "中"}, "国", {u"ab", u"中"}, {}, false},
      {"a CJK tail predicts, seven give five",
       {"中", "ab"},
       "一二三四五六七",
       {u"中", u"ab"},
       {u"一", u"二", u"三", u"四", u"五"},
       true},
      {"no candidates", {}, "国", {}, {}, false},
  };
  for (const Case& c : cases) {
    Fake<void (*)()>("FakeKelm_Reset")();
    auto w = MakeWorker();
    Fake<void (*)(const char*)>("FakeKelm_SetResult")(Json(c.engine).c_str());
    // Set in cases that expect no prediction too: with "国" on offer, an empty list shows that the
    // engine was not asked.
    Fake<void (*)(const char*)>("FakeKelm_SetPrediction")(c.prediction);
    Stroke(*w, {{1, 1}, {2, 2}});
    w->StartRecognize();
    Lists got = ui.Next();
    EXPECT_EQ(got.first, c.candidates) << c.what;
    EXPECT_EQ(got.second, c.predictions) << c.what;
    EXPECT_EQ(Calls("predictdata").size(), c.predicted ? 1u : 0u) << c.what;
    if (c.predicted) {
      // The tail is that of the first candidate: {"中", "ab"} predicts from "中", {"ab", "中"} does
      // not predict.
      EXPECT_EQ(Calls("predictdata")[0], "中") << c.what;
    }
  }
}

TEST_F(WorkerTest, NoResultTextDeliversEmptyLists) {
  auto w = MakeWorker();
  Fake<void (*)(const char*)>("FakeKelm_SetResult")(nullptr);
  Stroke(*w, {{1, 1}, {2, 2}});
  w->StartRecognize();
  Lists got = ui.Next();
  EXPECT_TRUE(got.first.empty());
  EXPECT_TRUE(got.second.empty());
}

TEST_F(WorkerTest, InvalidInstanceTwiceRecreatesOnceAndStillRecognizes) {
  auto w = MakeWorker();
  Fake<void (*)(int)>("FakeKelm_QueueStartResult")(5006);
  Fake<void (*)(int)>("FakeKelm_QueueStartResult")(5006);
  Fake<void (*)(const char*)>("FakeKelm_SetResult")(Json({"好"}).c_str());
  Stroke(*w, {{1, 1}, {2, 2}});
  w->StartRecognize();
  EXPECT_EQ(ui.Next().first, std::vector<std::u16string>{u"好"});
  // The first refused start leads to a new instance, the second to no further one. The worker goes
  // on with append and result all the same.
  EXPECT_EQ(Calls("create").size(), 2u);  // Init's and the one re-creation
  EXPECT_EQ(Calls("start").size(), 2u);
  EXPECT_EQ(Calls("append").size(), 1u);
  EXPECT_EQ(Calls("result").size(), 1u);
}

TEST_F(WorkerTest, NothingIsDeliveredForAnEmptyWritingOrAnEmptyAssociation) {
  auto w = MakeWorker();
  w->AddInkPoint({5, 5, 1});
  w->AddInkPoint({-1, -1, 0});  // the lone tap empties the buffer
  w->StartRecognize();
  w->StartAssociate(u"");
  ExpectNothingBefore(*w);
  EXPECT_TRUE(Calls("start").empty());
}

TEST_F(WorkerTest, WithoutTheLibraryNothingIsDelivered) {
  // Cleared before the worker is made, since Init then creates no instance.
  g_bKelmHcrLoaded = false;
  auto w = MakeWorker();
  EXPECT_TRUE(Calls("create").empty());
  for (int round = 0; round < 2; ++round) {
    Stroke(*w, {{1, 1}, {2, 2}});
    w->StartRecognize();  // starts the ended worker again, which ends at the request
    // After the thread has ended nothing more can be delivered, which makes the count of 0 below
    // final.
    ASSERT_TRUE(w->thread()->Wait(20000));
    EXPECT_FALSE(w->thread()->IsRunning());
  }
  EXPECT_EQ(ui.Pending(), 0u);
  EXPECT_TRUE(Calls("start").empty());
}

TEST_F(WorkerTest, FailedCreateLeavesNoInstance) {
  Fake<void (*)(int)>("FakeKelm_SetCreateResult")(3);
  auto w = MakeWorker();
  Stroke(*w, {{1, 1}, {2, 2}});
  w->StartRecognize();
  ASSERT_TRUE(w->thread()->Wait(20000));
  EXPECT_EQ(ui.Pending(), 0u);
  // Ends the worker, so a destroy call for the instance that was never created would be in the log
  // by now.
  w.reset();
  EXPECT_TRUE(Calls("destroy").empty());
}

TEST_F(WorkerTest, StartArgumentsFollowSingleCharacterAndGestures) {
  // The two switches act on separate arguments: gestures turn 0x8000090B into 0x8000091B, single
  // characters turn 0x2003 into 0x1000.
  struct Case {
    bool single, gestures;
    const char* expected;
  } cases[] = {
      {false, false, "0x8000090B 0x2003 1 50 0 0 5000 4000"},
      {true, false, "0x8000090B 0x1000 1 50 0 0 5000 4000"},
      {false, true, "0x8000091B 0x2003 1 50 0 0 5000 4000"},
      {true, true, "0x8000091B 0x1000 1 50 0 0 5000 4000"},
  };
  auto w = MakeWorker();
  for (const Case& c : cases) {
    Fake<void (*)()>("FakeKelm_Reset")();
    g_bGestureSwitch = c.gestures;
    EXPECT_EQ(w->SetSingleCharMode(c.single), 1);
    Stroke(*w, {{1, 1}, {2, 2}});
    w->StartRecognize();
    ui.Next();
    EXPECT_EQ(Calls("start"), std::vector<std::string>{c.expected});
    // Empties the buffer, so the next case writes a single stroke again.
    w->ClearInkPoint();
  }
}

// The pad's own worker over the same engine: OK in the settings pop-up with gestures chosen
// starts the next writing with the gesture type; cancel leaves it.
TEST_F(WorkerTest, GesturesChosenInTheSettingsStartTheEngineWithThem) {
  using namespace platform;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  setenv("VANTREL_TOUCHPAD", "none", 1);
  SetScreenSize(1920, 1080);
  ui::SetResourcePath(QUILLPAD_SKIN_DIR);
  CWriteFrameWnd::SetResourceFolder(QUILLPAD_SKIN_DIR);
  auto* window = new CWriteFrameWnd(true);  // deletes itself with its window
  HWND hwnd = window->Create(nullptr, kWriteWndTitle,
                             WS_VISIBLE | WS_DISABLED | WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0);
  ASSERT_NE(hwnd, nullptr);
  PumpMessages();
  const RECT pad = window->writing_pad()->GetPos();
  struct Case {
    const char* what;
    const char* close;  // the pop-up's button after the gesture option
    const char* start;
  } cases[] = {
      {"chosen, OK", "ButtonUIOK", "0x8000091B 0x1000 1 50 0 0 5000 4000"},
      {"chosen again (off), OK", "ButtonUIOK", "0x8000090B 0x1000 1 50 0 0 5000 4000"},
      {"chosen, cancelled", "ButtonUCancel", "0x8000090B 0x1000 1 50 0 0 5000 4000"},
  };
  // The cases build on each other and must keep their order, since Activate flips the option: on
  // and kept, off and kept, then on but dropped by cancel, which leaves it off.
  for (const Case& c : cases) {
    Fake<void (*)()>("FakeKelm_Reset")();
    window->manager().SendNotify(window->manager().FindControl("ButtonUIDropDown"), "click");
    PumpMessages();
    ASSERT_NE(window->settings(), nullptr) << c.what;
    window->settings()->manager().FindControl("OptionUIGusture")->Activate();
    window->settings()->manager().FindControl(c.close)->Activate();
    PumpMessages();
    ASSERT_EQ(window->settings(), nullptr) << c.what;
    // A stroke across the pad; its presses far apart from the last case's.
    const int y = pad.top + 40 + 60 * static_cast<int>(&c - cases);
    // The strokes start 40, 100 and 160 below the pad's top. Presses near each other in place and
    // time could count as a double click, which writes out the first candidate.
    InjectMouse(hwnd, WM_LBUTTONDOWN, pad.left + 20, y, MK_LBUTTON);
    InjectMouse(hwnd, WM_MOUSEMOVE, pad.left + 200, y + 2, MK_LBUTTON);
    InjectMouse(hwnd, WM_LBUTTONUP, pad.left + 380, y, 0);
    // Nothing here calls StartRecognize; the window does so while its messages are pumped.
    EXPECT_TRUE(PumpMessagesUntil([] { return !Calls("start").empty(); }, 20000)) << c.what;
    EXPECT_EQ(Calls("start"), std::vector<std::string>{c.start}) << c.what;
  }
  DestroyWindow(hwnd);
  PumpMessages();
  // The global and the screen are put back by hand, as this fixture has no TearDown.
  g_bGestureSwitch = false;
  SetScreenSize(0, 0);
}

TEST_F(WorkerTest, TheInstanceIsDestroyedAfterTheWorkerEnded) {
  auto w = MakeWorker();
  EXPECT_TRUE(w->thread()->IsRunning());
  w.reset();
  // Checked straight after the reset: the destroy call has to be made before the destructor
  // returns.
  EXPECT_EQ(Calls("destroy").size(), 1u);
}

}  // namespace
}  // namespace quillpad
