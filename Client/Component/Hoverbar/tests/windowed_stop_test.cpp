// Every windowed program of the suite ends in order whatever stands on its screen: SIGTERM
// with a message box open (on its window thread, or on another thread), its X server killed
// while it shows (a log-out), its server frozen before its start or while it shows and then
// SIGTERM, its server killed while it waits for the server's first answer (during its first
// look at the server, or after it). Each case runs the
// real program under openbox (the tray with tint2 too) on an Xvfb of its own, and then the
// next copy on a fresh server, which must come up and end. And one started while its server
// stalls shows once the server answers again, where a start on a quiet server puts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "files.h"
#include "platform/process.h"
#include "proc_signals.h"
#include "suite_sandbox.h"

// Last, and its macros that collide with other names undone.
#include "xdesk.h"
#include "xdesktop.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace {

namespace fs = std::filesystem;
using vtest::SuiteSandbox;

enum class Road {
  kBoxOpen,
  kServerKilled,
  kFrozenFirst,
  kFrozenShowing,
  kKilledInStall,
  kKilledAtFirstLook
};

// A program: where it lives in the suite, what it needs there and how it is told to show.
struct Program {
  const char* name;
  const char* relative;  // in the suite
  int stop_code;         // its exit code on SIGTERM
  int box_code;          // its exit code when the stop closes its box (no box: -1)
  const char* box_title;
  const char* shown_title;  // what shows of it, when its windows do not tell their process
};

const Program kPrograms[] = {
    {"Tray", "Gantrel", 0, 0, "错误提示", "Vantrel 课堂助手"},
    {"ToolBar", "plugins/62/bin/Hoverbar", 0, -1, nullptr, nullptr},
    {"ScreenShot", "plugins/62/bin/Grabframe", 0, -1, nullptr, nullptr},
    {"Pad", "tools/Quillpad/Quillpad", 0, -1, nullptr, nullptr},
    {"Camera", "plugins/62/bin/snapview/Snapview", 0, -1, nullptr, nullptr},
    {"AudioEditor", "tools/Wavesmith/Wavesmith", 0, 1, "温馨提示", nullptr},
    {"UpdatePrompt", "Nudgebox", -1, -1, nullptr, nullptr},  // a stop is its refusal
};

struct Case {
  const Program* program;
  Road road;
  const char* screen = "1024x768x24";  // as Xvfb's -screen takes it
  bool bare = false;                   // no window manager, no panel
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Program& program : kPrograms)
    for (Road road : {Road::kBoxOpen, Road::kServerKilled, Road::kFrozenFirst, Road::kFrozenShowing,
                      Road::kKilledInStall, Road::kKilledAtFirstLook})
      if (road != Road::kBoxOpen || program.box_title) cases.push_back({&program, road});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* const kRoads[] = {"BoxOpen",       "ServerKilled",  "FrozenFirst",
                                       "FrozenShowing", "KilledInStall", "KilledAtFirstLook"};
  return std::string(info.param.program->name) + "_" + kRoads[static_cast<int>(info.param.road)];
}

// A stall longer than the wait for the server's first answer.
constexpr auto kStall = std::chrono::seconds(3);

// Whether a window that `is` stands anywhere in the tree under `w` (inside openbox's frames,
// embedded in tint2's tray).
bool HasWindow(Display* d, ::Window w, const std::function<bool(::Window)>& is) {
  if (is(w)) return true;
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) found = HasWindow(d, children[i], is);
  if (children) XFree(children);
  return found;
}
bool HasTitled(Display* d, const std::string& title) {
  return HasWindow(d, DefaultRootWindow(d), [&](::Window w) {
    return vtest::WindowTitle(d, w) == title && vtest::Viewable(d, w);
  });
}

