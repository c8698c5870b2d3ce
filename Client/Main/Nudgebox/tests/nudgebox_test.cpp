// The update prompt: in this process for what its window shows, and as the real program
// from a copy of the suite, on a private X server, for its answers, keys and clicks posted to
// the window found by its class.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "UpgradePrompt.h"
#include "files.h"
#include "missing_tool.h"
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/process.h"
#include "platform/text.h"
#include "suite_dir.h"
#include "temp_dir.h"
#include "wait_for.h"
#include "xdesk.h"
#include "xvfb.h"
#undef None
#undef Bool
#undef Status

namespace nudgebox {
namespace {

namespace fs = std::filesystem;
namespace p = platform;

using vtest::WaitFor;

class NudgeboxTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"nudgebox"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    fs::create_directories(dir_ + "/run");
    fs::permissions(dir_ + "/run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    suite_ = vtest::SuiteDir();
    fs::create_directories(dir_ + "/skin");
    fs::copy_file(suite_ + "/skin/PZTrayRes.zip", dir_ + "/skin/PZTrayRes.zip");
    ASSERT_TRUE(p::ui::SetResourceZip(dir_ + "/skin/PZTrayRes.zip"));
  }
  void TearDown() override {
    if (child_.valid() && p::IsProcessAlive(child_.pid)) p::TerminateProcess(child_.pid, 2000);
  }
  void WriteRecord(const std::string& text) {
    std::ofstream(dir_ + "/upgrade.json", std::ios::binary) << text;
  }
  std::unique_ptr<CUpgradeFrameWnd> Open(bool forced) {
    auto window = std::make_unique<CUpgradeFrameWnd>(dir_, forced);
    EXPECT_TRUE(
        window->Create(nullptr, "", p::WS_VISIBLE | p::WS_OVERLAPPEDWINDOW, 0, 0, 0, 800, 572));
    p::PumpMessages();
    return window;
  }
  std::string Text(CUpgradeFrameWnd& w, const std::string& name) {
    return w.manager().FindControl(name)->GetText();
  }
  bool Visible(CUpgradeFrameWnd& w, const std::string& name) {
    return w.manager().FindControl(name)->IsVisible();
  }
  bool Enabled(CUpgradeFrameWnd& w, const std::string& name) {
    return w.manager().FindControl(name)->IsEnabled();
  }

  // The real program asks a person only where one can see it: a display of its own. Call as
  // ASSERT_NO_FATAL_FAILURE(UseDisplay()) and return when the test IsSkipped().
  void UseDisplay() {
    if (!vtest::XvfbInstalled()) {
      VTEST_MISSING_TOOL("Xvfb");
    }
    ASSERT_TRUE(x_.Start()) << "Xvfb did not start";
  }
  p::StartOptions ProgramOptions() const {
    p::StartOptions options;
    options.env["XDG_RUNTIME_DIR"] = dir_ + "/run";
    if (!x_.name().empty()) {
      options.env["DISPLAY"] = x_.name();
      options.env["VANTREL_HEADLESS"] = "";  // empty: removed
    }
    return options;
  }
  // The real program.
  void Install() {
    if (fs::exists(dir_ + "/Nudgebox")) return;
    for (const auto& entry : fs::directory_iterator(suite_))
      if (entry.path().extension() == ".so")
        fs::copy_file(entry.path(), dir_ + "/" + entry.path().filename().string());
    fs::copy_file(suite_ + "/Nudgebox", dir_ + "/Nudgebox");
  }
  void Start(const std::vector<std::string>& args) {
    Install();
    ASSERT_TRUE(p::CreateProcess(dir_ + "/Nudgebox", args, ProgramOptions(), &child_));
    ASSERT_TRUE(WaitFor(
        [&] { return (hwnd_ = p::FindWindow("UIPromptUpgradeFrame", nullptr)) != nullptr; }));
  }
  // The bound is the kit's for an orderly end (AddressSanitizer's leak check at exit is slow on
  // a busy machine); a prompt that waits unseen does so for ever.
  int ExitCode(uint32_t ms = vtest::EndBoundMs()) {
    int code = -100;
    if (p::WaitForProcess(child_, ms, &code) != p::WAIT_OBJECT_0) return -100;
    return code;
  }
  void Key(p::WPARAM key) { ASSERT_TRUE(p::PostMessage(hwnd_, p::WM_KEYDOWN, key, 1)); }
  void ClickAt(const std::string& control) {
    auto probe = std::make_unique<CUpgradeFrameWnd>(dir_ + "/none", false);
    ASSERT_TRUE(probe->Create(nullptr, "", 0, 0, 0, 0, 800, 572));
    p::Bitmap32 picture;
    probe->Render(&picture);
    p::RECT r = probe->manager().FindControl(control)->GetPos();
    p::LPARAM at = p::MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ASSERT_TRUE(p::PostMessage(hwnd_, p::WM_LBUTTONDOWN, p::MK_LBUTTON, at));
    ASSERT_TRUE(p::PostMessage(hwnd_, p::WM_LBUTTONUP, 0, at));
  }

