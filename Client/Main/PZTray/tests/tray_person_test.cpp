// The tray's message boxes and update prompt as a person sees them: the real tray and hub of a
// sandbox, the tray on a private Xvfb with nobody's answer set. When the hub goes for good the
// tray shows "错误提示" with its text, waits for the person, and Enter (the default OK) lets it
// end. A stop signal while the update prompt waits for the person ends the prompt and the
// tray in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fakeprog_record.h"
#include "files.h"
#include "hub_peer.h"
#include "platform/dialog.h"
#include "platform/process.h"
#include "suite_sandbox.h"
#include "wait_for.h"

// Last, and its macros that collide with other names undone.
#include "xdesk.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace {

using vtest::HubPeer;
using vtest::SuiteSandbox;

constexpr int kDeadlineMs = 60000;  // three failed attempts, 1 + 2 + 4 s apart, on a loaded machine

class TrayPersonTest : public vtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    // The test's own calls stay off the display; the tray gets it through its environment.
    for (const char* name : {"DISPLAY", "VANTREL_MSGBOX_ANSWER", "VANTREL_DIALOG_ANSWER"})
      env_.Unset(name);
  }

  // The tray of the sandbox, shown to a person at the test's display; true once registered.
  bool StartTray() {
    if (!box_.StartHub()) return false;
    for (const char* fake : {"tools/PZdum", "tools/Pagegrab", "nw"}) box_.InstallFake(fake);
    tray_ = box_.StartTray({}, vtest::PersonEnvironment(dir_, server_.name()));
    HubPeer observer(box_.port());
    return observer.Open() && observer.Register("hoverbar") &&
           !observer.WaitForText({"\"action\":\"list\"", "\"tray\""}, kDeadlineMs).empty();
  }

  SuiteSandbox box_;
  platform::ProcessHandle tray_;
};

TEST_F(TrayPersonTest, LostConnectionBoxShowsItsTextAndEnterEndsTheTray) {
  ASSERT_TRUE(StartTray());
  box_.StopHub();
  const ::Window shown = vtest::WaitForTitled(server_.display, "错误提示", kDeadlineMs);
  ASSERT_NE(shown, 0u);
  int width = 0, height = 0;
  EXPECT_TRUE(vtest::WaitFor(
      [&] {
        const std::vector<uint32_t> pixels =
            vtest::WindowPixels(server_.display, shown, &width, &height);
        return vtest::ShowsText(pixels, width, height, "程序运行异常websocket_on_error");
      },
      kDeadlineMs));
  // The box waits for the person: the tray has not ended meanwhile.
  EXPECT_TRUE(platform::IsProcessAlive(tray_.pid));

  vtest::PressKeysym(server_.display, XK_Return);
  EXPECT_EQ(box_.WaitExit(tray_, kDeadlineMs), 0);
  EXPECT_TRUE(vtest::WaitFor([&] { return vtest::FindTitled(server_.display, "错误提示") == 0; },
                             kDeadlineMs));
  EXPECT_NE(box_.TrayLog().find("websocket_on_error()::connect to server failed"),
            std::string::npos);
}

// The tray waits for the update prompt at its start, before the hub: a stop signal then ends
// the prompt through its own close (a refusal) and the tray as its exit does, with nothing
// installed and nothing more started.
TEST_F(TrayPersonTest, AStopSignalWhileTheUpdatePromptIsOpenEndsBothInOrder) {
  for (bool enforce : {false, true}) {
    SCOPED_TRACE(enforce ? "enforced" : "optional");
    SuiteSandbox box;
    box.CopyProgram("libyau.so", "upgrade");
    box.CopyProgram("Nudgebox");
    box.CopyProgram("PZTrayRes.zip", "skin");
    for (const char* fake : {"upgrade/Renewo_new", "tools/PZdum", "nw"}) box.InstallFake(fake);
    vtest::WriteFile(box.suite() + "/upgrade/yau_answer.txt",
                     std::string("version=3.2.0.1\nupdate={\"hasUpdate\":true,\"enforce\":") +
                         (enforce ? "true" : "false") + ",\"version\":\"9.1.0.0\",\"info\":[]}\n");
    auto tray = box.StartTray({}, vtest::PersonEnvironment(dir_, server_.name()));
    ::Window prompt = 0;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
          const auto shown = vtest::WindowsOfClass(server_.display, "UIPromptUpgradeFrame");
          prompt = shown.empty() ? 0 : shown.front();
          return prompt && vtest::Viewable(server_.display, prompt);
        },
        kDeadlineMs))
        << box.TrayLog();

    ASSERT_EQ(::kill(tray.pid, SIGTERM), 0);
    EXPECT_EQ(box.WaitExit(tray, vtest::EndBoundMs()), 0);
    const std::string log = box.TrayLog();
    EXPECT_NE(log.find("ending Nudgebox.exe: the tray is ending"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not end in time"), std::string::npos) << log;
    EXPECT_NE(log.find("the tray is ending: nothing is installed"), std::string::npos) << log;
    EXPECT_EQ(log.find("set_websocket_on_open_callback"), std::string::npos) << log;
    for (const auto& process : platform::ListProcesses())
      EXPECT_NE(process.image_path, box.suite() + "/Nudgebox");
    EXPECT_TRUE(vtest::WaitFor(
        [&] { return vtest::WindowsOfClass(server_.display, "UIPromptUpgradeFrame").empty(); }));
    for (const auto& record : fakeprog::ReadRecords(box.RecordPath()))
      ADD_FAILURE() << "started: " << record.exe;
    EXPECT_FALSE(vtest::Exists(box.suite() + "/pzrun.flag"));
  }
}

}  // namespace
