#pragma once
// Verscout, the update check the tray starts on request: a top-most checking window with a
// spinner while a worker thread asks the update-check library, then one result window
// (update available, no update, check failed). 0 when the user accepted the update, else -1.
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "UpgradeRecord.h"
#include "UpgradeStep.h"
#include "platform/ui_frame.h"

namespace verscout {

constexpr platform::UINT WM_USER_CHECKDONE = 1124;
constexpr platform::UINT kRotateTimer = 1024;

// What the check found; the check thread writes it before it posts WM_USER_CHECKDONE.
struct CheckResult {
  bool succeeded = true;
  upgrade_record::UpgradeInfo info;
};

enum class ResultKind { kUpdate, kNoUpdate, kCheckFailed };

class CheckSession;

// The three result windows: one class, three window classes and layouts.
class ResultFrameWnd : public platform::ui::FrameWindow {
 public:
  ResultFrameWnd(CheckSession* session, ResultKind kind) : session_(session), kind_(kind) {}
  std::string GetWindowClassName() const override;
  std::string GetSkinFile() const override;
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  void Notify(const platform::ui::Notification& n) override;

 private:
  void OnFrameCreated() override;
  void Accept();

  CheckSession* session_;
  ResultKind kind_;
};

class CUpgradeReadyFrameWnd : public platform::ui::FrameWindow {
 public:
  explicit CUpgradeReadyFrameWnd(CheckSession* session) : session_(session) {}
  ~CUpgradeReadyFrameWnd() override;
  std::string GetWindowClassName() const override { return "UIUpgradeReadyFrame"; }
  std::string GetSkinFile() const override { return "upgradeready.xml"; }
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  void Notify(const platform::ui::Notification& n) override;

  int frame() const { return frame_; }
  void AdvanceRotation();
  // Ends the check thread: its wait stops at once; a library call under way is given `ms`.
  // False when it is still inside the library.
  bool StopCheck(long ms);

 private:
  void OnFrameCreated() override;
  void RunUpdateCheck();
  void ShowCheckResult();

  CheckSession* session_;
  int frame_ = 1;
  boost::thread check_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  CheckResult result_;  // under mu_
};

// One run of the program: its folder, the library calls, the windows and the answer.
class CheckSession {
 public:
  explicit CheckSession(std::string folder);
  ~CheckSession();
  gantrel::trayupdate::Updater& updater() { return updater_; }
  const std::string& current_version() const { return current_version_; }
  void set_current_version(const std::string& v) { current_version_ = v; }
  bool accepted() const { return accepted_; }
  void Accept() { accepted_ = true; }
  CUpgradeReadyFrameWnd* checking() { return checking_.get(); }
  ResultFrameWnd* result() { return result_.get(); }
  // The checking window, top-most and centred; false when it cannot be made.
  bool Open();
  void OpenResult(ResultKind kind);

 private:
  gantrel::trayupdate::Updater updater_;
  std::string current_version_;  // UTF-8
  bool accepted_ = false;
  std::unique_ptr<CUpgradeReadyFrameWnd> checking_;
  std::unique_ptr<ResultFrameWnd> result_;
};

// The program: the single-instance lock, the skin, the windows, the exit code.
int RunVerscout(const std::string& folder);

}  // namespace verscout
