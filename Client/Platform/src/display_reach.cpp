// Whether a person can answer: the X server DISPLAY names is asked, with a time limit, to
// set up a connection. Xlib is not used: its connect waits for ever on a server that accepts
// and never answers, and the core links no desktop library.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "message_box_internal.h"

namespace platform {
namespace internal {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kAnswerTimeout{1000};

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Connects `fd` (non-blocking) to `address` by `deadline`.
bool ConnectBy(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  if (::connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS && errno != EAGAIN) return false;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, MsLeft(deadline)) != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

int NewSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// A connection to the local server of display `number`: its abstract socket, else the file
// in /tmp/.X11-unix, as Xlib tries them. -1 when neither takes it.
int ConnectLocal(const std::string& number, Clock::time_point deadline) {
  const std::string path = "/tmp/.X11-unix/X" + number;
  for (bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
    if (path.size() + offset >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const int fd = NewSocket(AF_UNIX);
    if (fd < 0) return -1;
    if (ConnectBy(fd, reinterpret_cast<sockaddr*>(&address), length, deadline)) return fd;
    ::close(fd);
  }
  return -1;
}

int ConnectTcp(const std::string& host, int number, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(6000 + number);
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0 && MsLeft(deadline) > 0; a = a->ai_next) {
    fd = NewSocket(a->ai_family);
    if (fd >= 0 && !ConnectBy(fd, a->ai_addr, a->ai_addrlen, deadline)) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Sends a connection set-up without authorisation and waits for the first byte of the reply:
// refused, asked to authenticate or accepted, the server answers, and that is what counts
// here (the program's own connection brings the authorisation).
bool AnswersSetup(int fd, Clock::time_point deadline) {
  const uint8_t setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // little-endian, X11.0
  size_t sent = 0;
  while (sent < sizeof setup) {
    const ssize_t n = ::send(fd, setup + sent, sizeof setup - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, MsLeft(deadline)) != 1) return false;
  }
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) return false;
    uint8_t status = 0xFF;
    const ssize_t n = ::recv(fd, &status, 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return n == 1 && status <= 2;  // Failed, Success or Authenticate
  }
}

// Whether an X server answers at `display` ("[host]:number[.screen]", host "unix" or none
// for the local server).
bool XServerAnswers(const std::string& display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      number.size() > 5)
    return false;
  const auto deadline = Clock::now() + kAnswerTimeout;
  const bool local = host.empty() || host == "unix";
  const int fd = local ? ConnectLocal(number, deadline)
                       : ConnectTcp(host, std::atoi(number.c_str()), deadline);
  if (fd < 0) return false;
  const bool answers = AnswersSetup(fd, deadline);
  ::close(fd);
  return answers;
}

}  // namespace

bool PersonCanAnswer() {
  const char* display = std::getenv("DISPLAY");
  const char* headless = std::getenv("VANTREL_HEADLESS");
  if (!display || !*display || (headless && std::strcmp(headless, "1") == 0)) return false;
  return XServerAnswers(display);
}

}  // namespace internal
}  // namespace platform
