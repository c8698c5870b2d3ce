// The tray's update step at start, with the update-check library stand-in and fakeprog as
// the prompt (Nudgebox) and the update client (upgrade/Renewo_new).
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fakeprog_record.h"
#include "files.h"
#include "hub_peer.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace {

using vtest::Exists;
using vtest::HubPeer;
using vtest::SuiteSandbox;

std::vector<fakeprog::Record> RecordsOf(const SuiteSandbox& box, const std::string& relative) {
  std::vector<fakeprog::Record> out;
  for (const auto& r : fakeprog::ReadRecords(box.RecordPath()))
    if (r.exe == box.suite() + "/" + relative) out.push_back(r);
  return out;
}

struct UpdateCase {
  const char* name;
  bool has_update;
  bool enforce;
  int prompt_exit;  // the user's answer: 0 yes, anything else no
  bool tray_ends;   // start-up ends with 0 before the message center
  bool updater_started;
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class TrayUpdateStepTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(TrayUpdateStepTest, FollowsTheUsersAnswer) {
  const UpdateCase& c = GetParam();
  SuiteSandbox box;
  box.CopyProgram("libyau.so", "upgrade");
  const std::string info = std::string(R"({"hasUpdate":)") + (c.has_update ? "true" : "false") +
                           R"(,"enforce":)" + (c.enforce ? "true" : "false") +
                           R"(,"version":"9.1.0.0","info":[]})";
  vtest::WriteFile(box.suite() + "/upgrade/yau_answer.txt",
                   "version=3.2.0.1\nupdate=" + info + "\n");
  for (const char* fake : {"Nudgebox", "upgrade/Renewo_new", "tools/PZdum", "nw"})
    box.InstallFake(fake);
  if (!c.tray_ends) {
    ASSERT_TRUE(box.StartHub());
  }

  auto tray = box.StartTray({}, {{"FAKEPROG_EXIT", std::to_string(c.prompt_exit)}});
  ::setenv("VANTREL_REGISTRY", box.Env()["VANTREL_REGISTRY"].c_str(), 1);
  if (c.tray_ends) {
    EXPECT_EQ(box.WaitExit(tray), 0);
    EXPECT_TRUE(RecordsOf(box, "nw").empty());
    EXPECT_EQ(box.TrayLog().find("set_websocket_on_open_callback"), std::string::npos);
  } else {
    // The tray goes on: it greets "main" with the installed version and the update notice.
    HubPeer main_peer(box.port());
    ASSERT_TRUE(main_peer.Open());
    ASSERT_TRUE(main_peer.Register("main"));
    EXPECT_FALSE(
        main_peer.WaitForText({R"("action":"setversion")", R"({"version":"3.2.0.1"})"}).empty());
    if (c.has_update) {
      EXPECT_FALSE(main_peer.WaitForText({R"("action":"updatemsg")"}).empty());
    }
    EXPECT_TRUE(platform::IsProcessAlive(tray.pid));
  }

  auto prompts = RecordsOf(box, "Nudgebox");
  ASSERT_EQ(prompts.size(), c.has_update ? 1u : 0u);
  if (c.has_update) {
    EXPECT_EQ(prompts[0].args(),
              c.enforce ? std::vector<std::string>{"force"} : std::vector<std::string>{});
    EXPECT_EQ(prompts[0].cwd, box.suite());
    EXPECT_EQ(vtest::ReadFile(box.suite() + "/upgrade.json"), info);
  } else {
    EXPECT_FALSE(Exists(box.suite() + "/upgrade.json"));
  }
  uint32_t available = 7;
  EXPECT_EQ(platform::RegQueryDword(platform::RegRoot::kCurrentUser, "SOFTWARE\\vantrel\\Gantrel",
                                    "updateAvailable", &available),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(available, c.has_update ? 1u : 0u);

  // The update client is not waited for: its record may come after the tray has ended.
  if (c.updater_started)
    vtest::WaitFor([&] { return !RecordsOf(box, "upgrade/Renewo_new").empty(); });
  auto updaters = RecordsOf(box, "upgrade/Renewo_new");
  ASSERT_EQ(updaters.size(), c.updater_started ? 1u : 0u);
  if (c.updater_started) {
    EXPECT_TRUE(updaters[0].args().empty());
    EXPECT_EQ(updaters[0].cwd, box.suite());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TrayUpdateStepTest,
    ::testing::Values(UpdateCase{"OptionalAccepted", true, false, 0, true, true},
                      UpdateCase{"OptionalRefused", true, false, 1, false, false},
                      UpdateCase{"EnforcedAccepted", true, true, 0, true, true},
                      UpdateCase{"EnforcedRefused", true, true, 1, true, false},
                      UpdateCase{"NoUpdate", false, false, 0, false, false}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// A display number no X server listens on in this test's run.
std::string DisplayWithoutServer() {
  for (int n = 4242;; ++n)
    if (!Exists("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
}

// The real prompt where no one can see it (DISPLAY naming no server, or the windows kept off
// any display): it ends at once without a yes. An optional update is skipped and the tray goes
// on to its front end; an enforced one ends the tray as a refusal does; the update client
// starts in neither case.
TEST(TrayUpdateNoOneToAsk, OptionalGoesOnEnforcedEnds) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
  } places[] = {
      {"no display", {{"DISPLAY", DisplayWithoutServer()}, {"VANTREL_HEADLESS", ""}}},
      {"headless", {{"VANTREL_HEADLESS", "1"}}},
  };
  for (const auto& place : places) {
    for (bool enforce : {false, true}) {
      SCOPED_TRACE(std::string(place.name) + (enforce ? ", enforced" : ", optional"));
      SuiteSandbox box;
      box.CopyProgram("libyau.so", "upgrade");
      box.CopyProgram("Nudgebox");
      box.CopyProgram("PZTrayRes.zip", "skin");
      box.InstallFake("upgrade/Renewo_new");
      for (const char* fake : {"tools/PZdum", "nw"}) box.InstallFake(fake);
      vtest::WriteFile(box.suite() + "/upgrade/yau_answer.txt",
                       std::string("version=3.2.0.1\nupdate={\"hasUpdate\":true,\"enforce\":") +
                           (enforce ? "true" : "false") +
                           ",\"version\":\"9.1.0.0\",\"info\":[]}\n");
      if (!enforce) {
        ASSERT_TRUE(box.StartHub());
      }
      auto tray = box.StartTray({}, place.env);
      if (enforce) {
        EXPECT_EQ(box.WaitExit(tray), 0);
        EXPECT_EQ(box.TrayLog().find("set_websocket_on_open_callback"), std::string::npos);
      } else {
        HubPeer main_peer(box.port());
        ASSERT_TRUE(main_peer.Open());
        ASSERT_TRUE(main_peer.Register("main"));
        EXPECT_FALSE(main_peer.WaitForText({R"("action":"updatemsg")"}).empty());
        EXPECT_TRUE(platform::IsProcessAlive(tray.pid));
        EXPECT_TRUE(vtest::WaitFor([&] { return RecordsOf(box, "nw").size() == 1; }))
            << "the front end is started";
      }
      EXPECT_NE(box.TrayLog().find("Nudgebox.exe gave no yes"), std::string::npos) << box.TrayLog();
      EXPECT_TRUE(RecordsOf(box, "upgrade/Renewo_new").empty());
    }
  }
}

}  // namespace
