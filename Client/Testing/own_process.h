#pragma once
// A case in a process of its own, for what a process does only once (a library's one-time
// start that keeps its outcome): the case holds alike when its program runs every case in a
// process of its own, as CTest does, and when it runs them all in one, as a developer does.
// Also a case run in a view of processes of its own. Header-only; needs gtest.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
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

// Marks a case's own run in a process view of its own (see RunInOwnProcessView).
constexpr char kOwnProcessViewVariable[] = "VANTREL_TEST_OWN_PROCESS_VIEW";

// Whether this process is the current case's run in a process view of its own.
inline bool InOwnProcessView() { return std::getenv(kOwnProcessViewVariable) != nullptr; }

// Runs the current case again in a fresh copy of this test program, the first process of a
// process namespace of its own with its own /proc, where InOwnProcessView() is true: the
// processes it lists, finds by name and ends are its own and their children, never those of
// tests running alongside. A program that ends every process of a fixed name (a tool bar's)
// is tested so without ending another test's copy. A fresh program rather than a fork, as a
// fork of a program with threads may start none under ThreadSanitizer. The copy's failures
// print as they happen, and fail the case here; it has `ms` to end. False, and nothing run,
// when this process may make no such namespace (it is not root).
inline bool RunInOwnProcessView(int ms = 120000) {
  constexpr int kNoView = 77, kTimedOut = 78;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  char exe[4096];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (!test || length <= 0) {
    ADD_FAILURE() << "no case, or no program, to run again";
    return true;
  }
  exe[length] = '\0';
  // Made before the fork: the children only make system calls until the program starts.
  std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char* argv[] = {exe, filter.data(), nullptr};
  std::vector<std::string> env_lines{std::string(kOwnProcessViewVariable) + "=1"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kOwnProcessViewVariable, std::strlen(kOwnProcessViewVariable)) != 0)
      env_lines.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "cannot fork";
    return true;
  }
  if (child == 0) {
    // The namespace takes this process's next child; the mount namespace keeps its /proc
    // from the rest of the machine.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(kNoView);
    const pid_t first = ::fork();
    if (first < 0) ::_exit(kNoView);
    if (first == 0) {
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ::_exit(kNoView);
      ::execve(exe, argv, envp.data());
      ::_exit(126);
    }
    // Killed from here, the namespace's first process takes the others with it.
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
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoView) return false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kTimedOut) {
    ADD_FAILURE() << "the case's own run did not end within " << ms << " ms";
    return true;
  }
  const int code = WEXITSTATUS(status);
  if (code > 128) ADD_FAILURE() << "the case's own run ended by signal " << code - 128;
  EXPECT_EQ(code, 0) << "the case failed in its own run (its failures are above)";
  return true;
}

// RunInOwnProcessView beside a process outside the view under the name `path` gives (a copy
// of sleep made there), which stands for one of a test running alongside: the case fails when
// that one ended meanwhile.
inline bool RunInOwnProcessViewBeside(const std::string& path, int ms = 120000) {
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
    ::execl(path.c_str(), path.c_str(), "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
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
