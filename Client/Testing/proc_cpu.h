#pragma once
// CPU time a process (or one of its threads) has used, from /proc, for the benches that print
// a program's share of a core, and what each thread of a process is doing, for a test whose
// program did not end in time.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vtest {

// User plus system time so far, in clock ticks, from a /proc stat file (a process's or a
// thread's); -1 when it is gone.
inline long CpuTicks(const std::string& stat_path) {
  std::ifstream stat(stat_path);
  std::string line;
  std::getline(stat, line);
  size_t end = line.rfind(')');
  if (end == std::string::npos || end + 2 > line.size()) return -1;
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

inline long ProcessTicks(pid_t pid) { return CpuTicks("/proc/" + std::to_string(pid) + "/stat"); }

// A line for each thread of `pid`: "<id> (<name>) <state> in <kernel wait> <ticks> ticks", so
// a program that hangs tells where (asleep in a lock, a poll, a pipe) and whether it works.
inline std::string ThreadStates(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::string text;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    const std::string dir = task.path().string();
    std::string name, wait, line, state = "State: ?";
    std::getline(std::ifstream(dir + "/comm"), name);
    std::getline(std::ifstream(dir + "/wchan"), wait);
    for (std::ifstream status(dir + "/status"); std::getline(status, line);)
      if (line.rfind("State:", 0) == 0) state = line;
    text += task.path().filename().string() + " (" + name + ") " + state + " in " +
            (wait.empty() || wait == "0" ? "-" : wait) + " " +
            std::to_string(CpuTicks(dir + "/stat")) + " ticks\n";
  }
  return text.empty() ? "no threads: " + tasks + ": " + ec.message() + "\n" : text;
}

}  // namespace vtest
