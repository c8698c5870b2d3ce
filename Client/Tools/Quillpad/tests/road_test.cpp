// Whole roads through the shipped parts: Quillpad from the suite folder with its engine
// stand-in KelmHcr over the real Penlore and its model, fed the engine's fixture ink by mouse
// messages or the scripted touch pad; what it types is read from the key recorder's file or,
// under Xvfb, from a focused Xlib client.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WriteFrameWnd.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window.h"
#include "test_support.h"
#include "wait_for.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "missing_tool.h"
#include "xvfb.h"
#undef None
#undef Bool
#undef Status

namespace quillpad {
namespace {

namespace fs = std::filesystem;
using namespace platform;
using Stroke = std::vector<POINT>;

// The skin's layout (writing.xml, 432 wide): the pad under the 32-pixel title, 230 high; the
// first candidate button 120 wide in the row below, inset 4 and 6.
constexpr RECT kPad{0, 32, 432, 262};
constexpr POINT kFirstCandidate{64, 288};

// A fixture character ("clean" kind) as strokes of pad pixels: half size, from (100, 30)
// inside the pad. The engine sees it scaled to its writing space.
std::vector<Stroke> FixtureStrokes(const std::string& character) {
  std::istringstream lines(vtest::ReadFile(PENLORE_INK_FIXTURE));
  std::vector<Stroke> strokes;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, text, pair;
    fields >> kind >> text;
    if (kind != "clean" || text != character) continue;
    strokes.emplace_back();
    while (fields >> pair) {
      const int x = std::stoi(pair), y = std::stoi(pair.substr(pair.find(',') + 1));
      if (x == -1 && y == -1) {
        strokes.emplace_back();
        continue;
      }
      strokes.back().push_back(POINT{kPad.left + 100 + x / 2, kPad.top + 30 + y / 2});
    }
    strokes.pop_back();  // after the last pen-up
    break;
  }
  return strokes;
}

bool WaitFor(const std::function<bool()>& done) { return vtest::WaitFor(done, 60000); }

// The typed-key record of a character's one UTF-16 unit.
std::string UnitLine(const std::string& character) {
  char line[32];
  std::snprintf(line, sizeof line, "unicode %04X\n",
                static_cast<unsigned>(Utf8ToUtf16(character)[0]));
  return line;
}

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pad with its engine stand-in, the model beside it (linked: it is large) and a
    // logger at the level of the result lines, with the trace lines of the mouse handlers.
    folder_ = qptest::MakeSuite(dir.path(), QUILLPAD_PATH, {"libKelmHcr.so"}, &runtime_);
    fs::create_symlink(fs::path(QUILLPAD_PATH).parent_path() / "Penlore.dat",
                       folder_ + "/Penlore.dat");
    vtest::WriteFile(folder_ + "/Quillpad.ini", "[logger]\nlevel=143\n");
    // The test build's pad, which logs the keys it types beside itself.
    fs::copy_file(QUILLPAD_KEYS_LOGGED_PATH, folder_ + "/Quillpad",
                  fs::copy_options::overwrite_existing);
    keys_ = folder_ + "/keys.log";
  }
  void TearDown() override {
    if (running_) {
      PostMessage(hwnd_, WM_HOST_CLOSE, 0, 0);
      int code = 99;
      EXPECT_EQ(WaitForProcess(handle_, 30000, &code), WAIT_OBJECT_0);
      EXPECT_EQ(code, 0);  // an orderly end with the engine loaded
    }
  }

  // Starts the pad with `env` added and waits for its window.
  void Start(std::map<std::string, std::string> env) {
    StartOptions options;
    options.env = {{"XDG_RUNTIME_DIR", runtime_}, {"VANTREL_TOUCHPAD", "none"}};
    for (auto& [name, value] : env) options.env[name] = value;
    std::string error;
    ASSERT_TRUE(CreateProcess(folder_ + "/Quillpad", {}, options, &handle_, &error)) << error;
    running_ = true;
    ASSERT_TRUE(WaitFor([this] {
      hwnd_ = FindWindow(kWriteWndClass, kWriteWndTitle);
      DWORD pid = 0;
      if (hwnd_) GetWindowThreadProcessId(hwnd_, &pid);
      return hwnd_ && static_cast<int>(pid) == handle_.pid;
    })) << Log();
  }
  // Mouse messages as another process posts them: each moves the pad's cursor to its point.
  void Mouse(UINT message, POINT p, WPARAM keys) {
    ASSERT_TRUE(PostMessage(hwnd_, message, keys, MAKELPARAM(p.x, p.y)));
  }
  void Click(POINT p) {
    Mouse(WM_LBUTTONDOWN, p, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, p, 0);
  }
  // Writes the strokes with the mouse. The pad takes two presses close together within
  // 300 ms of its handling them for a double click, so each stroke goes once the pad has
  // handled the one before (its release in the log) and 400 ms more have passed: posted
  // messages that wait in a busy pad's queue would otherwise reach it close together.
  void Write(const std::vector<Stroke>& strokes) {
    for (const Stroke& stroke : strokes) {
      const size_t released = Releases();
      Mouse(WM_LBUTTONDOWN, stroke.front(), MK_LBUTTON);
      for (size_t i = 1; i < stroke.size(); ++i) Mouse(WM_MOUSEMOVE, stroke[i], MK_LBUTTON);
      Mouse(WM_LBUTTONUP, stroke.back(), 0);
      ASSERT_TRUE(WaitFor([&] { return Releases() > released; })) << Log();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  }
  // The mouse releases the pad has handled so far.
  size_t Releases() {
    const std::string log = Log(), line = "CWriteFrameWnd::OnLButtonUp | leave.";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }
  std::string Log() { return vtest::ReadFile(folder_ + "/Quillpad.log"); }
  // The recognizer looks up what may follow the first candidate of a result; the window
  // then holds that candidate pending, and the candidates show.
  bool FirstCandidateWas(const std::string& text) {
    const std::string log = Log();
    const size_t at = log.rfind("CHWRecognize::Associating | 联想词：" + text + "\n");
    return at != std::string::npos &&
           log.find("CWriteFrameWnd::CommitResult | timer TIMER_WAITING_MORE_INK", at) !=
               std::string::npos;
  }
  std::string Keys() { return vtest::ReadFile(keys_); }

  qptest::TempDir dir;
  std::string runtime_, folder_, keys_;
  ProcessHandle handle_;
  bool running_ = false;
  HWND hwnd_ = nullptr;
};

