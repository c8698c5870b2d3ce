// The line log: its exact line form and the millisecond rule. Its own program, because the
// first time stamp of the process is the base of every sub-second field.
#include <gtest/gtest.h>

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

}  // namespace
