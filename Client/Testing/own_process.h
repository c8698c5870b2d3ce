#pragma once
// A case in a process of its own, for what a process does only once (a library's one-time
// start that keeps its outcome): the case holds alike when its program runs every case in a
// process of its own, as CTest does, and when it runs them all in one, as a developer does.
// Header-only; needs gtest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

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

}  // namespace vtest
