// The tray's message boxes as a person sees them: the real tray and hub of a sandbox, the
// tray on a private Xvfb with nobody's answer set. When the hub goes for good the tray shows
// "错误提示" with its text, waits for the person, and Enter (the default OK) lets it end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

}  // namespace
