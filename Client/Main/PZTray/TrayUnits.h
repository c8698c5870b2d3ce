#pragma once
// The full implementations behind the tray's seams: the usage reports (PZTrayUsage), the
// update step (PZTrayUpdate) and the tray's windows (PZTrayWindow), each lent what it needs
// of the tray core: the line log, the registry key, TrayState, the writers, the programs.
#include <string>

#include "TrayHostWindow.h"
#include "TraySeams.h"
#include "UpgradeStep.h"
#include "UsageReports.h"

namespace gantrel {

// A line of the tray's line log from a unit, which numbers its levels as the log does.
void UnitLogLine(int level, const std::string& text);

class UsageSeam : public TrayUsage {
 public:
  UsageSeam();
  explicit UsageSeam(usage::UsageDeps deps);

  // The edition tag and the installed version go in before the usage-log client starts.
  void Initialize(const std::string& config_path) override;
  void Destroy() override;
  // The run's session id reaches TrayState before its "enter" record is written.
  void FirstRunMonitorThread(TrayState* state) override;
  void ReportEnterQuit(const std::string& module, const std::string& user_id,
                       const std::string& session_id, const std::string& tag, bool enter) override;
  void ForwardMonitorRequest(const std::string& text) override;

  usage::TrayUsageReports& reports() { return reports_; }

 private:
  usage::TrayUsageReports reports_;
};

class UpdateSeam : public TrayUpdate {
 public:
  explicit UpdateSeam(const std::string& tray_folder);

  bool UpgradeProcess() override;
  bool LoadCurrentVersion(std::string* version) override;
  bool IsUpdateAvailable() override;
  bool CheckUpdateNow() override;

 private:
  trayupdate::Updater updater_;
};

// The window object exists from the start, so the connection threads may ask for its handle
// (or reset its icon) at any time; the window itself is made on the GUI thread.
class WindowSeam : public TrayWindow {
 public:
  WindowSeam();

  void WriteSolutionJson() override;
  // The window kit takes the skin archive first: the splash pictures are in it.
  void CreateSplash() override;
  void HideSplash() override;
  void ResetTrayIcon() override;
  platform::HWND Create() override;
  platform::HWND Handle() const override { return host_.Handle(); }
  void DestroyOtherWindows() override;

 private:
  traywindow::TrayHostWindow host_;
};

// What the tray window's menu, icon and confirmation act on.
traywindow::TrayWindowHooks TrayWindowHooksOfCore();

// Puts the three units behind the seams; the program calls it before GantrelMain.
void InstallTrayUnits();

}  // namespace gantrel
