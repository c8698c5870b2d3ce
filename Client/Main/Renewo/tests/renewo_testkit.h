#pragma once
// A private folder per test standing in for the client's "upgrade" folder: its skin, its
// "renewo.ini", its own runtime folder (window sockets) and the client's log in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "RenewoApp.h"
#include "RenewoState.h"
#include "UpdateQuery.h"
#include "UpdateSettings.h"

namespace renewo_test {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class UpgradeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "renewo-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    upgrade_ = dir_ + "/upgrade/";
    std::filesystem::create_directories(upgrade_ + "Themes");
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    std::filesystem::copy_file(RENEWO_SKIN, upgrade_ + "Themes/MainUI.xml");
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    renewo::SetModuleFolderForTests(upgrade_);
    renewo::ResetProgramState();
    renewo::ProgramHttpCancel().Reset();
  }
  void TearDown() override {
    renewo::SetModuleFolderForTests("");
    if (!getenv("RENEWO_KEEP_TEST_FILES")) std::filesystem::remove_all(dir_);
  }
  void WriteIni(const std::string& text) { WriteText(upgrade_ + "renewo.ini", text); }
  std::string Log() const { return ReadText(upgrade_ + "log/renewo.log"); }

  std::string dir_, upgrade_;
};

}  // namespace renewo_test
