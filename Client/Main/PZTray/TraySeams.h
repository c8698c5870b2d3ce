#pragma once
// Where the tray's window, update step and usage reports plug in. Each has a default that
// keeps the tray running without them; the full implementations replace the defaults
// through SetTrayWindow / SetTrayUpdate / SetTrayUsage before GantrelMain runs.
#include <memory>
#include <string>

#include "platform/window.h"

namespace gantrel {

class TrayState;

// Usage records (the usage-log client). Default: no records.
class TrayUsage {
 public:
  virtual ~TrayUsage() = default;
  virtual void Initialize(const std::string& config_path) { (void)config_path; }
  virtual void Destroy() {}
  // The first-run work (client id, start records); runs on its own thread.
  virtual void FirstRunMonitorThread(TrayState* state) { (void)state; }
  virtual void ReportEnterQuit(const std::string& module, const std::string& user_id,
                               const std::string& session_id, const std::string& tag, bool enter) {
    (void)module, (void)user_id, (void)session_id, (void)tag, (void)enter;
  }
  virtual void ForwardMonitorRequest(const std::string& text) { (void)text; }
  // A new 35-character session id: the usage reports' own generator, whoever reports.
  std::string MakeSessionId();
};

// The update step and update check. Default: nothing to update.
class TrayUpdate {
 public:
  virtual ~TrayUpdate() = default;
  // True when the tray must end now (an update took over).
  virtual bool UpgradeProcess() { return false; }
  // The installed version; false when it cannot be read.
  virtual bool LoadCurrentVersion(std::string* version) {
    (void)version;
    return false;
  }
  // The registry value "updateAvailable".
  virtual bool IsUpdateAvailable();
  // The manual update check; returns when the check program has ended. False when no check
  // ran (a "Verscout.exe" runs already): the caller then tells the front end nothing.
  virtual bool CheckUpdateNow();
};

// The tray window with its icon and menu, the splash and the solution file.
// Default: a hidden window whose WM_DESTROY ends the message loop.
class TrayWindow {
 public:
  virtual ~TrayWindow() = default;
  virtual void WriteSolutionJson() {}
  virtual void CreateSplash() {}
  virtual void HideSplash() {}
  virtual void ResetTrayIcon() {}
  // Creates the tray window on the calling (GUI) thread; nullptr when it cannot.
  virtual platform::HWND Create();
  virtual platform::HWND Handle() const { return hwnd_; }
  // Before the loop ends: the confirmation window and other windows of the tray.
  virtual void DestroyOtherWindows() {}

 protected:
  platform::HWND hwnd_ = nullptr;
};

TrayUsage& Usage();
TrayUpdate& Update();
TrayWindow& Window();
void SetTrayUsage(std::unique_ptr<TrayUsage> usage);
void SetTrayUpdate(std::unique_ptr<TrayUpdate> update);
void SetTrayWindow(std::unique_ptr<TrayWindow> window);

}  // namespace gantrel
