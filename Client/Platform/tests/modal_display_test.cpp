// Each of the platform's modal things (the message box, the file chooser, the camera's
// property pages, stream page and source dialog) asked by a real windowed program
// (platform_modal_probe) on a private Xvfb that admits only clients holding its cookie: with
// the cookie the thing shows on the server and answers the Escape typed at it; without one
// (the program is refused) it answers at once; and after the program's windows failed to open
// the display, on a server that admits the program by the time the thing is asked, it answers
// at once too, or shows there, never waiting unseen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

using vtest::WaitFor;

const std::string kProbe = std::string(TEST_HELPER_DIR) + "/platform_modal_probe";

// What a probe's thing answers a person's Escape, and what it answers when taken up (-1: its
// own rule, see the message box's tests).
struct Thing {
  const char* name;
  const char* title;
  int escaped, consent;
};
const Thing kThings[] = {
    {"box", "探针 box", 2 /* IDCANCEL */, -1},
    {"open", "探针 open", 0, 1},
    {"pages", "探针 pages", 1 /* cancelled */, 2 /* OK */},
    {"stream", "探针 stream", 1, 2},
    {"source", "视频源", 1, 2},
};

// How a probe meets the server.
enum class Admission {
  kAdmitted,  // it holds the cookie from the start
  kRefused,   // it never does
  kLate,      // it gets the cookie only after its windows failed to open the display
};

class ModalDisplayTest : public vtest::XvfbTest {
 protected:
  ModalDisplayTest() : XvfbTest("", "vtest-modal") {}
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    cookie_ = dir_ + "/cookie";
    ASSERT_TRUE(server_.StartAdmittingOnly(cookie_)) << "Xvfb did not start";
    d_ = server_.display;
  }
  void TearDown() override {
    if (probe_.valid()) TerminateProcess(probe_.pid, 2000);
    XvfbTest::TearDown();
  }

  // Starts the probe asking `thing`, its XAUTHORITY `authority`, its output in `out_` and
  // `err_`; it waits for `go_` before it asks.
  void StartProbe(const std::string& thing, const std::string& authority) {
    const std::string run = dir_ + "/" + thing;
    out_ = run + ".out";
    err_ = run + ".err";
    go_ = run + ".go";
    StartOptions options;
    options.env = vtest::PersonEnvironment(dir_, server_.name());
    options.env["XAUTHORITY"] = authority;
    options.env["XDG_RUNTIME_DIR"] = dir_;
    options.env["VANTREL_DEBUG_OUTPUT"] = "1";  // the presenter tells when it gives up
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stdout_fd = out;
    options.stderr_fd = err;
    const bool started = CreateProcess(kProbe, {go_, thing}, options, &probe_);
    ::close(out);
    ::close(err);
    ASSERT_TRUE(started);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Go() { std::ofstream(go_) << "go\n"; }
  // The probe's answer to `thing`; -1 while it has none.
  int Answer(const std::string& thing) {
    std::istringstream lines(Read(out_));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(thing + " ", 0) == 0) return std::stoi(line.substr(thing.size() + 1));
    return -1;
  }
  // The kit's bound for a program's start and end; a thing that waits for a person unseen does
  // so for ever.
  static int Bound() { return vtest::EndBoundMs(); }
  void Ended() {
    int code = -1;
    EXPECT_EQ(WaitForProcess(probe_, Bound(), &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, 0) << Read(err_);
    probe_ = {};
  }

  std::string cookie_, out_, err_, go_;
  ProcessHandle probe_;
};

TEST_F(ModalDisplayTest, EachThingShowsWhereTheProgramIsAdmittedAndAnswersAtOnceWhereNot) {
  const std::string none = dir_ + "/no-cookie";
  std::ofstream(none).flush();
  const struct {
    Admission admission;
    const char* what;
  } cases[] = {
      {Admission::kAdmitted, "admitted"},
      {Admission::kRefused, "refused"},
      {Admission::kLate, "admitted after its windows failed to open the display"},
  };
  for (const auto& c : cases) {
    for (const Thing& thing : kThings) {
      SCOPED_TRACE(std::string(thing.name) + ", " + c.what);
      const std::string late = dir_ + "/late-cookie-" + thing.name;
      std::ofstream(late).flush();
      StartProbe(thing.name, c.admission == Admission::kAdmitted  ? cookie_
                             : c.admission == Admission::kRefused ? none
                                                                  : late);
      ASSERT_TRUE(WaitFor([&] { return Read(out_).rfind("owner", 0) == 0; }, 30000)) << Read(err_);
      if (c.admission == Admission::kLate) {
        // Its windows gave up on the display; the server admits it from now on.
        ASSERT_TRUE(WaitFor([&] {
          return Read(err_).find("staying headless") != std::string::npos;
        })) << Read(err_);
        std::filesystem::copy_file(cookie_, late + ".new",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(late + ".new", late);
      }
      Go();
      // Shown on the server, or answered without a person: never a wait for one unseen.
      ::Window shown = 0;
      if (!WaitFor(
              [&] {
                return Answer(thing.name) >= 0 || (shown = vtest::FindTitled(d_, thing.title)) != 0;
              },
              Bound())) {
        ADD_FAILURE() << "neither answered nor shown\n" << Read(err_);
        TerminateProcess(probe_.pid, 2000);
        probe_ = {};
        continue;
      }
      if (c.admission == Admission::kAdmitted) {
        EXPECT_NE(shown, 0u) << "answered " << Answer(thing.name) << " unseen\n" << Read(err_);
      }
      if (shown) {
        EXPECT_EQ(vtest::WindowPid(d_, shown) == probe_.pid, std::string(thing.name) != "open");
        vtest::WaitForTitled(d_, thing.title, Bound());  // focused
        vtest::PressKeysym(d_, XK_Escape);
        EXPECT_TRUE(WaitFor([&] { return Answer(thing.name) >= 0; }, Bound())) << Read(err_);
        EXPECT_EQ(Answer(thing.name), thing.escaped);
      } else if (thing.consent >= 0) {
        // What a box answers unasked is its own rule; nothing else consents.
        EXPECT_NE(Answer(thing.name), thing.consent) << "consented without a person";
      }
      Ended();
    }
  }
}

}  // namespace
}  // namespace platform
