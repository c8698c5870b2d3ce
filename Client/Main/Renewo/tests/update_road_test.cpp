// The update road end to end, from a copy of the suite: the tray finds an update through the
// update-check library's stand-in, the user says yes in the real Nudgebox, the tray hands
// over to the real Renewo_new, which asks a loopback update server, downloads and installs
// two script installers in version order, records the newest, and its finish button starts
// the tray again, now on the new version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "files.h"
#include "hub_peer.h"
#include "loopback_http_server.h"
#include "missing_tool.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "renewo_testkit.h"
#include "suite_sandbox.h"
#include "wait_for.h"

// Last, and Xlib's macros that collide with other names undone.
#include "xvfb.h"
#undef None
#undef Bool
#undef Status

namespace {

namespace fs = std::filesystem;
namespace p = platform;
using ::testing::HasSubstr;
using vtest::HubPeer;
using vtest::SuiteSandbox;
using vtest::WaitFor;

// The prompt asks a person only where one can see it: the road runs on a display of its own.
// Call as ASSERT_NO_FATAL_FAILURE and return when the test IsSkipped().
void StartDisplay(vtest::Xvfb* x) {
  if (!vtest::XvfbInstalled()) {
    VTEST_MISSING_TOOL("Xvfb");
  }
  ASSERT_TRUE(x->Start()) << "Xvfb did not start";
}
std::map<std::string, std::string> DisplayEnv(const vtest::Xvfb& x) {
  return {{"DISPLAY", x.name()}, {"VANTREL_HEADLESS", ""}};  // empty: removed
}

// The tray's copy with its hub, the prompt and the update client; the skin archive is the
// caller's.
void LayOutUpdateRoad(SuiteSandbox& box) {
  ::setenv("XDG_RUNTIME_DIR", box.Env()["XDG_RUNTIME_DIR"].c_str(), 1);
  ASSERT_TRUE(box.StartHub());
  fs::create_directories(box.suite() + "/upgrade/Themes");
  box.CopyProgram("libyau.so", "upgrade");
  box.CopyProgram("Renewo_new", "upgrade");
  box.CopyProgram("libQdum.so", "upgrade");
  box.CopyProgram("MainUI.xml", "upgrade/Themes");
  box.CopyProgram("Nudgebox");
  for (const char* fake : {"tools/PZdum", "nw"}) box.InstallFake(fake);
}

TEST(UpdateRoadTest, FromThePromptThroughTheUpdateClientBackToTheTray) {
  vtest::Xvfb x;
  ASSERT_NO_FATAL_FAILURE(StartDisplay(&x));
  if (::testing::Test::IsSkipped()) return;
  SuiteSandbox box;
  ASSERT_NO_FATAL_FAILURE(LayOutUpdateRoad(box));
  box.CopyProgram("PZTrayRes.zip", "skin");

  const std::string upgrade = box.suite() + "/upgrade/";
  const std::string answer = upgrade + "yau_answer.txt";
  vtest::WriteFile(
      answer,
      "version=1.0.8\nupdate={\"hasUpdate\":true,\"enforce\":false,"
      "\"version\":\"1.0.10\",\"info\":[{\"version\":\"1.0.10\",\"features\":\"x\"}]}\n");
  vtest::LoopbackHttpServer server;
  const std::string record = box.suite() + "/installed";
  const std::string installer = "#!/bin/sh\necho \"$0 $*\" >> '" + record + "'\n";
  server.SetBody("/pkg/setup_1.0.9.exe", installer);
  // The newer installer leaves the suite on its version: the library then finds no update.
  server.SetBody("/pkg/setup_1.0.10.exe",
                 installer +
                     "printf 'version=1.0.10\\nupdate={\"hasUpdate\":false,\"enforce\":false,"
                     "\"version\":\"\",\"info\":[]}\\n' > '" +
                     answer + "'\n");
  server.SetBody("/update", "[{\"ver\":\"1.0.10\",\"pkg\":\"" +
                                server.Url("/pkg/setup_1.0.10.exe") +
                                "\"},{\"ver\":\"1.0.9\",\"pkg\":\"" +
                                server.Url("/pkg/setup_1.0.9.exe") + "\"}]");
  vtest::WriteFile(upgrade + "renewo.ini",
                   "[Product]\nName=Vantrel\nPlatform=1\nLauncher=..\\Gantrel.exe\nVersion=1.0.8\n"
                   "[Settings]\nUpdateMode=1\n[Local]\nServerUrl=" +
                       server.Url("/update") + "\n");

  // The tray's prompt: Enter says yes; the tray ends and the update client takes over.
  auto tray = box.StartTray({}, DisplayEnv(x));
  p::HWND prompt = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (prompt = p::FindWindow("UIPromptUpgradeFrame", nullptr)); }));
  ASSERT_TRUE(p::PostMessage(prompt, p::WM_KEYDOWN, p::VK_RETURN, 1));
  EXPECT_EQ(box.WaitExit(tray), 0);

  ASSERT_TRUE(WaitFor(
      [&] {
        return p::GetPrivateProfileString("Product", "Version", "", upgrade + "renewo.ini") ==
               "1.0.10";
      },
      60000));
  EXPECT_EQ(server.Targets()[0], "/update?ver=1.0.8.0&pro=Vantrel&multi=false");
  EXPECT_EQ(vtest::ReadFile(record), upgrade + "temp/Update/1.0.9/setup_1.0.9 /S\n" + upgrade +
                                         "temp/Update/1.0.10/setup_1.0.10 /S\n");

  // "finishbtn" starts the tray again, which greets "main" with the new version.
  HubPeer main_peer(box.port());
  ASSERT_TRUE(main_peer.Open());
  ASSERT_TRUE(main_peer.Register("main"));
  p::HWND client = p::FindWindow("CMainUIWnd", nullptr);
  ASSERT_NE(client, nullptr);
  const p::POINT finish = renewo_test::LayoutProbe(upgrade).CentreOf("finishbtn", true);
  ASSERT_TRUE(WaitFor([&] {
    p::PostMessage(client, p::WM_LBUTTONDOWN, p::MK_LBUTTON, p::MAKELPARAM(finish.x, finish.y));
    p::PostMessage(client, p::WM_LBUTTONUP, 0, p::MAKELPARAM(finish.x, finish.y));
    return WaitFor([&] { return !p::IsWindow(client); }, 1000);
  }));
  EXPECT_FALSE(
      main_peer.WaitForText({R"("action":"setversion")", R"("version":"1.0.10")"}, 60000).empty());

  HubPeer eb(box.port());
  ASSERT_TRUE(eb.Open());
  ASSERT_TRUE(eb.Register("eb"));
  eb.Send("quit", "tray", "");
  // What is left (the second tray, should it not have ended) the sandbox ends by pid.
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const auto& process : p::ListProcesses())
          if (process.image_path == box.suite() + "/Gantrel") return false;
        return true;
      },
      30000));
}

