// Lines per second, one and four processes writing one file: our logger through the shared
// logger's entry points (default configuration: 10 MiB roll-over, 20 copies kept), beside
// spdlog with a file sink flushed after every line. Prints its figures; not a test.
//   logger_bench [lines per process]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "logger/logger.h"

#ifdef LOGGER_BENCH_PEER
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Writer = std::function<void(const std::string& file, long lines)>;

void OurLogger(const std::string& file, long lines) {
  Log_Cfg_Std cfg(file.c_str(), "Logger Bench");
  cfg.level = cfg.console_level = 15;
  log_global_open(&cfg);
  for (long i = 0; i < lines; ++i) log_info("bench line %ld of %ld: %s", i, lines, "payload text");
  log_singleton_close();
}

#ifdef LOGGER_BENCH_PEER
void Spdlog(const std::string& file, long lines) {
  auto log = spdlog::basic_logger_mt("bench", file);
  // The same prefix as ours: time with milliseconds, level, process, thread.
  log->set_pattern("[%y/%m/%d-%H:%M:%S %e][%L][Px%P][Tx%t] %v");
  log->flush_on(spdlog::level::trace);
  for (long i = 0; i < lines; ++i) log->info("bench line {} of {}: {}", i, lines, "payload text");
  spdlog::drop_all();
}
#endif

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

// Lines per second of `processes` processes started together, each writing `lines` lines
// into one file in a fresh folder; -1 when a line is missing.
double Run(const std::filesystem::path& folder, const Writer& writer, int processes, long lines) {
  std::filesystem::create_directories(folder);
  std::string file = (folder / "bench.log").string();
  int go[2];
  if (pipe(go) != 0) return -1;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) < 0) _exit(2);
      writer(file, lines);
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);
  auto start = Clock::now();
  close(go[1]);  // all start now
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok || CountLines(folder) != processes * lines) return -1;
  return processes * lines / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  long lines = argc > 1 ? std::atol(argv[1]) : 200000;
  if (lines <= 0) lines = 200000;
  char pattern[] = "/tmp/logger_bench_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::filesystem::path root = pattern;

  struct Entrant {
    const char* name;
    Writer writer;
  };
  std::vector<Entrant> entrants = {{"logger", OurLogger}};
#ifdef LOGGER_BENCH_PEER
  entrants.push_back({"spdlog", Spdlog});
#endif
  std::printf("lines per process: %ld, all processes on one file\n", lines);
  bool ok = true;
  for (int processes : {1, 4}) {
    for (const Entrant& entrant : entrants) {
      std::string name = std::string(entrant.name) + "-" + std::to_string(processes);
      double rate = Run(root / name, entrant.writer, processes, lines);
      ok = ok && rate > 0;
      std::printf("%-16s %d process%s %12.0f lines/s%s\n", entrant.name, processes,
                  processes == 1 ? ": " : "es:", rate > 0 ? rate : 0.0,
                  rate > 0 ? "" : "  (lines missing)");
      std::fflush(stdout);
    }
  }
#ifndef LOGGER_BENCH_PEER
  std::printf("(spdlog was not found at build time: no peer figures)\n");
#endif
  std::filesystem::remove_all(root);
  return ok ? 0 : 1;
}
