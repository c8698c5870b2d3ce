// The tray against the real hub: registering, presence and flag files, kept requests, the
// page-capture road, reconnecting and giving up; and the connection's exports in-process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakeprog_record.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tray_testkit.h"
#include "websocket_client.h"

namespace {

using tray_test::Exists;
using tray_test::Peer;
using tray_test::Sandbox;
using tray_test::WaitFor;

const char kCaptureOk[] =
    R"({"type":"logic","action":"capture_ok","from":"tray","to":"eb","id":0,"data":""})";

std::vector<fakeprog::Record> RecordsOf(const Sandbox& box, const std::string& relative) {
  std::vector<fakeprog::Record> out;
  for (const auto& r : fakeprog::ReadRecords(box.RecordPath()))
    if (r.exe == box.suite() + "/" + relative) out.push_back(r);
  return out;
}

// A running hub and tray in a sandbox; outside programs are fakeprog copies.
class TrayHubTest : public ::testing::Test {
 protected:
  void StartAll(const std::map<std::string, std::string>& env = {}) {
    ASSERT_TRUE(box.StartHub());
    for (const char* fake : {"tools/PZdum", "tools/Pagegrab", "nw"}) box.InstallFake(fake);
    tray = box.StartTray({}, env);
    ASSERT_TRUE(TrayRegistered());
  }
  // True once the hub lists "tray".
  bool TrayRegistered() {
    Peer observer(box.port());
    if (!observer.Open() || !observer.Register("hoverbar")) return false;
    return !observer.WaitForText({"\"action\":\"list\"", "\"tray\""}, 20000).empty();
  }
  std::unique_ptr<Peer> Join(const std::string& name) {
    auto peer = std::make_unique<Peer>(box.port());
    EXPECT_TRUE(peer->Open());
    EXPECT_TRUE(peer->Register(name));
    return peer;
  }

