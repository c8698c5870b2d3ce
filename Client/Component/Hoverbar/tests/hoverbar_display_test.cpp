// The real Hoverbar (and its neighbours Grabframe and Quillpad) on a real X server: each test
// starts its own Xvfb, drives the programs with XTest and RandR, and reads the windows' places
// and pixels back from the server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <utility>

#include "Hoverbar.h"
#include "files.h"
#include "missing_tool.h"
#include "platform/image.h"
#include "platform/process.h"
#include "suite_sandbox.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "xdesktop.h"
#include "xresolution.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace hoverbar {
namespace {

namespace fs = std::filesystem;
using vtest::ChangeResolution;
using vtest::SuiteSandbox;

// Each test starts the server at the screen size it needs.
class HoverbarDisplay : public vtest::XvfbTest {
 protected:
  HoverbarDisplay() : XvfbTest("") {}
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    bin_ = box.suite() + "/plugins/62/bin";
    fs::create_directories(bin_);
    for (const char* program : {"Hoverbar", "Grabframe"})
      box.CopyProgram(program, "plugins/62/bin");
    fs::copy(vtest::SuiteDir() + "/plugins/62/bin/Skin", bin_ + "/Skin",
             fs::copy_options::recursive);
  }
  // The environment of one program on the test's server, with a runtime folder of its own
  // when `runtime` is given (each copy then runs as the only one).
  std::map<std::string, std::string> DisplayEnv(const std::string& runtime = "") {
    std::map<std::string, std::string> env{
        {"DISPLAY", server_.name()}, {"VANTREL_HEADLESS", "0"}, {"VANTREL_TOUCHPAD", "none"}};
    if (!runtime.empty()) {
      fs::create_directories(runtime);
      ::chmod(runtime.c_str(), 0700);
      env["XDG_RUNTIME_DIR"] = runtime;
    }
    return env;
  }
  // The bar's mapped X window and where it is.
  bool Bar(long pid, ::Window* window, XWindowAttributes* a) {
    for (::Window w : vtest::ClientsOfClass(d_, kBarClass, pid))
      if (XGetWindowAttributes(d_, w, a) && a->map_state == IsViewable) {
        *window = w;
        return true;
      }
    return false;
  }
  void Click(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, 0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XTestFakeButtonEvent(d_, 1, False, 0);
    XSync(d_, False);
  }

  SuiteSandbox box;
  std::string bin_;
};

TEST_F(HoverbarDisplay, AResolutionChangeDocksTheBarInsideTheNewWidth) {
  ASSERT_TRUE(StartServer("1920x1080x24"));
  auto bar = box.Start("plugins/62/bin/Hoverbar", {}, DisplayEnv());
  ::Window window = 0;
  XWindowAttributes a;
  ASSERT_TRUE(Until([&] { return Bar(bar.pid, &window, &a); }));
  EXPECT_EQ(a.x, 1920 - a.width + kDockHidden);  // docked at the right edge
  ASSERT_TRUE(ChangeResolution(d_, 1280, 720));
  bool there = true;
  EXPECT_TRUE(Until([&] {
    there = XGetWindowAttributes(d_, window, &a);
    return there && a.x == 1280 - kDockShown && a.y == kStartTop;
  })) << (there ? "the bar is at " : "the bar's window went; it was last at ")
      << a.x << "," << a.y;
  ::kill(bar.pid, SIGTERM);
  EXPECT_EQ(box.WaitExit(bar), 0);
}

// Each click paints the bar anew: its pixels come back the same once the click has settled,
// neither darker for every paint nor with an old pressed picture left over.
TEST_F(HoverbarDisplay, PixelsAreTheSameAfterEachClick) {
  ASSERT_TRUE(StartServer("800x600x24"));
  auto bar = box.Start("plugins/62/bin/Hoverbar", {}, DisplayEnv());
  ::Window window = 0;
  XWindowAttributes a;
  ASSERT_TRUE(Until([&] { return Bar(bar.pid, &window, &a); }));
  Click(a.x + 12, a.y + 30);  // btnPopup, on the part of the docked bar that shows: unfolds it
  ASSERT_TRUE(
      Until([&] { return XGetWindowAttributes(d_, window, &a) && a.x == 800 - kBarWidth; }));
  auto settled = [&] {
    std::vector<uint32_t> last, now;
    Until([&] {
      now = vtest::ReadScreen(d_, a.x, a.y, a.width, a.height);
      bool same = !now.empty() && now == last;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return same;
    });
    return now;
  };
  const int mouse_y = 44 + 4 * 26 + 13;  // btnMouse, below btnHome and four pens
  Click(a.x + 30, a.y + mouse_y);
  const std::vector<uint32_t> first = settled();
  ASSERT_FALSE(first.empty());
  for (int click = 2; click <= 10; ++click) {
    Click(a.x + 30, a.y + mouse_y);
    std::vector<uint32_t> now = settled();
    int differ = 0;
    for (size_t i = 0; i < now.size() && i < first.size(); ++i) differ += now[i] != first[i];
    EXPECT_EQ(differ, 0) << "after click " << click;
  }
  ::kill(bar.pid, SIGTERM);
  EXPECT_EQ(box.WaitExit(bar), 0);
}

