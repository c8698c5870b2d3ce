// Console and shell commands with real processes: fakeprog copies stand in for the opener,
// the Office programs, "quelt.exe" and the programs that are found and ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cmd_runner.h"
#include "fakeprog_record.h"
#include "platform/dialog.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "test_support.h"
#include "uConsoleCmd.h"
#include "uShellMgr.h"

using namespace taskverbs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvtest::CodeList;
using tvtest::RunCmd;

namespace fs = std::filesystem;

namespace {

// Programs the commands start run on after the call returns, so the tests judge them by what they
// write to record.txt. That file is not cleared within a test, so the counts passed to Records add
// up over the starts so far.
class ShellCmdTest : public tvtest::TempDirTest {
 protected:
  // The opener_ initializer already calls Copy, which works because Copy touches only dir_, a base
  // class member that is constructed before the members here.
  ShellCmdTest()
      : host_(dir_ / "host"),
        registry_("VANTREL_REGISTRY", dir_ / "registry"),
        record_env_("FAKEPROG_RECORD", dir_ / "record.txt"),
        opener_("VANTREL_SHELL_OPENER", Copy("opener")) {}

  // A copy of fakeprog; `unique` adds this process's id so parallel tests never share a name.
  std::string Copy(const std::string& name, bool unique = false, const std::string& folder = "") {
    const std::string file = (folder.empty() ? dir_.path() : folder) + "/" +
                             (unique ? name + std::to_string(getpid()) : name);
    fs::create_directories(fs::path(file).parent_path());
    fs::copy_file(FAKEPROG_PATH, file, fs::copy_options::overwrite_existing);
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  // The records of `count` starts (bounded wait: the programs run on their own).
  std::vector<fakeprog::Record> Records(size_t count) {
    // Polls up to 1000 times at 10 ms, about 10 s, and rereads the whole file each time. On
    // time-out it returns what is there, and it can also return more than `count`, so callers
    // assert the exact size before indexing.
    std::vector<fakeprog::Record> records;
    for (int i = 0; i < 1000; ++i) {
      records = fakeprog::ParseRecords(tvtest::ReadFile(dir_ / "record.txt"));
      if (records.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return records;
  }
  std::string Name(const fakeprog::Record& r) { return fs::path(r.exe).filename().string(); }
  // Starts a program meant to stay up for 60 s and returns its pid. The test has to end it,
  // through the command it checks or by itself.
  int StartSleeper(const std::string& program) {
    platform::StartOptions options;
    options.env["FAKEPROG_SLEEP_MS"] = "60000";
    // Kept out of record.txt, so sleepers do not count towards Records.
    options.env["FAKEPROG_RECORD"] = dir_ / "sleepers.txt";
    platform::ProcessHandle child;
    EXPECT_TRUE(platform::CreateProcess(program, {}, options, &child));
    for (int i = 0; i < 500 && !platform::IsProcessAlive(child.pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Listed under its name once it runs its own image (it writes its record then).
    for (int i = 0;
         i < 500 && fakeprog::ParseRecords(tvtest::ReadFile(dir_ / "sleepers.txt")).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return child.pid;
  }

  tvtest::CmdHost host_;
  tvtest::ScopedEnv registry_, record_env_, opener_;
};

TEST_F(ShellCmdTest, FindAndEndProcessesByName) {
  const std::string prog = Copy("tvreader", true);
  const std::string name = fs::path(prog).filename();
  const int pid = StartSleeper(prog);
  // Only the file name counts, with or without ".exe", letter case ignored.
  for (const std::string& form : {name, name + ".EXE", "C:\\tools\\" + name + ".exe"})
    EXPECT_EQ(RunCmd(TCmdFindProcess::Class(), form), std::to_string(pid)) << form;
  // One more letter finds nothing, so the name has to match whole; "0" stands for no process.
  EXPECT_EQ(RunCmd(TCmdFindProcess::Class(), name + "x"), "0");
  EXPECT_TRUE(TCmdShellExecute::FindProcess(platform::Utf8ToUtf16(name + ".exe")));

  // The result is empty whether or not something was ended, as the two-part title in the next test
  // shows, so only the process itself tells.
  EXPECT_EQ(RunCmd(TCmdKillProcess::Class(), name + ".exe"), "");
  // Checked without a wait: the command may return only after the process is gone.
  EXPECT_FALSE(platform::IsProcessAlive(pid));
  EXPECT_EQ(RunCmd(TCmdFindProcess::Class(), name), "0");
  EXPECT_FALSE(TCmdShellExecute::FindProcess(platform::Utf8ToUtf16(name)));
}

TEST_F(ShellCmdTest, KillByTitleClosesTheWindowAndEndsTheThirdPart) {
  const std::string prog = Copy("tvc", true);
  const std::string name = fs::path(prog).filename();
  const int pid = StartSleeper(prog);
  platform::WNDCLASSEX wc;
  wc.lpszClassName = "TvKillTest";
  wc.lpfnWndProc = platform::DefWindowProc;
  platform::RegisterClassEx(wc);
  // Split at "_", a title such as "page_b_tvc4711" has the third part "tvc4711", the sleeper's
  // program name.
  const std::string title = "page_b_" + name;
  platform::HWND window = platform::CreateWindowEx(0, "TvKillTest", title,
                                                   platform::WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
  ASSERT_TRUE(window);
  EXPECT_EQ(RunCmd(TCmdKillProcess::Class(), title), "");
  // The window belongs to this test process and the sleeper is a separate one, so neither effect
  // implies the other and both are checked.
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_FALSE(platform::IsProcessAlive(pid));
  // Two parts: no program is named.
  const int other = StartSleeper(prog);
  EXPECT_EQ(RunCmd(TCmdKillProcess::Class(), "a_" + name), "");
  EXPECT_TRUE(platform::IsProcessAlive(other));
  platform::TerminateProcess(other);
}

TEST_F(ShellCmdTest, ShellExecuteOpensByAssociationOrOfficeProgram) {
  fs::create_directories(dir_ / "课件");
  const std::string docx = dir_ / "课件/lesson.docx";
  tvtest::WriteFile(docx, "doc");
  // No Word: the opener gets the document.
  EXPECT_EQ(RunCmd(TCmdShellExecute::Class(), CodeList(docx, '&')), "1");
  auto records = Records(1);
  // A timed-out wait leaves fewer records, and ASSERT stops the test before records[0] would read
  // past the end.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Name(records[0]), "opener");
  EXPECT_THAT(records[0].args(), ElementsAre(docx));

  // Word installed: Word gets it, in the document's folder.
  const std::string word = Copy("WINWORD");
  ASSERT_EQ(platform::RegSeedReadOnly(
                platform::RegRoot::kLocalMachine,
                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\WinWord.exe", "", word),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(RunCmd(TCmdShellExecute::Class(), CodeList(docx, '&')), "1");
  records = Records(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Name(records[1]), "WINWORD");
  EXPECT_THAT(records[1].args(), ElementsAre(docx));
  EXPECT_EQ(records[1].cwd, dir_ / "课件");

  // A decoded "file|params|show" starts that file with those parameters, which keep their
  // "/" (only the file's path takes "\").
  const std::string tool = Copy("tool");
  // Each row pairs a parameter string with the arguments the program must see. Quotes group and
  // then vanish, so the first row makes two arguments, not three; quoted backslashes stay. The "&"
  // in the URL is also the separator given to CodeList, so that row shows the two are not
  // confused.
  const struct {
    std::string params;
    std::vector<std::string> args;
  } starts[] = {
      {"one \"two three\"", {"one", "two three"}},
      {"/s http://127.0.0.1:8080/a/b?x=1&y=/z", {"/s", "http://127.0.0.1:8080/a/b?x=1&y=/z"}},
      {"--dir=/tmp/a/b \"C:\\x\\y\"", {"--dir=/tmp/a/b", "C:\\x\\y"}},
  };
  // The opener and Word account for two records, so the loop waits for 3, 4 and 5 in turn. Waiting
  // for each start before the next makes records.back() the one just made.
  size_t started = 2;
  for (const auto& c : starts) {
    EXPECT_EQ(RunCmd(TCmdShellExecute::Class(), CodeList(tool + "|" + c.params + "|1", '&')), "1")
        << c.params;
    records = Records(++started);
    ASSERT_EQ(records.size(), started);
    EXPECT_EQ(records.back().args(), c.args) << c.params;
    EXPECT_EQ(records.back().exe, tool);
  }
  // One "|" gives two parts, not the three of a start, and the answer is empty rather than the "0"
  // a missing file gets.
  EXPECT_EQ(RunCmd(TCmdShellExecute::Class(), CodeList(tool + "|only-two", '&')), "");

  EXPECT_EQ(RunCmd(TCmdShellExecute::Class(), CodeList(dir_ / "missing.txt", '&')), "0");
  EXPECT_THROW(RunCmd(TCmdShellExecute::Class(), "47&x"), std::exception);
}

TEST_F(ShellCmdTest, PresentationPreviewEndsPowerPointAndStartsTheSlideShow) {
  const std::string ppt = dir_ / "show.pptx";
  tvtest::WriteFile(ppt, "ppt");
  const std::string powerpnt = Copy("POWERPNT", false, dir_ / "office");
  ASSERT_EQ(
      platform::RegSeedReadOnly(
          platform::RegRoot::kLocalMachine,
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\powerpnt.exe", "", powerpnt),
      platform::ERROR_SUCCESS);
  const int running = StartSleeper(powerpnt);
  // Any "|" means editing: the running PowerPoint stays.
  EXPECT_EQ(RunCmd(TCmdShellExecute::Class(), CodeList(ppt, '&') + "|edit"), "1");
  auto records = Records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0].args(), ElementsAre(ppt));
  EXPECT_TRUE(platform::IsProcessAlive(running));

  EXPECT_EQ(RunCmd(TCmdShellExecute::Class(), CodeList(ppt, '&')), "1");
  records = Records(2);
  ASSERT_EQ(records.size(), 2u);
  // Without the suffix the start gains "/s", PowerPoint's slide show switch, ahead of the file.
  EXPECT_THAT(records[1].args(), ElementsAre("/s", ppt));
  EXPECT_FALSE(platform::IsProcessAlive(running));
}

TEST_F(ShellCmdTest, SimpleAndArgumentStarts) {
  const std::string tool = Copy("tool");
  EXPECT_EQ(RunCmd(TShellExecuteWithArgs::Class(), tool + "|a|b c"), "42");
  EXPECT_EQ(RunCmd(TCmdSimpleShellExecute::Class(), dir_ / "host"), "42");
  auto records = Records(2);
  ASSERT_EQ(records.size(), 2u);
  // The third item is joined back with "|" and the parameters split as a command line.
  const fakeprog::Record& with_args = Name(records[0]) == "tool" ? records[0] : records[1];
  const fakeprog::Record& opened = Name(records[0]) == "tool" ? records[1] : records[0];
  EXPECT_THAT(with_args.args(), ElementsAre("a|b", "c"));
  EXPECT_THAT(opened.args(), ElementsAre(dir_ / "host"));
  EXPECT_EQ(RunCmd(TCmdSimpleShellExecute::Class(), dir_ / "missing"), "2");

  EXPECT_EQ(RunCmd(TCmdExecuteApp::Class(), tool), "");
  records = Records(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_THAT(records[2].args(), IsEmpty());
}

TEST_F(ShellCmdTest, UrlsAndFoldersGoToTheOpener) {
  EXPECT_EQ(RunCmd(TCmdOpenUrl::Class(), "https://example.com/书?a=1"), "");
  EXPECT_EQ(RunCmd(TCmdOpenUrl::Class(), "www.example.com/page"), "");
  tvtest::WriteFile(dir_ / "host/a.txt", "");
  EXPECT_EQ(RunCmd(TCmdOpenLocalFolder::Class(), dir_ / "host/a.txt"), "");
  auto records = Records(3);
  ASSERT_EQ(records.size(), 3u);
  std::vector<std::string> opened;
  // A start without arguments shows up as "" in the mismatch instead of indexing an empty list.
  for (const auto& r : records) opened.push_back(r.args().empty() ? "" : r.args()[0]);
  EXPECT_THAT(opened,
              ::testing::UnorderedElementsAre("https://example.com/书?a=1",
                                              "http://www.example.com/page", dir_ / "host"));

  // Neither programs nor local files through the URL command; no missing folders.
  for (const std::string& refused : {dir_ / "opener", std::string("file:///etc/passwd"),
                                     std::string("javascript:alert(1)"), std::string("")})
    EXPECT_EQ(RunCmd(TCmdOpenUrl::Class(), refused), "") << refused;
  EXPECT_EQ(RunCmd(TCmdOpenLocalFolder::Class(), dir_ / "nothing/here.txt"), "");
  // A start that must not happen cannot be waited for, so it gets 300 ms to write its record;
  // Records(3) then returns at once with however many there are.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Records(3).size(), 3u);
}

TEST_F(ShellCmdTest, QueltRunsBesideTheHost) {
  EXPECT_EQ(RunCmd(TCmdRunQuelt::Class(), "x"), "false");
  Copy("quelt", false, dir_ / "host");
  EXPECT_EQ(RunCmd(TCmdRunQuelt::Class(), "-page 3 \"a b\""), "true");
  auto records = Records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0].args(), ElementsAre("-page", "3", "a b"));
}

TEST_F(ShellCmdTest, OnScreenKeyboardFromThePath) {
  Copy("osk", false, dir_ / "bin");
  // The test's folder comes first, so its osk is found ahead of an installed one, and the old PATH
  // stays searchable behind it. The null check is needed because building a std::string from a
  // null pointer is undefined.
  tvtest::ScopedEnv path("PATH", dir_ / "bin:" + std::string(getenv("PATH") ? getenv("PATH") : ""));
  EXPECT_EQ(RunCmd(TCmdOpenOsk::Class(), ""), "");
  auto records = Records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Name(records[0]), "osk");
}

TEST_F(ShellCmdTest, ConsoleCommandRunsInTheToolFolder) {
  // Standard error lands in the same result as standard output, in the order written. "/" binds
  // tighter than "+", so the folder path is built before the pieces are joined.
  EXPECT_EQ(RunCmd(TCmdConsoleCmd::Class(), "echo 你好; echo err 1>&2; pwd"),
            "你好\nerr\n" + dir_ / "host/plugins/62/bin" + "\n");
}

TEST_F(ShellCmdTest, SystemFacts) {
  EXPECT_THAT(RunCmd(TCmdWin32Version::Class(), ""), ::testing::MatchesRegex("[0-9]+\\.[0-9]+"));
  EXPECT_EQ(RunCmd(TCmdGetSystem32::Class(), ""), "/usr/bin");
  // Three fields joined by "|" come back: with "|icons" the first is the path, and without it all
  // three are empty.
  EXPECT_EQ(RunCmd(TCmdGetExeInfo::Class(), "/usr/bin/env|icons"), "/usr/bin/env||");
  EXPECT_EQ(RunCmd(TCmdGetExeInfo::Class(), "/usr/bin/env"), "||");
  // Boxes shown earlier in this process would otherwise count too, and boxes[0] might not be this
  // command's.
  platform::ClearMessageBoxHistory();
  EXPECT_EQ(RunCmd(TCmdTestNW::Class(), "x"), "");
  auto boxes = platform::MessageBoxHistory();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "testNw");
}

}  // namespace
