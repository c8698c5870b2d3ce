#pragma once
// Shared by the usage tests: a private temporary folder per test and a registry file in it.
#include <gtest/gtest.h>

#include <string>

#include "MachineInfo.h"
#include "files.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace usage_test {

using vtest::ReadFile;
using vtest::TempDir;
using vtest::WriteFile;

// A temporary folder whose registry file is this test's own.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    registry_.Set("VANTREL_REGISTRY", temp_.Path("registry"));
  }
  TempDir temp_;
  vtest::ScopedEnv registry_;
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