  std::string dir_, suite_;
  vtest::Xvfb x_;
  p::ProcessHandle child_;
  p::HWND hwnd_ = nullptr;
};

TEST_F(NudgeboxTest, ShowsTheRecordOnceAndDeletesIt) {
  WriteRecord(p::Utf8ToAnsi(
      R"({"hasUpdate":true,"enforce":false,"version":"2.1 正式版","info":[{"version":"2.1 正式版","features":"新的批注  更快的翻页 a b c d"}]})"));
  auto window = Open(false);
  EXPECT_EQ(Text(*window, "verLabel"), "2.1 正式版");
  EXPECT_EQ(Text(*window, "info1Label"), "新的批注");
  EXPECT_EQ(Text(*window, "info2Label"), "更快的翻页");
  EXPECT_EQ(Text(*window, "info5Label"), "c");
  EXPECT_TRUE(Visible(*window, "info5Label"));
  EXPECT_TRUE(Enabled(*window, "closeBtn"));
  EXPECT_TRUE(Enabled(*window, "cancelBtn"));
  EXPECT_FALSE(fs::exists(dir_ + "/upgrade.json"));
  window.reset();
  // A second start finds no record: the layout's own texts.
  window = Open(false);
  EXPECT_EQ(Text(*window, "verLabel"), "");
  EXPECT_FALSE(Visible(*window, "info1Label"));
}

TEST_F(NudgeboxTest, IncompleteRecordsShowWhatWasRead) {
  struct Row {
    const char* name;
    std::string record;
    std::string version;
    bool notes;
  } rows[] = {
      {"no matching notes", R"({"version":"3","info":[{"version":"3.0","features":"x"}]})", "3",
       false},
      {"two lines", "{\"version\":\"3\",\n\"info\":[{\"version\":\"3\",\"features\":\"x\"}]}", "",
       false},
      {"no version", R"({"info":[]})", "", false},
      {"notes fail after the version", R"({"version":"3","info":[{"features":"x"}]})", "3", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteRecord(row.record);
    auto window = Open(true);
    EXPECT_EQ(Text(*window, "verLabel"), row.version);
    EXPECT_EQ(Visible(*window, "info1Label"), row.notes);
    EXPECT_FALSE(Enabled(*window, "closeBtn"));
    EXPECT_FALSE(Enabled(*window, "cancelBtn"));
    EXPECT_TRUE(Enabled(*window, "okBtn"));
    EXPECT_FALSE(fs::exists(dir_ + "/upgrade.json"));
  }
}

// Only a plain record file of its own is read: what a link planted at "upgrade.json" names
// (the tray refuses to write through it), a FIFO or a file far too large for a record shows
// nothing, and stays as it was.
TEST_F(NudgeboxTest, ShowsNothingItDidNotReadFromItsOwnFile) {
  const std::string planted =
      R"({"version":"6.6.6 PLANTED","info":[{"version":"6.6.6 PLANTED","features":"update now"}]})";
  const std::string record = dir_ + "/upgrade.json", victim = dir_ + "/victim.json";
  struct Row {
    const char* name;
    std::function<void()> plant;
  } rows[] = {
      {"a link to a record elsewhere",
       [&] {
         vtest::WriteFile(victim, planted);
         fs::create_symlink(victim, record);
       }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(record.c_str(), 0600), 0); }},
      {"a file too large for a record",
       [&] { vtest::WriteFile(record, planted + std::string(1 << 20, ' ')); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(record);
    fs::remove(victim);
    row.plant();
    const fs::file_status before = fs::symlink_status(record);
    auto window = Open(false);
    EXPECT_EQ(Text(*window, "verLabel"), "");
    for (const char* label : {"info1Label", "info2Label"}) EXPECT_FALSE(Visible(*window, label));
    window.reset();
    EXPECT_EQ(fs::symlink_status(record).type(), before.type());
    if (fs::exists(victim)) {
      EXPECT_EQ(vtest::ReadFile(victim), planted);
    }
  }
}

TEST_F(NudgeboxTest, TheProgramAnswersWithItsExitCode) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> act;
    int code;
  } rows[] = {
      {"Enter accepts", {}, [&] { Key(p::VK_RETURN); }, 0},
      {"okBtn accepts", {"force"}, [&] { ClickAt("okBtn"); }, 0},
      {"Escape refuses", {"force"}, [&] { Key(p::VK_ESCAPE); }, -1},
      {"cancel refuses", {}, [&] { ClickAt("cancelBtn"); }, -1},
      {"Force is not forced", {"Force"}, [&] { ClickAt("cancelBtn"); }, -1},
      {"a trailing blank is not forced", {"force "}, [&] { ClickAt("closeBtn"); }, -1},
      {"system close refuses",
       {},
       [&] { p::PostMessage(hwnd_, p::WM_SYSCOMMAND, p::SC_CLOSE, 0); },
       -1},
  };
  ASSERT_NO_FATAL_FAILURE(UseDisplay());
  if (IsSkipped()) return;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteRecord(R"({"version":"3","info":[]})");
    Start(row.args);
    if (&row == rows) {
      // The prompt has no title of its own: a task list shows it with the suite's name.
      EXPECT_TRUE(WaitFor([&] {
        for (::Window w : vtest::WindowsOfClass(x_.display, "UIPromptUpgradeFrame"))
          if (vtest::WindowTitle(x_.display, w) == p::kSuiteDisplayName) return true;
        return false;
      }));
    }
    row.act();
    EXPECT_EQ(ExitCode(), row.code);
    EXPECT_FALSE(fs::exists(dir_ + "/upgrade.json"));
  }
}

