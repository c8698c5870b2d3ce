// The real upgrade/Renewo_new from a private copy of the suite, against a loopback update
// server: it asks, and ends with 0 when its close button is clicked or a stop signal comes,
// also while its check is stuck on the network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "files.h"
#include "loopback_http_server.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "renewo_testkit.h"
#include "suite_dir.h"
#include "wait_for.h"

namespace renewo {
namespace {

namespace fs = std::filesystem;
namespace p = platform;
using renewo_test::UpgradeFolderTest;
using ::testing::HasSubstr;

using vtest::WaitFor;

// Runs the real update client as a child process and judges it by its exit code, its log, the
// requests it sends and the files it leaves. SetUp lays out the program, Start writes the ini,
// launches the child and waits for its window, and clicks are then posted to that window from the
// test process. Start must come before Click and ExitCode, because it fills child_ and hwnd_. Both
// processes use the same runtime folder, which lets the test find the window.
class RenewoProgramTest : public UpgradeFolderTest {
 protected:
  void SetUp() override {
    // The base goes first because it sets dir_ and upgrade_, which the copies below are written
    // to.
    UpgradeFolderTest::SetUp();
    const std::string suite = vtest::SuiteDir();
    for (const auto& entry : fs::directory_iterator(suite))
      if (entry.path().extension() == ".so")
        fs::copy_file(entry.path(), dir_ + "/" + entry.path().filename().string());
    fs::copy_file(suite + "/upgrade/Renewo_new", upgrade_ + "Renewo_new");
    fs::copy_file(suite + "/upgrade/libQdum.so", upgrade_ + "libQdum.so");
  }
  void TearDown() override {
    // A test that stops at a failed assertion can leave the child running, so it is ended here,
    // before the temporary folder goes.
    if (child_.valid() && p::IsProcessAlive(child_.pid)) p::TerminateProcess(child_.pid, 2000);
    UpgradeFolderTest::TearDown();
  }
  void Start(const std::string& server_url, const std::string& product_keys = "",
             const std::string& settings_keys = "") {
    // Extra keys are pasted right in front of the next section header, so a non-empty argument
    // must end with a newline.
    WriteIni("[Product]\nName=Vantrel\nVersion=1.0.8\n" + product_keys + "[Settings]\n" +
             settings_keys + "[Local]\nServerUrl=" + server_url + "\n");
    p::StartOptions options;
    options.env["XDG_RUNTIME_DIR"] = dir_ + "/run";
    ASSERT_TRUE(p::CreateProcess(upgrade_ + "Renewo_new", {}, options, &child_));
    ASSERT_TRUE(WaitFor([&] { return (hwnd_ = p::FindWindow("CMainUIWnd", nullptr)) != nullptr; }));
  }
  p::POINT CentreOf(const std::string& name, bool finished = false) {
    return renewo_test::LayoutProbe(upgrade_).CentreOf(name, finished);
  }
  void ClickClose() { Click(CentreOf("closebtnEnable")); }
  void Click(p::POINT at) {
    ASSERT_TRUE(p::PostMessage(hwnd_, p::WM_LBUTTONDOWN, p::MK_LBUTTON, p::MAKELPARAM(at.x, at.y)));
    ASSERT_TRUE(p::PostMessage(hwnd_, p::WM_LBUTTONUP, 0, p::MAKELPARAM(at.x, at.y)));
  }
  // -100 means the program did not end within the wait; the finish button's loop relies on it to
  // click again.
  int ExitCode(uint32_t ms = 20000) {
    int code = -100;
    if (p::WaitForProcess(child_, ms, &code) != p::WAIT_OBJECT_0) return -100;
    return code;
  }

