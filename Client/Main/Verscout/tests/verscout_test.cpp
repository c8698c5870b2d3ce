// The update check: its line log, its spinner under the test clock, and the real program
// from a copy of the suite with the update-check library's stand-in, keys posted to the
// window found by its class.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TrayLog.h"
#include "UpdateCheck.h"
#include "files.h"
#include "missing_tool.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "proc_cpu.h"
#include "suite_dir.h"
#include "temp_dir.h"
#include "wait_for.h"
#include "xvfb.h"

namespace verscout {
namespace {

namespace fs = std::filesystem;
namespace p = platform;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using vtest::WaitFor;

class VerscoutTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"verscout"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    suite_ = vtest::SuiteDir();
    for (const char* sub : {"/run", "/skin", "/upgrade"}) fs::create_directories(dir_ + sub);
    fs::permissions(dir_ + "/run", fs::perms::owner_all);
    fs::copy_file(suite_ + "/skin/PZTrayRes.zip", dir_ + "/skin/PZTrayRes.zip");
    for (const auto& entry : fs::directory_iterator(suite_))
      if (entry.path().extension() == ".so")
        fs::copy_file(entry.path(), dir_ + "/" + entry.path().filename().string());
    fs::copy_file(suite_ + "/Verscout", dir_ + "/Verscout");
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    setenv("VANTREL_REGISTRY", (dir_ + "/registry").c_str(), 1);
    setenv("VANTREL_YAU_ANSWER", (dir_ + "/yau_answer.txt").c_str(), 1);
  }
  void TearDown() override {
    for (auto& child : children_)
      if (p::IsProcessAlive(child.pid)) p::TerminateProcess(child.pid, 2000);
  }
  void InstallLibrary() {
    fs::copy_file(suite_ + "/upgrade/libyau.so", dir_ + "/upgrade/libyau.so");
  }
  void Answer(const std::string& lines) { std::ofstream(dir_ + "/yau_answer.txt") << lines; }
  // `stderr_redirect`: where the shell sends the line log.
  p::ProcessHandle Start(const std::string& stderr_redirect = "") {
    p::StartOptions options;
    options.env = {{"XDG_RUNTIME_DIR", dir_ + "/run"},
                   {"VANTREL_REGISTRY", dir_ + "/registry"},
                   {"VANTREL_YAU_ANSWER", dir_ + "/yau_answer.txt"}};
    p::ProcessHandle child;
    // Its line log goes to standard error.
    const std::string redirect =
        stderr_redirect.empty() ? "2>>'" + dir_ + "/stderr'" : stderr_redirect;
    EXPECT_TRUE(p::CreateProcess(
        "/bin/bash",
        {"-c", redirect.rfind("exec", 0) == 0 ? redirect + "; exec '" + dir_ + "/Verscout'"
                                              : "exec '" + dir_ + "/Verscout' " + redirect},
        options, &child));
    children_.push_back(child);
    return child;
  }
  p::HWND WaitWindow(const char* class_name) {
    p::HWND hwnd = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (hwnd = p::FindWindow(class_name, nullptr)) != nullptr; }))
        << class_name;
    return hwnd;
  }
  // -100 when it has not ended in time; what its threads were doing then is printed. The
  // bound is the kit's for an orderly end: under AddressSanitizer the leak check at exit
  // reads the libraries' symbols, seconds of work on a busy machine. The check's own waits
  // (a library that answers after a minute, a person never seen) end later still.
  int ExitCode(const p::ProcessHandle& child) {
    const int ms = vtest::EndBoundMs();
    int code = -100;
    if (p::WaitForProcess(child, ms, &code) == p::WAIT_OBJECT_0) return code;
    ADD_FAILURE() << "still running after " << ms << " ms:\n"
                  << vtest::ThreadStates(child.pid) << "its log:\n"
                  << vtest::ReadFile(dir_ + "/stderr");
    return -100;
  }
  long UpdateAvailable() {
    uint32_t value = 0;
    long rc = p::RegQueryDword(p::RegRoot::kCurrentUser, "SOFTWARE\\vantrel\\Gantrel",
                               "updateAvailable", &value);
    return rc == p::ERROR_SUCCESS ? static_cast<long>(value) : -1;
  }

  std::string dir_, suite_;
  std::vector<p::ProcessHandle> children_;
};