// Many copies of the three window programs start at once on one server, some stopped early
// by SIGTERM: none dies of a signal of its own or reports a sanitizer finding.
TEST_F(HoverbarDisplay, ParallelStartsAndEarlyStopsNeverCrash) {
  ASSERT_TRUE(StartServer("1024x768x24"));
  fs::create_directories(box.suite() + "/tools/Quillpad");
  box.CopyProgram("Quillpad", "tools/Quillpad");
  fs::copy(vtest::SuiteDir() + "/tools/Quillpad/skin", box.suite() + "/tools/Quillpad/skin",
           fs::copy_options::recursive);
  const std::string programs[] = {"plugins/62/bin/Hoverbar", "plugins/62/bin/Grabframe",
                                  "tools/Quillpad/Quillpad"};
  struct Run {
    pid_t pid;
    std::string program, errors;
  };
  std::vector<Run> runs;
  std::mt19937 random(7);
  for (int i = 0; i < 120; ++i) {
    const std::string& program = programs[i % 3];
    std::map<std::string, std::string> env = box.Env();
    for (auto& [name, value] : DisplayEnv(box.suite() + "/../run" + std::to_string(i)))
      env[name] = value;
    std::vector<std::string> env_lines;
    for (auto& [name, value] : env) env_lines.push_back(name + "=" + value);
    for (const char* keep :
         {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(keep); value && !env.count(keep))
        env_lines.push_back(std::string(keep) + "=" + value);
    std::vector<char*> envp;
    for (auto& line : env_lines) envp.push_back(line.data());
    envp.push_back(nullptr);
    const std::string path = box.suite() + "/" + program;
    const std::string errors = box.suite() + "/../run" + std::to_string(i) + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
      FILE* err = std::fopen(errors.c_str(), "w");
      if (err) ::dup2(fileno(err), 2);
      char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
      ::execve(path.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    runs.push_back(Run{pid, program, errors});
  }
  // Every other one is stopped a moment after its start, the rest once all have windows up.
  for (size_t i = 0; i < runs.size(); i += 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    ::kill(runs[i].pid, SIGTERM);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (size_t i = 1; i < runs.size(); i += 2) ::kill(runs[i].pid, SIGTERM);
  for (Run& run : runs) {
    int status = 0;
    pid_t done = 0;
    for (int wait = 0; wait < 3000 && (done = ::waitpid(run.pid, &status, WNOHANG)) == 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      ::kill(run.pid, SIGKILL);
      ::waitpid(run.pid, &status, 0);
      ADD_FAILURE() << run.program << " did not end after SIGTERM";
      continue;
    }
    // A stop before the program set up its signal handling ends it by SIGTERM itself.
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM)
        << run.program << " died of signal " << WTERMSIG(status);
    const std::string errors = vtest::ReadFile(run.errors);
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << run.program << ":\n" << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << run.program << ":\n" << errors;
  }
}

// The server the bar shows on ends (killed, or stopped in order): the bar ends in order with
// it, as at the end of a session, and lets go of its single-instance lock, so the next bar
// starts and shows on the next server.
TEST_F(HoverbarDisplay, EndsWithItsServerSoTheNextBarShowsOnTheNext) {
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    ASSERT_TRUE(StartServer("800x600x24"));
    auto bar = box.Start("plugins/62/bin/Hoverbar", {}, DisplayEnv());
    ::Window window = 0;
    XWindowAttributes a;
    ASSERT_TRUE(Until([&] { return Bar(bar.pid, &window, &a); }));
    server_.CloseClient();  // the test's own connection would end the test with the server
    d_ = nullptr;
    ASSERT_EQ(::kill(server_.pid(), signal), 0);
    EXPECT_EQ(box.WaitExit(bar), 0) << "the bar runs on without its server";
    server_.Stop();

    ASSERT_TRUE(StartServer("800x600x24"));
    auto next = box.Start("plugins/62/bin/Hoverbar", {}, DisplayEnv());
    EXPECT_TRUE(Until([&] { return Bar(next.pid, &window, &a); })) << "no bar on the next server";
    ::kill(next.pid, SIGTERM);
    EXPECT_EQ(box.WaitExit(next), 0);
    server_.Stop();
  }
}

// Whether the main thread of `pid` has SIGTERM blocked.
bool BlocksSigterm(pid_t pid) {
  const std::string status = vtest::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  return (std::strtoull(status.c_str() + at + 7, nullptr, 16) >> (SIGTERM - 1)) & 1;
}

// A server that stops answering (frozen, as a hung one is) before the bar starts or while it
// shows never keeps the bar from ending on a stop signal. The server runs again at the end.
TEST_F(HoverbarDisplay, EndsOnAStopWhileItsServerIsFrozen) {
  struct Thaw {
    pid_t server = -1;
    ~Thaw() {
      if (server > 0) ::kill(server, SIGCONT);
    }
  };
  for (bool frozen_first : {true, false}) {
    SCOPED_TRACE(frozen_first ? "frozen before the start" : "frozen while the bar shows");
    ASSERT_TRUE(StartServer("800x600x24"));
    Thaw thaw;
    if (frozen_first) {
      ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
      thaw.server = server_.pid();
    }
    auto bar = box.Start("plugins/62/bin/Hoverbar", {}, DisplayEnv());
    if (frozen_first) {
      // Once it takes the stop signals itself (it blocks them first thing), on its way into
      // the server.
      ASSERT_TRUE(vtest::WaitFor([&] { return BlocksSigterm(bar.pid); }));
    } else {
      ::Window window = 0;
      XWindowAttributes a;
      ASSERT_TRUE(Until([&] { return Bar(bar.pid, &window, &a); }));
      ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
      thaw.server = server_.pid();
    }
    ::kill(bar.pid, SIGTERM);
    EXPECT_EQ(box.WaitExit(bar, vtest::EndBoundMs()), 0) << "the bar waits on the frozen server";
    ::kill(server_.pid(), SIGCONT);
    thaw.server = -1;
    server_.Stop();
  }
}

enum class Desk { kBare, kOpenbox, kIcewm };

const char* DeskName(Desk desk) {
  switch (desk) {
    case Desk::kOpenbox:
      return "openbox";
    case Desk::kIcewm:
      return "icewm";
    default:
      return "";
  }
}

// The bar on a bare server and under window managers (openbox, icewm).
class HoverbarDesk : public HoverbarDisplay, public ::testing::WithParamInterface<Desk> {
 protected:
  void SetUp() override {
    HoverbarDisplay::SetUp();
    if (GetParam() != Desk::kBare && !vtest::ProgramInstalled(DeskName(GetParam())))
      VTEST_MISSING_TOOL(DeskName(GetParam()));
  }
  void TearDown() override {
    wm_.Stop();
    HoverbarDisplay::TearDown();
  }
  bool StartDesk(const std::string& screen) {
    if (!StartServer(screen)) return false;
    switch (GetParam()) {
      case Desk::kOpenbox:
        return vtest::StartOpenbox(wm_, d_, server_.name(), dir_);
      case Desk::kIcewm:
        return vtest::StartIcewm(wm_, d_, server_.name(), dir_);
      default:
        return true;
    }
  }
  // The top-level window that holds `w`: the window manager's frame, or `w` itself.
  ::Window TopOf(::Window w) {
    for (;;) {
      ::Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d_, w, &root, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
  }
  // Where `w` is on the screen and how large what holds it is (frame and title bar).
  bool Where(::Window w, int* x, int* y, int* frame_width, int* frame_height) {
    ::Window child;
    XWindowAttributes a;
    const ::Window top = TopOf(w);
    if (!top || !XGetWindowAttributes(d_, top, &a) || a.map_state != IsViewable ||
        !XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, x, y, &child))
      return false;
    *frame_width = a.width + 2 * a.border_width;
    *frame_height = a.height + 2 * a.border_width;
    return true;
  }
  // Whether top-level `upper` is stacked above top-level `lower`.
  bool StackedAbove(::Window upper, ::Window lower) {
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) return false;
    int upper_at = -1, lower_at = -1;
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == upper) upper_at = static_cast<int>(i);
      if (children[i] == lower) lower_at = static_cast<int>(i);
    }
    if (children) XFree(children);
    return upper_at > lower_at && lower_at >= 0;
  }

  // The viewable top-level windows (frames under a manager), bottom first.
  std::vector<::Window> Stacking() {
    std::vector<::Window> viewable;
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) return viewable;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable)
        viewable.push_back(children[i]);
    }
    if (children) XFree(children);
    return viewable;
  }
  // The stacking as a failure tells it, with the bar's window named.
  std::string Described(::Window bar) {
    char named[64];
    std::snprintf(named, sizeof named, "\nthe bar: 0x%lx, ", TopOf(bar));
    return named + vtest::DescribeStacking(d_);
  }
  // Waits for the screen shot's two layers as long as a program's start may take on a busy
  // machine (the shot reads and dims the whole screen first).
  ::testing::AssertionResult ShotShows(std::vector<::Window>* layers) {
    if (Until([&] { return ShotLayers(layers); }, vtest::EndBoundMs()))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no screen shot showed (" << layers->size() << " of its 2 layers)";
  }
  // The screen shot's two layers, once both show.
  bool ShotLayers(std::vector<::Window>* layers) {
    layers->clear();
    for (::Window w : vtest::ClientsOfClass(d_, "SCREENSHOT")) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) layers->push_back(w);
    }
    return layers->size() == 2;
  }
  // How often the root's children were restacked or moved while `wait` ran; each one told in
  // `told` (the window, the sibling it went over, where it stands).
  int RestacksDuring(const std::function<void()>& wait, std::string* told = nullptr) {
    Display* watch = XOpenDisplay(server_.name().c_str());
    if (!watch) return -1;
    XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
    XSync(watch, False);
    wait();
    XSync(watch, False);
    int restacks = 0;
    while (XPending(watch)) {
      XEvent e;
      XNextEvent(watch, &e);
      char line[160] = "";
      if (e.type == ConfigureNotify) {
        const XConfigureEvent& c = e.xconfigure;
        std::snprintf(line, sizeof line, "\n0x%lx over 0x%lx at %d,%d %dx%d", c.window, c.above,
                      c.x, c.y, c.width, c.height);
      } else if (e.type == CirculateNotify) {
        std::snprintf(line, sizeof line, "\n0x%lx circulated to the %s", e.xcirculate.window,
                      e.xcirculate.place == PlaceOnTop ? "top" : "bottom");
      } else {
        continue;
      }
      ++restacks;
      if (told) *told += line;
    }
    XCloseDisplay(watch);
    return restacks;
  }
  // Over `seconds` at rest the stacking stays the same, the root's children restacked
  // `most_restacks` times at most: no two windows take turns on top.
  void ExpectStillAtRest(int seconds, int most_restacks) {
    std::vector<::Window> before, after;
    std::string told;
    const int restacks = RestacksDuring(
        [&] {
          before = Stacking();
          std::this_thread::sleep_for(std::chrono::seconds(seconds));
          after = Stacking();
        },
        &told);
    EXPECT_EQ(before, after) << "the stacking changed at rest";
    EXPECT_LE(restacks, most_restacks)
        << "the windows took turns on top:" << told << "\nnow " << vtest::DescribeStacking(d_);
  }
  // Another program's top-most window (_NET_WM_STATE_ABOVE) mapped over the bar.
  ::Window OtherTopmost(int x, int y) {
    const ::Window root = DefaultRootWindow(d_);
    ::Window other = XCreateSimpleWindow(d_, root, x, y, 200, 120, 0, 0, 0);
    Atom above = XInternAtom(d_, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(d_, other, XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;  // placed where asked, over the bar
    hints.x = x, hints.y = y, hints.width = 200, hints.height = 120;
    XSetWMNormalHints(d_, other, &hints);
    XMapRaised(d_, other);
    XSync(d_, False);
    return other;
  }

  // The viewable top-level windows stacked above the one that holds `w` and over part of it.
  std::vector<::Window> CoveredBy(::Window w) {
    std::vector<::Window> over;
    const ::Window top = TopOf(w);
    XWindowAttributes mine;
    if (!top || !XGetWindowAttributes(d_, top, &mine)) return over;
    const std::vector<::Window> stacking = Stacking();
    auto at = std::find(stacking.begin(), stacking.end(), top);
    if (at == stacking.end()) return over;
    for (++at; at != stacking.end(); ++at) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, *at, &a) && a.x < mine.x + mine.width &&
          mine.x < a.x + a.width && a.y < mine.y + mine.height && mine.y < a.y + a.height)
        over.push_back(*at);
    }
    return over;
  }
  // The camera window (with a camera that sends a frame a second) started with `args`, where
  // this tree has it; its mapped X window, or 0.
  ::Window StartCamera(const std::vector<std::string>& args,
                       std::vector<platform::ProcessHandle>* programs) {
    if (!fs::exists(vtest::SuiteDir() + "/plugins/62/bin/snapview/Snapview")) return 0;
    fs::create_directories(bin_ + "/snapview");
    box.CopyProgram("Snapview", "plugins/62/bin/snapview");
    const std::string camera = box.suite() + "/../camera.txt";
    vtest::WriteFile(camera, "interval 1000\ndevice Cam\nsize 640x480 YUY2\n");
    auto env = DisplayEnv();
    env["VANTREL_CAMERA"] = "fake:" + camera;
    programs->push_back(box.Start("plugins/62/bin/snapview/Snapview", args, env));
    const long pid = programs->back().pid;
    ::Window shown = 0;
    Until([&] {
      for (::Window w : vtest::ClientsOfClass(d_, "TSnapviewForm", pid)) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) shown = w;
      }
      return shown != 0;
    });
    return shown;
  }

  // The bar started on the desk, its window mapped and docked at its start place.
  bool StartDockedBar(platform::ProcessHandle* bar, ::Window* window, int* x, int* y) {
    *bar = box.Start("plugins/62/bin/Hoverbar", {}, DisplayEnv());
    XWindowAttributes a;
    int frame_width = 0, frame_height = 0;
    return Until([&] { return Bar(bar->pid, window, &a); }, vtest::EndBoundMs()) && Until([&] {
             return Where(*window, x, y, &frame_width, &frame_height) && *x == 1024 - kDockShown &&
                    *y == kStartTop;
           });
  }

  vtest::DesktopProgram wm_;
};