  vtest::LoopbackHttpServer server_;
  p::ProcessHandle child_;
  p::HWND hwnd_ = nullptr;
};

TEST_F(RenewoProgramTest, AsksTheServerAndClosesWithZero) {
  server_.SetBody("/update", "[]");
  Start(server_.Url("/update"));
  ASSERT_TRUE(WaitFor([&] { return !server_.Targets().empty(); }));
  EXPECT_EQ(server_.Targets()[0], "/update?ver=1.0.8.0&pro=Vantrel&multi=false");
  // Waiting for the logged reply puts the click after the check, not in the middle of it.
  ASSERT_TRUE(WaitFor([&] {
    return Log().find("Check update get response from server :[]") != std::string::npos;
  }));
  ClickClose();
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_THAT(Log(), HasSubstr("Renewo::Run!"));
}

TEST_F(RenewoProgramTest, ClosesWithZeroWhileTheCheckWaitsOnTheServer) {
  // "/slow" sends half its body and then holds the connection for a minute.
  Start(server_.Url("/slow"));
  // Once the target is listed the request has arrived, so the click falls while the reply is still
  // incomplete.
  ASSERT_TRUE(WaitFor([&] { return !server_.Targets().empty(); }));
  ClickClose();
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(RenewoProgramTest, ClosesWithZeroWhileTheCheckCannotConnect) {
  vtest::UnansweredListener listener;
  Start("http://127.0.0.1:" + std::to_string(listener.port()) + "/update");
  // No HTTP server sees this attempt, so the log line is the sign that the check has begun.
  ASSERT_TRUE(WaitFor(
      [&] { return Log().find("Start check download from server...") != std::string::npos; }));
  ClickClose();
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(RenewoProgramTest, InstallsInVersionOrderAndFinishesWithTheLauncher) {
  const std::string record = dir_ + "/record";
  const std::string script = "#!/bin/sh\necho \"$0 $*\" >> '" + record + "'\n";
  server_.SetBody("/pkg/setup_1.0.10.exe", script);
  server_.SetBody("/pkg/setup_1.0.9.exe", script);
  vtest::WriteFile(dir_ + "/Gantrel", script);
  fs::permissions(dir_ + "/Gantrel", fs::perms::owner_all);
  // 1.0.10 is listed first and also sorts first as text, so neither the list's order nor a text
  // comparison would give the expected record.
  server_.SetBody("/update", "[{\"ver\":\"1.0.10\",\"pkg\":\"" +
                                 server_.Url("/pkg/setup_1.0.10.exe") +
                                 "\"},{\"ver\":\"1.0.9\",\"pkg\":\"" +
                                 server_.Url("/pkg/setup_1.0.9.exe") + "\"}]");
  Start(server_.Url("/update"), "Platform=1\nLauncher=..\\Gantrel.exe\n", "UpdateMode=1\n");
  ASSERT_TRUE(WaitFor([&] {
    return Log().find("All packages have been installed !") != std::string::npos;
  })) << Log();
  const std::string folder = upgrade_ + "temp/Update/";
  EXPECT_EQ(vtest::ReadFile(record),
            folder + "1.0.9/setup_1.0.9 /S\n" + folder + "1.0.10/setup_1.0.10 /S\n");
  EXPECT_EQ(SettingsIni().Read(kKeyProductVersion, kSecProduct), "1.0.10");
  // The completion panel shows right after the last installer: click until it answers.
  const p::POINT finish = CentreOf("finishbtn", true);
  int code = -100;
  // Each round waits one second for the exit, so the button gets up to 20 tries.
  for (int i = 0; i < 20 && code == -100; ++i) {
    // An earlier click may have closed the window while the program is still ending.
    if (p::PostMessage(hwnd_, p::WM_LBUTTONDOWN, p::MK_LBUTTON, p::MAKELPARAM(finish.x, finish.y)))
      p::PostMessage(hwnd_, p::WM_LBUTTONUP, 0, p::MAKELPARAM(finish.x, finish.y));
    code = ExitCode(1000);
  }
  EXPECT_EQ(code, 0);
  // The launcher gets no arguments, so "$0 $*" leaves a blank before the newline. It may write its
  // line after the client has ended, hence the wait.
  ASSERT_TRUE(WaitFor(
      [&] { return vtest::ReadFile(record).find(dir_ + "/Gantrel \n") != std::string::npos; }));
}

TEST_F(RenewoProgramTest, StopSignalsEndItWithZero) {
  // ExitCode waits for one child to end before the next Start overwrites child_ and hwnd_.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    server_.SetBody("/update", "[]");
    Start(server_.Url("/update"));
    ASSERT_EQ(kill(child_.pid, signal_number), 0);
    EXPECT_EQ(ExitCode(), 0);
  }
}

}  // namespace
}  // namespace renewo
