// The message box of a program that links only the platform's core, on a private Xvfb: the
// core loads the window library from its own folder and the box a person answers appears on
// the server and answers the keys typed at it through XTest. With DISPLAY naming a display
// nobody serves, or a server that is frozen, the box answers at once as it does headless; a
// server that ends while the box is up leaves it answering the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "platform/dialog.h"
#include "platform/process.h"
#include "wait_for.h"

// Last, and its macros that collide with other names undone.
#include "xdesk.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace platform {
namespace {

const std::string kHarness = std::string(TEST_HELPER_DIR) + "/platform_core_box";
const std::string kCaption = "核心 提示";

class CoreBoxTest : public vtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    env_ = vtest::PersonEnvironment(dir_, server_.name());
    env_["VANTREL_HEADLESS"] = "0";
    const std::string runtime = dir_ + "/run";
    ::mkdir(runtime.c_str(), 0700);
    env_["XDG_RUNTIME_DIR"] = runtime;
  }
  void TearDown() override {
    if (box_.valid()) TerminateProcess(box_.pid, 2000);
    if (frozen_) ::kill(server_.pid(), SIGCONT);
    XvfbTest::TearDown();
  }
  // Starts the harness showing a box of `type` with `display` as its DISPLAY.
  void Show(unsigned type, const std::string& display) {
    StartOptions options;
    options.env = env_;
    options.env["DISPLAY"] = display;
    ASSERT_TRUE(CreateProcess(kHarness, {kCaption, "只链接核心 core only", std::to_string(type)},
                              options, &box_));
  }
  // The harness's answer (its exit code); -1 when it did not end in time.
  int Answer() {
    int code = -1;
    if (WaitForProcess(box_, 20000, &code) != WAIT_OBJECT_0) return -1;
    box_ = {};
    return code;
  }
  std::map<std::string, std::string> env_;
  ProcessHandle box_;
  bool frozen_ = false;
};

TEST_F(CoreBoxTest, TheBoxAppearsOnTheServerAndAnswersTheKeys) {
  struct Case {
    unsigned type;
    KeySym key;
    int answer;
  } cases[] = {
      {MB_YESNO | MB_ICONQUESTION, XK_n, IDNO},
      {MB_OKCANCEL, XK_Escape, IDCANCEL},
      {MB_OKCANCEL | MB_ICONINFORMATION, XK_Return, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Show(c.type, server_.name());
    const ::Window box = vtest::WaitForTitled(server_.display, kCaption);
    ASSERT_NE(box, 0u) << "the box never appeared on the server";
    EXPECT_EQ(vtest::WindowPid(server_.display, box), box_.pid);
    vtest::PressKeysym(server_.display, c.key);
    EXPECT_EQ(Answer(), c.answer);
    EXPECT_TRUE(vtest::WaitFor([&] { return vtest::FindTitled(server_.display, kCaption) == 0; }));
  }
}

// The server ends (killed, or stopped in order) while the box is up: nobody can answer it any
// more, and it answers as it does headless, with its No or Cancel.
TEST_F(CoreBoxTest, TheBoxAnswersAsHeadlessWhenItsServerEnds) {
  struct Case {
    int signal;
    unsigned type;
    int answer;
  } cases[] = {
      {SIGKILL, MB_YESNO | MB_ICONQUESTION, IDNO},
      {SIGTERM, MB_OKCANCEL, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    if (!server_.display) {
      ASSERT_TRUE(StartServer("800x600x24"));
    }
    Show(c.type, server_.name());
    ASSERT_NE(vtest::WaitForTitled(server_.display, kCaption), 0u)
        << "the box never appeared on the server";
    server_.CloseClient();  // the test's own connection would end the test with the server
    d_ = nullptr;
    ASSERT_EQ(::kill(server_.pid(), c.signal), 0);
    EXPECT_EQ(Answer(), c.answer) << "the box still waits for a person on a server gone";
    if (box_.valid()) TerminateProcess(box_.pid, 2000);
    box_ = {};
    server_.Stop();
  }
}

// A display number with neither a socket file nor an abstract socket behind it.
std::string UnservedDisplay() {
  for (int n = 797; n > 700; --n) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) continue;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool served =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
    ::close(fd);
    if (!served) return ":" + std::to_string(n);
  }
  return "";
}

TEST_F(CoreBoxTest, NoServerOrAFrozenOneAnswersAsHeadless) {
  const std::string unserved = UnservedDisplay();
  ASSERT_NE(unserved, "");
  Show(MB_YESNO, unserved);
  EXPECT_EQ(Answer(), IDNO) << "with " << unserved << " nobody consents";

  // A server that accepts the connection and never answers: stopped, as a hung one is.
  ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
  frozen_ = true;
  Show(MB_OKCANCEL, server_.name());
  EXPECT_EQ(Answer(), IDCANCEL) << "a frozen server is no person to ask";
  ::kill(server_.pid(), SIGCONT);
  frozen_ = false;
}

}  // namespace
}  // namespace platform
