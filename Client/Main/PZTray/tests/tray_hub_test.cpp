// The tray against the real hub: registering, presence and flag files, kept requests, the
// page-capture road, reconnecting and giving up; and the connection's exports in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fakeprog_record.h"
#include "files.h"
#include "hub_peer.h"
#include "platform/draw.h"
#include "platform/image.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "suite_sandbox.h"
#include "wait_for.h"
#include "websocket_client.h"

namespace {

using vtest::Exists;
using vtest::HubPeer;
using vtest::SuiteSandbox;
using vtest::WaitFor;

std::atomic<int> g_opens{0};

const char kCaptureOk[] =
    R"({"type":"logic","action":"capture_ok","from":"tray","to":"eb","id":0,"data":""})";

std::vector<fakeprog::Record> RecordsOf(const SuiteSandbox& box, const std::string& relative) {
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
    HubPeer observer(box.port());
    if (!observer.Open() || !observer.Register("hoverbar")) return false;
    return !observer.WaitForText({"\"action\":\"list\"", "\"tray\""}, 20000).empty();
  }
  // The start-up's update step writes 0; a later check program found an update, which the
  // tray announces to "main" right after writing its flag.
  void UpdateFound() {
    ::setenv("VANTREL_REGISTRY", box.Env()["VANTREL_REGISTRY"].c_str(), 1);
    platform::RegSetDword(platform::RegRoot::kCurrentUser, "SOFTWARE\\vantrel\\Gantrel",
                          "updateAvailable", 1);
  }
  const std::string kUpdateMsg =
      R"({"type":"logic","action":"updatemsg","from":"tray","to":"all","id":0,"data":""})";
  std::unique_ptr<HubPeer> Join(const std::string& name) {
    auto peer = std::make_unique<HubPeer>(box.port());
    EXPECT_TRUE(peer->Open());
    EXPECT_TRUE(peer->Register(name));
    return peer;
  }

  SuiteSandbox box;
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
  UpdateFound();
  const std::string klb = box.suite() + "/klbrun.flag", pz = box.suite() + "/pzrun.flag";
  EXPECT_FALSE(Exists(klb));
  auto eb = Join("eb");
  EXPECT_TRUE(WaitFor([&] { return Exists(klb); }));
  EXPECT_FALSE(Exists(pz));
  auto main_peer = Join("main");
  EXPECT_TRUE(WaitFor([&] { return Exists(pz); }));
  EXPECT_FALSE(main_peer->WaitForText({kUpdateMsg}).empty());
  eb->Close();
  EXPECT_TRUE(WaitFor([&] { return !Exists(klb); }));
  EXPECT_TRUE(Exists(pz));
  main_peer->Close();
  EXPECT_TRUE(WaitFor([&] { return !Exists(pz); }));
}

