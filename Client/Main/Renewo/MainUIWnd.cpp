/*
 * Runs the update client's window on the window thread: it looks up the controls once the skin is
 * ready, starts the update check, and answers the close and finish buttons. Changes from other
 * threads enter a locked queue, and a posted message makes the window thread run them in order.
 * Control updates go through the Apply methods, which do nothing when a control they need was not
 * found. The window registers itself before the check starts, and unregisters before it joins the
 * check thread.
 */
#include "MainUIWnd.h"

#include <cstdlib>

#include "RenewoState.h"
#include "UpdateInstall.h"
#include "UpdateQuery.h"
#include "UpdateSettings.h"
#include "platform/presenter.h"
#include "qdum.h"

namespace renewo {

namespace p = platform;

CMainUIWnd::CMainUIWnd() {
  check_task_.callback = OnCheckUpdateResult;
  RegisterWindow(this);
}

CMainUIWnd::~CMainUIWnd() {
  // Nothing may queue into a window on its way out; the check thread ends first.
  UnregisterWindow(this);
  // The thread was started with the address of check_task_, a member of this window, so the
  // destructor waits without a limit.
  StopCheckThread(-1);
}

bool CMainUIWnd::StopCheckThread(long ms) {
  // With no thread, or one already ended, nothing is cancelled.
  if (!check_task_.thread || check_task_.thread->TryJoin(0)) return true;
  ProgramHttpCancel().Cancel();
  if (ms < 0) {
    check_task_.thread->Join();
    return true;
  }
  return check_task_.thread->TryJoin(ms);
}

std::shared_ptr<p::ui::SkinSource> CMainUIWnd::GetSkinSource() const {
  return p::ui::SkinSource::FromFolder(GetModuleFolder());
}

void CMainUIWnd::Enqueue(std::function<void(CMainUIWnd&)> change) {
  {
    std::lock_guard<std::mutex> lock(changes_mu_);
    changes_.push_back(std::move(change));
  }
  // Without a handle the change stays queued; the next kApplyChanges picks it up, since a drain
  // takes the whole queue.
  if (hwnd_) p::PostMessage(hwnd_, kApplyChanges, 0, 0);
}

void CMainUIWnd::DrainChanges() {
  std::deque<std::function<void(CMainUIWnd&)>> ready;
  {
    std::lock_guard<std::mutex> lock(changes_mu_);
    // Swapping the queue out lets the changes run without the lock, so one that enqueues another
    // does not deadlock; the new one waits for its own message.
    ready.swap(changes_);
  }
  for (auto& change : ready) change(*this);
}

p::LRESULT CMainUIWnd::HandleMessage(p::UINT message, p::WPARAM wparam, p::LPARAM lparam) {
  // The message still goes on to the base class, so tracking a drag takes no click away from the
  // controls.
  TrackWindowDrag(message);
  if (message == kApplyChanges) {
    DrainChanges();
    return 0;
  }
  return Window::HandleMessage(message, wparam, lparam);
}

void CMainUIWnd::TrackWindowDrag(p::UINT message) {
  p::POINT cursor;
  p::GetCursorPos(&cursor);
  switch (message) {
    case p::WM_LBUTTONDOWN:
      // GetCursorPos gives screen coordinates, which stay comparable while the window itself
      // moves.
      last_point_ = press_point_ = cursor;
      pressed_ = true;
      break;
    case p::WM_MOUSEMOVE:
      if (!pressed_) break;
      // A press at (100,100) is still a click at (102,102) and becomes a drag at (103,100). Once
      // set, the flag holds until the button is released, even if the cursor returns.
      if (std::abs(cursor.x - press_point_.x) >= 3 || std::abs(cursor.y - press_point_.y) >= 3)
        dragging_ = true;
      if (dragging_) {
        p::RECT rect;
        p::GetWindowRect(hwnd_, &rect);
        // Moves by the cursor's step since last_point_, which must therefore be updated after each
        // move. The first step covers the whole way from the press point, so the window does not
        // lag by the threshold.
        p::SetWindowPos(hwnd_, p::HWND_TOPMOST, rect.left + cursor.x - last_point_.x,
                        rect.top + cursor.y - last_point_.y, 0, 0, p::SWP_NOSIZE);
        last_point_ = cursor;
        p::SetWindowCursor(hwnd_, p::IDC_SIZEALL);
      }
      break;
    case p::WM_LBUTTONUP:
      pressed_ = false;
      if (dragging_) {
        dragging_ = false;
        last_point_ = press_point_ = p::POINT{};
        p::ReleaseCapture();
      }
      break;
    default:
      break;
  }
}

void CMainUIWnd::Notify(const p::ui::Notification& n) {
  if (n.type == "windowinit") {
    OnWindowInit();
  } else if (n.type == "click" && n.sender) {
    const std::string& name = n.sender->GetName();
    if (name == "closebtnEnable") {
      OnCloseClicked();
      // The handler runs first, so the downloads have stopped before the window closes.
      Close(1);
    } else if (name == "finishbtn") {
      OnFinishClicked();
      Close(1);
    }
  }
  Window::Notify(n);
}

void CMainUIWnd::OnWindowInit() {
  process_bar_ = manager_.FindControl("processBar");
  close_enabled_ = manager_.FindControl("closebtnEnable");
  close_disabled_ = manager_.FindControl("closebtnDisabled");
  process_tip_ = manager_.FindControl("process_tip");
  window_title_ = manager_.FindControl("windowTitle");
  process_panel_ = manager_.FindControl("processPanel");
  complete_panel_ = manager_.FindControl("completePanel");
  bar_background_ = manager_.FindControl("processBar_Background");
  bar_foreground_ = manager_.FindControl("processBar_Foreground");
  bar_progressing_ = manager_.FindControl("processBar_progressing");
  UpdateSettings settings;
  LoadUpdateSettings(&settings);
  ApplyTitleText(settings.product.title + "-自动更新");
  ApplyTipText("正在检测更新...");
  // StopCheckThread cancels this same object, so it is reset before the new check starts.
  ProgramHttpCancel().Reset();
  StartCheckUpdate(&check_task_);
}

// Whether or not a download ever started; the manager's thread is gone when it returns.
void CMainUIWnd::OnCloseClicked() { qdum_destroy(); }

void CMainUIWnd::OnFinishClicked() { FinishAction(); }

void CMainUIWnd::ApplyTipText(const std::string& text) {
  if (process_tip_) process_tip_->SetText(text);
}

void CMainUIWnd::ApplyTipAttribute(const std::string& name, const std::string& value) {
  if (process_tip_) process_tip_->SetAttribute(name, value);
}

void CMainUIWnd::ApplyTitleText(const std::string& text) {
  if (window_title_) window_title_->SetText(text);
}

void CMainUIWnd::ApplyLockCloseButton() {
  // Both buttons must exist before either changes, or the window could be left showing neither.
  if (!close_enabled_ || !close_disabled_) return;
  close_enabled_->SetVisible(false);
  close_disabled_->SetVisible(true);
}

void CMainUIWnd::ApplyShowProgressParts() {
  if (!bar_background_ || !bar_foreground_) return;
  bar_background_->SetVisible(true);
  bar_foreground_->SetVisible(true);
}

void CMainUIWnd::ApplyProgressWidth(int width) {
  if (!process_bar_) return;
  process_bar_->SetFixedWidth(width);
  // The kit stretches a control of width 0; an empty bar shows nothing instead.
  process_bar_->SetVisible(width > 0);
}

void CMainUIWnd::ApplyShowCompletePanel() {
  if (!process_panel_ || !complete_panel_) return;
  process_panel_->SetVisible(false);
  complete_panel_->SetVisible(true);
}

}  // namespace renewo
