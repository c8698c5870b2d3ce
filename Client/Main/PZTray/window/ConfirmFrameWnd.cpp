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
  switch (message) {
    case p::WM_CREATE: {
      p::LONG_PTR style = p::GetWindowLongPtr(hwnd_, p::GWL_STYLE);
      style = (style & ~static_cast<p::LONG_PTR>(p::WS_CAPTION)) | p::WS_CLIPSIBLINGS |
              p::WS_CLIPCHILDREN;
      p::SetWindowLongPtr(hwnd_, p::GWL_STYLE, style);
      p::LRESULT r =
          Window::HandleMessage(message, wparam, lparam);  // the layout, this as notifier
      if (r != 0) return r;
      manager_.AddMessageFilter(this);
      close_btn_ = manager_.FindControl("closeBtn");
      ok_btn_ = manager_.FindControl("okBtn");
      cancel_btn_ = manager_.FindControl("cancelBtn");
      return 0;
    }
    case p::WM_DESTROY:
      p::PostQuitMessage(0);
      break;
    case p::WM_SIZE: {
      p::SIZE corner = manager_.GetRoundCorner();
      if (!p::IsIconic(hwnd_) && (corner.cx != 0 || corner.cy != 0)) {
        p::RECT rc;
        p::GetWindowRect(hwnd_, &rc);
        p::SetWindowRgn(hwnd_, p::RECT{0, 0, rc.width() + 1, rc.height() + 1}, corner.cx, corner.cy,
                        true);
      }
      break;
    }
    case p::WM_NCHITTEST:
      return HitTest(lparam);
    case p::WM_NCACTIVATE:
      if (p::IsIconic(hwnd_)) break;
      return wparam == 0 ? 1 : 0;
    case p::WM_NCCALCSIZE:
    case p::WM_NCPAINT:
      return 0;
    case p::WM_KEYDOWN:
      if (wparam == p::VK_RETURN) {
        Exit();
        return 0;
      }
      if (wparam == p::VK_ESCAPE) {
        ShowWindow(false);
        return 0;
      }
      break;
    case p::WM_SYSCOMMAND: {
      if ((wparam & 0xFFF0) == p::SC_CLOSE) {
        ShowWindow(false);
        return 0;
      }
      bool was_zoomed = p::IsZoomed(hwnd_);
      p::LRESULT r = Window::HandleMessage(message, wparam, lparam);
      bool zoomed = p::IsZoomed(hwnd_);
      if (was_zoomed != zoomed) {
        if (auto* max_btn = manager_.FindControl("maxbtn")) max_btn->SetVisible(!zoomed);
        if (auto* restore_btn = manager_.FindControl("restorebtn")) restore_btn->SetVisible(zoomed);
      }
      return r;
    }
    default:
      break;
  }
  return Window::HandleMessage(message, wparam, lparam);
}

p::LRESULT CConfirmFrameWnd::HitTest(p::LPARAM lparam) {
  p::POINT pt{p::GET_X_LPARAM(lparam), p::GET_Y_LPARAM(lparam)};
  p::ScreenToClient(hwnd_, &pt);
  p::RECT client;
  p::GetClientRect(hwnd_, &client);
  p::RECT caption = manager_.GetCaptionRect();
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right &&
      pt.y >= caption.top && pt.y < caption.bottom) {
    p::ui::Control* control = manager_.FindControl(pt);
    if (control && control->GetClass() != "ButtonUI" && control->GetClass() != "OptionUI" &&
        control->GetClass() != "TextUI")
      return p::HTCAPTION;
  }
  return p::HTCLIENT;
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

p::LRESULT CConfirmFrameWnd::MessageHandler(p::UINT, p::WPARAM, p::LPARAM, bool& handled) {
  handled = false;
  return 0;
}

void CConfirmFrameWnd::Exit() {
  if (on_exit_) on_exit_();
}

void CConfirmFrameWnd::OnFinalMessage(p::HWND) {
  manager_.RemoveMessageFilter(this);
  if (on_final_) on_final_();
  delete this;
}

}  // namespace traywindow
}  // namespace gantrel