class WindowedStop : public vtest::XvfbTest, public ::testing::WithParamInterface<Case> {
 protected:
  WindowedStop() : XvfbTest("") {}
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    for (const char* tool : {"openbox", "tint2"})
      if (!vtest::ProgramInstalled(tool)) VTEST_MISSING_TOOL(tool);
    Install();
  }
  void TearDown() override {
    if (frozen_) ::kill(server_.pid(), SIGCONT);
    panel_.Stop();
    wm_.Stop();
    XvfbTest::TearDown();
  }
  const Program& P() const { return *GetParam().program; }

  // The program's files in the sandbox's suite; `box` leaves out what it needs to start
  // without its box (the audio editor's control).
  void Install(bool box = false) {
    const std::string suite = vtest::SuiteDir(), mine = box_.suite();
    const std::string name = P().name;
    // Once: a copy that ran a moment ago may not be replaced yet.
    const auto copy_program = [&](const std::string& file, const std::string& folder) {
      if (!fs::exists(mine + "/" + (folder == "." ? "" : folder + "/") + file))
        box_.CopyProgram(file, folder);
    };
    if (name == "Tray") {
      for (const char* fake : {"tools/PZdum", "tools/Pagegrab", "nw"}) box_.InstallFake(fake);
    } else if (name == "ToolBar" || name == "ScreenShot") {
      fs::create_directories(mine + "/plugins/62/bin");
      copy_program(name == "ToolBar" ? "Hoverbar" : "Grabframe", "plugins/62/bin");
      if (!fs::exists(mine + "/plugins/62/bin/Skin"))
        fs::copy(suite + "/plugins/62/bin/Skin", mine + "/plugins/62/bin/Skin",
                 fs::copy_options::recursive);
    } else if (name == "Pad") {
      fs::create_directories(mine + "/tools/Quillpad");
      copy_program("Quillpad", "tools/Quillpad");
      if (!fs::exists(mine + "/tools/Quillpad/skin"))
        fs::copy(suite + "/tools/Quillpad/skin", mine + "/tools/Quillpad/skin",
                 fs::copy_options::recursive);
    } else if (name == "Camera") {
      fs::create_directories(mine + "/plugins/62/bin");
      fs::copy(suite + "/plugins/62/bin/snapview", mine + "/plugins/62/bin/snapview",
               fs::copy_options::recursive | fs::copy_options::skip_existing);
      std::ofstream(dir_ + "/camera.txt") << "interval 40\ndevice Cam\nsize 640x480 YUY2\n";
    } else if (name == "AudioEditor") {
      fs::create_directories(mine + "/tools/Wavesmith");
      copy_program("Wavesmith", "tools/Wavesmith");
      std::error_code ignored;
      fs::create_directory_symlink(suite + "/system", mine + "/system", ignored);
      fs::create_symlink(suite + "/tools/vantrel-chooser", mine + "/tools/vantrel-chooser",
                         ignored);
      for (const char* file : {"blank.wav", "tempshift"})
        fs::create_symlink(suite + "/tools/Wavesmith/" + file, mine + "/tools/Wavesmith/" + file,
                           ignored);
      const std::string control = mine + "/tools/Wavesmith/libSonaX2.so";
      fs::remove(control, ignored);
      if (!box) fs::create_symlink(suite + "/tools/Wavesmith/libSonaX2.so", control, ignored);
    } else if (name == "UpdatePrompt") {
      copy_program("Nudgebox", ".");
      fs::create_directories(mine + "/skin");
      copy_program("PZTrayRes.zip", "skin");
    }
  }

  // A fresh server with openbox (a bare one for a bare case), and tint2 for the tray's icon; at
  // display `at` when given. Tests beside this one pick the first free number too, so one of
  // their servers may take the number a killed server gave up: then, after a while, any number
  // serves, as the next copy only has to find its last copy gone.
  bool StartDesk(const std::string& at = "") {
    const bool started = at.empty()
                             ? StartServer(GetParam().screen)
                             : Until([&] { return StartServer(GetParam().screen, at); }, 10000) ||
                                   StartServer(GetParam().screen);
    if (!started) return false;
    if (GetParam().bare) return true;
    const std::string home = dir_ + "/home";
    fs::create_directories(home);
    if (!vtest::StartOpenbox(wm_, d_, server_.name(), home)) return false;
    return std::string(P().name) != "Tray" || vtest::StartTint2(panel_, d_, server_.name(), home);
  }
  void StopDesk() {
    if (frozen_) ::kill(server_.pid(), SIGCONT);
    frozen_ = false;
    panel_.Stop();
    wm_.Stop();
    server_.Stop();
    d_ = nullptr;
  }
  void Freeze() {
    server_.CloseClient();  // the test's own calls would wait on it too
    d_ = nullptr;
    ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
    frozen_ = true;
  }
  void Thaw() {
    ASSERT_EQ(::kill(server_.pid(), SIGCONT), 0);
    frozen_ = false;
    // Closed with the server. A server whose last client just left resets itself, and may
    // refuse a connection meanwhile: it is tried again.
    vtest::WaitFor(
        [&] { return (server_.display = XOpenDisplay(server_.name().c_str())) != nullptr; }, 10000);
    d_ = server_.display;
    ASSERT_NE(d_, nullptr);
  }

  // The server frozen, the program started, once it runs (it takes its stop signals first
  // thing) on its way into the silent server.
  void StartInStall(platform::ProcessHandle* program) {
    ASSERT_NO_FATAL_FAILURE(Freeze());
    *program = Start();
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::BlocksSignal(program->pid, SIGTERM); }));
  }
  // The same on the next session's fresh desk.
  void NextStartInStall(platform::ProcessHandle* program) {
    StopDesk();
    Install();
    ASSERT_TRUE(StartDesk());
    ASSERT_NO_FATAL_FAILURE(StartInStall(program));
  }

  // Starts the program on the test's server, as a person's (boxes wait for an answer).
  platform::ProcessHandle Start() {
    std::map<std::string, std::string> env = vtest::PersonEnvironment(dir_, server_.name());
    env["VANTREL_TOUCHPAD"] = "none";
    env["VANTREL_SOUND"] = "null";
    env["VANTREL_CAMERA"] = "fake:" + dir_ + "/camera.txt";
    if (std::string(P().name) == "Tray") {
      EXPECT_TRUE(box_.StartHub());
      return box_.StartTray({}, env, dir_ + "/tray.err");
    }
    return box_.Start(P().relative, {}, env);
  }
  // Once a window of the program is on the server (the tray's icon, embedded by tint2).
  bool Shows(const platform::ProcessHandle& program) {
    return Until(
        [&] {
          return HasWindow(d_, DefaultRootWindow(d_), [&](::Window w) {
            return P().shown_title ? vtest::WindowTitle(d_, w) == P().shown_title
                                   : vtest::WindowPid(d_, w) == program.pid;
          });
        },
        60000);
  }
  // The program ends in order within the bound after the stop.
  void ExpectEnds(const platform::ProcessHandle& program, int code, const char* what,
                  int bound_ms = vtest::EndBoundMs()) {
    const auto start = std::chrono::steady_clock::now();
    const int got = box_.WaitExit(program, bound_ms);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(got, code) << what << " (-100: still running after " << bound_ms << " ms)";
    std::printf("%s %s: ended with %d after %lld ms\n", P().name, what, got,
                static_cast<long long>(ms));
    if (got == -100) platform::TerminateProcess(program.pid, 0);
    // The tray's standard error goes to a file (a sanitizer's report among it).
    if (got != code && std::string(P().name) == "Tray")
      std::printf("its standard error:\n%s\n", vtest::ReadFile(dir_ + "/tray.err").c_str());
  }

  SuiteSandbox box_;
  vtest::DesktopProgram wm_, panel_;
  bool frozen_ = false;
};

