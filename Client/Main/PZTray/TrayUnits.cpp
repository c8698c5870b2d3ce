#include "TrayUnits.h"

#include <memory>

#include "ProcessLaunch.h"
#include "SplashWnd.h"
#include "TrayApp.h"
#include "TrayConnection.h"
#include "TrayEnv.h"
#include "TrayLog.h"
#include "TrayRegistry.h"
#include "TrayResources.h"
#include "TrayStartup.h"
#include "TrayState.h"
#include "TrayWriters.h"

namespace gantrel {

void UnitLogLine(int level, const std::string& text) {
  if (level < logERROR) level = logERROR;
  if (level > logDEBUG) level = logDEBUG;
  FILE_LOG(static_cast<TLogLevel>(level)) << text;
}

// ---- Usage reports ----

namespace {

usage::UsageDeps TrayUsageDeps() {
  usage::UsageDeps deps = usage::DefaultUsageDeps();
  deps.log = UnitLogLine;
  // What the machine queries found is a line of the tray's log, as the version number is.
  deps.machine =
      usage::LinuxMachineSources([](const std::string& line) { UnitLogLine(logINFO, line); });
  return deps;
}

}  // namespace

UsageSeam::UsageSeam() : reports_(TrayUsageDeps()) {}
UsageSeam::UsageSeam(usage::UsageDeps deps) : reports_(std::move(deps)) {}

void UsageSeam::Initialize(const std::string& config_path) {
  reports_.SetApplicationName(EditionTag());
  reports_.SetInstalledVersion(InstalledVersion());
  reports_.Initialize(config_path);
}

void UsageSeam::Destroy() { reports_.Destroy(); }

void UsageSeam::FirstRunMonitorThread(TrayState* state) {
  // The records are written only while the tray is not exiting, and never beside its exit
  // sequence: the run's "enter" is always followed by the exit's "quit".
  reports_.FirstRunMonitorThread(
      [state](const std::string& app_session_id) {
        if (state) state->Hold()->appSessionId = app_session_id;
      },
      RunUnlessExiting);
}

void UsageSeam::ReportEnterQuit(const std::string& module, const std::string& user_id,
                                const std::string& session_id, const std::string& tag, bool enter) {
  reports_.ReportEnterQuit(module, user_id, session_id, tag, enter);
}

void UsageSeam::ForwardMonitorRequest(const std::string& text) {
  // Every outcome but a written record has been logged by the reports already.
  reports_.ForwardMonitorRequest(text);
}

// ---- Update step ----

namespace {

trayupdate::UpdateHooks TrayUpdateHooks() {
  trayupdate::UpdateHooks hooks;
  hooks.log = UnitLogLine;
  hooks.registry_open = [] { return !TrayKey().empty(); };
  hooks.write_update_available = [](int flag) { TrayKey().WriteFlag("updateAvailable", flag); };
  hooks.is_update_available = [] {
    uint32_t value = 0;
    return TrayKey().ReadDword("updateAvailable", &value) == kRegOk && value != 0;
  };
  hooks.is_process_running = [](const std::string& name) { return IsProcessRunning(name); };
  // A stop signal, the menu's exit or "quit" also end a prompt or check still open.
  hooks.stop_asked = [] { return Exiting(); };
  // The prompt, the check program and the update client: the unit's own starters.
  return hooks;
}

}  // namespace

UpdateSeam::UpdateSeam(const std::string& tray_folder) : updater_(tray_folder, TrayUpdateHooks()) {}

bool UpdateSeam::UpgradeProcess() { return updater_.UpgradeProcess(); }

bool UpdateSeam::LoadCurrentVersion(std::string* version) {
  return updater_.LoadCurrentVersion(version) == 0;
}

bool UpdateSeam::IsUpdateAvailable() { return updater_.IsUpdateAvailable(); }

bool UpdateSeam::CheckUpdateNow() { return updater_.CheckUpdateNow(); }

// ---- Windows ----

traywindow::TrayWindowHooks TrayWindowHooksOfCore() {
  traywindow::TrayWindowHooks hooks;
  hooks.log = UnitLogLine;
  hooks.open_panel = OpenPanel;
  hooks.open_msg_center = OpenMsgCenter;
  hooks.open_msg_feedback = OpenMsgFeedback;
  hooks.notify_display_change = NotifyDisplayChange;
  hooks.notify_can_upgrade = NofifyPZCanUpgrade;
  hooks.notify_has_msg = NotifyHasMsg;
  hooks.main_present = [] { return TheTrayState().Hold()->mainPresent != 0; };
  hooks.set_msg_center_pending = [] { TheTrayState().Hold()->msgCenterPending = 1; };
  hooks.set_feedback_pending = [] { TheTrayState().Hold()->feedbackPending = 1; };
  // `edit` only computes: the window sends and redraws after it has returned.
  hooks.edit_unread = [](const std::function<void(int&, int&)>& edit) {
    TrayState::Held state = TheTrayState().Hold();
    edit(state->hasUnreadMsg, state->unreadCount);
  };
  hooks.start_front_end = [] { return StartFrontEnd(); };
  hooks.is_process_running = [](const std::string& name) { return IsProcessRunning(name); };
  hooks.check_update_now = [] { return Update().CheckUpdateNow(); };
  hooks.is_update_available = [] { return Update().IsUpdateAvailable(); };
  hooks.set_exiting = SetExiting;
  hooks.do_event_before_exit = DoEventBeforeExit;
  return hooks;
}

WindowSeam::WindowSeam() : host_(TrayWindowHooksOfCore()) {}

void WindowSeam::WriteSolutionJson() { traywindow::WriteSolutionJson(); }

void WindowSeam::CreateSplash() {
  std::string error;
  if (!traywindow::SetUpWindowKit(TrayFolder(), &error)) {
    FILE_LOG(logERROR) << "window kit without its skin archive: " << error;
  }
  traywindow::CreateSplash();
}

void WindowSeam::HideSplash() { traywindow::HideSplash(); }

void WindowSeam::ResetTrayIcon() { host_.ResetTrayIcon(); }

platform::HWND WindowSeam::Create() { return host_.CreateTrayWindow() ? host_.Handle() : nullptr; }

void WindowSeam::DestroyOtherWindows() {
  host_.DestroyConfirmation();
  traywindow::DestroySplash();
}

void InstallTrayUnits() {
  SetTrayUsage(std::make_unique<UsageSeam>());
  SetTrayUpdate(std::make_unique<UpdateSeam>(TrayFolder()));
  SetTrayWindow(std::make_unique<WindowSeam>());
}

}  // namespace gantrel
