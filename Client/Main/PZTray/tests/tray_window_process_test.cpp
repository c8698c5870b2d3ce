// The running tray's hidden window as other programs see it: found by its class, reached by
// the unread-message notice 1125 even while a message handler waits, gone when the tray has
// ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hub_peer.h"
#include "platform/process.h"
#include "platform/window.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace {

using vtest::HubPeer;
using vtest::SuiteSandbox;
using vtest::WaitFor;

const char kUnread[] =
    R"({"type":"logic","action":"msg","from":"tray","to":"all","id":0,"data":{"statuscode":1}})";
const char kNoUnread[] =
    R"({"type":"logic","action":"msg","from":"tray","to":"all","id":0,"data":{"statuscode":0}})";

// The hub and the tray of a sandbox; this process looks for windows in the sandbox's runtime
// folder, as its programs do.
class TrayWindowProcessTest : public ::testing::Test {
 protected:
  void StartTray() {
    ::setenv("XDG_RUNTIME_DIR", box.Env()["XDG_RUNTIME_DIR"].c_str(), 1);
    ASSERT_TRUE(box.StartHub());
    box.InstallFake("tools/PZdum");
    box.InstallFake("nw");
    box.CopyProgram("PZTrayRes.zip", "skin");
    tray = box.StartTray();
  }
  // The tray's window, once it is there (nullptr when it does not come).
  platform::HWND WaitForWindow() {
    platform::HWND window = nullptr;
    WaitFor([&] { return (window = platform::FindWindow("PZTRAY", nullptr)) != nullptr; });
    return window;
  }

  SuiteSandbox box;
  platform::ProcessHandle tray;
};

TEST_F(TrayWindowProcessTest, OtherProcessesFindTheWindowAndTheirUnreadNoticeArrives) {
  StartTray();
  HubPeer main_peer(box.port());
  ASSERT_TRUE(main_peer.Open());
  ASSERT_TRUE(main_peer.Register("main"));
  platform::HWND window = WaitForWindow();
  ASSERT_NE(window, nullptr);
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

// A connection thread that waits on a slow side effect of a message leaves the tray's window
// free: here the update-check library, asked for the version when "main" joins, reads an
// answer file that has become a pipe nobody writes yet, and the unread notice is still taken
// in. What the window sends goes out once the handler is done: the connection's I/O runs on
// the thread that waits.
TEST_F(TrayWindowProcessTest, WindowAnswersWhileAMessageWaitsForTheUpdateLibrary) {
  box.CopyProgram("libyau.so", "upgrade");
  StartTray();
  platform::HWND window = WaitForWindow();
  ASSERT_NE(window, nullptr);

  // Start-up has read the version; the next reading waits for this pipe.
  const std::string answers = box.suite() + "/upgrade/yau_answer.txt";
  ASSERT_EQ(::mkfifo(answers.c_str(), 0600), 0);
  HubPeer main_peer(box.port());
  ASSERT_TRUE(main_peer.Open());
  ASSERT_TRUE(main_peer.Register("main"));
  // A writer can open the pipe once the tray reads it; held open empty, the reading waits.
  int pipe = -1;
  ASSERT_TRUE(WaitFor(
      [&] { return (pipe = ::open(answers.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));

  EXPECT_TRUE(platform::PostMessage(window, 1125, 0, 3));
  EXPECT_TRUE(WaitFor(
      [&] { return box.TrayLog().find("WM_USER_YUNHASMSG 1 changed..") != std::string::npos; }));

  const std::string answer = "version=7.7.0.1\n";
  EXPECT_EQ(::write(pipe, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  ::close(pipe);
  EXPECT_FALSE(main_peer.WaitForText({R"("action":"setversion")", "7.7.0.1"}).empty());
  EXPECT_FALSE(main_peer.WaitForText({kUnread}).empty());

  main_peer.Send("quit", "tray", "");
  EXPECT_EQ(box.WaitExit(tray), 0);
}

}  // namespace
