// The stand-in host in the suite folder runs the file, folder, mount, console and sign-on
// commands end to end from a script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cmd_runner.h"
#include "test_support.h"

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace fs = std::filesystem;

namespace {

class BookHostFilesTest : public tvtest::SuiteCopyTest {
 protected:
  std::vector<std::string> RunScript(const std::string& script) {
    tvtest::WriteFile(dir_ / "script.txt", script);
    // The single quotes keep the shell from splitting the paths; the script's own text never
    // passes through the shell, so it may hold quotes and "|" freely.
    const std::string command = "'" + suite_ + "/BookHost' --script '" + dir_ / "script.txt" + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pipe) {
      // The host must exit with 0 even though the last command of the script reports an error: a
      // failed command does not make the run fail.
      EXPECT_EQ(pclose(pipe), 0);
    }
    std::vector<std::string> lines;
    // For example "a\nb\n" gives "a" and "b": a final line end adds no empty line, but a blank
    // line in the middle is kept.
    for (size_t pos = 0, nl; pos < out.size(); pos = nl + 1) {
      nl = out.find('\n', pos);
      // Without this, npos + 1 would wrap to 0 and the loop would start over for ever on output
      // that lacks a final line end.
      if (nl == std::string::npos) nl = out.size();
      lines.push_back(out.substr(pos, nl - pos));
    }
    return lines;
  }
};

TEST_F(BookHostFilesTest, RunsTheFileFolderMountAndConsoleCommands) {
  // Both variables must be set before the host starts, as it inherits the environment at that
  // moment.
  tvtest::ScopedEnv appdata("VANTREL_APPDATA", dir_ / "appdata");
  tvtest::ScopedEnv quelt_log("QUELT_LOG", dir_ / "quelt.log");
  {
    int err = 0;
    zip_t* z = zip_open((dir_ / "book.eln").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // libzip takes over the strdup copy (last argument 1) and frees it. It reads the data only in
    // zip_close, so the buffer has to live until then. The length 4 is "<b/>" without its
    // terminator.
    zip_file_add(z, "book.xml", zip_source_buffer(z, strdup("<b/>"), 4, 1), 0);
    // Closing writes the package to disk, which must be done before the script mounts it.
    ASSERT_EQ(zip_close(z), 0);
  }
  const std::string d = dir_.path();
  auto lines = RunScript("run taskverbs_createdir " + d +
                         "/课本/一\n"
                         "run taskverbs_savefile " +
                         d +
                         "/课本/一/a.txt|你好\n"
                         "run taskverbs_savefileappent " +
                         d +
                         "/课本/一/a.txt|再见\n"
                         "run taskverbs_readfile " +
                         d +
                         "/课本/一/a.txt\n"
                         "run taskverbs_filesizeget " +
                         d +
                         "/课本/一/a.txt\n"
                         "run taskverbs_searchfile " +
                         d +
                         "/课本/一/|*.TXT\n"
                         "run taskverbs_dircpy " +
                         d + "/课本|" + d +
                         "/copy\n"
                         "run taskverbs_isdirempty " +
                         d +
                         "/copy\n"
                         "run taskverbs_cleardir {\"dirs\":\"" +
                         d +
                         "/copy\",\"filter\":\"*\"}\n"
                         "run taskverbs_isdirempty " +
                         d +
                         "/copy\n"
                         "run taskverbs_deletedir " +
                         d +
                         "/copy\n"
                         "run taskverbs_deletefile " +
                         tvtest::CodeList(d + "/课本/一/a.txt") +
                         "\n"
                         "run taskverbs_fileexists " +
                         d +
                         "/课本/一/a.txt\n"
                         "run taskverbs_mount " +
                         d +
                         "/book.eln\n"
                         "run taskverbs_unmount " +
                         d +
                         "/book.eln\n"
                         "run taskverbs_filewrite name|value\n"
                         "run taskverbs_ccsslogout\n"
                         "run taskverbs_cmd echo hi\n"
                         "run taskverbs_findprocess no-such-program.exe\n"
                         "run taskverbs_runquelt -open \"第 3 页\"\n"
                         "run taskverbs_getpicsize " +
                         d + "/missing.jpg\n");
  // One line for each of the 21 commands. This is an assertion because the checks below index into
  // the list and would run past its end.
  ASSERT_EQ(lines.size(), 21u);
  // The size 14 is four characters of three UTF-8 bytes plus "\r\n", so the appended text follows
  // the first directly, with no line end between. "*.TXT" finds a.txt, so the case of the pattern
  // does not matter.
  EXPECT_THAT(
      std::vector<std::string>(lines.begin(), lines.begin() + 13),
      ElementsAre("result taskverbs_createdir true", "result taskverbs_savefile true",
                  "result taskverbs_savefileappent true",
                  "result taskverbs_readfile 你好再见\\r\\n", "result taskverbs_filesizeget 14",
                  "result taskverbs_searchfile a.txt", "result taskverbs_dircpy true",
                  "result taskverbs_isdirempty false", "result taskverbs_cleardir true",
                  "result taskverbs_isdirempty true", "result taskverbs_deletedir true",
                  "result taskverbs_deletefile true", "result taskverbs_fileexists false"));
  // The last part of the mount folder is a hexadecimal name the test cannot predict, hence a
  // pattern.
  EXPECT_THAT(lines[13],
              MatchesRegex("result taskverbs_mount " + d + "/run/vantrel/eln/[0-9a-f]+"));
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 14, lines.end() - 1),
              ElementsAre("result taskverbs_unmount true", "result taskverbs_filewrite ",
                          "result taskverbs_ccsslogout ", "result taskverbs_cmd hi\\n",
                          "result taskverbs_findprocess 0", "result taskverbs_runquelt true"));
  EXPECT_THAT(lines.back(), MatchesRegex("error taskverbs_getpicsize .+"));
  EXPECT_FALSE(fs::exists(dir_ / "appdata/vantrel/security.cr"));
  // Clearing only emptied the copy, as the second isdirempty shows; deletedir removed the folder
  // itself.
  EXPECT_FALSE(fs::exists(dir_ / "copy"));
  // The suite's "quelt.exe" got the page's argument as its command line.
  for (int i = 0; i < 500 && tvtest::ReadFile(dir_ / "quelt.log").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The started program writes its log in its own time, so the loop above polls for up to five
  // seconds (500 times 10 ms). The quotes around the page are gone: they only grouped the words
  // into one argument.
  EXPECT_EQ(tvtest::ReadFile(dir_ / "quelt.log"), "-open 第 3 页\n");
}

}  // namespace