// A prompt that cannot make its window asked nobody: that is no yes, and it says why.
TEST_F(NudgeboxTest, WithoutItsWindowThereIsNoYes) {
  struct Row {
    const char* name;
    std::function<void()> spoil;
  } rows[] = {
      {"no skin archive", [&] { fs::remove(dir_ + "/skin/PZTrayRes.zip"); }},
      {"no layout in the archive",
       [&] {
         ASSERT_EQ(p::RunAndWait("zip", {"-qd", dir_ + "/skin/PZTrayRes.zip", "upgrade.xml"},
                                 p::StartOptions()),
                   0);
       }},
  };
  ASSERT_NO_FATAL_FAILURE(UseDisplay());
  if (IsSkipped()) return;
  Install();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir_ + "/skin/PZTrayRes.zip");
    fs::copy_file(suite_ + "/skin/PZTrayRes.zip", dir_ + "/skin/PZTrayRes.zip");
    row.spoil();
    for (const char* args : {"", " force"}) {
      WriteRecord(R"({"version":"3","info":[]})");
      std::string error;
      const int code = p::RunAndWait(
          "/bin/sh", {"-c", "exec '" + dir_ + "/Nudgebox'" + args + " 2>'" + dir_ + "/stderr'"},
          ProgramOptions(), 20000, &error);
      ASSERT_EQ(error, "");
      EXPECT_EQ(code, -1) << args;
      std::ifstream in(dir_ + "/stderr");
      std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(said.find("Nudgebox: the prompt cannot be shown"), std::string::npos) << said;
    }
  }
}