// A prompt that cannot show itself (its skin archive missing, or the archive without its
// layout) asks nobody: the tray takes that as no, says so, and nothing is installed.
TEST(UpdateRoadTest, APromptThatCannotBeShownInstallsNothing) {
  vtest::Xvfb x;
  ASSERT_NO_FATAL_FAILURE(StartDisplay(&x));
  if (::testing::Test::IsSkipped()) return;
  for (bool archive_there : {false, true}) {
    SCOPED_TRACE(archive_there ? "no layout in the archive" : "no skin archive");
    SuiteSandbox box;
    ASSERT_NO_FATAL_FAILURE(LayOutUpdateRoad(box));
    if (archive_there) {
      box.CopyProgram("PZTrayRes.zip", "skin");
      ASSERT_EQ(p::RunAndWait("zip", {"-qd", box.suite() + "/skin/PZTrayRes.zip", "upgrade.xml"},
                              p::StartOptions()),
                0);
    }
    const std::string upgrade = box.suite() + "/upgrade/";
    vtest::WriteFile(upgrade + "yau_answer.txt",
                     "version=1.0.8\nupdate={\"hasUpdate\":true,\"enforce\":false,"
                     "\"version\":\"1.0.10\",\"info\":[]}\n");
    vtest::LoopbackHttpServer server;
    server.SetBody("/pkg/setup_1.0.10.exe", "#!/bin/sh\ntouch '" + box.suite() + "/installed'\n");
    server.SetBody("/update", "[{\"ver\":\"1.0.10\",\"pkg\":\"" +
                                  server.Url("/pkg/setup_1.0.10.exe") + "\"}]");
    vtest::WriteFile(upgrade + "renewo.ini",
                     "[Product]\nName=Vantrel\nPlatform=1\nVersion=1.0.8\n"
                     "[Settings]\nUpdateMode=1\n[Local]\nServerUrl=" +
                         server.Url("/update") + "\n");

    const std::string errors = box.suite() + "/tray.stderr";
    auto tray = box.StartTray({}, DisplayEnv(x), errors);
    ASSERT_TRUE(WaitFor(
        [&] { return box.TrayLog().find("Nudgebox.exe gave no yes") != std::string::npos; }, 30000))
        << box.TrayLog();
    EXPECT_THAT(vtest::ReadFile(errors), HasSubstr("Nudgebox: the prompt cannot be shown"));
    EXPECT_TRUE(p::IsProcessAlive(tray.pid));  // not an enforced update: the tray goes on
    for (const auto& process : p::ListProcesses())
      EXPECT_NE(process.image_path, upgrade + "Renewo_new");
    EXPECT_TRUE(server.Targets().empty());
    EXPECT_FALSE(fs::exists(box.suite() + "/installed"));
    EXPECT_EQ(p::GetPrivateProfileString("Product", "Version", "", upgrade + "renewo.ini"),
              "1.0.8");
  }
}

}  // namespace
