// The real tray from a private copy of the suite: start-up order, the programs it starts
// (fakeprog copies record their argv and folder), a second instance, and the ends of start-up.
#include <gtest/gtest.h>

#include <regex>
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
using vtest::WaitFor;

std::vector<fakeprog::Record> RecordsOf(const SuiteSandbox& box, const std::string& relative) {
  std::vector<fakeprog::Record> out;
  for (const auto& r : fakeprog::ReadRecords(box.RecordPath()))
    if (r.exe == box.suite() + "/" + relative) out.push_back(r);
  return out;
}

void ExpectLogLinesWellFormed(const std::string& log) {
  const std::regex form(R"(- \d\d:\d\d:\d\d\.\d{3} (ERROR|WARNING|INFO|DEBUG): [^\t]*)");
  size_t start = 0, lines = 0;
  for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1, ++lines)
    EXPECT_TRUE(std::regex_match(log.substr(start, nl - start), form))
        << log.substr(start, nl - start);
  EXPECT_GT(lines, 0u);
}

TEST(TrayStartupTest, HubThatNeverAnswersEndsStartupWithMinusOneAndCleansUp) {
  SuiteSandbox box;
  box.InstallFake("tools/PZmcServer");  // runs, but nobody listens on the tray's port
  vtest::WriteFile(box.AppDataVantrel() + "/security.cr", "secret");

  auto tray = box.StartTray({}, {{"GANTREL_HUB_WAIT_MS", "500"},
                                 {"GANTREL_CONNECT_PERIOD_MS", "300"},
                                 {"FAKEPROG_SLEEP_MS", "60000"}});
  EXPECT_EQ(box.WaitExit(tray), -1);

  const std::string log = box.TrayLog();
  ExpectLogLinesWellFormed(log);
  EXPECT_NE(log.find("DEBUG: PZTray SetEnvironmentPath..."), std::string::npos);
  EXPECT_NE(log.find("does not answer after 500 ms"), std::string::npos) << log;
  EXPECT_EQ(log.find("startup PZ...."), std::string::npos);  // the front end never started
  EXPECT_FALSE(Exists(box.AppDataVantrel() + "/security.cr"));
  // Nobody listened on the sandbox's port, so the tray started its own hub, once.
  EXPECT_NE(log.find("PZmcServer.exe start running!!"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return !RecordsOf(box, "tools/PZmcServer").empty(); }));
  auto hubs = RecordsOf(box, "tools/PZmcServer");
  ASSERT_EQ(hubs.size(), 1u);
  EXPECT_TRUE(hubs[0].args().empty());
  EXPECT_EQ(hubs[0].cwd, box.suite());
}

// A cold start: the hub the tray started takes a while before it listens. The tray waits for
// the port to answer and spends none of its allowed connection failures on the wait.
TEST(TrayStartupTest, HubThatListensLateIsWaitedForWithoutAFailedAttempt) {
  SuiteSandbox box;
  box.InstallFake("tools/PZmcServer");  // started by the tray; the real hub comes later
  box.InstallFake("tools/PZdum");
  box.InstallFake("nw");
  auto tray = box.StartTray({}, {{"FAKEPROG_SLEEP_MS", "60000"}});
  ASSERT_TRUE(WaitFor([&] { return !RecordsOf(box, "tools/PZmcServer").empty(); }));
  ASSERT_TRUE(box.StartHub("upgrade/PZmcServer"));
  ASSERT_TRUE(WaitFor([&] { return RecordsOf(box, "nw").size() == 1; }, 30000));
  EXPECT_TRUE(platform::IsProcessAlive(tray.pid));
  const std::string log = box.TrayLog();
  EXPECT_NE(log.find("DEBUG: tray start connecting websocket server"), std::string::npos);
  EXPECT_EQ(log.find("websocket_on_error()"), std::string::npos) << log;
}

