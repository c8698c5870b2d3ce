#include "ConfirmFrameWnd.h"

#include "TrayResources.h"
#include "platform/debug.h"
#include "platform/message_loop.h"

namespace gantrel {
namespace traywindow {

namespace p = platform;

CConfirmFrameWnd::CConfirmFrameWnd(std::function<void()> on_exit, std::function<void()> on_final,
                                   std::shared_ptr<p::ui::SkinSource> skin)
    : on_exit_(std::move(on_exit)), on_final_(std::move(on_final)), skin_(std::move(skin)) {}

std::string CConfirmFrameWnd::GetSkinFile() const { return kConfirmLayout; }

std::shared_ptr<p::ui::SkinSource> CConfirmFrameWnd::GetSkinSource() const {
  return skin_ ? skin_ : p::ui::DefaultSkin();
}

std::unique_ptr<p::ui::Control> CConfirmFrameWnd::BuildRoot(std::string* error) {
  auto root = Window::BuildRoot(error);
  if (root) return root;
  p::OutputDebugString("confirm.xml cannot be built: " + *error);
  return std::make_unique<p::ui::Container>();
}

p::LRESULT CConfirmFrameWnd::HandleMessage(p::UINT message, p::WPARAM wparam, p::LPARAM lparam) {
  if (message == p::WM_KEYDOWN && wparam == p::VK_RETURN) {
    Exit();
    return 0;
  }
  if (message == p::WM_KEYDOWN && wparam == p::VK_ESCAPE) {
    ShowWindow(false);
    return 0;
  }
  return FrameWindow::HandleMessage(message, wparam, lparam);
}

void CConfirmFrameWnd::OnFrameCreated() {
  close_btn_ = manager_.FindControl("closeBtn");
  ok_btn_ = manager_.FindControl("okBtn");
  cancel_btn_ = manager_.FindControl("cancelBtn");
}

void CConfirmFrameWnd::Notify(const p::ui::Notification& n) {
  if (n.type != "click" || !n.sender) return;
  const std::string& name = n.sender->GetName();
  if (name == "closeBtn" || name == "cancelBtn") {
    ShowWindow(false);
  } else if (name == "okBtn") {
    Exit();
  }
}

void CConfirmFrameWnd::Exit() {
  if (on_exit_) on_exit_();
}

void CConfirmFrameWnd::OnFinalMessage(p::HWND hwnd) {
  FrameWindow::OnFinalMessage(hwnd);
  if (on_final_) on_final_();
  delete this;
}

}  // namespace traywindow
}  // namespace gantrel
