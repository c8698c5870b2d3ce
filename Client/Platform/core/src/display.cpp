#include "platform/display.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/mutex.h"

namespace platform {

namespace {

constexpr int kAnswerMs = 2000;

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline; false when they did not come.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, MsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & events);
  }
}

// Connects without blocking past the deadline; the socket, or -1.
int Connect(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address, length) == 0) return fd;
  int error = 0;
  socklen_t size = sizeof error;
  if (errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline) &&
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
    return fd;
  ::close(fd);
  return -1;
}

int ConnectLocal(const std::string& number, Clock::time_point deadline) {
  const std::string path = "/tmp/.X11-unix/X" + number;
  // The abstract name first (as Xlib does), then the file.
  for (bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.c_str(), path.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const int fd = Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
    if (fd >= 0) return fd;
  }
  return -1;
}

int ConnectTcp(const std::string& host, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
    fd = Connect(a->ai_family, a->ai_addr, a->ai_addrlen, deadline);
  ::freeaddrinfo(found);
  return fd;
}

enum Reply { kAnswered, kSilent, kGone, kRefused };

// The server's first byte of its answer to the connection setup sent on `fd`, by the
// deadline: an answer (any: a refusal for want of a cookie still shows a server is there),
// none yet, a connection the server took and ended without a word (it went, as a server
// killed while frozen does), or one that is no X server's.
Reply Answer(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, MsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return kSilent;
    if (n < 0) return kRefused;
    unsigned char answer = 0xFF;
    if (::recv(fd, &answer, 1, MSG_DONTWAIT) != 1) return kGone;
    return answer <= 2 ? kAnswered : kRefused;
  }
}

// The servers that did not answer a connection setup in time, with that connection (its
// answer not read yet), by DISPLAY.
Mutex g_unanswered_mu;
std::map<std::string, int>& Unanswered() REQUIRES(g_unanswered_mu) {
  static auto* unanswered = new std::map<std::string, int>;  // threads may ask at exit
  return *unanswered;
}

// The X server named by `display` ("[host]:number[.screen]") answers the start of a
// connection (any answer: a refusal for want of a cookie still shows a server is there).
// `silent`: it did not, but took the connection, so its answer may yet come.
bool XServerAnswers(const std::string& display, std::string* why, bool* silent) {
  *silent = false;
  const size_t colon = display.rfind(':');
  std::string host = colon == std::string::npos ? "" : display.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : display.substr(colon + 1);
  const std::string number = rest.substr(0, rest.find('.'));
  if (colon == std::string::npos || number.empty() ||
      number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5) {
    *why = "DISPLAY \"" + display + "\" names no X display";
    return false;
  }
  if (host.compare(0, 4, "tcp/") == 0) host.erase(0, 4);
  const std::string not_answering = "the X server at DISPLAY \"" + display + "\" does not answer";
  // One look at a time: a thread that asks meanwhile gets the answer of the look under way
  // rather than wait as long again.
  MutexLock lock(g_unanswered_mu);
  auto kept = Unanswered().find(display);
  if (kept != Unanswered().end()) {
    switch (Answer(kept->second, Clock::now())) {
      case kSilent:
        *why = not_answering;
        *silent = true;
        return false;
      case kAnswered:
        ::close(kept->second);
        Unanswered().erase(kept);
        return true;
      case kGone:  // the server went meanwhile: look again from the start
      case kRefused:
        ::close(kept->second);
        Unanswered().erase(kept);
        break;
    }
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
  const int fd = host.empty() || host == "unix"
                     ? ConnectLocal(number, deadline)
                     : ConnectTcp(host, 6000 + std::atoi(number.c_str()), deadline);
  if (fd < 0) {
    *why = "no X server answers at DISPLAY \"" + display + "\"";
    return false;
  }
  // The connection setup, little-endian, protocol 11.0, no authorisation.
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Reply reply =
      ::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup)
          ? Answer(fd, deadline)
          : kGone;
  if (reply == kSilent) {
    // Frozen (stopped, hung) or too busy to answer in time: it is taken as frozen until its
    // answer comes on this connection, which every later look reads without waiting again.
    Unanswered()[display] = fd;
    *silent = true;
  } else {
    ::close(fd);
    // A server that took the connection and went before it answered was there, silent, as
    // surely as one that goes after this look: the next look finds none.
    *silent = reply == kGone;
  }
  if (reply != kAnswered) *why = not_answering;
  return reply == kAnswered;
}

}  // namespace

bool HeadlessAsked() {
  const char* headless = std::getenv("VANTREL_HEADLESS");
  return headless && std::strcmp(headless, "1") == 0;
}

bool DisplayReachable(std::string* why) {
  std::string reason;
  bool silent = false;
  bool reachable = false;
  const char* display = std::getenv("DISPLAY");
  if (HeadlessAsked())
    reason = "VANTREL_HEADLESS is 1";
  else if (!display || !*display)
    reason = "DISPLAY is not set";
  else
    reachable = XServerAnswers(display, &reason, &silent);
  if (why) *why = reason;
  return reachable;
}

bool DisplayAnswers(const std::string& display, std::string* why, bool* silent) {
  std::string reason;
  bool taken = false;
  const bool answers = XServerAnswers(display, &reason, &taken);
  if (why) *why = reason;
  if (silent) *silent = taken;
  return answers;
}

}  // namespace platform
