#pragma once
// A temporary folder per test (removed afterwards) that also serves as the test's runtime
// folder, so named mutexes and window sockets of parallel tests stay apart.
#include <gtest/gtest.h>

#include <string>

namespace tvtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class TempDirTest : public ::testing::Test {
 protected:
  TempDirTest();
  ~TempDirTest() override;
  TempDir dir_;
  std::string old_runtime_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace tvtest
