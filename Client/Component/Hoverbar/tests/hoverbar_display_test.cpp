// The real Hoverbar (and its neighbours Grabframe and Quillpad) on a real X server: each test
// starts its own Xvfb, drives the programs with XTest and RandR, and reads the windows' places
// and pixels back from the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "Hoverbar.h"
#include "files.h"
#include "suite_sandbox.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace hoverbar {
namespace {

namespace fs = std::filesystem;
using vtest::SuiteSandbox;

// The screen becomes `width` x `height` as a resolution change makes it: a mode of that
// size on the one output, then the screen's size.
bool ChangeResolution(Display* d, unsigned width, unsigned height) {
  ::Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  if (!res || res->noutput < 1 || res->ncrtc < 1) return false;
  std::string name = std::to_string(width) + "x" + std::to_string(height);
  XRRModeInfo mode{};
  mode.width = width;
  mode.height = height;
  mode.dotClock = 60ul * width * height;
  mode.hTotal = width;
  mode.vTotal = height;
  mode.name = name.data();
  mode.nameLength = static_cast<unsigned>(name.size());
  RRMode id = XRRCreateMode(d, root, &mode);
  XRRAddOutputMode(d, res->outputs[0], id);
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, res->crtcs[0]);
  bool ok = crtc && XRRSetCrtcConfig(d, res, res->crtcs[0], CurrentTime, 0, 0, id, crtc->rotation,
                                     res->outputs, 1) == RRSetConfigSuccess;
  if (crtc) XRRFreeCrtcInfo(crtc);
  XRRFreeScreenResources(res);
  if (ok) XRRSetScreenSize(d, root, static_cast<int>(width), static_cast<int>(height), 300, 170);
  XSync(d, False);
  return ok;
}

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
    for (::Window w : vtest::WindowsOfClass(d_, kBarClass, pid))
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
  EXPECT_TRUE(Until([&] {
    return XGetWindowAttributes(d_, window, &a) && a.x == 1280 - kDockShown && a.y == kStartTop;
  })) << "the bar is at "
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

}  // namespace
}  // namespace hoverbar