TEST(VerscoutLineLogTest, LinesCarryTheDateAndStopAboveDebug) {
  std::string path = (fs::temp_directory_path() / "verscout-line-log-XXXXXX").string();
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  FILE* file = fdopen(fd, "w");
  gantrel::Output2FILE::SetStream(file);
  gantrel::SetNowTimeWithDate(true);
  FILE_LOG(gantrel::logINFO) << "abc";
  FILE_LOG(gantrel::logDEBUG) << "debug " << 3;
  FILE_LOG(static_cast<gantrel::TLogLevel>(4)) << "never";
  gantrel::Output2FILE::CloseStream(file);
  gantrel::SetNowTimeWithDate(false);
  std::string text = vtest::ReadFile(path);
  fs::remove(path);
  EXPECT_THAT(
      text,
      MatchesRegex("- [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} INFO: abc\n"
                   "- [0-9-]{10} [0-9:]{8}\\.[0-9]{3} DEBUG: debug 3\n"));
}

TEST_F(VerscoutTest, TheSpinnerTurnsEveryTenthOfASecond) {
  ASSERT_TRUE(p::ui::SetResourceZip(dir_ + "/skin/PZTrayRes.zip"));
  p::SetTestClock(1000, 0);
  {
    CheckSession session(dir_);
    ASSERT_TRUE(session.Open());
    auto* image = session.checking()->manager().FindControl("rotateImg");
    std::vector<std::string> seen;
    for (int i = 0; i < 26; ++i) {
      p::AdvanceTestClock(100);
      ASSERT_TRUE(p::PumpMessagesUntil(
          [&] { return session.checking()->frame() == (i + 1) % 24 + 1; }, 10000));
      seen.push_back(image->GetBkImage());
    }
    EXPECT_EQ(seen[8], "rotate09.png");
    EXPECT_EQ(seen[9], "rotate10.png");
    EXPECT_EQ(seen[23], "rotate24.png");
    EXPECT_EQ(seen[24], "rotate01.png");
    EXPECT_TRUE(p::IsTopmost(session.checking()->GetHWND()));
  }
  p::ResetTestClock();
}

TEST_F(VerscoutTest, ResultWindowsAndTheirAnswers) {
  const std::string update =
      R"(update={"hasUpdate":true,"enforce":false,"version":"2.1","info":[{"version":"2.1","features":"a b c d e f g h"}]})";
  struct Row {
    const char* name;
    bool library;
    std::string answer;
    const char* window;
    p::WPARAM key;
    int code;
    long update_available;
  } rows[] = {
      {"no update, Enter", true, "version=1.0.8\n", "UIUpgradeDoneFrame", p::VK_RETURN, -1, -1},
      {"no update despite a version", true,
       "update={\"hasUpdate\":false,\"version\":\"9\",\"info\":[]}\n", "UIUpgradeDoneFrame",
       p::VK_ESCAPE, -1, -1},
      {"update, Enter", true, update + "\n", "UIUpgradeFrame", p::VK_RETURN, 0, 1},
      {"update, Escape", true, update + "\n", "UIUpgradeFrame", p::VK_ESCAPE, -1, 1},
      {"check fails", true, "check_result=4\n", "UIUpgradeNetErrFrame", p::VK_RETURN, -1, -1},
      {"library missing", false, "", "UIUpgradeNetErrFrame", p::VK_RETURN, -1, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir_ + "/registry");
    fs::remove(dir_ + "/stderr");
    fs::remove(dir_ + "/upgrade/libyau.so");
    if (row.library) InstallLibrary();
    Answer(row.answer);
    p::ProcessHandle child = Start();
    p::HWND checking = WaitWindow("UIUpgradeReadyFrame");
    ASSERT_NE(checking, nullptr);
    p::HWND result = WaitWindow(row.window);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(UpdateAvailable(), row.update_available);
    ASSERT_TRUE(p::PostMessage(result, p::WM_KEYDOWN, row.key, 1));
    EXPECT_EQ(ExitCode(child), row.code);
    std::string log = vtest::ReadFile(dir_ + "/stderr");
    if (!row.library) {
      size_t first = log.find("ERROR: load yau.dll error!");
      ASSERT_NE(first, std::string::npos) << log;
      EXPECT_NE(log.find("ERROR: load yau.dll error!", first + 1), std::string::npos) << log;
    } else {
      EXPECT_THAT(log, HasSubstr("INFO: Current version number is: "));
    }
  }
}

