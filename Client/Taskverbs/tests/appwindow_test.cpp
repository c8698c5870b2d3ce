// The commands on the host's main window: against a test form in the test process, and end
// to end in the stand-in host. "taskverbs_ebookhide" ends every process of the user named
// like the on-screen keyboard, the pad or the voice tool, so these cases run where they see
// only processes of their own, and those of tests running alongside live on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "fake_host.h"
#include "missing_tool.h"
#include "own_process.h"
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
  // Runs the case again in a process view of its own, beside a pad outside it, which stands
  // for those of tests running alongside.
  void RunBesideAnotherPad() {
    std::filesystem::create_directories(dir_ / "alongside");
    if (!vtest::RunInOwnProcessViewBeside(dir_ / "alongside/Quillpad"))
      VTEST_MISSING_TOOL("a process namespace of the test's own (root)");
  }
  tvtest::ScopedHost host_;
};

TEST_F(AppWindowTest, WindowCommandsOnTheMainForm) {
  if (!vtest::InOwnProcessView()) return RunBesideAnotherPad();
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
  if (!vtest::InOwnProcessView()) return RunBesideAnotherPad();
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