TEST_P(WindowedStop, EndsInOrderAndTheNextComesUp) {
  const Road road = GetParam().road;
  ASSERT_TRUE(StartDesk());
  platform::ProcessHandle program;
  switch (road) {
    case Road::kBoxOpen: {
      Install(true);
      program = Start();
      if (std::string(P().name) == "Tray") {
        // The hub goes for good: the connection thread shows the box after three failures.
        ASSERT_TRUE(Shows(program));
        box_.StopHub();
      }
      ASSERT_TRUE(Until([&] { return HasTitled(d_, P().box_title); }, 60000)) << "no box";
      ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
      ExpectEnds(program, P().box_code, "stopped with its box open");
      EXPECT_TRUE(Until([&] { return !HasTitled(d_, P().box_title); })) << "the box stays";
      break;
    }
    case Road::kServerKilled:
      program = Start();
      ASSERT_TRUE(Shows(program));
      server_.CloseClient();
      d_ = nullptr;
      ASSERT_EQ(::kill(server_.pid(), SIGKILL), 0);
      ExpectEnds(program, P().stop_code, "its server killed");
      break;
    case Road::kFrozenFirst:
      ASSERT_NO_FATAL_FAILURE(StartInStall(&program));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ::kill(program.pid, SIGTERM);
      ExpectEnds(program, P().stop_code, "its server frozen before the start");
      break;
    case Road::kFrozenShowing:
      program = Start();
      ASSERT_TRUE(Shows(program));
      ASSERT_NO_FATAL_FAILURE(Freeze());
      ::kill(program.pid, SIGTERM);
      ExpectEnds(program, P().stop_code, "its server frozen while it shows");
      break;
    case Road::kKilledInStall:
    case Road::kKilledAtFirstLook: {
      // A log-out during a busy log-in: the server goes before it ever answered, past the
      // program's wait for a first answer, or while its first look at the server waits.
      const bool first_look = road == Road::kKilledAtFirstLook;
      ASSERT_NO_FATAL_FAILURE(StartInStall(&program));
      if (!first_look) std::this_thread::sleep_for(kStall);
      // Once it waits on the server: a program slow to start (a loaded machine) that reaches
      // for its server only after the server went meets no server at all, and rightly stays
      // headless, as any program started with no server there.
      ASSERT_TRUE(Until([&] { return server_.ConnectionsWaiting() > 0; }, 60000))
          << "the program never reached for its server";
      ASSERT_EQ(::kill(server_.pid(), SIGKILL), 0);
      frozen_ = false;
      ExpectEnds(
          program, P().stop_code,
          first_look ? "its server killed at its first look" : "its server killed during a stall");
      break;
    }
  }
  if (std::string(P().name) == "Tray") box_.StopHub();

  // The next copy, on the next server (the next session, on the same display after a stall
  // that ended the last), comes up and ends.
  const std::string at =
      road == Road::kKilledInStall || road == Road::kKilledAtFirstLook ? server_.name() : "";
  StopDesk();
  Install();
  ASSERT_TRUE(StartDesk(at));
  platform::ProcessHandle next = Start();
  EXPECT_TRUE(Shows(next)) << "the next copy does not show";
  ::kill(next.pid, SIGTERM);
  ExpectEnds(next, P().stop_code, "the next copy");
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowedStop, ::testing::ValuesIn(Cases()), CaseName);

