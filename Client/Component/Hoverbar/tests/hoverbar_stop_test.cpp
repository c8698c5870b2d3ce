// The real Hoverbar on its own Xvfb, stopped by SIGTERM at many moments of its start: each
// stop ends it in order (exit code 0), or, when the signal comes before the program could
// take it, by that signal alone; never a crash or a hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "wait_for.h"
#include "xvfb_test.h"

namespace {

class HoverbarStop : public vtest::XvfbTest {};

TEST_F(HoverbarStop, EarlyStopsEndInOrder) {
  std::map<std::string, std::string> env = ServerEnv();
  env["PZMC_PORT"] = "9";  // no hub: the bar runs on without one
  for (int run = 0; run < 60; ++run) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      vtest::SetEnvironment(env);
      execl(HOVERBAR_PATH, HOVERBAR_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    // Spread over start-up and the first moments after it: loading, the window, the
    // presenter, the message-center attempt, the bar at rest.
    std::this_thread::sleep_for(std::chrono::milliseconds((run * 53) % 1500));
    kill(child, SIGTERM);
    int status = 0;
    // A generous deadline: only a hang outlasts it, however loaded the machine.
    if (!vtest::WaitFor([&] { return waitpid(child, &status, WNOHANG) != 0; }, 120000)) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "run " << run << ": still running 2 minutes after SIGTERM";
      continue;
    }
    const bool orderly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool before_main = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    EXPECT_TRUE(orderly || before_main)
        << "run " << run << ": "
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
  }
}

}  // namespace
