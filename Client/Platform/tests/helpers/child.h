#pragma once
// Starts tests/helpers/test_helper as a child with this process's environment, reads its
// "ready" line, and kills it (if still running) when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

class HelperChild {
 public:
  explicit HelperChild(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(TEST_HELPER_DIR) + "/platform_test_helper");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~HelperChild() {
    Kill();
    if (out_ >= 0) close(out_);
  }
  HelperChild(const HelperChild&) = delete;
  HelperChild& operator=(const HelperChild&) = delete;

  // True once the child printed "ready"; false when it exited or stayed silent for long
  // (a guard against hanging the test run, not a timing expectation).
  bool WaitReady() {
    std::string line;
    while (pid_ > 0 && out_ >= 0) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return false;
      char c;
      if (read(out_, &c, 1) != 1) return false;
      if (c == '\n') return line == "ready";
      line += c;
    }
    return false;
  }

  // Exit status after the child ends by itself; -1 when it did not exit normally.
  int Join() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};
