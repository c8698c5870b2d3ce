#pragma once
// A temporary folder per test (removed afterwards) that also holds the test's named mutexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class LoggerTest : public ::testing::Test {
 protected:
  TempFolder dir;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::vector<std::string> SplitLines(const std::string& text);  // without the '\n'
std::vector<std::string> ListFolder(const std::string& folder);  // sorted names
bool platform_dir_exists(const std::string& path);
bool platform_file_exists(const std::string& path);
