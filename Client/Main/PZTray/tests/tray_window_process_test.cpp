// The running tray's hidden window as other programs see it: found by its class, reached by
// the unread-message notice 1125, gone when the tray has ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/window.h"
#include "tray_testkit.h"

namespace {

using tray_test::Peer;
using tray_test::Sandbox;
using tray_test::WaitFor;

const char kUnread[] =
    R"({"type":"logic","action":"msg","from":"tray","to":"all","id":0,"data":{"statuscode":1}})";
const char kNoUnread[] =
    R"({"type":"logic","action":"msg","from":"tray","to":"all","id":0,"data":{"statuscode":0}})";

TEST(TrayWindowProcessTest, OtherProcessesFindTheWindowAndTheirUnreadNoticeArrives) {
  Sandbox box;
  // This process looks for windows in the sandbox's runtime folder, as its programs do.
  ::setenv("XDG_RUNTIME_DIR", box.Env()["XDG_RUNTIME_DIR"].c_str(), 1);
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.InstallFake("nw");
  box.CopyProgram("PZTrayRes.zip", "skin");
  auto tray = box.StartTray();

  Peer main_peer(box.port());
  ASSERT_TRUE(main_peer.Open());
  ASSERT_TRUE(main_peer.Register("main"));
  platform::HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = platform::FindWindow("PZTRAY", nullptr)) != nullptr; }));
  EXPECT_EQ(platform::GetWindowText(window), "PZTray");
  platform::DWORD owner = 0;
  platform::GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(static_cast<int>(owner), tray.pid);
  ASSERT_FALSE(main_peer.WaitForText({"\"list\"", "\"tray\"", "\"main\""}).empty());

  // 5 unread, the same 5 again (no news), then none.
  for (long count : {5L, 5L, 0L}) EXPECT_TRUE(platform::PostMessage(window, 1125, 0, count));
  ASSERT_FALSE(main_peer.WaitForText({kNoUnread}).empty());
  std::vector<std::string> notices;
  for (const std::string& text : main_peer.Received())
    if (text.find(R"("action":"msg")") != std::string::npos) notices.push_back(text);
  EXPECT_EQ(notices, (std::vector<std::string>{kUnread, kNoUnread}));
  EXPECT_NE(box.TrayLog().find("WM_USER_YUNHASMSG msgCnt is 5"), std::string::npos);
  EXPECT_TRUE(platform::IsProcessAlive(tray.pid));

  main_peer.Send("quit", "tray", "");
  EXPECT_EQ(box.WaitExit(tray), 0);
  EXPECT_EQ(platform::FindWindow("PZTRAY", nullptr), nullptr);
}

}  // namespace