  Sandbox box;
  platform::ProcessHandle tray;
};

TEST_F(TrayHubTest, RegistersAsTrayWithItsExactText) {
  StartAll();
  // The hub's list may reach an observer before the tray has logged the hub's reply.
  const std::string reply =
      R"(websocket_on_message():...{"type":"conn","action":"register","from":"tray","to":"all","id":0,"data":"","return":{"code":0,)";
  EXPECT_TRUE(WaitFor([&] { return box.TrayLog().find(reply) != std::string::npos; }))
      << box.TrayLog();
}

TEST_F(TrayHubTest, PresenceOfMainAndEbKeepsTheFlagFiles) {
  StartAll();
  // The start-up's update step writes 0; a later check program found an update.
  ::setenv("VANTREL_REGISTRY", box.Env()["VANTREL_REGISTRY"].c_str(), 1);
  platform::RegSetDword(platform::RegRoot::kCurrentUser, "SOFTWARE\\vantrel\\Gantrel",
                        "updateAvailable", 1);
  const std::string klb = box.suite() + "/klbrun.flag", pz = box.suite() + "/pzrun.flag";
  EXPECT_FALSE(Exists(klb));
  auto eb = Join("eb");
  EXPECT_TRUE(WaitFor([&] { return Exists(klb); }));
  EXPECT_FALSE(Exists(pz));
  auto main_peer = Join("main");
  EXPECT_TRUE(WaitFor([&] { return Exists(pz); }));
  EXPECT_FALSE(
      main_peer
          ->WaitForText(
              {R"({"type":"logic","action":"updatemsg","from":"tray","to":"all","id":0,"data":""})"})
          .empty());
  eb->Close();
  EXPECT_TRUE(WaitFor([&] { return !Exists(klb); }));
  EXPECT_TRUE(Exists(pz));
  main_peer->Close();
  EXPECT_TRUE(WaitFor([&] { return !Exists(pz); }));
}

TEST_F(TrayHubTest, KeptSaveRequestIsReplayedAtTheFrontEndsLogin) {
  StartAll();
  auto eb = Join("eb");
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/klbrun.flag"); }));
  const size_t fronts = RecordsOf(box, "nw").size();
  eb->Send("ucwsave", "tray", "lesson \"one\" \\ done");
  ASSERT_TRUE(WaitFor([&] { return RecordsOf(box, "nw").size() == fronts + 1; }));
  EXPECT_EQ(RecordsOf(box, "nw").back().args(), std::vector<std::string>{box.suite() + "/main"});

  auto main_peer = Join("main");
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/pzrun.flag"); }));
  main_peer->Send("login", "tray", R"({"uid":"t1"})");
  EXPECT_FALSE(
      main_peer
          ->WaitForText(
              {R"({"type":"logic","action":"ucwsave","from":"tray","to":"main","id":0,"data":"lesson \"one\" \\ done"})"})
          .empty());
}

TEST_F(TrayHubTest, CaptureBookRunsPagegrabAndAnswersEb) {
  StartAll();
  auto eb = Join("eb");
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/klbrun.flag"); }));
  eb->Send("captureBook", "tray", "");
  EXPECT_FALSE(eb->WaitForText({kCaptureOk}).empty());
  auto grabs = RecordsOf(box, "tools/Pagegrab");
  ASSERT_EQ(grabs.size(), 1u);
  EXPECT_TRUE(grabs[0].args().empty());
  EXPECT_EQ(grabs[0].cwd + "/suite", box.suite());  // the tray's own current folder

  // A peer that is not registered as "eb" gets nothing started.
  Peer stranger(box.port());
  ASSERT_TRUE(stranger.Open());
  ASSERT_TRUE(stranger.Register("snapview"));
  stranger.Send("captureBook", "tray", "");
  eb->Send("render_over", "tray", "");  // handled after the stranger's request
  ASSERT_FALSE(eb->WaitForText({"\"render_over\"", "\"return\""}).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(RecordsOf(box, "tools/Pagegrab").size(), 1u);
}

TEST_F(TrayHubTest, PagegrabThatNeverEndsIsEndedAndEbStillHearsBack) {
  StartAll({{"GANTREL_PAGEGRAB_WAIT_MS", "500"}, {"FAKEPROG_SLEEP_MS", "60000"}});
  auto eb = Join("eb");
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/klbrun.flag"); }));
  eb->Send("captureBook", "tray", "");
  EXPECT_FALSE(eb->WaitForText({kCaptureOk}).empty());
  auto grabs = RecordsOf(box, "tools/Pagegrab");
  ASSERT_EQ(grabs.size(), 1u);
  EXPECT_TRUE(WaitFor([&] { return !platform::IsProcessAlive(grabs[0].pid); }, 5000));
}

TEST_F(TrayHubTest, ReconnectsWhenTheHubComesBack) {
  StartAll();
  box.StopHub();
  ASSERT_TRUE(box.StartHub());
  EXPECT_TRUE(TrayRegistered());
  EXPECT_TRUE(platform::IsProcessAlive(tray.pid));
  EXPECT_NE(box.TrayLog().find("websocket_on_close()::kicked off by server, why?"),
            std::string::npos);
}

TEST_F(TrayHubTest, EndsAfterTheLostConnectionLimitAndRemovesItsRunFiles) {
  StartAll();
  auto eb = Join("eb");
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/klbrun.flag"); }));
  tray_test::WriteFile(box.AppDataVantrel() + "/security.cr", "secret");
  box.StopHub();
  EXPECT_EQ(box.WaitExit(tray, 30000), 0);
  EXPECT_FALSE(Exists(box.suite() + "/klbrun.flag"));
  EXPECT_FALSE(Exists(box.AppDataVantrel() + "/security.cr"));
  const std::string log = box.TrayLog();
  EXPECT_NE(log.find("websocket_on_error()::connect to server failed"), std::string::npos);
}

// The road of one request with the front-end stand-in in both roles: the book program asks
// for a page capture, hears capture_ok, then asks the tray to quit; everybody ends.
TEST_F(TrayHubTest, CaptureBookRoadEndToEnd) {
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.InstallFake("tools/Pagegrab");
  box.CopyProgram("nw");
  const std::string log = box.suite() + "/../standin.log";
  tray = box.StartTray({}, {{"NW_STANDIN_LOG", log}});
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/pzrun.flag"); }, 20000));
  tray_test::WriteFile(
      box.suite() + "/CaptureBook.json",
      R"({"capture_left":0,"capture_top":0,"capture_right":10,"capture_bottom":10,"capture_path":"p.jpg"})");
  auto book = box.Start("nw", {box.suite() + "/plugins/62"},
                        {{"NW_STANDIN_LOG", log}, {"NW_STANDIN_SEND", "captureBook;quit"}});
  EXPECT_EQ(box.WaitExit(tray, 30000), 0);
  EXPECT_EQ(box.WaitExit(book, 10000), 0);
  const std::string text = tray_test::ReadFile(log);
  EXPECT_NE(text.find(std::string("eb ") + kCaptureOk), std::string::npos) << text;
  EXPECT_NE(
      text.find(
          R"(main {"type":"logic","action":"exit","from":"tray","to":"all","id":0,"data":""})"),
      std::string::npos);
  EXPECT_EQ(RecordsOf(box, "tools/Pagegrab").size(), 1u);
  EXPECT_FALSE(Exists(box.suite() + "/pzrun.flag"));
  EXPECT_FALSE(Exists(box.suite() + "/klbrun.flag"));
}

// ---- The exports, in this process ----

std::atomic<int> g_opens{0};

TEST(WebSocketExportsTest, SendOnlyWhileConnectedAndOneConnectionAtATime) {
  Sandbox box;
  ::setenv("VANTREL_APPDATA", box.Env()["VANTREL_APPDATA"].c_str(), 1);
  ASSERT_TRUE(box.StartHub());
  const std::string url = "ws://127.0.0.1:" + std::to_string(box.port());
  web_socket_init([] { ++g_opens; }, nullptr, nullptr, nullptr);
  EXPECT_EQ(web_socket_send("{}"), 1);
  std::thread first([&] { web_socket_connect(url.c_str()); });
  ASSERT_TRUE(WaitFor([] { return g_opens == 1; }));
  EXPECT_EQ(
      web_socket_send(
          R"({"type":"conn","action":"register","from":"probe","to":"all","id":0,"data":""})"),
      0);
  web_socket_connect(url.c_str());  // already connected: returns at once
  EXPECT_EQ(g_opens, 1);
  web_socket_close();
  first.join();
  EXPECT_EQ(web_socket_send("{}"), 1);
  web_socket_close();  // no connection: logged, harmless
}

}  // namespace