// No display a person can see (DISPLAY unset, naming no X server, or the windows kept off a
// display that is there): the prompt ends at once without a yes, says why, and leaves the
// record for a later start.
TEST_F(NudgeboxTest, NoOneToAskIsNoYesAtOnce) {
  ASSERT_NO_FATAL_FAILURE(UseDisplay());
  if (IsSkipped()) return;
  int free_display = 4242;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free_display))) ++free_display;
  struct Row {
    const char* name;
    std::string display;
    const char* headless;
    const char* reason;
  } rows[] = {
      {"no DISPLAY", "", "", "DISPLAY is not set"},
      {"DISPLAY naming no server", ":" + std::to_string(free_display), "", "no X server answers"},
      {"headless beside a display", x_.name(), "1", "VANTREL_HEADLESS is 1"},
  };
  Install();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* args : {"", " force"}) {
      WriteRecord(R"({"version":"3","info":[]})");
      p::StartOptions options;
      options.env["XDG_RUNTIME_DIR"] = dir_ + "/run";
      options.env["DISPLAY"] = row.display;  // empty: removed
      options.env["VANTREL_HEADLESS"] = row.headless;
      std::string error;
      const int code = p::RunAndWait(
          "/bin/sh", {"-c", "exec '" + dir_ + "/Nudgebox'" + args + " 2>'" + dir_ + "/stderr'"},
          options, 20000, &error);
      ASSERT_EQ(error, "");
      EXPECT_EQ(code, -1) << args;
      std::ifstream in(dir_ + "/stderr");
      std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(said.find("Nudgebox: no one can be asked"), std::string::npos) << said;
      EXPECT_NE(said.find(row.reason), std::string::npos) << said;
      EXPECT_EQ(vtest::ReadFile(dir_ + "/upgrade.json"), R"({"version":"3","info":[]})");
    }
  }
}

// A server there that refuses the prompt (it lacks the server's cookie): its window cannot be
// shown, so no one can be asked and the prompt ends without a yes instead of waiting unseen.
TEST_F(NudgeboxTest, AServerThatRefusesThePromptIsNoYesAtOnce) {
  if (!vtest::XvfbInstalled()) {
    VTEST_MISSING_TOOL("Xvfb");
  }
  ASSERT_TRUE(x_.StartAdmittingOnly(dir_ + "/cookie")) << "Xvfb did not start";
  const std::string none = dir_ + "/no-cookie";
  std::ofstream(none).flush();
  Install();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"force"}}) {
    SCOPED_TRACE(args.empty() ? "asked" : "forced");
    WriteRecord(R"({"version":"3","info":[]})");
    p::StartOptions options = ProgramOptions();
    options.env["XAUTHORITY"] = none;
    ASSERT_TRUE(p::CreateProcess(dir_ + "/Nudgebox", args, options, &child_));
    EXPECT_EQ(ExitCode(), -1) << "-100: the prompt waits unseen";
    if (p::IsProcessAlive(child_.pid)) p::TerminateProcess(child_.pid, 2000);
  }
}

TEST_F(NudgeboxTest, ForcedButtonsDoNothingAndSignalsRefuse) {
  ASSERT_NO_FATAL_FAILURE(UseDisplay());
  if (IsSkipped()) return;
  Start({"force"});
  ClickAt("cancelBtn");
  ClickAt("closeBtn");
  EXPECT_EQ(ExitCode(1000), -100);  // still asking
  ASSERT_EQ(kill(child_.pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(), -1);
}

}  // namespace
}  // namespace nudgebox
