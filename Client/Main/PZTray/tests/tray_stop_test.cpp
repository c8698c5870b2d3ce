// Every road by which the running tray ends in order: the menu's exit, "quit" from the book
// reader, "quit" while start-up still runs, and the signals a user, a log-out or Ctrl-C
// send. Each ends with 0, tells every peer "exit", leaves no flag file or secret behind and
// no program of the suite but the hub; nor does a stop that comes while a front end or book
// program it started is still loading, too early to hear "exit".
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "hub_peer.h"
#include "platform/process.h"
#include "platform/window.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace {

using vtest::Exists;
using vtest::HubPeer;
using vtest::SuiteSandbox;
using vtest::WaitFor;

const char kExit[] =
    R"({"type":"logic","action":"exit","from":"tray","to":"all","id":0,"data":""})";
constexpr platform::UINT kMenuExit = 32779;  // the tray menu's exit entry
// The exit confirmation's OK button, in the window's client area (its skin's layout).
constexpr int kOkButtonX = 200, kOkButtonY = 153;

enum class Road { kMenuExit, kQuitFromEb, kQuitDuringStartup, kSignal };

struct StopCase {
  const char* name;
  Road road;
  int signal_number;
};

std::ostream& operator<<(std::ostream& out, const StopCase& c) { return out << c.name; }

// The programs of the sandbox's suite that still run, the hub aside.
std::vector<std::string> SuiteProgramsLeft(const SuiteSandbox& box) {
  std::vector<std::string> left;
  for (const auto& entry : platform::ListProcesses()) {
    if (entry.image_path.rfind(box.suite() + "/", 0) == 0 &&
        entry.image_path != box.suite() + "/tools/PZmcServer")
      left.push_back(entry.image_path);
  }
  return left;
}

class TrayStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(TrayStopTest, EndsInOrder) {
  const StopCase& c = GetParam();
  SuiteSandbox box;
  // Windows of the tray are found through the sandbox's runtime folder.
  ::setenv("XDG_RUNTIME_DIR", box.Env()["XDG_RUNTIME_DIR"].c_str(), 1);
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("PZTrayRes.zip", "skin");
  // During start-up the quit may come before or after the front end is started; a front end
  // that ends at once keeps the outcome the same either way.
  if (c.road == Road::kQuitDuringStartup) {
    box.InstallFake("nw");
  } else {
    box.CopyProgram("nw");
  }
  vtest::WriteFile(box.AppDataVantrel() + "/security.cr", "secret");
  const std::string pz_flag = box.suite() + "/pzrun.flag", klb_flag = box.suite() + "/klbrun.flag";

  // The book reader is there before the tray: the tray sees it in its first presence list.
  HubPeer eb(box.port());
  ASSERT_TRUE(eb.Open());
  ASSERT_TRUE(eb.Register("eb"));
  auto tray = box.StartTray();