// Docked at the right edge the bar shows 25 pixels at (W-25, 70), without a frame or title
// bar; a click near its top unfolds it at (W-60, 70), where it stays; its tooltip stays
// above it while its top-most timer raises it.
TEST_P(HoverbarDesk, DocksAndUnfoldsAtTheEdgeAndItsTooltipStaysAbove) {
  ASSERT_TRUE(StartDesk("1024x768x24"));
  auto bar = box.Start("plugins/62/bin/Hoverbar", {}, DisplayEnv());
  ::Window window = 0;
  XWindowAttributes a;
  ASSERT_TRUE(Until([&] { return Bar(bar.pid, &window, &a); }));
  int x = 0, y = 0, frame_width = 0, frame_height = 0;
  EXPECT_TRUE(Until([&] {
    return Where(window, &x, &y, &frame_width, &frame_height) && x == 1024 - kDockShown &&
           y == kStartTop && frame_width == a.width && frame_height == a.height;
  })) << "docked at "
      << x << "," << y << ", framed " << frame_width << "x" << frame_height;

  // Near the top of btnPopup, inside its round background (a title bar would be there).
  Click(x + 20, y + 5);
  EXPECT_TRUE(Until([&] {
    return Where(window, &x, &y, &frame_width, &frame_height) && x == 1024 - kBarWidth &&
           y == kStartTop;
  })) << "unfolded at "
      << x << "," << y;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Where(window, &x, &y, &frame_width, &frame_height));
  EXPECT_EQ(x, 1024 - kBarWidth) << "the bar docked again";
  EXPECT_EQ(y, kStartTop);

  // The pointer rests on the bar's top button: its tip shows, and stays above the bar.
  XTestFakeMotionEvent(d_, -1, x + 30, y + 20, 0);
  XSync(d_, False);
  ::Window tip = 0;
  ASSERT_TRUE(Until([&] {
    for (::Window w : vtest::ClientsOfClass(d_, "VantrelToolTip", bar.pid))
      if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) tip = w;
    return tip != 0;
  }));
  // A look at a time while the bar's 16 ms timer raises it.
  for (int look = 0; look < 10; ++look) {
    XSync(d_, False);
    EXPECT_TRUE(StackedAbove(TopOf(tip), TopOf(window))) << "look " << look;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  if (const char* shot = std::getenv("VANTREL_TEST_SHOT")) {
    std::vector<uint32_t> pixels = vtest::ReadScreen(d_, 0, 0, 1024, 768);
    platform::Bitmap32 picture(1024, 768);
    for (int i = 0; i < static_cast<int>(pixels.size()); ++i)
      picture.SetPixel(i % 1024, i / 1024, 0xFF000000u | pixels[i]);
    platform::SaveImageFile(std::string(shot) + "/hoverbar-" +
                                (GetParam() == Desk::kBare ? "bare" : DeskName(GetParam())) +
                                ".png",
                            picture);
  }
  ::kill(bar.pid, SIGTERM);
  EXPECT_EQ(box.WaitExit(bar), 0);
}

