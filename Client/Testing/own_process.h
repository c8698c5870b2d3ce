#pragma once
// A case in a process of its own, for what a process does only once (a library's one-time
// start that keeps its outcome): the case holds alike when its program runs every case in a
// process of its own, as CTest does, and when it runs them all in one, as a developer does.
// Also a case run in a view of processes of its own. Header-only; needs gtest.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wait_for.h"

namespace vtest {

// Runs `body` in a child forked from the calling thread (so it starts with no other thread of
// this process) and waits at most `ms` for it. The child's failed assertions print as they
// happen; the case fails here when the child failed, ended by a signal or outlasted `ms`.
inline void InOwnProcess(const std::function<void()>& body, int ms = 120000) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << "cannot fork";
  if (child == 0) {
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);  // no exit handlers: they are the parent's
  }
  int status = 0;
  if (!WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, ms)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the case's own process did not end within " << ms << " ms";
  }
  if (WIFSIGNALED(status)) FAIL() << "the case's own process ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the case failed in its own process (its failures are above)";
}

// Marks a run in a process view of its own (see RunInOwnProcessView).
constexpr char kOwnProcessViewVariable[] = "VANTREL_TEST_OWN_PROCESS_VIEW";

// Whether this process is a run in a process view of its own.
inline bool InOwnProcessView() { return std::getenv(kOwnProcessViewVariable) != nullptr; }

namespace own_view {

constexpr int kNoView = 77, kTimedOut = 78;

// Runs this program with `args` in a process namespace of its own with its own /proc, as
// the child of the namespace's first process, which reaps whatever is left to it (as an init
// does) so that the program keeps its usual signals and a parent's view of its own children.
// Waits at most `ms`. The program's exit code, 128 + the signal that ended it, kTimedOut, or
// kNoView when this process may make no such namespace (it is not root).
inline int Run(std::vector<std::string> args, int ms) {
  char exe[4096];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return kNoView;
  exe[length] = '\0';
  args.insert(args.begin(), exe);
  // Made before the fork: the children only make system calls until the program starts.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_lines{std::string(kOwnProcessViewVariable) + "=1"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kOwnProcessViewVariable, std::strlen(kOwnProcessViewVariable)) != 0)
      env_lines.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return kNoView;
  if (child == 0) {
    // Ends with this process, however it ends: the namespace then ends with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(kTimedOut);
    // The namespace takes this process's next child; the mount namespace keeps its /proc
    // from the rest of the machine.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(kNoView);
    const pid_t first = ::fork();
    if (first < 0) ::_exit(kNoView);
    if (first == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ::_exit(kNoView);
      const pid_t program = ::fork();
      if (program < 0) ::_exit(kNoView);
      if (program == 0) {
        ::execve(exe, argv.data(), envp.data());
        ::_exit(126);
      }
      // The namespace's init: reaps every process left to it; ends with the program, which
      // takes the rest of the namespace with it.
      for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == program)
          ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        if (ended < 0 && errno != EINTR) ::_exit(kNoView);
      }
    }
    int status = 0;
    for (int waited = 0; ::waitpid(first, &status, WNOHANG) != first; waited += 10) {
      if (waited >= ms) {
        ::kill(first, SIGKILL);
        ::waitpid(first, &status, 0);
        ::_exit(kTimedOut);
      }
      ::usleep(10000);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  int status = 0;
  // Bounded here too, a while after the child's own bound.
  if (!WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, ms + 10000)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return kTimedOut;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the test program asked to run whole in a view of its own (OwnProcessViewProgram),
// and the name of the stand-in it wants outside.
inline bool& ProgramWanted() {
  static bool wanted = false;
  return wanted;
}
inline std::string& ProgramBeside() {
  static std::string name;
  return name;
}

// Starts a copy of sleep made under `path`, which stands for a program of a test running
// alongside; its pid, or -1.
inline pid_t StartStandIn(const std::string& path) {
  {
    std::ifstream from("/bin/sleep", std::ios::binary);
    std::ofstream to(path, std::ios::binary);
    to << from.rdbuf();
  }
  ::chmod(path.c_str(), 0755);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t other = ::fork();
  if (other == 0) {
    // Ended by a stop signal as the programs it stands for are, whatever this one blocks.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) ::signal(stop, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    ::execl(path.c_str(), path.c_str(), "3600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return other;
}

}  // namespace own_view

// Runs the current case again in a fresh copy of this test program in a process view of its
// own, where InOwnProcessView() is true: the processes it lists, finds by name and ends are
// its own and their children, never those of tests running alongside. A program that ends
// every process of a fixed name (a tool bar's) is tested so without ending another test's
// copy. A fresh program rather than a fork, as a fork of a program with threads may start
// none under ThreadSanitizer. The copy's failures print as they happen, and fail the case
// here; it has `ms` to end. False, and nothing run, when this process may make no such
// namespace (it is not root).
inline bool RunInOwnProcessView(int ms = 120000) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) {
    ADD_FAILURE() << "no case to run again";
    return true;
  }
  const int code = own_view::Run(
      {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()}, ms);
  if (code == own_view::kNoView) return false;
  if (code == own_view::kTimedOut) {
    ADD_FAILURE() << "the case's own run did not end within " << ms << " ms";
    return true;
  }
  if (code > 128) ADD_FAILURE() << "the case's own run ended by signal " << code - 128;
  EXPECT_EQ(code, 0) << "the case failed in its own run (its failures are above)";
  return true;
}

