#pragma once
// The update client's one window, built from "Themes/MainUI.xml" in the program's folder:
// title, one status label, the progress bar, the panel of the running work and the one of
// the finished update, and two close buttons of which one shows.
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "UpdateTasks.h"
#include "platform/ui.h"

namespace renewo {

class CMainUIWnd : public platform::ui::Window {
 public:
  // Applies the changes the worker threads queued.
  static constexpr platform::UINT kApplyChanges = platform::WM_APP + 0x101;
  static constexpr int kBarWidth = 640;

  CMainUIWnd();
  ~CMainUIWnd() override;

  std::string GetWindowClassName() const override { return "CMainUIWnd"; }
  std::string GetSkinFolder() const override { return "Themes"; }
  std::string GetSkinFile() const override { return "MainUI.xml"; }
  std::shared_ptr<platform::ui::SkinSource> GetSkinSource() const override;
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wparam,
                                  platform::LPARAM lparam) override;
  void Notify(const platform::ui::Notification& n) override;

  // From any thread: queued for the window thread.
  void Enqueue(std::function<void(CMainUIWnd&)> change);

  // On the window thread (through the queue).
  void ApplyTipText(const std::string& text);
  void ApplyTipAttribute(const std::string& name, const std::string& value);
  void ApplyTitleText(const std::string& text);
  void ApplyLockCloseButton();
  void ApplyShowProgressParts();
  void ApplyProgressWidth(int width);
  void ApplyShowCompletePanel();

  // Ends the check thread: its exchange is cancelled, and it is given `ms` to go. False when
  // it is still stuck (in a name lookup or a connect), so the program must not wait on it.
  bool StopCheckThread(long ms);
  // Whether the check thread has run to its end.
  bool CheckEnded() { return check_task_.thread && check_task_.thread->TryJoin(0); }

 private:
  void OnWindowInit();
  void OnCloseClicked();   // the download manager stops
  void OnFinishClicked();  // the launcher starts
  void TrackWindowDrag(platform::UINT message);
  void DrainChanges();

  CheckUpdateTask check_task_;
  std::mutex changes_mu_;
  std::deque<std::function<void(CMainUIWnd&)>> changes_;

  platform::POINT last_point_, press_point_;
  bool pressed_ = false, dragging_ = false;

  platform::ui::Control* process_bar_ = nullptr;
  platform::ui::Control* close_enabled_ = nullptr;
  platform::ui::Control* close_disabled_ = nullptr;
  platform::ui::Control* process_tip_ = nullptr;
  platform::ui::Control* window_title_ = nullptr;
  platform::ui::Control* process_panel_ = nullptr;
  platform::ui::Control* complete_panel_ = nullptr;
  platform::ui::Control* bar_background_ = nullptr;
  platform::ui::Control* bar_foreground_ = nullptr;
  platform::ui::Control* bar_progressing_ = nullptr;
};

}  // namespace renewo
