/*
 * Gives each logger test a folder of its own, with XDG_RUNTIME_DIR pointed inside it, and the
 * small file helpers the tests check results with.
 */
#include "test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/clock.h"

TempFolder::TempFolder() : vtest::TempDir("logger_test") {
  if (path().empty()) std::abort();
  // Named mutexes of parallel tests must not meet.
  std::filesystem::create_directories(Path("run"));
  runtime_.Set("XDG_RUNTIME_DIR", Path("run"));
}

// The test clock outlives a test, so one that set it must not pass it on.
TempFolder::~TempFolder() { platform::ResetTestClock(); }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  // A final '\n' adds no empty line: "a\nb\n" gives two entries.
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

bool platform_dir_exists(const std::string& path) { return std::filesystem::is_directory(path); }
bool platform_file_exists(const std::string& path) {
  return std::filesystem::is_regular_file(path);
}