// A test program whose every case runs in one process view of its own, declared once at
// namespace scope in it (`const vtest::OwnProcessViewProgram kOwnView{"Name"};`): for the
// programs it tests that look for another program of the user by name and act otherwise
// while one runs (the tray ignores its icon while an update check runs), which a test running
// alongside would otherwise change. Outside the view a stand-in of that name runs meanwhile,
// so each run shows the view holds. The test main runs the program so
// (RunProgramInOwnProcessView).
struct OwnProcessViewProgram {
  explicit OwnProcessViewProgram(const char* beside) {
    own_view::ProgramWanted() = true;
    own_view::ProgramBeside() = beside;
  }
};

// In the test main, before gtest reads its arguments: when the program asked for it and is
// not yet in a view of its own, runs it whole again there with the same arguments (a listing
// of its cases excepted) and sets `*code` to its exit code; false when this process runs it.
// Bounded by `ms`; without the right to make the view the program runs as it is.
inline bool RunProgramInOwnProcessView(int argc, char** argv, int* code, int ms = 3600000) {
  if (!own_view::ProgramWanted() || InOwnProcessView()) return false;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args)
    if (arg == "--gtest_list_tests") return false;
  const TempDir folder("vantrel-beside");
  if (folder.path().empty()) {
    std::fprintf(stderr, "%s: cannot make a folder for the stand-in\n", argv[0]);
    *code = 1;
    return true;
  }
  const pid_t other = own_view::StartStandIn(folder / own_view::ProgramBeside());
  *code = own_view::Run(args, ms);
  if (other > 0) {
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
  }
  if (*code == own_view::kNoView) return false;
  if (*code == own_view::kTimedOut)
    std::fprintf(stderr, "%s: its run in a process view of its own did not end within %d ms\n",
                 argv[0], ms);
  return true;
}

// RunInOwnProcessView beside a process outside the view under the name `path` gives (a copy
// of sleep made there), which stands for one of a test running alongside: the case fails when
// that one ended meanwhile.
inline bool RunInOwnProcessViewBeside(const std::string& path, int ms = 120000) {
  const pid_t other = own_view::StartStandIn(path);
  if (other < 0) {
    ADD_FAILURE() << "cannot start " << path;
    return true;
  }
  const bool viewed = RunInOwnProcessView(ms);
  EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << path << " outside the case's view ended";
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  return viewed;
}

}  // namespace vtest