  if (c.road == Road::kQuitDuringStartup) {
    // The moment the hub lists the tray, its connection is open and start-up still runs.
    ASSERT_FALSE(eb.WaitForText({"\"action\":\"list\"", "\"tray\""}, 30000).empty());
    eb.Send("quit", "tray", "");
  } else {
    ASSERT_TRUE(WaitFor([&] { return Exists(pz_flag) && Exists(klb_flag); }, 30000));
    platform::HWND window = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (window = platform::FindWindow("PZTRAY", nullptr)); }));
    switch (c.road) {
      case Road::kMenuExit: {
        ASSERT_TRUE(platform::PostMessage(window, platform::WM_COMMAND, kMenuExit, 0));
        platform::HWND confirm = nullptr;
        ASSERT_TRUE(
            WaitFor([&] { return (confirm = platform::FindWindow("ConfirmWndClass", nullptr)); }));
        // A press and release on OK, posted as the window's input would come.
        const platform::LPARAM at = platform::MAKELPARAM(kOkButtonX, kOkButtonY);
        ASSERT_TRUE(
            platform::PostMessage(confirm, platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, at));
        ASSERT_TRUE(platform::PostMessage(confirm, platform::WM_LBUTTONUP, 0, at));
        break;
      }
      case Road::kQuitFromEb:
        eb.Send("quit", "tray", "");
        break;
      default:
        ASSERT_EQ(::kill(tray.pid, c.signal_number), 0);
        break;
    }
  }

  EXPECT_EQ(box.WaitExit(tray, 30000), 0) << box.TrayLog();
  EXPECT_FALSE(eb.WaitForText({kExit}).empty()) << box.TrayLog();
  EXPECT_FALSE(Exists(pz_flag));
  EXPECT_FALSE(Exists(klb_flag));
  EXPECT_FALSE(Exists(box.AppDataVantrel() + "/security.cr"));
  std::vector<std::string> left;
  EXPECT_TRUE(WaitFor([&] { return (left = SuiteProgramsLeft(box)).empty(); })) << left.front();
  EXPECT_NE(box.TrayLog().find("DoEventBeforeExit()..."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, TrayStopTest,
    ::testing::Values(StopCase{"MenuExit", Road::kMenuExit, 0},
                      StopCase{"QuitFromEb", Road::kQuitFromEb, 0},
                      StopCase{"QuitDuringStartup", Road::kQuitDuringStartup, 0},
                      StopCase{"Sigterm", Road::kSignal, SIGTERM},
                      StopCase{"Sigint", Road::kSignal, SIGINT},
                      StopCase{"Sighup", Road::kSignal, SIGHUP}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A program the tray started that registers at the hub only after the tray's stop: the
// tray's "exit" reached nobody, so the tray ends it itself. The stand-ins load until the test
// lets them (a file appears), which it does only once the tray has ended.
struct LateCase {
  const char* name;
  bool book;  // the book program too, asked for by a front end already there
};

std::ostream& operator<<(std::ostream& out, const LateCase& c) { return out << c.name; }

class TrayStopLateProgramTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(TrayStopLateProgramTest, EndsWhatItStarted) {
  const LateCase& c = GetParam();
  SuiteSandbox box;
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("PZTrayRes.zip", "skin");
  box.CopyProgram("nw");
  const std::string loaded = box.suite() + "/nw.loaded";
  const std::string nw = box.suite() + "/nw";
  const auto count_nw = [&] {
    size_t count = 0;
    for (const auto& entry : platform::ListProcesses())
      if (entry.image_path == nw) ++count;
    return count;
  };

  // The front end the book is asked for by is a peer already there; the tray's own front end
  // then loses the name to it, once it has loaded.
  HubPeer main_peer(box.port());
  if (c.book) {
    ASSERT_TRUE(main_peer.Open());
    ASSERT_TRUE(main_peer.Register("main"));
  }
  auto tray = box.StartTray({}, {{"NW_STANDIN_LOADED", loaded}});
  if (c.book) {
    // The tray serves "main" once it has seen it listed, which its run file shows.
    ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/pzrun.flag"); })) << box.TrayLog();
    ASSERT_EQ(main_peer.Send("ucw_open_eb", "tray", R"({"book":"7"})"), PZMC_OK);
  }
  const size_t started = c.book ? 2 : 1;
  ASSERT_TRUE(WaitFor([&] { return count_nw() == started; })) << count_nw() << box.TrayLog();

  ASSERT_EQ(::kill(tray.pid, SIGTERM), 0);
  EXPECT_EQ(box.WaitExit(tray, 30000), 0) << box.TrayLog();
  vtest::WriteFile(loaded, "");
  // What was left, once loaded, would register and run on with nobody to end it.
  std::vector<std::string> left;
  EXPECT_TRUE(WaitFor([&] { return (left = SuiteProgramsLeft(box)).empty(); }, 10000))
      << left.size() << " left, first " << left.front() << "\n"
      << box.TrayLog();
}

INSTANTIATE_TEST_SUITE_P(Programs, TrayStopLateProgramTest,
                         ::testing::Values(LateCase{"FrontEnd", false},
                                           LateCase{"FrontEndAndBook", true}),
                         [](const ::testing::TestParamInfo<LateCase>& info) {
                           return std::string(info.param.name);
                         });

// The front end's stand-in, stopped by a signal, leaves the hub as on "exit" and ends with 0.
TEST(FrontEndStandInStopTest, LeavesTheHubOnASignal) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    SuiteSandbox box;
    ASSERT_TRUE(box.StartHub());
    box.CopyProgram("nw");
    HubPeer observer(box.port());
    ASSERT_TRUE(observer.Open());
    ASSERT_TRUE(observer.Register("hoverbar"));
    auto front = box.Start("nw", {box.suite() + "/main"});
    ASSERT_FALSE(observer.WaitForText({"\"action\":\"list\"", "\"main\""}).empty());
    const size_t before = observer.Received().size();
    ASSERT_EQ(::kill(front.pid, signal_number), 0);
    EXPECT_EQ(box.WaitExit(front), 0);
    // The hub's next presence list no longer holds "main".
    EXPECT_TRUE(WaitFor([&] {
      const std::vector<std::string> texts = observer.Received();
      for (size_t i = before; i < texts.size(); ++i)
        if (texts[i].find("\"action\":\"list\"") != std::string::npos &&
            texts[i].find("\"main\"") == std::string::npos)
          return true;
      return false;
    }));
  }
}

}  // namespace
