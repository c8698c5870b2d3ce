// CPU share of Snapview's live preview: the real program on its own Xvfb (1920 x 1080) with
// the fake camera sending 1280 x 720 YUY2 frames at 25 per second. Prints the share of one
// core the program's own threads use while the preview runs (the goal is under 10%), beside
// the whole process and each thread. The X server's work is not counted, nor is the fake
// device's thread making each frame: a real camera does that outside the program.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "live_snapview.h"
#include "platform/camera.h"
#include "proc_cpu.h"
#include "xvfb.h"

namespace {

using vtest::CpuTicks;
using vtest::ProcessTicks;

struct ThreadTicks {
  std::string name;
  long ticks = 0;
};

// Every live thread of the process by id, with its name and CPU ticks.
std::map<pid_t, ThreadTicks> Threads(pid_t pid) {
  std::map<pid_t, ThreadTicks> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return threads;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    ThreadTicks thread;
    std::getline(std::ifstream(task + "/comm"), thread.name);
    thread.ticks = CpuTicks(task + "/stat");
    if (thread.ticks >= 0) threads[std::atoi(entry->d_name)] = thread;
  }
  closedir(dir);
  return threads;
}

}  // namespace

// Optional argument: another Snapview program to measure (an earlier build, say).
int main(int argc, char** argv) {
  const char* program = argc > 1 ? argv[1] : SNAPVIEW_PATH;
  char pattern[] = "/tmp/vantrel-preview-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;

  vtest::Xvfb server;
  if (!server.Start("1920x1080x24")) {
    std::fprintf(stderr, "Xvfb could not start\n");
    return 1;
  }
  const pid_t pid = snapview_test::StartLiveSnapview(program, server.name(), dir, "1280x720 YUY2");
  if (pid < 0) return 1;
  constexpr int kWarmUpSeconds = 3, kSeconds = 10;
  std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const long before = ProcessTicks(pid);
  const auto threads_before = Threads(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const long after = ProcessTicks(pid);
  const auto threads_after = Threads(pid);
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
  auto share = [&](long ticks) { return 100.0 * ticks / ticks_per_second / wall.count(); };
  // A thread that ended during the measurement counts in the whole only, as the program's.
  long fake_ticks = 0;
  for (const auto& [tid, thread] : threads_after) {
    auto earlier = threads_before.find(tid);
    const long used = thread.ticks - (earlier == threads_before.end() ? 0 : earlier->second.ticks);
    std::printf("  thread %-16s %5.1f%%\n", thread.name.c_str(), share(used));
    if (thread.name == platform::kFakeCameraThreadName) fake_ticks += used;
  }
  std::printf("Snapview process in all: %.1f%% of a core; the fake camera's thread: %.1f%%\n",
              share(after - before), share(fake_ticks));
  std::printf("Snapview 1280x720 live preview at 25 fps: %.1f%% of a core (goal under 10%%)\n",
              share(after - before - fake_ticks));
  return 0;
}