// Characters of four, seven and eight strokes.
const char* const kCharacters[] = {"中", "我", "国"};

TEST_F(RoadTest, MouseInkOfACharacterIsTypedByAClickOnItsCandidate) {
  Start({{"VANTREL_HEADLESS", "1"}});
  for (const char* character : kCharacters) {
    const std::vector<Stroke> strokes = FixtureStrokes(character);
    ASSERT_FALSE(strokes.empty()) << character;
    fs::remove(keys_);
    ASSERT_NO_FATAL_FAILURE(Write(strokes));
    EXPECT_TRUE(WaitFor([&] { return FirstCandidateWas(character); })) << character << "\n"
                                                                       << Log();
    Click(kFirstCandidate);
    EXPECT_TRUE(WaitFor([&] { return Keys() == UnitLine(character); }))
        << character << ": " << Keys();
  }
}

// The pad's packets for a character: the fixture's points at four times their size in the
// engine's space (the sensor's default bounds 1024..5888 and 1024..4864, its y upwards), a
// lift after every stroke.
std::string PadPackets(const std::vector<Stroke>& strokes) {
  std::string out;
  for (const Stroke& stroke : strokes) {
    for (const POINT& p : stroke) {
      const int x = 1000 + 8 * (p.x - kPad.left - 100), y = 600 + 8 * (p.y - kPad.top - 30);
      out += std::to_string(1024 + x) + " " + std::to_string(1024 + 3840 - y) + " 50 1\n";
    }
    out += "0 0 0 0\n";
  }
  return out;
}

