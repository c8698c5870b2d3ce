// The hub's log file on its own: past its size limit it goes to the archives as at its weekly
// rotation, five archives stay, and no line is lost or reordered across a rotation.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PZmcsLog.h"
#include "temp_dir.h"

namespace PZmc {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The numbers of the "line N" entries of a file, in order.
std::vector<int> LineNumbers(const std::string& text) {
  std::vector<int> numbers;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("] Information - line ");
    if (at != std::string::npos) numbers.push_back(std::stoi(line.substr(at + 21)));
  }
  return numbers;
}

TEST(PZmcsLogTest, RotatesAtItsSizeKeepingFiveArchivesAndEveryRecentLine) {
  vtest::TempDir temp;
  const std::string path = temp.path() + "/PZmcServer.log";
  constexpr uint64_t kLimit = 16 * 1024;
  SetupLogger(path, kLimit);
  const std::string pad(100, 'p');
  // Chunks a little over the limit, each written as one batch: every chunk after the first
  // finds the file over the limit and starts a new one. A second apart, since the purge
  // tells archives apart by their times of change, which count whole seconds.
  constexpr int kChunks = 8, kChunkLines = 130;
  constexpr int kLines = kChunks * kChunkLines;
  for (int i = 0; i < kLines; ++i) {
    LogInformation("line " + std::to_string(i) + " " + pad);
    if (i % kChunkLines == kChunkLines - 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  ShutdownLogger();

  std::vector<std::string> archives;
  DIR* dir = opendir(temp.path().c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("PZmcServer.log.", 0) == 0) archives.push_back(name);
  }
  closedir(dir);
  std::sort(archives.begin(), archives.end());  // time stamps: oldest first
  EXPECT_EQ(archives.size(), 5u);

  // Each file holds one run of lines that the next one continues, and none grew far past the
  // limit (it is checked per batch of lines).
  std::vector<std::string> files;
  for (const auto& name : archives) files.push_back(temp.path() + "/" + name);
  files.push_back(path);
  int expected = -1;
  for (const auto& file : files) {
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_LT(st.st_size, static_cast<off_t>(kLimit * 3)) << file;
    const std::string text = ReadAll(file);
    const std::vector<int> numbers = LineNumbers(text);
    ASSERT_FALSE(numbers.empty()) << file;
    if (expected >= 0) {
      EXPECT_EQ(numbers.front(), expected) << file;
    }
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << file;
    expected = numbers.back() + 1;
  }
  EXPECT_EQ(expected, kLines);
  // The new file dates itself for the weekly rotation, which counts from its start.
  EXPECT_EQ(ReadAll(path).rfind("# Log file created/rotated ", 0), 0u);
}

}  // namespace
}  // namespace PZmc
