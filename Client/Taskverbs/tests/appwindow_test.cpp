// The commands on the host's main window: against a test form in the test process, and end
// to end in the stand-in host. "taskverbs_ebookhide" ends every process of the user named
// like the on-screen keyboard, the pad or the voice tool, so these cases run alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "fake_host.h"
#include "platform/message_loop.h"
#include "platform/window.h"
#include "test_support.h"
#include "uAppCtrl.h"
#include "uCommUtil.h"

namespace {

using taskverbs::FromUtf8;
using taskverbs::TCmdBase;
using taskverbs::TCmdClassType;
using taskverbs::ToUtf8;
using ::testing::ElementsAre;

class AppWindowTest : public tvtest::TempDirTest {
 protected:
  AppWindowTest() : host_(dir_ / "host", /*with_form=*/true) {}
  std::string Exec(TCmdClassType cls, const std::string& args = "") {
    std::unique_ptr<TCmdBase> cmd(cls->Create(FromUtf8(args)));
    std::string result = ToUtf8(cmd->Execute());
    EXPECT_FALSE(cmd->IsInCmd());
    return result;
  }
  tvtest::ScopedHost host_;
};

TEST_F(AppWindowTest, WindowCommandsOnTheMainForm) {
  platform::HWND form = host_.app().MainForm()->Handle();
  EXPECT_EQ(Exec(taskverbs::TCmdGetAppStatus::Class()), "max");
  EXPECT_EQ(Exec(taskverbs::TCmdEbookMin::Class()), "");
  // Posted: the state changes once the form's thread handled it.
  EXPECT_TRUE(platform::PumpMessagesUntil([&] { return platform::IsIconic(form); }, 10000));
  EXPECT_EQ(Exec(taskverbs::TCmdGetAppStatus::Class()), "min");
  EXPECT_EQ(Exec(taskverbs::TCmdEbookHide::Class()), "");
  EXPECT_FALSE(platform::IsWindowVisible(form));
}

// ---- end to end in the stand-in host ----

TEST_F(AppWindowTest, HostWindowEndToEnd) {
  const std::string suite = dir_ / "suite";
  tvtest::MakeSuiteCopy(suite);
  tvtest::WriteFile(dir_ / "script.txt",
                    "run taskverbs_getappstatus\n"
                    "run taskverbs_ebookmin\n"
                    "state\n"
                    "run taskverbs_getappstatus\n"
                    "run taskverbs_appclosealert\n"
                    "run taskverbs_getbinpath\n"
                    "run taskverbs_ebookhide\n"
                    "state\n"
                    "run taskverbs_ebookclose\n"
                    "run taskverbs_getappstatus\n");
  EXPECT_THAT(
      tvtest::RunSuiteBookHost(suite, "--script '" + dir_ / "script.txt" + "'").lines,
      ElementsAre("result taskverbs_getappstatus max", "result taskverbs_ebookmin ",
                  "state visible=1 minimized=1 window=1", "result taskverbs_getappstatus min",
                  R"(event onClientInvoked {\"evt\":\"closeApp\"})",
                  "result taskverbs_appclosealert ",
                  "result taskverbs_getbinpath " + suite + "/plugins/62/bin/",
                  "result taskverbs_ebookhide ", "state visible=0 minimized=1 window=1",
                  "result taskverbs_ebookclose ", "terminated"));
}

}  // namespace