TEST_F(RoadTest, TouchPadInkOfACharacterIsTypedByATapOnItsCandidate) {
  // The touch page's first candidate (writing.xml: the page under the title, 8 inset, two
  // rows of two buttons) in the pad's units: its middle at (106, 117) of the window.
  const RECT page{0, 32, 432, 366};
  const long x_range = 4864, y_range = 3840, w = page.right, h = page.bottom - page.top;
  const long margin = (h - y_range * w / x_range) / 2;
  const long tap_x = 1024 + 106 * x_range / w,
             tap_y = 1024 + (page.bottom - margin - 117) * y_range / (h - 2 * margin);
  std::string script;
  for (const char* character : kCharacters) {
    const std::vector<Stroke> strokes = FixtureStrokes(character);
    ASSERT_FALSE(strokes.empty()) << character;
    script += "await " + (dir / (std::string("write-") + character)) + "\n" + PadPackets(strokes);
    script += "await " + (dir / (std::string("tap-") + character)) + "\n";
    script += std::to_string(tap_x) + " " + std::to_string(tap_y) + " 50 1\n0 0 0 0\n";
  }
  vtest::WriteFile(dir / "pad.txt", script);
  Start({{"VANTREL_HEADLESS", "1"}, {"VANTREL_TOUCHPAD", dir / "pad.txt"}});
  SendMessage(hwnd_, WM_SET_WRITE_MODE, 1, 0);
  for (const char* character : kCharacters) {
    fs::remove(keys_);
    vtest::WriteFile(dir / (std::string("write-") + character), "");
    EXPECT_TRUE(WaitFor([&] { return FirstCandidateWas(character); })) << character << "\n"
                                                                       << Log();
    vtest::WriteFile(dir / (std::string("tap-") + character), "");
    EXPECT_TRUE(WaitFor([&] { return Keys() == UnitLine(character); }))
        << character << ": " << Keys();
  }
}

// Under a private X server the pad types through XTest into the client holding the focus,
// which keeps it: the pad never takes it.
TEST_F(RoadTest, TheCharacterReachesTheFocusedXClient) {
  if (!vtest::XvfbInstalled()) VTEST_MISSING_TOOL("Xvfb");
  vtest::Xvfb server;
  ASSERT_TRUE(server.Start());
  Display* d = server.display;
  ::Window receiver = vtest::MapFocusedReceiver(d);
  // The pointer starts in the screen's middle, where the centred pad shows: each window of
  // the pad mapped or gone under it would tell the pad of a move there, amid the strokes.
  XWarpPointer(d, 0L, DefaultRootWindow(d), 0, 0, 0, 0, DisplayWidth(d, DefaultScreen(d)) - 1,
               DisplayHeight(d, DefaultScreen(d)) - 1);
  XSync(d, False);

  Start({{"VANTREL_HEADLESS", "0"}, {"DISPLAY", server.name()}});
  const std::string character = "中";
  ASSERT_NO_FATAL_FAILURE(Write(FixtureStrokes(character)));
  ASSERT_TRUE(WaitFor([&] { return FirstCandidateWas(character); })) << Log();
  Click(kFirstCandidate);

  std::vector<std::string> got;
  while (got.size() < 2) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (!XPending(d) && poll(&p, 1, 60000) <= 0) break;
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    if (e.type != KeyPress && e.type != KeyRelease) continue;
    char line[40];
    std::snprintf(line, sizeof line, "%s %lX", e.type == KeyPress ? "press" : "release",
                  XLookupKeysym(&e.xkey, 0));
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"press 1004E2D", "release 1004E2D"}));
  ::Window focus;
  int revert;
  XGetInputFocus(d, &focus, &revert);
  EXPECT_EQ(focus, receiver);
  EXPECT_EQ(Keys(), "");  // typed on the display, not recorded
  // The pad goes before its display does.
  PostMessage(hwnd_, WM_HOST_CLOSE, 0, 0);
  int code = 99;
  EXPECT_EQ(WaitForProcess(handle_, 30000, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, 0);
  running_ = false;
}

}  // namespace
}  // namespace quillpad