TEST_F(VerscoutTest, TheUpdateWindowShowsTheVersionAndFiveNotes) {
  ASSERT_TRUE(p::ui::SetResourceZip(dir_ + "/skin/PZTrayRes.zip"));
  InstallLibrary();
  Answer(
      "version=1.0.8\n"
      R"(update={"hasUpdate":true,"version":"2.1","info":[{"version":"2.1","features":"a b c d e f g h"}]})"
      "\n");
  CheckSession session(dir_);
  ASSERT_TRUE(session.Open());
  EXPECT_EQ(session.checking()->manager().FindControl("verLabel")->GetText(), "1.0.8");
  ASSERT_TRUE(p::PumpMessagesUntil([&] { return session.result() != nullptr; }, 30000));
  p::ui::PaintManager& m = session.result()->manager();
  EXPECT_EQ(session.result()->GetWindowClassName(), "UIUpgradeFrame");
  EXPECT_EQ(m.FindControl("verLabel")->GetText(), "2.1");
  const char* expected[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) {
    auto* label = m.FindControl("info" + std::to_string(i + 1) + "Label");
    EXPECT_EQ(label->GetText(), expected[i]);
    EXPECT_TRUE(label->IsVisible());
  }
  EXPECT_FALSE(p::IsWindowVisible(session.checking()->GetHWND()));
  EXPECT_FALSE(p::IsTopmost(session.result()->GetHWND()));
  EXPECT_EQ(UpdateAvailable(), 1);
}

// The tray starts it without standard streams: its lines then go nowhere, quietly.
TEST_F(VerscoutTest, ALostStandardErrorChangesNothing) {
  InstallLibrary();
  Answer(R"(update={"hasUpdate":true,"version":"2.1","info":[]})"
         "\n");
  // A pipe nobody reads any more, and no descriptor at all.
  for (const std::string redirect : {"exec 2> >(exit 0) 1>&2; sleep 0.3", "2>&- 1>&-"}) {
    SCOPED_TRACE(redirect);
    p::ProcessHandle child = Start(redirect);
    p::HWND result = WaitWindow("UIUpgradeFrame");
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(p::PostMessage(result, p::WM_KEYDOWN, p::VK_RETURN, 1));
    EXPECT_EQ(ExitCode(child), 0);
  }
}

// A check whose windows cannot be made asked nobody: it ends with -1, never the yes 0, and
// says why. Without the archive nothing shows; without the update layout the check runs
// and finds the update, but has no window to ask with.
TEST_F(VerscoutTest, WithoutItsWindowsThereIsNoYes) {
  const std::string update = R"(update={"hasUpdate":true,"version":"2.1","info":[]})"
                             "\n";
  struct Row {
    const char* name;
    const char* removed;  // from the archive; nullptr: the archive itself
    std::string said;
  } rows[] = {
      {"no skin archive", nullptr, "ERROR: the checking window cannot be made"},
      {"no checking layout", "upgradeready.xml", "ERROR: the checking window cannot be made"},
      {"no update layout", "upgrade1.xml",
       "ERROR: the result window UIUpgradeFrame cannot be made"},
  };
  InstallLibrary();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir_ + "/stderr");
    fs::remove(dir_ + "/skin/PZTrayRes.zip");
    if (row.removed) {
      fs::copy_file(suite_ + "/skin/PZTrayRes.zip", dir_ + "/skin/PZTrayRes.zip");
      ASSERT_EQ(p::RunAndWait("zip", {"-qd", dir_ + "/skin/PZTrayRes.zip", row.removed},
                              p::StartOptions()),
                0);
    }
    Answer(update);
    EXPECT_EQ(ExitCode(Start()), -1);
    EXPECT_THAT(vtest::ReadFile(dir_ + "/stderr"), HasSubstr(row.said));
  }
}

