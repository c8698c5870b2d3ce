// What the top-most windows of four programs cost at rest, shown over each other: the tool
// bar (docked, keeping itself on top), the pad, the camera window (a frame a second) and the
// screen shot, on a private Xvfb bare, under openbox and under icewm, three runs of 10 s each.
// Prints each program's share of one core, the X server's, how often the root's children were
// restacked, and whether the bar is on top at the end (over all the others);
// windows that take turns on top run these to tens of percent and thousands of restacks, at
// rest each stays under 1 % (goal) with next to no restack.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "proc_cpu.h"
#include "xdesktop.h"
#include "xvfb.h"

namespace {

constexpr int kRuns = 3, kSeconds = 10;

pid_t Launch(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

struct Measured {
  const char* name;
  pid_t pid;
  long before = 0, after = 0;
};

// Whether no viewable top-level window stands over the bar's (a frame under a manager).
bool BarOnTop(Display* d, pid_t bar) {
  const std::vector<::Window> bars = vtest::ClientsOfClass(d, "CZurarUDWnd", bar);
  if (bars.empty()) return false;
  ::Window top = bars.front();
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, top, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) break;
    top = parent;
  }
  XWindowAttributes mine;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XGetWindowAttributes(d, top, &mine) ||
      !XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
    return false;
  bool on_top = false, above = false;
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == top) {
      on_top = above = true;
      continue;
    }
    XWindowAttributes a;
    if (above && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
        a.x < mine.x + mine.width && mine.x < a.x + a.width && a.y < mine.y + mine.height &&
        mine.y < a.y + a.height)
      on_top = false;
  }
  if (children) XFree(children);
  return on_top;
}

}  // namespace

// Optional argument: the suite folder to take the programs from.
int main(int argc, char** argv) {
  const std::string suite = argc > 1 ? argv[1] : VANTREL_SUITE_DIR;
  const std::string bin = suite + "/plugins/62/bin";
  char pattern[] = "/tmp/vantrel-topmost-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  std::ofstream(dir + "/camera.txt") << "interval 1000\ndevice Cam\nsize 640x480 YUY2\n";

  std::printf("%% of one core over %d s at rest, and the restacks of the root's children\n",
              kSeconds);
  std::printf("%-8s %3s %8s %8s %8s %8s %9s %9s %7s\n", "desk", "run", "bar", "pad", "camera",
              "shot", "X server", "restacks", "bar top");
  double worst = 0;
  for (const std::string desk : {"bare", "openbox", "icewm"}) {
    for (int run = 1; run <= kRuns; ++run) {
      vtest::Xvfb server;
      if (!server.Start("1280x800x24")) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
      }
      Display* d = XOpenDisplay(server.name().c_str());
      vtest::DesktopProgram wm;
      if (!d || (desk == "openbox" && !vtest::StartOpenbox(wm, d, server.name(), dir)) ||
          (desk == "icewm" && !vtest::StartIcewm(wm, d, server.name(), dir))) {
        std::fprintf(stderr, "%s is needed\n", desk.c_str());
        return 1;
      }
      const std::string runtime = dir + "/runtime-" + desk + std::to_string(run);
      mkdir(runtime.c_str(), 0700);
      // No hub listens on port 1: the programs run without one.
      const std::map<std::string, std::string> env{{"DISPLAY", server.name()},
                                                   {"XDG_RUNTIME_DIR", runtime},
                                                   {"VANTREL_HEADLESS", "0"},
                                                   {"VANTREL_TOUCHPAD", "none"},
                                                   {"PZMC_PORT", "1"}};
      auto camera_env = env;
      camera_env["VANTREL_CAMERA"] = "fake:" + dir + "/camera.txt";
      std::vector<Measured> measured;
      measured.push_back({"bar", Launch(bin + "/Hoverbar", {}, env)});
      std::this_thread::sleep_for(std::chrono::seconds(1));
      measured.push_back({"pad", Launch(suite + "/tools/Quillpad/Quillpad", {}, env)});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      measured.push_back({"camera", Launch(bin + "/snapview/Snapview", {}, camera_env)});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      measured.push_back({"shot", Launch(bin + "/Grabframe", {}, env)});
      std::this_thread::sleep_for(std::chrono::seconds(3));
      measured.push_back({"X server", server.pid()});

      Display* watch = XOpenDisplay(server.name().c_str());
      XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
      XSync(watch, False);
      for (Measured& m : measured) m.before = vtest::ProcessTicks(m.pid);
      const auto start = std::chrono::steady_clock::now();
      long restacks = 0;
      while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kSeconds)) {
        while (XPending(watch)) {
          XEvent e;
          XNextEvent(watch, &e);
          restacks += e.type == ConfigureNotify || e.type == CirculateNotify;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      for (Measured& m : measured) m.after = vtest::ProcessTicks(m.pid);
      const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
      XCloseDisplay(watch);

      std::printf("%-8s %3d", desk.c_str(), run);
      for (const Measured& m : measured) {
        const double share = m.before < 0 || m.after < 0
                                 ? -1
                                 : 100.0 * static_cast<double>(m.after - m.before) /
                                       static_cast<double>(sysconf(_SC_CLK_TCK)) / wall.count();
        if (share > worst) worst = share;
        std::printf(" %7.2f%%", share);
      }
      std::printf(" %9ld %7s\n", restacks, BarOnTop(d, measured.front().pid) ? "yes" : "no");
      std::fflush(stdout);
      for (size_t i = 0; i + 1 < measured.size(); ++i) kill(measured[i].pid, SIGTERM);
      for (size_t i = 0; i + 1 < measured.size(); ++i) waitpid(measured[i].pid, nullptr, 0);
      XCloseDisplay(d);
      wm.Stop();
      server.Stop();
    }
  }
  std::printf("the most any one took: %.2f %% of a core (goal: under 1 %%; -1: it had ended)\n",
              worst);
  std::filesystem::remove_all(dir);
  return 0;
}
