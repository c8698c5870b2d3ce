// The line log: its exact line form and the millisecond rule. Its own program, because the
// first time stamp of the process is the base of every sub-second field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "TrayLog.h"
#include "files.h"
#include "platform/clock.h"
#include "temp_dir.h"

namespace {

using namespace gantrel;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

TEST(TrayLogTest, LinesHaveTheirFormAndCountMillisecondsFromTheFirstStamp) {
  // The clock's own milliseconds (123) must not show; the count since the first stamp does.
  platform::SetTestClock(5'000'777, 1'700'000'000'123);
  vtest::TempDir dir;
  const std::string path = dir.path() + "/PZTray.log";
  FILE* file = std::fopen(path.c_str(), "a");
  ASSERT_NE(file, nullptr);
  Output2FILE::SetStream(file);

  FILE_LOG(logDEBUG) << "startup PZ....";
  platform::AdvanceTestClock(1500);
  FILE_LOG(logERROR) << "count " << 42;
  platform::AdvanceTestClock(250);
  FILE_LOG(logWARNING) << "w";
  FILE_LOG(logINFO) << "i";
  Output2FILE::CloseStream(file);
  FILE_LOG(logINFO) << "after close";  // must not reach the closed file
  platform::ResetTestClock();

  std::vector<std::string> lines = Lines(vtest::ReadFile(path));
  ASSERT_EQ(lines.size(), 4u);
  const std::regex form(R"(- (\d\d):(\d\d):(\d\d)\.(\d{3}) (ERROR|WARNING|INFO|DEBUG): (.*))");
  std::vector<int> millis;
  std::vector<std::string> levels, texts;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    millis.push_back(std::stoi(m[4]));
    levels.push_back(m[5]);
    texts.push_back(m[6]);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"DEBUG", "ERROR", "WARNING", "INFO"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"startup PZ....", "count 42", "w", "i"}));
  EXPECT_EQ(millis[0], 0);
  EXPECT_EQ(millis[1], 500);
  EXPECT_EQ(millis[2], 750);
  EXPECT_EQ((millis[1] - millis[0] + 1000) % 1000, 500);
}

// A flood of lines keeps the log and one archive each near the limit, every line whole in one
// of them, and the caller's FILE still closes as the caller's.
TEST(TrayLogTest, AFullLogMovesAsideAndANewOneStarts) {
  vtest::TempDir dir;
  const std::string path = dir.path() + "/PZTray.log";
  FILE* file = std::fopen(path.c_str(), "ae");
  ASSERT_NE(file, nullptr);
  Output2FILE::SetSizeLimit(1000);
  Output2FILE::SetStream(file, path);
  for (int i = 0; i < 200; ++i) FILE_LOG(logINFO) << "line " << i;
  Output2FILE::CloseStream(file);
  Output2FILE::SetSizeLimit(Output2FILE::kDefaultSizeLimit);

  const std::string current = vtest::ReadFile(path), archive = vtest::ReadFile(path + ".1");
  EXPECT_LE(current.size(), 1100u);
  EXPECT_GT(archive.size(), 1000u);
  EXPECT_LE(archive.size(), 1100u);
  std::vector<std::string> lines = Lines(archive);
  for (const std::string& line : Lines(current)) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  // The newest lines, in order, up to the last one written.
  const std::string last = lines.back();
  EXPECT_NE(last.find("INFO: line 199"), std::string::npos) << last;
  for (size_t i = 1; i < lines.size(); ++i) {
    const int before = std::stoi(lines[i - 1].substr(lines[i - 1].rfind(' ') + 1));
    EXPECT_EQ(std::stoi(lines[i].substr(lines[i].rfind(' ') + 1)), before + 1) << lines[i];
  }
}

// The terminal shows a person warnings and errors only: before a log file is set, and beside
// the file once it is, while the file keeps every line.
TEST(TrayLogTest, TheTerminalShowsWarningsAndErrorsOnly) {
  vtest::TempDir dir;
  for (const bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "with a log file" : "before a log file");
    const std::string path = dir.path() + "/stderr.txt", log_path = dir.path() + "/PZTray.log";
    std::remove(log_path.c_str());
    fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    FILE* file = with_file ? OpenLogFile(log_path) : nullptr;
    Output2FILE::SetStream(file, log_path);
    Output2FILE::SetTerminalLevel(logWARNING);
    FILE_LOG(logDEBUG) << "debug";
    FILE_LOG(logINFO) << "info";
    FILE_LOG(logWARNING) << "warning";
    FILE_LOG(logERROR) << "error";
    Output2FILE::ResetTerminalLevel();
    Output2FILE::CloseStream(file);
    fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    std::vector<std::string> lines = Lines(vtest::ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("WARNING: warning"), std::string::npos);
    EXPECT_NE(lines[1].find("ERROR: error"), std::string::npos);
    if (with_file) {
      EXPECT_EQ(Lines(vtest::ReadFile(log_path)).size(), 4u);
    }
  }
}

}  // namespace