// No display a person can see and no headless mode: the check ends at once without a yes,
// says why, and checks nothing.
TEST_F(VerscoutTest, NoOneToAskIsNoYesAtOnce) {
  InstallLibrary();
  Answer(R"(update={"hasUpdate":true,"version":"2.1","info":[]})"
         "\n");
  EXPECT_EQ(ExitCode(Start("exec 2>>'" + dir_ + "/stderr'; unset DISPLAY VANTREL_HEADLESS")), -1);
  EXPECT_THAT(vtest::ReadFile(dir_ + "/stderr"),
              HasSubstr("the check cannot ask anyone: DISPLAY is not set"));
  EXPECT_EQ(UpdateAvailable(), -1);
}

// A server there that refuses the check (it lacks the server's cookie): its windows cannot be
// shown, so no one can be asked and the check ends without a yes instead of waiting unseen.
TEST_F(VerscoutTest, AServerThatRefusesTheCheckIsNoYesAtOnce) {
  if (!vtest::XvfbInstalled()) {
    VTEST_MISSING_TOOL("Xvfb");
  }
  vtest::Xvfb server;
  ASSERT_TRUE(server.StartAdmittingOnly(dir_ + "/cookie")) << "Xvfb did not start";
  const std::string none = dir_ + "/no-cookie";
  std::ofstream(none).flush();
  InstallLibrary();
  Answer("check_delay_ms=60000\n");
  const p::ProcessHandle child =
      Start("exec 2>>'" + dir_ + "/stderr'; unset VANTREL_HEADLESS; export DISPLAY='" +
            server.name() + "' XAUTHORITY='" + none + "'");
  // A check that waits does so for ever.
  EXPECT_EQ(ExitCode(child), -1) << "-100: the check waits unseen";
  EXPECT_EQ(UpdateAvailable(), -1);
}

TEST_F(VerscoutTest, ASecondCheckEndsAtOnce) {
  InstallLibrary();
  Answer("check_delay_ms=60000\n");
  p::ProcessHandle first = Start();
  ASSERT_NE(WaitWindow("UIUpgradeReadyFrame"), nullptr);
  p::ProcessHandle second = Start();
  EXPECT_EQ(ExitCode(second), 0);
  int code = 0;
  EXPECT_EQ(p::WaitForProcess(first, 300, &code), p::WAIT_TIMEOUT);  // the first still checks
}

TEST_F(VerscoutTest, ClosingWhileTheCheckWaitsEndsAtOnce) {
  InstallLibrary();
  struct Row {
    const char* name;
    int wait_ms;  // before the close: in the two seconds' wait, then inside the library
  } rows[] = {{"during the wait", 0}, {"inside the library", 3000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Answer("check_delay_ms=60000\n");
    p::ProcessHandle child = Start();
    p::HWND checking = WaitWindow("UIUpgradeReadyFrame");
    ASSERT_NE(checking, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(row.wait_ms));
    ASSERT_TRUE(p::PostMessage(checking, p::WM_KEYDOWN, p::VK_ESCAPE, 1));
    EXPECT_EQ(ExitCode(child), -1);
  }
  // A stop signal closes it the same way.
  p::ProcessHandle child = Start();
  ASSERT_NE(WaitWindow("UIUpgradeReadyFrame"), nullptr);
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(child), -1);
}

}  // namespace
}  // namespace verscout
