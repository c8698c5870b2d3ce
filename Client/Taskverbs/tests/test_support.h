#pragma once
// Helpers shared by the module's tests: a temporary folder per test, file access, waiting,
// running the suite's BookHost and collecting hub messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "files.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace tvtest {

// A temporary folder per test (removed afterwards) that also serves as the test's runtime
// folder, so named mutexes and window sockets of parallel tests stay apart.
using TempDir = vtest::TempDir;

class TempDirTest : public ::testing::Test {
 protected:
  TempDirTest();
  TempDir dir_;
  vtest::ScopedEnv runtime_;
};

using vtest::ReadFile;
using vtest::WriteFile;
// A 16 kHz mono 16-bit PCM WAV file: a sine tone of `ms` milliseconds.
std::string ToneWav(int ms, double amplitude, double hertz);

// Polls `done` every 20 ms; false if it is still not true after `seconds`.
bool WaitUntil(const std::function<bool()>& done, int seconds = 30);

// What a command printed and how it ended (-1 unless it exited).
struct CommandOutput {
  int status = -1;
  std::string output;
  std::vector<std::string> lines;
};

// Runs `command` (a shell command line) and collects its output.
CommandOutput RunCommand(const std::string& command);
// Runs the BookHost of the suite copy `suite` with `args` (already quoted for the shell).
CommandOutput RunSuiteBookHost(const std::string& suite, const std::string& args);

// A private copy of the suite at `folder`, so what the host and the module keep beside
// themselves (the module's rqnp.log, ...) stays out of build/suite: BookHost and the module
// copied (both find their folder through their resolved path), the suite's other libraries
// and the given outside tools (paths relative to the suite) linked in, by the test kit's
// LinkSuite. Fails the test (fatally) when the copy cannot be made.
void MakeSuiteCopy(const std::string& folder, const std::vector<std::string>& tools);
// The same with every file of the suite: its folders made anew, its files linked in.
void MakeSuiteCopy(const std::string& folder);

// A test that runs the host of its own suite copy at dir_/suite.
class SuiteCopyTest : public TempDirTest {
 protected:
  void SetUp() override { MakeSuiteCopy(suite_); }
  CommandOutput RunHost(const std::string& args) { return RunSuiteBookHost(suite_, args); }
  const std::string suite_ = dir_ / "suite";
};

// Messages a hub client received (pushed from its receiving thread), oldest first.
class Inbox {
 public:
  void Push(const char* text);
  // The next "logic" message, skipping the hub's answers and presence news; "<timeout>"
  // after 10 s without one.
  std::string NextLogic();

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::string> texts_;
};

// Runs `body` in a child process whose files can grow to 16 KB only, as on a full disk; true
// when the child ended normally and `body` answered true.
inline bool InChildOnAFullDisk(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16 * 1024, 16 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` in a child process; true when the child ended normally, `body` answered true and
// the child's peak resident memory grew by less than `growth_bytes` while it ran.
inline bool InChildWithinMemory(size_t growth_bytes, const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bool answered = body();
    getrusage(RUSAGE_SELF, &after);
    const size_t growth = static_cast<size_t>(after.ru_maxrss - before.ru_maxrss) * 1024;
    if (growth >= growth_bytes)
      std::fprintf(stderr, "the child's peak memory grew by %zu bytes\n", growth);
    _exit(answered && growth < growth_bytes ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tvtest