// A program named like the hub runs for this user, but nothing listens on the tray's port:
// that is no hub of this tray, which starts its own and reaches it.
TEST(TrayStartupTest, AProgramNamedLikeTheHubIsNotTakenForIt) {
  SuiteSandbox box;
  box.InstallFake("upgrade/PZmcServer");
  auto namesake = box.Start("upgrade/PZmcServer", {}, {{"FAKEPROG_SLEEP_MS", "60000"}});
  ASSERT_TRUE(WaitFor([&] { return !RecordsOf(box, "upgrade/PZmcServer").empty(); }));
  box.CopyProgram("PZmcServer", "tools");
  box.InstallFake("tools/PZdum");
  box.InstallFake("nw");
  auto tray = box.StartTray();
  HubPeer observer(box.port());
  ASSERT_TRUE(WaitFor([&] { return observer.Open(); }, 30000));
  ASSERT_TRUE(observer.Register("hoverbar"));
  EXPECT_FALSE(observer.WaitForText({"\"action\":\"list\"", "\"tray\""}, 30000).empty());
  EXPECT_NE(box.TrayLog().find("PZmcServer.exe start running!!"), std::string::npos);
  EXPECT_TRUE(platform::IsProcessAlive(tray.pid));
  EXPECT_TRUE(platform::IsProcessAlive(namesake.pid));
}

TEST(TrayStartupTest, StartsItsProgramsExactlyAndASecondInstanceOnlyStartsTheFrontEnd) {
  SuiteSandbox box;
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.InstallFake("nw");
  const std::string argument = "C:\\a b\\\"x\" --y.json";
  auto tray = box.StartTray({argument}, {{"FAKEPROG_ENV", "PATH"}});
  ASSERT_TRUE(WaitFor([&] {
    return RecordsOf(box, "nw").size() == 1 && RecordsOf(box, "tools/PZdum").size() == 1;
  }));
  // Both run side by side, so their records may come in either order.
  auto pzdum = RecordsOf(box, "tools/PZdum");
  auto front = RecordsOf(box, "nw");
  EXPECT_TRUE(pzdum[0].args().empty());
  EXPECT_EQ(pzdum[0].cwd, box.suite());
  EXPECT_EQ(front[0].args(), (std::vector<std::string>{box.suite() + "/main", argument}));
  EXPECT_EQ(front[0].cwd, box.suite());
  const std::string prefix = box.suite() + "/dll:" + box.suite() + ":";
  const std::string path = front[0].env["PATH"];
  EXPECT_EQ(path.rfind(prefix, 0), 0u);
  EXPECT_EQ(path.find(prefix, prefix.size()), std::string::npos);

  ::setenv("VANTREL_REGISTRY", box.Env()["VANTREL_REGISTRY"].c_str(), 1);
  std::string install_path;
  EXPECT_EQ(platform::RegQueryString(platform::RegRoot::kCurrentUser, "SOFTWARE\\vantrel\\Gantrel",
                                     "installPath", &install_path),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(install_path, box.suite());

  // Two arguments: none is kept. The second instance ends with 0 at once.
  auto second = box.StartTray({"one", "two"});
  EXPECT_EQ(box.WaitExit(second), 0);
  ASSERT_TRUE(WaitFor([&] {
    return RecordsOf(box, "nw").size() == 2 && RecordsOf(box, "tools/PZdum").size() == 2;
  }));
  EXPECT_EQ(RecordsOf(box, "nw")[1].args(), std::vector<std::string>{box.suite() + "/main"});
  EXPECT_TRUE(platform::IsProcessAlive(tray.pid));

  // The front end asks the tray to quit: "exit" to all, run files gone, exit code 0.
  vtest::WriteFile(box.AppDataVantrel() + "/security.cr", "secret");
  HubPeer main_peer(box.port());
  ASSERT_TRUE(main_peer.Open());
  ASSERT_TRUE(main_peer.Register("main"));
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/pzrun.flag"); }));
  ASSERT_FALSE(main_peer.WaitForText({"\"list\"", "\"tray\"", "\"main\""}).empty());
  main_peer.Send("quit", "tray", "");
  EXPECT_EQ(box.WaitExit(tray), 0);
  EXPECT_FALSE(
      main_peer
          .WaitForText(
              {R"({"type":"logic","action":"exit","from":"tray","to":"all","id":0,"data":""})"})
          .empty());
  EXPECT_FALSE(Exists(box.suite() + "/pzrun.flag"));
  EXPECT_FALSE(Exists(box.AppDataVantrel() + "/security.cr"));
  ExpectLogLinesWellFormed(box.TrayLog());
}

}  // namespace
