/*
 * Runs a window whose layout supplies the caption in place of the system's. Creation strips the
 * caption style, lets Window build the layout, and then adds the frame as a message filter, which
 * the final message removes. Hit testing reports the layout's caption strip as a system caption,
 * so the window can be dragged by it. Messages not answered here go on to Window.
 */
#include "platform/ui_frame.h"

#include "platform/message_loop.h"

namespace platform {
namespace ui {

LRESULT FrameWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      LONG_PTR style = GetWindowLongPtr(hwnd_, GWL_STYLE);
      style = (style & ~static_cast<LONG_PTR>(WS_CAPTION)) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
      SetWindowLongPtr(hwnd_, GWL_STYLE, style);
      LRESULT r = Window::HandleMessage(message, wparam, lparam);  // the layout, this as notifier
      // A failed creation ends here, before the filter is added or OnFrameCreated runs.
      if (r != 0) return r;
      manager_.AddMessageFilter(this);
      OnFrameCreated();
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_SIZE: {
      SIZE corner = manager_.GetRoundCorner();
      if (!IsIconic(hwnd_) && (corner.cx != 0 || corner.cy != 0)) {
        RECT rc;
        GetWindowRect(hwnd_, &rc);
        SetWindowRgn(hwnd_, RECT{0, 0, rc.width() + 1, rc.height() + 1}, corner.cx, corner.cy,
                     true);
      }
      break;
    }
    case WM_NCHITTEST:
      return HitTest(lparam);
    case WM_NCACTIVATE:
      if (IsIconic(hwnd_)) break;
      return wparam == 0 ? 1 : 0;
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
      return 0;
    case WM_SYSCOMMAND: {
      // The system uses the low four bits of the command itself, so they are masked off.
      if ((wparam & 0xFFF0) == SC_CLOSE) {
        OnSystemClose();
        return 0;
      }
      bool was_zoomed = IsZoomed(hwnd_);
      LRESULT r = Window::HandleMessage(message, wparam, lparam);
      bool zoomed = IsZoomed(hwnd_);
      // Only a real change of the zoomed state swaps the two buttons; either may be absent from
      // the layout.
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

LRESULT FrameWindow::HitTest(LPARAM lparam) {
  POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  ScreenToClient(hwnd_, &pt);
  RECT client;
  GetClientRect(hwnd_, &client);
  RECT caption = manager_.GetCaptionRect();
  // The caption's left and right are distances from the client edges: 100 on the right of an 800
  // wide window ends the strip at 700.
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right &&
      pt.y >= caption.top && pt.y < caption.bottom) {
    Control* control = manager_.FindControl(pt);
    if (control && control->GetClass() != "ButtonUI" && control->GetClass() != "OptionUI" &&
        control->GetClass() != "TextUI")
      return HTCAPTION;
  }
  return HTCLIENT;
}

LRESULT FrameWindow::MessageHandler(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

void FrameWindow::OnFinalMessage(HWND) { manager_.RemoveMessageFilter(this); }

}  // namespace ui
}  // namespace platform
