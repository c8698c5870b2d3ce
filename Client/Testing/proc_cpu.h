#pragma once
// CPU time a process (or one of its threads) has used, from /proc, for the benches that print
// a program's share of a core.
#include <sys/types.h>
#include <unistd.h>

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

}  // namespace vtest
