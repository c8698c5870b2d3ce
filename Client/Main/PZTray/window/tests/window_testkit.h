#pragma once
// A private world per test: its own runtime folder (window sockets), registry file and
// AppData folder, a temporary folder removed afterwards, and hooks that record what the
// tray windows asked the tray core to do.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TrayWindowHooks.h"
#include "platform/message_loop.h"
#include "platform/ui_shell.h"
#include "temp_dir.h"

namespace gantrel {
namespace traywindow {

class TrayUiTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"pztray-ui"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::create_directories(dir_ + "/appdata/vantrel");
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    setenv("VANTREL_REGISTRY", (dir_ + "/registry").c_str(), 1);
    setenv("VANTREL_APPDATA", (dir_ + "/appdata").c_str(), 1);
    platform::ClearNotifyIconHistory();
    platform::ClearMenuHistory();
    platform::SetMenuChoicePolicy(nullptr);
  }
  void TearDown() override {
    platform::SetMenuChoicePolicy(nullptr);
    DrainQueue();
    if (getenv("PZTRAY_KEEP_TEST_FILES")) temp_.Keep();
  }

  // Takes every message (WM_QUIT included) out of this thread's queue.
  static void DrainQueue() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
    }
  }

  // Hooks that log each call into events_; "main" presence, unread state, running programs
  // and the update check's answer come from the fields below.
  TrayWindowHooks RecordingHooks() {
    TrayWindowHooks h;
    h.log = [this](int, const std::string& text) { log_.push_back(text); };
    h.open_panel = [this] { events_.push_back("open_panel"); };
    h.open_msg_center = [this] { events_.push_back("open_msg_center"); };
    h.open_msg_feedback = [this] { events_.push_back("open_msg_feedback"); };
    h.notify_display_change = [this] { events_.push_back("notify_display_change"); };
    h.notify_can_upgrade = [this] { events_.push_back("notify_can_upgrade"); };
    h.notify_has_msg = [this](int code) {
      events_.push_back("notify_has_msg " + std::to_string(code));
    };
    h.main_present = [this] { return main_present_; };
    h.set_msg_center_pending = [this] { events_.push_back("set_msg_center_pending"); };
    h.set_feedback_pending = [this] { events_.push_back("set_feedback_pending"); };
    h.edit_unread = [this](const std::function<void(int&, int&)>& edit) {
      edit(has_unread_, unread_count_);
    };
    h.start_front_end = [this] {
      events_.push_back("start_front_end");
      return true;
    };
    h.is_process_running = [this](const std::string& name) {
      return name == "Verscout.exe" && verscout_running_;
    };
    h.check_update_now = [this] {
      events_.push_back("check_update_now");
      return check_runs_;
    };
    h.is_update_available = [this] { return update_available_; };
    h.set_exiting = [this] { events_.push_back("set_exiting"); };
    h.do_event_before_exit = [this] { events_.push_back("do_event_before_exit"); };
    return h;
  }

  std::string dir_;
  std::vector<std::string> events_, log_;
  bool main_present_ = false, verscout_running_ = false, check_runs_ = true,
       update_available_ = false;
  int has_unread_ = 0, unread_count_ = 0;
};

}  // namespace traywindow
}  // namespace gantrel