// Flag names already taken by what the tray must not open for writing: a FIFO, which would
// stall the tray, and a link to a person's file, which must keep its content. Both stay as
// they are, the log says why, and the tray goes on serving.
TEST_F(TrayHubTest, FlagNameTakenByAFifoOrALinkIsLeftAsItIs) {
  StartAll();
  UpdateFound();
  const std::string klb = box.suite() + "/klbrun.flag", pz = box.suite() + "/pzrun.flag";
  const std::string notes = box.suite() + "/../notes.txt";
  vtest::WriteFile(notes, "lesson notes");
  ASSERT_EQ(::symlink(notes.c_str(), klb.c_str()), 0);
  ASSERT_EQ(::mkfifo(pz.c_str(), 0600), 0);
  auto eb = Join("eb");
  auto main_peer = Join("main");
  // The update notice follows the flag: it comes only when the FIFO did not stall the tray.
  EXPECT_FALSE(main_peer->WaitForText({kUpdateMsg}).empty());
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = box.TrayLog();
    return log.find("flag file " + klb + " not written: the name is a link") != std::string::npos &&
           log.find("flag file " + pz + " not written: not a regular file") != std::string::npos;
  })) << box.TrayLog();
  EXPECT_EQ(vtest::ReadFile(notes), "lesson notes");
  struct stat st;
  ASSERT_EQ(::lstat(klb.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(pz.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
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
  HubPeer stranger(box.port());
  ASSERT_TRUE(stranger.Open());
  ASSERT_TRUE(stranger.Register("snapview"));
  stranger.Send("captureBook", "tray", "");
  eb->Send("render_over", "tray", "");  // handled after the stranger's request
  ASSERT_FALSE(eb->WaitForText({"\"render_over\"", "\"return\""}).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(RecordsOf(box, "tools/Pagegrab").size(), 1u);
}

// A book program that asks for a capture the moment it has registered: the hub tells the
// tray of it before passing its request on, so the tray serves the request every time.
TEST_F(TrayHubTest, RequestRightAfterRegisteringIsServed) {
  StartAll();
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    HubPeer eb(box.port());
    ASSERT_TRUE(eb.Open());
    ASSERT_TRUE(eb.RegisterAndSend("eb", "captureBook", "tray", ""));
    EXPECT_FALSE(eb.WaitForText({kCaptureOk}).empty()) << "round " << round;
    eb.Close();
    ASSERT_TRUE(WaitFor([&] { return !Exists(box.suite() + "/klbrun.flag"); }));
  }
  EXPECT_EQ(RecordsOf(box, "tools/Pagegrab").size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(box.TrayLog().find("from unserved peer"), std::string::npos) << box.TrayLog();
}

TEST_F(TrayHubTest, PagegrabThatNeverEndsIsEndedAndEbStillHearsBack) {
  // The tray's wait is long enough for the stand-in to start and write its record first, also
  // under a sanitizer on a busy machine (500 ms was not, once in a loaded whole run).
  StartAll({{"GANTREL_PAGEGRAB_WAIT_MS", "3000"}, {"FAKEPROG_SLEEP_MS", "60000"}});
  auto eb = Join("eb");
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/klbrun.flag"); }));
  eb->Send("captureBook", "tray", "");
  EXPECT_FALSE(eb->WaitForText({kCaptureOk}).empty());
  auto grabs = RecordsOf(box, "tools/Pagegrab");
  ASSERT_EQ(grabs.size(), 1u);
  EXPECT_TRUE(WaitFor([&] { return !platform::IsProcessAlive(grabs[0].pid); }, 5000));
}

TEST_F(TrayHubTest, AFailedCaptureIsLoggedAndEbStillHearsBack) {
  StartAll({{"FAKEPROG_EXIT", "255"}});
  auto eb = Join("eb");
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/klbrun.flag"); }));
  eb->Send("captureBook", "tray", "");
  EXPECT_FALSE(eb->WaitForText({kCaptureOk}).empty());
  EXPECT_TRUE(WaitFor([&] {
    return box.TrayLog().find("page capture failed, exit code -1") != std::string::npos;
  }));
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
  vtest::WriteFile(box.AppDataVantrel() + "/security.cr", "secret");
  box.StopHub();
  EXPECT_EQ(box.WaitExit(tray, 30000), 0);
  EXPECT_FALSE(Exists(box.suite() + "/klbrun.flag"));
  EXPECT_FALSE(Exists(box.AppDataVantrel() + "/security.cr"));
  const std::string log = box.TrayLog();
  EXPECT_NE(log.find("websocket_on_error()::connect to server failed"), std::string::npos);
}

// The road of one request with the real page capture and the front-end stand-in in both
// roles: the book program asks for a page capture, the tray runs tools/Pagegrab on the
// headless screen, the picture of the inclusive rectangle is there before "capture_ok"
// reaches the book program, which then asks the tray to quit; everybody ends.
TEST_F(TrayHubTest, CaptureBookRoadEndToEnd) {
  // The screen: 200 x 100 in quadrants of red, green (top), blue, white (bottom).
  constexpr int kWidth = 200, kHeight = 100;
  const platform::Argb quadrant[2][2] = {
      {platform::MakeArgb(0xFF, 0xFF, 0, 0), platform::MakeArgb(0xFF, 0, 0xFF, 0)},
      {platform::MakeArgb(0xFF, 0, 0, 0xFF), platform::MakeArgb(0xFF, 0xFF, 0xFF, 0xFF)}};
  platform::Bitmap32 screen(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      screen.SetPixel(x, y, quadrant[y >= kHeight / 2][x >= kWidth / 2]);
  std::vector<uint8_t> png;
  ASSERT_TRUE(platform::EncodePng(screen, &png));
  const std::string screen_path = box.suite() + "/../screen.png";
  vtest::WriteFile(screen_path, std::string(png.begin(), png.end()));
  ::unsetenv("DISPLAY");  // the tray and the tool it starts use the headless screen

  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("Pagegrab", "tools");
  box.CopyProgram("nw");
  const std::string log = box.suite() + "/../standin.log";
  tray = box.StartTray({}, {{"NW_STANDIN_LOG", log}, {"VANTREL_SCREEN", screen_path}});
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/pzrun.flag"); }, 20000));
  // A 20 x 20 square around the screen's centre, where the four quadrants meet.
  const std::string picture = box.suite() + "/../page.jpg";
  vtest::WriteFile(box.suite() + "/CaptureBook.json",
                   R"({"capture_left":90,"capture_top":40,"capture_right":109,)"
                   R"("capture_bottom":59,"capture_path":")" +
                       picture + R"("})");
  auto book = box.Start("nw", {box.suite() + "/plugins/62"},
                        {{"NW_STANDIN_LOG", log}, {"NW_STANDIN_SEND", "captureBook;quit"}});
  EXPECT_EQ(box.WaitExit(tray, 30000), 0);
  EXPECT_EQ(box.WaitExit(book, vtest::EndBoundMs()), 0);
  const std::string text = vtest::ReadFile(log);
  EXPECT_NE(text.find(std::string("eb ") + kCaptureOk), std::string::npos) << text;
  EXPECT_NE(
      text.find(
          R"(main {"type":"logic","action":"exit","from":"tray","to":"all","id":0,"data":""})"),
      std::string::npos);
  EXPECT_FALSE(Exists(box.suite() + "/pzrun.flag"));
  EXPECT_FALSE(Exists(box.suite() + "/klbrun.flag"));

  const std::string jpeg = vtest::ReadFile(picture);
  platform::Bitmap32 page;
  ASSERT_TRUE(
      platform::DecodeJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &page));
  ASSERT_EQ(page.width(), 20);
  ASSERT_EQ(page.height(), 20);
  // One sample in each quadrant, away from the edges that JPEG blurs.
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 2; ++column) {
      const platform::Argb got = page.Pixel(3 + 14 * column, 3 + 14 * row);
      const platform::Argb want = quadrant[row][column];
      for (int shift : {16, 8, 0}) {
        const int difference =
            static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
        EXPECT_LE(std::abs(difference), 48)
            << "quadrant " << row << "," << column << ": " << std::hex << got;
      }
    }
  }
}

