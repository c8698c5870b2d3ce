// CPU share of Snapview's live preview: the real program on its own Xvfb (1920 x 1080) with
// the fake camera sending 1280 x 720 YUY2 frames at 25 per second. Prints the share of one
// core the program uses while the preview runs (the goal is under 10%). The X server's own
// work is not counted; the fake camera's making of each frame runs in the program and is.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "xvfb.h"

namespace {

// User plus system time of a process so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t end = line.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vantrel-preview-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const std::string script = dir + "/camera.txt", runtime = dir + "/runtime";
  std::ofstream(script) << "interval 40\ndevice Cam\nsize 1280x720 YUY2\n";
  mkdir(runtime.c_str(), 0700);

  vtest::Xvfb server;
  if (!server.Start("1920x1080x24")) {
    std::fprintf(stderr, "Xvfb could not start\n");
    return 1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", server.name().c_str(), 1);
    setenv("VANTREL_HEADLESS", "0", 1);
    setenv("VANTREL_CAMERA", ("fake:" + script).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    execl(SNAPVIEW_PATH, SNAPVIEW_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  constexpr int kWarmUpSeconds = 3, kSeconds = 10;
  std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const long before = CpuTicks(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const long after = CpuTicks(pid);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  server.Stop();
  std::system(("rm -rf " + dir).c_str());
  if (before < 0 || after < 0) {
    std::fprintf(stderr, "Snapview ended before the measurement\n");
    return 1;
  }
  const double share = 100.0 * (after - before) / ticks_per_second / wall.count();
  std::printf("Snapview 1280x720 live preview at 25 fps: %.1f%% of a core (goal under 10%%)\n",
              share);
  return 0;
}