// The bar's screen-shot button: the shot's dimmed layers stand over the bar for the whole
// shot, and so does another program's top-most window shown meanwhile; once the shot ends
// the bar is on top again, over that window too.
TEST_P(HoverbarDesk, AScreenShotStandsOverTheBarUntilItEnds) {
  ASSERT_TRUE(StartDesk("1024x768x24"));
  platform::ProcessHandle bar;
  ::Window window = 0;
  int x = 0, y = 0, frame_width = 0, frame_height = 0;
  ASSERT_TRUE(StartDockedBar(&bar, &window, &x, &y)) << "docked at " << x << "," << y;
  Click(x + 20, y + 5);  // btnPopup unfolds it
  ASSERT_TRUE(Until([&] {
    return Where(window, &x, &y, &frame_width, &frame_height) && x == 1024 - kBarWidth;
  })) << "unfolded at "
      << x << "," << y;
  // btnScreenShot: below btnHome (44) and five tools of 26 pixels. The pointer comes to rest
  // on it first, as a hand's does: a press read as coming from where the pointer was before
  // would be taken for a drag.
  XTestFakeMotionEvent(d_, -1, x + 30, y + 44 + 5 * 26 + 13, 0);
  XSync(d_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Click(x + 30, y + 44 + 5 * 26 + 13);
  std::vector<::Window> layers;
  ASSERT_TRUE(ShotShows(&layers));
  const ::Window other = OtherTopmost(x - 100, y + 20);
  const auto under = [&](::Window w) { return StackedAbove(TopOf(w), TopOf(window)); };
  // On a bare server it is mapped over the bar. A window manager stacks it in its layers,
  // all of which lie under the bar and the shot, top-most tool windows outside its hands.
  const bool other_checked = GetParam() == Desk::kBare;
  XWindowAttributes a;
  ASSERT_TRUE(Until([&] {
    return other_checked ? under(other)
                         : XGetWindowAttributes(d_, other, &a) && a.map_state == IsViewable;
  }));
  // The stacking is told with the first fault only: the looks after it mostly repeat it.
  bool told = false;
  const auto stacking_once = [&] { return std::exchange(told, true) ? "" : Described(window); };
  for (int look = 0; look < 24; ++look) {
    XSync(d_, False);
    for (::Window layer : layers)
      EXPECT_TRUE(under(layer)) << "the bar over the shot, look " << look << stacking_once();
    if (other_checked) {
      EXPECT_TRUE(under(other)) << "the bar over the other window, look " << look
                                << stacking_once();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The shot ends as on Escape.
  long shot_pid = 0;
  {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, layers.front(), XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
      shot_pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
  }
  ASSERT_GT(shot_pid, 0);
  ::kill(static_cast<pid_t>(shot_pid), SIGTERM);
  EXPECT_TRUE(Until([&] {
    for (::Window layer : layers)
      if (XGetWindowAttributes(d_, layer, &a) && a.map_state == IsViewable) return false;
    return true;
  })) << "the shot did not end";
  EXPECT_TRUE(Until([&] { return StackedAbove(TopOf(window), TopOf(other)); }))
      << "the bar stayed under the other top-most window after the shot" << Described(window);
  XDestroyWindow(d_, other);
  XSync(d_, False);
  ::kill(bar.pid, SIGTERM);
  EXPECT_EQ(box.WaitExit(bar), 0);
}

// Shown after the bar, the camera window (full screen, top-most) and then another program's
// ordinary window that asks for full screen and takes the focus (a slideshow): window
// managers put a focused full-screen window above every window they keep above the others,
// yet the bar is over each, and stays there.
TEST_P(HoverbarDesk, StaysAboveTheCameraAndAFocusedFullScreenWindow) {
  ASSERT_TRUE(StartDesk("1024x768x24"));
  platform::ProcessHandle bar;
  ::Window window = 0;
  int x = 0, y = 0;
  ASSERT_TRUE(StartDockedBar(&bar, &window, &x, &y)) << "docked at " << x << "," << y;
  const auto stays_on_top = [&](const char* over) {
    std::vector<::Window> covering;
    EXPECT_TRUE(Until([&] { return (covering = CoveredBy(window)).empty(); }))
        << "the bar stayed under " << over << " (" << covering.size() << " windows over it)"
        << Described(window);
    bool told = false;
    for (int look = 0; look < 10; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(CoveredBy(window), std::vector<::Window>{})
          << over << ", look " << look << (std::exchange(told, true) ? "" : Described(window));
    }
  };

  std::vector<platform::ProcessHandle> others;
  const ::Window camera = StartCamera({"x|showsnapview"}, &others);
  if (!others.empty()) {
    ASSERT_NE(camera, 0u) << "the camera window did not show";
    stays_on_top("the camera window");
  }

  const ::Window root = DefaultRootWindow(d_);
  const ::Window slides = XCreateSimpleWindow(d_, root, 100, 100, 400, 300, 0, 0, 0x3060A0);
  Atom full = XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(d_, slides, XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&full), 1);
  XMapRaised(d_, slides);
  XSync(d_, False);
  XWindowAttributes a;
  ASSERT_TRUE(
      Until([&] { return XGetWindowAttributes(d_, slides, &a) && a.map_state == IsViewable; }));
  // It takes the focus as a person's click or the program's own activation gives it.
  XEvent activate{};
  activate.xclient.type = ClientMessage;
  activate.xclient.window = slides;
  activate.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
  activate.xclient.format = 32;
  activate.xclient.data.l[0] = 2;  // a pager's: the user asked
  XSendEvent(d_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
  XSetInputFocus(d_, slides, RevertToParent, CurrentTime);
  XSync(d_, False);
  ASSERT_TRUE(Until([&] {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    return focus == slides;
  })) << "the full-screen window did not take the focus";
  if (GetParam() != Desk::kBare) {
    int sx = 0, sy = 0, frame_width = 0, frame_height = 0;
    ASSERT_TRUE(Until([&] {
      return Where(slides, &sx, &sy, &frame_width, &frame_height) && frame_width == 1024 &&
             frame_height == 768;
    })) << "the manager did not make it full screen: "
        << frame_width << "x" << frame_height;
  }
  stays_on_top("the focused full-screen window");

  XDestroyWindow(d_, slides);
  XSync(d_, False);
  for (auto& program : others) ::kill(program.pid, SIGTERM);
  for (auto& program : others) EXPECT_EQ(box.WaitExit(program), 0);
  ::kill(bar.pid, SIGTERM);
  EXPECT_EQ(box.WaitExit(bar), 0);
}

// The top-most windows of four programs shown over each other (the bar, the pad, the camera
// window, the screen shot) settle and then stay still: none takes its turn on top again.
TEST_P(HoverbarDesk, TopmostWindowsOfFourProgramsStayStillAtRest) {
  ASSERT_TRUE(StartDesk("1024x768x24"));
  platform::ProcessHandle bar;
  ::Window window = 0;
  int x = 0, y = 0;
  ASSERT_TRUE(StartDockedBar(&bar, &window, &x, &y)) << "docked at " << x << "," << y;
  fs::create_directories(box.suite() + "/tools/Quillpad");
  box.CopyProgram("Quillpad", "tools/Quillpad");
  fs::copy(vtest::SuiteDir() + "/tools/Quillpad/skin", box.suite() + "/tools/Quillpad/skin",
           fs::copy_options::recursive);
  // One after another, each shown over the ones before.
  std::vector<platform::ProcessHandle> others{
      box.Start("tools/Quillpad/Quillpad", {}, DisplayEnv())};
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The camera window, where this tree has it.
  if (StartCamera({}, &others)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  others.push_back(box.Start("plugins/62/bin/Grabframe", {}, DisplayEnv()));
  std::vector<::Window> layers;
  ASSERT_TRUE(ShotShows(&layers));
  // Settled: the same stacking for two seconds in a row (the pad's top-most timer goes round
  // once a second). Windows that take turns on top never settle.
  std::vector<::Window> settled = Stacking();
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(Until(
      [&] {
        std::vector<::Window> now = Stacking();
        if (now != settled) {
          settled = std::move(now);
          since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since >= std::chrono::seconds(2);
      },
      30000))
      << "the stacking never settled";
  ExpectStillAtRest(3, 2);
  // The bar keeps itself on top: at rest it is over the pad, the camera and the shot.
  EXPECT_EQ(CoveredBy(window), std::vector<::Window>{}) << "the bar is buried at rest";
  for (auto& program : others) ::kill(program.pid, SIGTERM);
  for (auto& program : others) EXPECT_EQ(box.WaitExit(program), 0);
  ::kill(bar.pid, SIGTERM);
  EXPECT_EQ(box.WaitExit(bar), 0);
}

// Another window stacked over the bar right after the bar went over it, as a window manager
// that answers late restacks one, or as the screen shot's layers raised before they saw that
// the bar keeps itself on top: the bar goes over it again at once, and then both stay still.
// A window that answers every raise of the bar with one of its own gets a few turns, then
// keeps its place: the two never take turns for good.
TEST_P(HoverbarDesk, GoesOverWhatIsStackedOverItRightAfterItsRaise) {
  struct Case {
    const char* name;
    bool shot;   // the screen shot's layers, else another program's top-most tool window
    bool every;  // answers every raise of the bar, not the first one of a round alone
  };
  for (const Case c : {Case{"another program's top-most tool window", false, false},
                       Case{"the screen shot's layers", true, false},
                       Case{"a window that answers every raise", false, true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    ASSERT_TRUE(StartDesk("1024x768x24"));
    platform::ProcessHandle bar;
    ::Window window = 0;
    int x = 0, y = 0;
    ASSERT_TRUE(StartDockedBar(&bar, &window, &x, &y)) << "docked at " << x << "," << y;
    std::vector<platform::ProcessHandle> others;
    std::vector<::Window> over;  // what is stacked over the bar, lowest first
    if (c.shot) {
      others.push_back(box.Start("plugins/62/bin/Grabframe", {}, DisplayEnv()));
      ASSERT_TRUE(ShotShows(&over));
    } else {
      // Override-redirect, as a screen grabber's or an on-screen display's: stacked by its
      // program alone, under a window manager too.
      XSetWindowAttributes a{};
      a.override_redirect = True;
      over.push_back(XCreateWindow(d_, DefaultRootWindow(d_), x - 100, y - 20, 200, 120, 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                   &a));
      XMapRaised(d_, over.front());
      XSync(d_, False);
    }
    const ::Window bar_top = TopOf(window);
    ASSERT_TRUE(Until([&] { return CoveredBy(window).empty(); }))
        << "the bar never went over " << c.name;

    Display* watch = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(watch, nullptr);
    XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
    XSync(watch, False);
    const auto drain = [&] {
      XSync(watch, False);
      while (XPending(watch)) {
        XEvent e;
        XNextEvent(watch, &e);
      }
    };
    const auto raise_over = [&] {
      for (::Window w : over) XRaiseWindow(watch, w);
      XFlush(watch);
    };
    // Rounds apart, as a person's doings are: each time the windows come over the bar of
    // themselves, and are stacked over it once more the moment the bar has gone over them.
    const int rounds = c.every ? 1 : 8;
    int answers = 0;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      drain();
      raise_over();
      int answered = 0;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(c.every ? 4 : 20);
      while (std::chrono::steady_clock::now() < until && (c.every || answered == 0)) {
        if (!XPending(watch)) {
          pollfd fd{ConnectionNumber(watch), POLLIN, 0};
          poll(&fd, 1, 20);
          continue;
        }
        XEvent e;
        XNextEvent(watch, &e);
        if (e.type != ConfigureNotify || e.xconfigure.window != bar_top) continue;
        raise_over();
        ++answered;
      }
      answers += answered;
      if (c.every) break;
      std::vector<::Window> covering;
      if (answered != 1 || !Until([&] { return (covering = CoveredBy(window)).empty(); }, 5000)) {
        int shown = 0;
        for (::Window w : over) {
          XWindowAttributes a;
          shown += XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
        }
        // A bar that went away covers nothing and answers nothing: told apart.
        XWindowAttributes mine;
        const bool bar_shown =
            XGetWindowAttributes(d_, window, &mine) && mine.map_state == IsViewable;
        ADD_FAILURE() << "the bar stayed under " << c.name << " (" << covering.size()
                      << " windows over it, the bar answered " << answered << " times, " << shown
                      << " of " << over.size() << " shown; the bar's window "
                      << (bar_shown ? "shows" : "is gone") << ", its process "
                      << (platform::IsProcessAlive(bar.pid) ? "runs" : "ended") << ")";
        break;
      }
    }
    XCloseDisplay(watch);
    if (c.every) {
      EXPECT_LE(answers, 8) << "the bar and " << c.name << " took turns on top";
    }
    ExpectStillAtRest(2, 1);
    if (!c.every) {
      EXPECT_EQ(CoveredBy(window), std::vector<::Window>{}) << "the bar is buried at rest";
    }
    if (!c.shot) XDestroyWindow(d_, over.front());
    XSync(d_, False);
    for (auto& program : others) ::kill(program.pid, SIGTERM);
    for (auto& program : others) EXPECT_EQ(box.WaitExit(program), 0);
    ::kill(bar.pid, SIGTERM);
    EXPECT_EQ(box.WaitExit(bar), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Desks, HoverbarDesk,
                         ::testing::Values(Desk::kBare, Desk::kOpenbox, Desk::kIcewm),
                         [](const ::testing::TestParamInfo<Desk>& info) {
                           switch (info.param) {
                             case Desk::kOpenbox:
                               return "Openbox";
                             case Desk::kIcewm:
                               return "Icewm";
                             default:
                               return "Bare";
                           }
                         });

// The bar under window managers that place windows their own way: openbox, and icewm, which
// keeps windows on the screen.
using HoverbarManaged = HoverbarDesk;

// Unfolded bar dragged against the left or the right edge, in small and in large steps (a
// quick hand): on release it docks at that edge, only its round button left.
TEST_P(HoverbarManaged, ADragAgainstAnEdgeDocksTheBar) {
  ASSERT_TRUE(vtest::ProgramInstalled(DeskName(GetParam()))) << DeskName(GetParam());
  struct Drag {
    int step;  // pixels a motion event
    bool left;
  };
  for (const Drag drag : {Drag{4, true}, Drag{33, true}, Drag{4, false}, Drag{33, false}}) {
    SCOPED_TRACE(std::string(drag.left ? "left" : "right") + ", steps of " +
                 std::to_string(drag.step));
    TearDown();
    ASSERT_TRUE(StartDesk("1024x768x24"));
    platform::ProcessHandle bar;
    ::Window window = 0;
    int x = 0, y = 0, frame_width = 0, frame_height = 0;
    ASSERT_TRUE(StartDockedBar(&bar, &window, &x, &y)) << "docked at " << x << "," << y;
    Click(x + 20, y + 5);
    ASSERT_TRUE(Until([&] {
      return Where(window, &x, &y, &frame_width, &frame_height) && x == 1024 - kBarWidth;
    })) << "unfolded at "
        << x << "," << y;
    // From the middle of the bar to the middle of the screen first, so both edges are a
    // drag away, then on against the edge until the pointer stops there.
    int px = x + 30, py = y + 20;
    XTestFakeMotionEvent(d_, -1, px, py, 0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XSync(d_, False);
    auto move_to = [&](int to_x) {
      while (px != to_x) {
        px = px < to_x ? std::min(px + drag.step, to_x) : std::max(px - drag.step, to_x);
        XTestFakeMotionEvent(d_, -1, px, py + 200, 0);
        XSync(d_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    move_to(512);
    ASSERT_TRUE(Until([&] {
      return Where(window, &x, &y, &frame_width, &frame_height) && x > 300 && x < 700;
    })) << "the bar did not follow the pointer: at "
        << x << "," << y;
    move_to(drag.left ? 0 : 1023);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XTestFakeButtonEvent(d_, 1, False, 0);
    XSync(d_, False);
    const int docked_x = drag.left ? -kDockHidden : 1024 - kDockShown;
    // A manager that keeps windows on the screen may hold the docked bar at the edge itself;
    // docked it is then only its 60-pixel round button.
    EXPECT_TRUE(Until([&] {
      if (!Where(window, &x, &y, &frame_width, &frame_height)) return false;
      const bool at_edge = drag.left ? x <= 0 : x + kBarWidth >= 1024;
      return at_edge && (x == docked_x || GetParam() == Desk::kIcewm);
    })) << "at "
        << x << "," << y;
    // Docked, the bar's lower tools are gone: below its button the desktop shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Where(window, &x, &y, &frame_width, &frame_height));
    EXPECT_TRUE(drag.left ? x <= 0 : x + kBarWidth >= 1024) << "at " << x << "," << y;
    if (GetParam() != Desk::kIcewm) {
      EXPECT_EQ(x, docked_x);
    }
    ::kill(bar.pid, SIGTERM);
    EXPECT_EQ(box.WaitExit(bar), 0);
  }
}

// Resting on top, the bar asks the window manager for nothing: no restack (which would have
// the manager and every panel redo their stacking) while nothing covers it. A window raised
// over it is put under it again.
TEST_P(HoverbarManaged, AtRestTheBarAsksNoRestackAndCoversWhatCoversIt) {
  ASSERT_TRUE(vtest::ProgramInstalled(DeskName(GetParam()))) << DeskName(GetParam());
  ASSERT_TRUE(StartDesk("1024x768x24"));
  platform::ProcessHandle bar;
  ::Window window = 0;
  int x = 0, y = 0;
  ASSERT_TRUE(StartDockedBar(&bar, &window, &x, &y)) << "docked at " << x << "," << y;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // What the manager does after a raise: restacks the bar's frame (ConfigureNotify on the
  // root's children) and sets its stacking list anew.
  const Atom stacking = XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False);
  const ::Window root = DefaultRootWindow(d_);
  XSelectInput(d_, root, SubstructureNotifyMask | PropertyChangeMask);
  XSync(d_, False);
  XEvent e;
  while (XPending(d_)) XNextEvent(d_, &e);
  const ::Window frame = TopOf(window);
  XWindowAttributes placed;
  ASSERT_TRUE(XGetWindowAttributes(d_, frame, &placed));
  // A restack tells of the frame where it stands; a late move of the manager's is no raise.
  int restacks = 0, lists = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    while (XPending(d_)) {
      XNextEvent(d_, &e);
      if (e.type == ConfigureNotify && e.xconfigure.window == frame && e.xconfigure.x == placed.x &&
          e.xconfigure.y == placed.y && e.xconfigure.width == placed.width &&
          e.xconfigure.height == placed.height)
        ++restacks;
      if (e.type == PropertyNotify && e.xproperty.atom == stacking) ++lists;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XSelectInput(d_, root, NoEventMask);
  EXPECT_EQ(restacks, 0) << "the bar's frame was restacked at rest";
  EXPECT_EQ(lists, 0) << "the stacking list was set again at rest";

  // Another always-on-top window mapped over the bar.
  ::Window other = XCreateSimpleWindow(d_, root, 1024 - 200, kStartTop - 20, 200, 120, 0, 0, 0);
  Atom state = XInternAtom(d_, "_NET_WM_STATE", False);
  Atom above = XInternAtom(d_, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(d_, other, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&above), 1);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;  // placed where asked, over the bar
  hints.x = 1024 - 200, hints.y = kStartTop - 20, hints.width = 200, hints.height = 120;
  XSetWMNormalHints(d_, other, &hints);
  XMapRaised(d_, other);
  XSync(d_, False);
  int other_x = 0, other_y = 0, other_width = 0, other_height = 0;
  ASSERT_TRUE(Until([&] {
    return Where(other, &other_x, &other_y, &other_width, &other_height) &&
           other_x < 1024 - kDockShown && other_x + other_width > 1024 - kDockShown &&
           other_y < kStartTop + kFoldedHeight && other_y + other_height > kStartTop;
  })) << "the other window is not over the bar: at "
      << other_x << "," << other_y;
  EXPECT_TRUE(Until([&] {
    const ::Window other_top = TopOf(other);
    return other_top && StackedAbove(TopOf(window), other_top);
  })) << "the bar stayed under a window that covers it";
  XDestroyWindow(d_, other);
  XSync(d_, False);
  ::kill(bar.pid, SIGTERM);
  EXPECT_EQ(box.WaitExit(bar), 0);
}

INSTANTIATE_TEST_SUITE_P(Managers, HoverbarManaged, ::testing::Values(Desk::kOpenbox, Desk::kIcewm),
                         [](const ::testing::TestParamInfo<Desk>& info) {
                           return info.param == Desk::kOpenbox ? "Openbox" : "Icewm";
                         });

}  // namespace
}  // namespace hoverbar
