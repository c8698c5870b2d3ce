// Lines per second through the shared logger's entry points: one process, then two
// processes writing one file. Prints its figures; not a test.
//   logger_bench [lines per process]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "logger/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

void WriteLines(const std::string& file, const std::string& title, long lines) {
  Log_Cfg_Std cfg(file.c_str(), title.c_str());
  cfg.level = cfg.console_level = 15;
  log_global_open(&cfg);
  for (long i = 0; i < lines; ++i) log_info("bench line %ld of %ld: %s", i, lines, "payload text");
  log_singleton_close();
}

long CountLines(const std::filesystem::path& folder) {
  long count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line))
      if (line.find("bench line") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  long lines = argc > 1 ? std::atol(argv[1]) : 300000;
  if (lines <= 0) lines = 300000;
  char pattern[] = "/tmp/logger_bench_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::filesystem::path root = pattern;
  std::string title = "Logger Bench " + std::to_string(getpid());

  std::filesystem::create_directories(root / "one");
  auto start = Clock::now();
  WriteLines((root / "one" / "bench.log").string(), title, lines);
  double one = std::chrono::duration<double>(Clock::now() - start).count();
  long written_one = CountLines(root / "one");

  std::filesystem::create_directories(root / "two");
  std::string file = (root / "two" / "bench.log").string();
  int go[2];
  if (pipe(go) != 0) return 1;
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    if (child == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) < 0) _exit(2);
      WriteLines(file, title, lines);
      _exit(0);
    }
  }
  close(go[0]);
  start = Clock::now();
  close(go[1]);  // both start now
  for (pid_t child : children) waitpid(child, nullptr, 0);
  double two = std::chrono::duration<double>(Clock::now() - start).count();
  long written_two = CountLines(root / "two");

  std::printf("lines per process: %ld (default 10 MiB roll-over, 20 copies kept)\n", lines);
  std::printf("one process:   %10.0f lines/s  (%ld lines in %.3f s, %ld found)\n", lines / one,
              lines, one, written_one);
  std::printf("two processes: %10.0f lines/s  (%ld lines in %.3f s, %ld found)\n",
              2 * lines / two, 2 * lines, two, written_two);
  std::filesystem::remove_all(root);
  return written_one == lines && written_two == 2 * lines ? 0 : 1;
}