// A local program that never registers writes "from":"eb" while the real "eb" is
// registered. The hub sends what an unregistered connection writes with an empty "from",
// and the tray obeys only the peers it serves: neither the capture nor the quit happens.
TEST_F(TrayHubTest, UnregisteredClientPosingAsEbIsNotObeyed) {
  StartAll();
  auto eb = Join("eb");
  ASSERT_TRUE(WaitFor([&] { return Exists(box.suite() + "/klbrun.flag"); }));
  auto observer = Join("hoverbar");

  // The impostor: a bare WebSocket connection, in this process.
  ::setenv("VANTREL_APPDATA", box.Env()["VANTREL_APPDATA"].c_str(), 1);
  const std::string url = "ws://127.0.0.1:" + std::to_string(box.port());
  g_opens = 0;
  web_socket_init([] { ++g_opens; }, nullptr, nullptr, nullptr);
  std::thread impostor([&] { web_socket_connect(url.c_str()); });
  ASSERT_TRUE(WaitFor([] { return g_opens == 1; }));
  auto posing = [](const std::string& action, const std::string& to) {
    return R"({"type":"logic","action":")" + action + R"(","from":"eb","to":")" + to +
           R"(","id":0,"data":""})";
  };
  EXPECT_EQ(web_socket_send(posing("probe", "hoverbar").c_str()), 0);
  // The hub speaks for an unregistered connection with an empty sender.
  const std::string probe = observer->WaitForText({"\"probe\""}, 5000);
  EXPECT_NE(probe.find("\"from\":\"\""), std::string::npos) << probe;
  EXPECT_EQ(web_socket_send(posing("captureBook", "tray").c_str()), 0);
  EXPECT_EQ(web_socket_send(posing("quit", "tray").c_str()), 0);
  // The real "eb" is still obeyed: its request is answered after the impostor's were seen.
  eb->Send("render_over", "tray", "");
  ASSERT_FALSE(eb->WaitForText({"\"render_over\"", "\"return\""}).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(platform::IsProcessAlive(tray.pid));
  EXPECT_TRUE(RecordsOf(box, "tools/Pagegrab").empty());
  EXPECT_TRUE(eb->WaitForText({kCaptureOk}, 100).empty());
  EXPECT_TRUE(eb->WaitForText({"\"action\":\"exit\""}, 100).empty());
  web_socket_close();
  impostor.join();

  eb->Send("quit", "tray", "");
  EXPECT_EQ(box.WaitExit(tray), 0);
}

// ---- The exports, in this process ----

TEST(WebSocketExportsTest, SendOnlyWhileConnectedAndOneConnectionAtATime) {
  SuiteSandbox box;
  ::setenv("VANTREL_APPDATA", box.Env()["VANTREL_APPDATA"].c_str(), 1);
  ASSERT_TRUE(box.StartHub());
  const std::string url = "ws://127.0.0.1:" + std::to_string(box.port());
  g_opens = 0;  // an earlier case of this program may have opened the exports' connection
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
