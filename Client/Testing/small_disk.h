#pragma once
// A small file system of the test's own: a tmpfs mounted over a folder in a private mount
// namespace of a forked child. A write there runs out of room as on a full disk, and the folder
// is another volume than the rest of the test's files (a rename into it fails with EXDEV). The
// mount goes with the child. Header-only.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace vtest {

// Runs `body` in a child that has a tmpfs of `size` (as mount(8) takes it: "64k") over
// `folder` (an existing folder, whose own files the child does not see) and answers what `body`
// answered. Nullopt when this process may make no mount namespace (it is not root); "<timeout>"
// when the child has not ended within `timeout_ms` (it is killed then).
inline std::optional<std::string> OnASmallDisk(const std::string& folder, const std::string& size,
                                               const std::function<std::string()>& body,
                                               int timeout_ms = 120000) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("<no pipe>");
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::string("<no child>");
  }
  if (child == 0) {
    ::close(fds[0]);
    // "-" first: no file system of our own; else "+" and the body's answer.
    std::string report = "-";
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0)
      report = "+" + body();
    size_t put = 0;
    while (put < report.size()) {
      const ssize_t n = ::write(fds[1], report.data() + put, report.size() - put);
      if (n <= 0) ::_exit(1);
      put += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  bool timed_out = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ::kill(child, SIGKILL);  // gone already, unless it hung
  ::waitpid(child, nullptr, 0);
  if (timed_out) return std::string("<timeout>");
  if (report == "-") return std::nullopt;
  return report.empty() ? std::string("<the child died>") : report.substr(1);
}

}  // namespace vtest