// A start during a stall of the server (a busy desktop at log-in, a server grab): the
// windows show once the server answers, as at a start on a quiet server, and a stop during
// the stall ends the program at once.
class StalledStart : public WindowedStop {
 protected:
  bool IsTray() const { return std::string(P().name) == "Tray"; }
  void SetUp() override {
    WindowedStop::SetUp();
    if (Ready() && IsTray()) box_.CopyProgram("PZTrayRes.zip", "skin");  // its icons
  }
  // Within `ms`, a mapped window of the program: the tray's is its icon, a window of an
  // icon's size in the panel (its splash has the same name).
  bool ShowsMapped(const platform::ProcessHandle& program, int ms) {
    return Until(
        [&] {
          return HasWindow(d_, DefaultRootWindow(d_), [&](::Window w) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return false;
            if (!IsTray()) return vtest::WindowPid(d_, w) == program.pid;
            return vtest::WindowTitle(d_, w) == P().shown_title && a.width <= 64 && a.height <= 64;
          });
        },
        ms);
  }
};

constexpr int kShowBoundMs = 15000;

// The bound of the end after a stop during the stall: an idle machine ends each in 1 to 1.5 s
// (each case prints its time), the wait for the server's first answer included; the bound
// leaves room for a machine busy with the whole suite.
int StopBoundMs() {
  const bool sanitized = std::getenv("TSAN_OPTIONS") || std::getenv("ASAN_OPTIONS");
  return sanitized ? 15000 : 6000;
}

std::vector<Case> StallCases() {
  std::vector<Case> cases;
  for (const Program& program : kPrograms)
    for (const char* name : {"Tray", "ToolBar", "Pad", "AudioEditor"})
      if (std::string(program.name) == name) cases.push_back({&program, Road::kFrozenFirst});
  return cases;
}

std::string ProgramName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.program->name;
}

TEST_P(StalledStart, ShowsOnceItsServerAnswersAndAStopDuringTheStallEndsIt) {
  ASSERT_TRUE(StartDesk());
  ASSERT_NO_FATAL_FAILURE(Freeze());
  platform::ProcessHandle program = Start();
  std::this_thread::sleep_for(kStall);
  ASSERT_NO_FATAL_FAILURE(Thaw());
  EXPECT_TRUE(ShowsMapped(program, kShowBoundMs))
      << "no window " << kShowBoundMs << " ms after its server answers again";
  ::kill(program.pid, SIGTERM);
  ExpectEnds(program, P().stop_code, "started during a stall, then stopped");
  if (IsTray()) box_.StopHub();

  ASSERT_NO_FATAL_FAILURE(NextStartInStall(&program));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::kill(program.pid, SIGTERM);
  ExpectEnds(program, P().stop_code, "stopped during a stall", StopBoundMs());
}

INSTANTIATE_TEST_SUITE_P(Programs, StalledStart, ::testing::ValuesIn(StallCases()), ProgramName);

