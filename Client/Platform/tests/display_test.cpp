// Whether a person can see the windows: from the environment and from what the X server the
// display names answers, within a bound.
#include "platform/display.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "files.h"
#include "missing_tool.h"
#include "scoped_env.h"
#include "wait_for.h"
#include "xvfb.h"

namespace {

// A TCP listener at 6000 + n on loopback that takes connections and never answers: the
// display "127.0.0.1:n".
struct SilentXServer {
  int fd = -1;
  std::string display;
  SilentXServer() {
    for (int n = 300; n < 900 && display.empty(); ++n) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd, 4) == 0) {
        display = "127.0.0.1:" + std::to_string(n);
      } else {
        ::close(fd);
        fd = -1;
      }
    }
  }
  ~SilentXServer() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(DisplayReachable, OnlyAnAnsweringServerOutsideHeadlessMode) {
  int free_number = 4242;
  while (vtest::Exists("/tmp/.X11-unix/X" + std::to_string(free_number))) ++free_number;
  SilentXServer silent;
  ASSERT_FALSE(silent.display.empty());
  vtest::Xvfb server;
  const bool have_server = vtest::XvfbInstalled() && server.Start();
  struct Row {
    const char* what;
    std::optional<std::string> display, headless;
    bool reachable;
    const char* reason;
  } rows[] = {
      {"no DISPLAY", std::nullopt, std::nullopt, false, "DISPLAY is not set"},
      {"an empty DISPLAY", "", std::nullopt, false, "DISPLAY is not set"},
      {"no display number", "localhost", std::nullopt, false, "names no X display"},
      {"no server there", ":" + std::to_string(free_number), std::nullopt, false,
       "no X server answers"},
      {"a server that never answers", silent.display, std::nullopt, false, "does not answer"},
      {"a real server", have_server ? server.name() : "", std::nullopt, have_server,
       have_server ? "" : "DISPLAY is not set"},
      {"a real server, headless asked", have_server ? server.name() : ":0", "1", false,
       "VANTREL_HEADLESS is 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vtest::ScopedEnv display("DISPLAY", row.display), headless("VANTREL_HEADLESS", row.headless);
    std::string why = "unchanged";
    EXPECT_EQ(platform::DisplayReachable(&why), row.reachable);
    if (row.reachable)
      EXPECT_EQ(why, "");
    else
      EXPECT_NE(why.find(row.reason), std::string::npos) << why;
    EXPECT_EQ(platform::HeadlessAsked(), row.headless.has_value());
  }
}

// A server that does not answer in time (frozen: stopped) is taken as frozen: later looks
// answer at once rather than wait on it again, and it counts again once it answers.
TEST(DisplayAnswers, AFrozenServerIsRememberedUntilItAnswersAgain) {
  if (!vtest::XvfbInstalled()) VTEST_MISSING_TOOL("Xvfb");
  vtest::Xvfb server;
  ASSERT_TRUE(server.Start());
  server.CloseClient();
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  struct Thaw {
    pid_t pid;
    ~Thaw() { ::kill(pid, SIGCONT); }
  } thaw{server.pid()};
  std::string why;
  EXPECT_FALSE(platform::DisplayAnswers(server.name(), &why));
  EXPECT_NE(why.find("does not answer"), std::string::npos) << why;
  for (int look = 0; look < 3; ++look) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::DisplayAnswers(server.name()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "look " << look << " waited on the frozen server again";
  }
  ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
  EXPECT_TRUE(vtest::WaitFor([&] { return platform::DisplayAnswers(server.name()); }));
}

// A server that took the look's connection and went before it answered (killed while
// frozen: a log-out during a busy log-in) was there, silent; the next look finds none.
TEST(DisplayAnswers, AServerThatGoesWhileALookWaitsWasThereSilent) {
  if (!vtest::XvfbInstalled()) VTEST_MISSING_TOOL("Xvfb");
  vtest::Xvfb server;
  ASSERT_TRUE(server.Start());
  server.CloseClient();
  const std::string name = server.name();
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  bool answered = true, silent = false;
  std::string why;
  std::thread look([&] { answered = platform::DisplayAnswers(name, &why, &silent); });
  const bool waiting = vtest::WaitFor([&] { return server.ConnectionsWaiting() > 0; }, 10000);
  ::kill(server.pid(), SIGKILL);
  look.join();
  ASSERT_TRUE(waiting) << "the look never reached the server";
  EXPECT_FALSE(answered);
  EXPECT_TRUE(silent) << why;
  EXPECT_FALSE(platform::DisplayAnswers(name, &why, &silent));
  EXPECT_FALSE(silent) << "a server that is gone is still told as there";
}

}  // namespace
