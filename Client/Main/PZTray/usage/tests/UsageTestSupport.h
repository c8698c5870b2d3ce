#pragma once
// Shared by the usage tests: a private temporary folder per test and a registry file in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "MachineInfo.h"

namespace usage_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pztray-usage-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary folder whose registry file is this test's own.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    ::setenv("VANTREL_REGISTRY", temp_.Path("registry").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("VANTREL_REGISTRY"); }
  TempDir temp_;
};

// Fixed machine values: processor P1, disk W1234, tray folder C:\T.
inline gantrel::usage::MachineSources FixedMachine(const std::string& processor_id = "P1",
                                                   const std::string& disk_serial = "W1234",
                                                   const std::string& tray_folder = "C:\\T") {
  auto value = [](const std::string& text) {
    return [text](std::string* out) {
      *out = text;
      return text.empty() ? -1 : 0;
    };
  };
  gantrel::usage::MachineSources sources;
  sources.processor_id = value(processor_id);
  sources.disk_serial = value(disk_serial);
  sources.processor_name = value("Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
  sources.total_memory = value("8589934592");
  sources.disk_size = value("500107862016");
  sources.os_version = [] { return std::string("262"); };
  sources.resolution = [] { return std::string("1920*1040"); };
  sources.tray_folder = [tray_folder] { return tray_folder; };
  return sources;
}

}  // namespace usage_test