// Where a window stands on the screen (root coordinates), inside its manager's frame.
struct Place {
  int x, y, width, height;
  bool operator<(const Place& o) const {
    return std::tie(width, height, x, y) < std::tie(o.width, o.height, o.x, o.y);
  }
  bool operator==(const Place& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool Near(const Place& o, int slack) const {
    return std::abs(x - o.x) <= slack && std::abs(y - o.y) <= slack &&
           std::abs(width - o.width) <= slack && std::abs(height - o.height) <= slack;
  }
};

std::string Text(const std::vector<Place>& places) {
  std::string text;
  for (const Place& p : places)
    text += " " + std::to_string(p.width) + "x" + std::to_string(p.height) + "+" +
            std::to_string(p.x) + "+" + std::to_string(p.y);
  return text.empty() ? " none" : text;
}

// A start during a stall lays the windows out as a start on a quiet server of the same size
// does, once the server answers: the program's shown windows stand where they stand after a
// quiet start, within a few pixels.
class StalledPlace : public StalledStart {
 protected:
  // The program's shown windows, in order.
  std::vector<Place> Places(pid_t pid) {
    std::vector<Place> places;
    HasWindow(d_, DefaultRootWindow(d_), [&](::Window w) {
      XWindowAttributes a;
      ::Window child;
      int x = 0, y = 0;
      if (vtest::WindowPid(d_, w) == pid && XGetWindowAttributes(d_, w, &a) &&
          a.map_state == IsViewable &&
          XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child))
        places.push_back({x, y, a.width, a.height});
      return false;
    });
    std::sort(places.begin(), places.end());
    return places;
  }
  // Once the program's windows show and have stood still for a moment.
  std::vector<Place> Settled(pid_t pid) {
    std::vector<Place> last;
    int same = 0;
    Until(
        [&] {
          std::vector<Place> now = Places(pid);
          same = !now.empty() && now == last ? same + 1 : 0;
          last = std::move(now);
          std::this_thread::sleep_for(std::chrono::milliseconds(250));
          return same >= 4;
        },
        kShowBoundMs);
    return last;
  }
};

constexpr int kSlack = 8;

std::vector<Case> PlaceCases() {
  std::vector<Case> cases;
  for (const Program& program : kPrograms)
    for (const char* name : {"ToolBar", "ScreenShot", "Pad", "Camera", "AudioEditor"})
      if (std::string(program.name) == name)
        for (const char* screen : {"1280x800x24", "1366x768x24", "1920x1080x24"})
          for (bool bare : {true, false})
            cases.push_back({&program, Road::kFrozenFirst, screen, bare});
  return cases;
}

std::string ProgramOnScreen(const ::testing::TestParamInfo<Case>& info) {
  std::string screen = info.param.screen;
  return std::string(info.param.program->name) + "_" + screen.substr(0, screen.rfind('x')) +
         (info.param.bare ? "_bare" : "_openbox");
}

TEST_P(StalledPlace, StandsWhereAQuietStartPutsIt) {
  ASSERT_TRUE(StartDesk());
  platform::ProcessHandle program = Start();
  const std::vector<Place> quiet = Settled(program.pid);
  ASSERT_FALSE(quiet.empty()) << "no window after a quiet start";
  ::kill(program.pid, SIGTERM);
  ExpectEnds(program, P().stop_code, "started on a quiet server, then stopped");

  // The stall from the moment the program runs: its layout asks the screen meanwhile.
  ASSERT_NO_FATAL_FAILURE(NextStartInStall(&program));
  std::this_thread::sleep_for(kStall);
  ASSERT_NO_FATAL_FAILURE(Thaw());
  std::vector<Place> stalled;
  const bool near = Until(
      [&] {
        stalled = Places(program.pid);
        if (stalled.size() != quiet.size()) return false;
        for (size_t i = 0; i < quiet.size(); ++i)
          if (!stalled[i].Near(quiet[i], kSlack)) return false;
        return true;
      },
      kShowBoundMs);
  EXPECT_TRUE(near) << "after a quiet start:" << Text(quiet)
                    << "\nafter a start during a stall:" << Text(stalled);
  ::kill(program.pid, SIGTERM);
  ExpectEnds(program, P().stop_code, "started during a stall, then stopped");
}

INSTANTIATE_TEST_SUITE_P(Programs, StalledPlace, ::testing::ValuesIn(PlaceCases()),
                         ProgramOnScreen);

}  // namespace
