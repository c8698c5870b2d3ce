#include "TrayHostWindow.h"

#include <cstdio>
#include <string>

#include "TrayResources.h"
#include "platform/file_write.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace gantrel {
namespace traywindow {

namespace p = platform;

namespace {

const char kVerscoutProgram[] = "Verscout.exe";
// ResetTrayIcon from a connection thread ("logout") is carried out on the window's thread,
// which alone touches the icon data.
constexpr p::UINT kResetIconMessage = p::WM_APP + 0x133;

p::LRESULT TrayClassProc(p::HWND hwnd, p::UINT message, p::WPARAM wparam, p::LPARAM lparam) {
  TrayHostWindow* self;
  if (message == p::WM_NCCREATE) {
    auto* cs = reinterpret_cast<p::CREATESTRUCT*>(lparam);
    self = static_cast<TrayHostWindow*>(cs->lpCreateParams);
    p::SetWindowLongPtr(hwnd, p::GWLP_USERDATA, reinterpret_cast<p::LONG_PTR>(self));
  } else {
    self = reinterpret_cast<TrayHostWindow*>(p::GetWindowLongPtr(hwnd, p::GWLP_USERDATA));
  }
  if (!self) return p::DefWindowProc(hwnd, message, wparam, lparam);
  return self->TrayWndProc(hwnd, message, wparam, lparam);
}

}  // namespace

TrayHostWindow::TrayHostWindow(TrayWindowHooks hooks) : hooks_(WithDefaults(std::move(hooks))) {}

TrayHostWindow::~TrayHostWindow() {
  DestroyConfirmation();
  if (hwnd_ && p::IsWindow(hwnd_)) {
    // Going away without the tray's end: no quit message, but no icon left behind either.
    p::SetWindowLongPtr(hwnd_, p::GWLP_USERDATA, 0);
    p::Shell_NotifyIcon(p::NIM_DELETE, &icon_data_);
    p::DestroyWindow(hwnd_);
  }
}

bool TrayHostWindow::RegisterTrayWindowClass() {
  p::WNDCLASSEX existing;
  if (p::GetClassInfoEx(kTrayWindowClass, &existing)) return true;
  p::WNDCLASSEX wc;
  wc.lpszClassName = kTrayWindowClass;
  wc.lpfnWndProc = &TrayClassProc;
  wc.hIcon = kIconLarge;
  wc.hIconSm = kIconSmall;
  return p::RegisterClassEx(wc) != 0;
}

bool TrayHostWindow::CreateTrayWindow() {
  LoadPictures();
  if (!RegisterTrayWindowClass()) return false;
  p::HWND hwnd = p::CreateWindowEx(0, kTrayWindowClass, kTrayWindowTitle, p::WS_OVERLAPPEDWINDOW,
                                   p::CW_USEDEFAULT, 0, p::CW_USEDEFAULT, 0, nullptr, 0, this);
  if (!hwnd) return false;
  hwnd_ = hwnd;
  icon_data_ = p::NOTIFYICONDATA();
  icon_data_.hWnd = hwnd_;
  icon_data_.uID = kTrayIconId;
  icon_data_.uFlags = p::NIF_MESSAGE | p::NIF_ICON | p::NIF_TIP | p::NIF_INFO;
  icon_data_.uCallbackMessage = kTrayIconMessage;
  icon_data_.hIcon = kIconTrayNormal;
  icon_data_.szTip = kTrayTip;
  p::Shell_NotifyIcon(p::NIM_ADD, &icon_data_);
  return true;
}

void TrayHostWindow::LoadPictures() {
  // The icons and the menu's pictures, loaded once and kept for the process. A picture missing
  // from the skin leaves its entry with text alone, an icon missing leaves the platform's mark.
  std::shared_ptr<p::ui::SkinSource> skin = p::ui::DefaultSkin();
  if (!skin) return;
  for (int number : {kBitmapExit, kBitmapMainPanel, kBitmapMsgCenter, kBitmapFeedback,
                     kBitmapUpdateAvailable, kBitmapUpdateNone}) {
    p::Bitmap32 picture;
    if (skin->LoadImage(BitmapFileName(number), &picture)) p::SetMenuBitmapImage(number, picture);
  }
  for (int number : {kIconTrayNormal, kIconTrayUnread}) {
    p::Bitmap32 icon;
    if (skin->LoadImage(IconFileName(number), &icon)) p::SetNotifyIconImage(number, icon);
  }
}

p::LRESULT TrayHostWindow::TrayWndProc(p::HWND hwnd, p::UINT message, p::WPARAM wparam,
                                       p::LPARAM lparam) {
  switch (message) {
    case p::WM_DESTROY:
      p::Shell_NotifyIcon(p::NIM_DELETE, &icon_data_);
      p::PostQuitMessage(0);
      return 0;
    case p::WM_PAINT: {
      p::PAINTSTRUCT ps;
      p::BeginPaint(hwnd, &ps);
      p::EndPaint(hwnd, &ps);
      return 0;
    }
    case p::WM_DISPLAYCHANGE:
      WriteSolutionJson();
      hooks_.notify_display_change();
      return 0;
    case p::WM_SETTINGCHANGE:
      // A panel that came, went or moved changed the work area the front end sizes to.
      if (wparam == p::SPI_SETWORKAREA) WriteSolutionJson();
      return p::DefWindowProc(hwnd, message, wparam, lparam);
    case p::WM_COMMAND:
      OnCommand(p::LOWORD(wparam));
      return 0;
    case WM_USER_YUNHASMSG:
      OnUnreadNotice(static_cast<long>(lparam));
      return 0;
    case kTrayIconMessage:
      OnIconEvent(static_cast<p::UINT>(lparam));
      return 0;
    case kResetIconMessage:
      SetIcon(kIconTrayNormal);
      return 0;
    default:
      return p::DefWindowProc(hwnd, message, wparam, lparam);
  }
}

void TrayHostWindow::OnCommand(p::UINT command) {
  switch (command) {
    case IDM_MAINPANEL:
      if (hooks_.main_present()) {
        hooks_.open_panel();
      } else {
        hooks_.start_front_end();
      }
      break;
    case IDM_MSGCENTER:
      if (hooks_.main_present()) {
        hooks_.open_msg_center();
      } else {
        hooks_.set_msg_center_pending();
        hooks_.start_front_end();
      }
      break;
    case IDM_FEEDBACK:
      if (hooks_.main_present()) {
        hooks_.open_msg_feedback();
      } else {
        hooks_.set_feedback_pending();
        hooks_.start_front_end();
      }
      break;
    case IDM_CHECKUPDATE:
      // The update check itself refuses to run twice; a running check program is left alone.
      if (!hooks_.is_process_running(kVerscoutProgram) && hooks_.check_update_now())
        hooks_.notify_can_upgrade();
      break;
    case IDM_EXIT:
      ShowConfirmation();
      break;
    default:
      p::DefWindowProc(hwnd_, p::WM_COMMAND, command, 0);
      break;
  }
}

void TrayHostWindow::OnIconEvent(p::UINT mouse_message) {
  if (hooks_.is_process_running(kVerscoutProgram)) return;
  if (mouse_message == p::WM_LBUTTONDOWN) {
    int has_unread = 0;
    hooks_.edit_unread([&](int& has, int&) { has_unread = has; });
    OnCommand(has_unread ? IDM_MSGCENTER : IDM_MAINPANEL);
  } else if (mouse_message == p::WM_RBUTTONDOWN) {
    ShowTrayMenu();
  }
}

void TrayHostWindow::OnUnreadNotice(long count) {
  Log(kLogDebug, "WM_USER_YUNHASMSG msgCnt is " + std::to_string(count));
  int status = -1;  // the change to report, if any
  hooks_.edit_unread([&](int& has_unread, int& unread_count) {
    if (count > 0) {
      if (has_unread && count == unread_count) return;
      has_unread = 1;
      unread_count = static_cast<int>(count);
      status = 1;
    } else if (has_unread) {
      has_unread = 0;
      unread_count = 0;
      status = 0;
    }
  });
  if (status < 0) return;
  Log(kLogDebug, status ? "WM_USER_YUNHASMSG 1 changed.." : "WM_USER_YUNHASMSG 0 changed..");
  hooks_.notify_has_msg(status);
  SetIcon(status ? kIconTrayUnread : kIconTrayNormal);
}

void TrayHostWindow::SetIcon(int icon) {
  icon_data_.hIcon = icon;
  p::Shell_NotifyIcon(p::NIM_MODIFY, &icon_data_);
}

void TrayHostWindow::ResetTrayIcon() {
  Log(kLogDebug, "ResetTrayIcon...");
  p::HWND hwnd = hwnd_;
  if (!hwnd) return;
  if (p::GetWindowThreadProcessId(hwnd) == static_cast<p::DWORD>(p::GetCurrentThreadId())) {
    SetIcon(kIconTrayNormal);
  } else {
    p::PostMessage(hwnd, kResetIconMessage, 0, 0);
  }
}

void TrayHostWindow::ShowTrayMenu() {
  // The menu resource: one pop-up ("Floating") with the entries, built anew each time.
  p::HMENU bar = p::CreateMenu();
  p::HMENU popup = p::CreatePopupMenu();
  if (!bar || !popup) {
    if (bar) p::DestroyMenu(bar);
    if (popup) p::DestroyMenu(popup);
    return;
  }
  p::AppendMenu(bar, p::MF_POPUP, reinterpret_cast<uintptr_t>(popup), "Floating");
  struct Entry {
    p::UINT command;
    const char* text;
    int picture;
  };
  const Entry entries[] = {
      {IDM_MAINPANEL, "主面板", kBitmapMainPanel},
      {IDM_MSGCENTER, "消息中心", kBitmapMsgCenter},
      {IDM_FEEDBACK, "反馈与客服", kBitmapFeedback},
      {IDM_CHECKUPDATE, "检测更新",
       hooks_.is_update_available() ? kBitmapUpdateAvailable : kBitmapUpdateNone},
      {IDM_EXIT, "退出", kBitmapExit},
  };
  p::HMENU menu = p::GetSubMenu(bar, 0);
  for (const Entry& e : entries) {
    p::AppendMenu(menu, p::MF_STRING, e.command, e.text);
    p::SetMenuItemBitmaps(menu, e.command, p::MF_BYCOMMAND, e.picture, e.picture);
  }
  // The menu opens where the user clicked, each time.
  p::POINT at;
  p::GetCursorPos(&at);
  p::SetForegroundWindow(hwnd_);
  p::TrackPopupMenu(menu, p::TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_);
  p::DestroyMenu(bar);
}

void TrayHostWindow::ShowConfirmation() {
  if (confirm_ && confirm_->GetHWND()) {
    confirm_->ShowWindow(true);
    return;
  }
  auto* confirm = new CConfirmFrameWnd([this] { ExitConfirmed(); }, [this] { confirm_ = nullptr; });
  confirm_ = confirm;
  if (!confirm->Create(nullptr, "", p::WS_SYSMENU | p::WS_MINIMIZEBOX, 0)) {
    // When the window got as far as its final message, that deleted the object already.
    if (confirm_) delete confirm;
    confirm_ = nullptr;
    Log(kLogError, "the exit confirmation cannot be created");
    return;
  }
  confirm->CenterWindow();
  confirm->ShowWindow(true);
}

void TrayHostWindow::ExitConfirmed() {
  hooks_.set_exiting();
  hooks_.do_event_before_exit();
  if (confirm_) confirm_->Close(0);
  if (p::IsWindow(hwnd_)) p::DestroyWindow(hwnd_);
}

void TrayHostWindow::DestroyConfirmation() {
  if (confirm_ && confirm_->GetHWND()) p::DestroyWindow(confirm_->GetHWND());
  confirm_ = nullptr;
}

std::string SolutionJsonPath() {
  return p::JoinPath(p::GetKnownFolder(p::KnownFolder::kAppData), "vantrel/solution.json");
}

void WriteSolutionJson() {
  p::RECT work;
  if (!p::SystemParametersInfo(p::SPI_GETWORKAREA, 0, &work, 0)) work = p::GetWorkArea();
  // The folder is not made here: without it nothing is written. Replaced whole, and only as
  // a file of its own: a link there is not followed into another file, and a FIFO or device
  // is left alone rather than stalling the tray.
  p::ReplaceOptions options;
  options.follow_links = false;
  p::ReplaceFile(SolutionJsonPath(),
                 "{\"width\":" + std::to_string(work.right - work.left) +
                     ",\"height\":" + std::to_string(work.bottom - work.top) + "}",
                 options);
}

}  // namespace traywindow
}  // namespace gantrel
