#pragma once
// A private folder per test standing in for the client's "upgrade" folder: its skin, its
// "renewo.ini", its own runtime folder (window sockets) and the client's log in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "RenewoApp.h"
#include "RenewoState.h"
#include "UpdateQuery.h"
#include "UpdateSettings.h"
#include "files.h"
#include "platform/ui.h"
#include "temp_dir.h"

namespace renewo_test {

// MainUI.xml of an upgrade folder laid out at the size the client's window takes from it,
// for the centres of its controls.
class LayoutProbe : public platform::ui::Window {
 public:
  explicit LayoutProbe(std::string folder) : folder_(std::move(folder)) {}
  std::string GetWindowClassName() const override { return "RenewoLayoutProbe"; }
  std::string GetSkinFolder() const override { return "Themes"; }
  std::string GetSkinFile() const override { return "MainUI.xml"; }
  std::shared_ptr<platform::ui::SkinSource> GetSkinSource() const override {
    return platform::ui::SkinSource::FromFolder(folder_);
  }
  // The control's centre in client coordinates; `finished`: as shown once the installation
  // is over.
  platform::POINT CentreOf(const std::string& name, bool finished) {
    if (!GetHWND()) Create(nullptr, "probe", 0, 0);
    if (finished) {
      manager().FindControl("processPanel")->SetVisible(false);
      manager().FindControl("completePanel")->SetVisible(true);
    }
    platform::Bitmap32 picture;
    Render(&picture);  // lays the tree out
    platform::ui::Control* control = manager().FindControl(name);
    platform::RECT r = control ? control->GetPos() : platform::RECT{};
    return platform::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

 private:
  std::string folder_;
};

class UpgradeFolderTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"renewo"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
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
    if (getenv("RENEWO_KEEP_TEST_FILES")) temp_.Keep();
  }
  void WriteIni(const std::string& text) { vtest::WriteFile(upgrade_ + "renewo.ini", text); }
  std::string Log() const { return vtest::ReadFile(upgrade_ + "log/renewo.log"); }

  std::string dir_, upgrade_;
};

}  // namespace renewo_test
