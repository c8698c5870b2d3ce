// What the tool bar costs a desktop at rest: openbox with a tint2 panel on a private Xvfb,
// measured for 10 s without the bar and 10 s with it docked and left alone. Prints each
// process's share of one core (the bar, the window manager, the X server, the panel) and the
// desktop's whole share with and without the bar; the goal is under 1 % of a core more.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "proc_cpu.h"
#include "xdesktop.h"
#include "xvfb.h"

namespace {

struct Measured {
  const char* name;
  pid_t pid;
  long before = 0, after = 0;
};

// Each process's share of one core over `seconds`, in percent.
std::vector<double> Shares(std::vector<Measured>& processes, int seconds) {
  for (Measured& p : processes) p.before = vtest::ProcessTicks(p.pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (Measured& p : processes) p.after = vtest::ProcessTicks(p.pid);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::vector<double> shares;
  for (const Measured& p : processes)
    shares.push_back(100.0 * static_cast<double>(p.after - p.before) /
                     static_cast<double>(sysconf(_SC_CLK_TCK)) / wall.count());
  return shares;
}

}  // namespace

// Optional argument: another Hoverbar program to measure (an earlier build, say); it needs
// its Skin folder beside it.
int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : HOVERBAR_PATH;
  char pattern[] = "/tmp/vantrel-bar-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const std::string runtime = dir + "/runtime";
  mkdir(runtime.c_str(), 0700);

  vtest::Xvfb server;
  if (!server.Start("1280x800x24")) {
    std::fprintf(stderr, "Xvfb could not start\n");
    return 1;
  }
  Display* d = XOpenDisplay(server.name().c_str());
  vtest::DesktopProgram wm, panel;
  if (!d || !vtest::StartOpenbox(wm, d, server.name(), dir) ||
      !vtest::StartTint2(panel, d, server.name(), dir)) {
    std::fprintf(stderr, "openbox and tint2 are needed\n");
    return 1;
  }
  constexpr int kSeconds = 10;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<Measured> desktop{
      {"window manager", wm.pid()}, {"X server", server.pid()}, {"panel", panel.pid()}};
  const std::vector<double> without = Shares(desktop, kSeconds);

  const pid_t bar = fork();
  if (bar == 0) {
    setenv("DISPLAY", server.name().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VANTREL_HEADLESS", "0", 1);
    setenv("VANTREL_TOUCHPAD", "none", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  desktop.push_back({"tool bar", bar});
  const std::vector<double> with = Shares(desktop, kSeconds);
  kill(bar, SIGTERM);
  waitpid(bar, nullptr, 0);

  double sum_without = 0, sum_with = 0;
  std::printf("%-16s %12s %12s   (%% of one core over %d s, bar docked and at rest)\n", "",
              "without bar", "with bar", kSeconds);
  for (size_t i = 0; i < desktop.size(); ++i) {
    const double before = i < without.size() ? without[i] : 0;
    std::printf("%-16s %11.2f%% %11.2f%%\n", desktop[i].name, before, with[i]);
    sum_without += before;
    sum_with += with[i];
  }
  std::printf("%-16s %11.2f%% %11.2f%%   the bar adds %.2f %% (goal: under 1 %%)\n", "desktop",
              sum_without, sum_with, sum_with - sum_without);
  XCloseDisplay(d);
  panel.Stop();
  wm.Stop();
  server.Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
