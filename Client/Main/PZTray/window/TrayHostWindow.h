#pragma once
// The tray's hidden window "PZTRAY" with its notification-area icon and pop-up menu, the
// exit confirmation it shows, and "solution.json".
//
// Start-up (GUI thread): SetUpWindowKit(tray folder), then CreateTrayWindow; the message
// loop then serves it. After the loop: DestroyConfirmation. Other processes reach the
// window by its class name (WM_USER_YUNHASMSG, 1125, with the unread count in lParam).
#include <atomic>
#include <string>

#include "ConfirmFrameWnd.h"
#include "TrayWindowHooks.h"
#include "platform/ui_shell.h"
#include "platform/window.h"

namespace gantrel {
namespace traywindow {

constexpr platform::UINT WM_USER_YUNHASMSG = 1125;
constexpr platform::UINT kTrayIconId = 32869;
constexpr platform::UINT kTrayIconMessage = 32869;

// Menu commands.
constexpr platform::UINT IDM_MAINPANEL = 32776;
constexpr platform::UINT IDM_MSGCENTER = 32777;
constexpr platform::UINT IDM_FEEDBACK = 32778;
constexpr platform::UINT IDM_EXIT = 32779;
constexpr platform::UINT IDM_CHECKUPDATE = 32781;

class TrayHostWindow {
 public:
  explicit TrayHostWindow(TrayWindowHooks hooks = {});
  ~TrayHostWindow();
  TrayHostWindow(const TrayHostWindow&) = delete;
  TrayHostWindow& operator=(const TrayHostWindow&) = delete;

  // Registers "PZTRAY" once per process; false when that fails.
  bool RegisterTrayWindowClass();
  // Creates the hidden window (never shown) and adds the icon; false when the window
  // cannot be created (start-up then ends with 0).
  bool CreateTrayWindow();
  // Any thread: the connection thread posts WM_DESTROY here on "quit".
  platform::HWND Handle() const { return hwnd_.load(); }

  platform::LRESULT TrayWndProc(platform::HWND hwnd, platform::UINT message,
                                platform::WPARAM wparam, platform::LPARAM lparam);
  // Shows the menu; the choice comes back as WM_COMMAND.
  void ShowTrayMenu();
  // "logout", from any thread: the normal icon again (the unread state is the caller's).
  void ResetTrayIcon();
  // Menu command 32779: the confirmation, made on first use, then only shown.
  void ShowConfirmation();
  CConfirmFrameWnd* Confirmation() const { return confirm_; }
  // After the message loop.
  void DestroyConfirmation();

  const platform::NOTIFYICONDATA& IconData() const { return icon_data_; }
  const TrayWindowHooks& hooks() const { return hooks_; }

 private:
  // The menu entries' pictures (136 to 144) from the window kit's skin, for the menu to draw.
  void LoadPictures();
  void OnCommand(platform::UINT command);
  void OnIconEvent(platform::UINT mouse_message);
  void OnUnreadNotice(long count);
  void SetIcon(int icon);
  void ExitConfirmed();
  void Log(int level, const std::string& text) const { hooks_.log(level, text); }

  TrayWindowHooks hooks_;
  std::atomic<platform::HWND> hwnd_{nullptr};
  platform::NOTIFYICONDATA icon_data_;
  CConfirmFrameWnd* confirm_ = nullptr;  // deletes itself when its window goes
};

// "solution.json" in "vantrel" under the AppData folder: {"width":W,"height":H} of the
// desktop work area, one line, rewritten each time. Nothing when the folder is missing.
std::string SolutionJsonPath();
void WriteSolutionJson();

}  // namespace traywindow
}  // namespace gantrel
