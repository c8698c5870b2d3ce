#pragma once
// A temporary folder per test (removed afterwards) that also holds the test's named mutexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "scoped_env.h"
#include "temp_dir.h"

class TempFolder : public vtest::TempDir {
 public:
  TempFolder();
  ~TempFolder();

 private:
  vtest::ScopedEnv runtime_;
};

class LoggerTest : public ::testing::Test {
 protected:
  TempFolder dir;
};

using vtest::ReadFile;
using vtest::WriteFile;
std::vector<std::string> SplitLines(const std::string& text);    // without the '\n'
std::vector<std::string> ListFolder(const std::string& folder);  // sorted names
bool platform_dir_exists(const std::string& path);
bool platform_file_exists(const std::string& path);
