#pragma once
// The notification-area icon and pop-up menus, as models: nothing is shown, the state is
// kept for tests, and a menu's choice comes from a policy (scripted by tests; without one,
// every menu is dismissed).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/window.h"

namespace platform {

// Shell_NotifyIcon.
constexpr DWORD NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4, NIF_INFO = 0x10;

struct NOTIFYICONDATA {
  DWORD cbSize = 956;
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  int hIcon = 0;      // the icon's resource number
  std::string szTip;  // at most 127 characters are kept
  std::string szInfo, szInfoTitle;
};

// False for NIM_ADD of an existing icon, NIM_MODIFY/NIM_DELETE of a missing one, or a
// window that does not exist (for NIM_ADD).
bool Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data);

struct NotifyIconState {
  HWND hwnd;
  UINT id;
  UINT callback_message;
  int icon;
  std::string tip;
};
std::vector<NotifyIconState> GetNotifyIcons();  // icons now in the notification area
struct NotifyIconCall {
  DWORD message;  // NIM_ADD, NIM_MODIFY, NIM_DELETE
  NotifyIconState state;
  bool ok;
};
std::vector<NotifyIconCall> NotifyIconHistory();
void ClearNotifyIconHistory();
// The picture shown for an icon resource number in the system tray (a default mark
// without one).
void SetNotifyIconImage(int icon, const Bitmap32& image);
bool GetNotifyIconImage(int icon, Bitmap32* image);
// A mouse event on the icon: posts its callback message (wParam id, lParam the mouse
// message, e.g. WM_LBUTTONDOWN). False when no such icon.
bool ClickNotifyIcon(HWND hwnd, UINT id, UINT mouse_message);

// The picture drawn beside a menu entry for a bitmap resource number (SetMenuItemBitmaps);
// an entry whose number has none shows its text alone.
void SetMenuBitmapImage(int bitmap, const Bitmap32& image);
bool GetMenuBitmapImage(int bitmap, Bitmap32* image);

// Menus.
struct HMENU__;
using HMENU = HMENU__*;
constexpr UINT MF_STRING = 0x0, MF_BYCOMMAND = 0x0, MF_GRAYED = 0x1, MF_DISABLED = 0x2,
               MF_CHECKED = 0x8, MF_POPUP = 0x10, MF_SEPARATOR = 0x800, MF_BYPOSITION = 0x400;
constexpr UINT TPM_LEFTALIGN = 0x0, TPM_RIGHTBUTTON = 0x2, TPM_NONOTIFY = 0x80,
               TPM_RETURNCMD = 0x100;

struct MenuItem {
  UINT flags = 0;
  UINT id = 0;  // command number (0 for separators and pop-ups)
  std::string text;
  HMENU submenu = nullptr;  // for MF_POPUP
  int bitmap = 0;           // picture resource number (SetMenuItemBitmaps)
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
bool DestroyMenu(HMENU menu);  // and its sub-menus
// For MF_POPUP, `id_or_submenu` is the sub-menu (reinterpret_cast<uintptr_t>(HMENU)).
bool AppendMenu(HMENU menu, UINT flags, uintptr_t id_or_submenu, const std::string& text);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);  // -1 for a bad menu
UINT GetMenuItemID(HMENU menu, int position);
bool SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, int unchecked_bitmap,
                        int checked_bitmap);
bool EnableMenuItem(HMENU menu, UINT item, UINT flags);
std::vector<MenuItem> GetMenuItems(HMENU menu);

// What a shown menu looked like, for the policy and for tests.
struct ShownMenu {
  std::vector<MenuItem> items;
  int x = 0, y = 0;
  UINT flags = 0;
  HWND owner = nullptr;
};
// Answers a command number (0: dismissed). Disabled, grayed or unknown numbers count as 0.
using MenuChoicePolicy = std::function<UINT(const ShownMenu& menu)>;
void SetMenuChoicePolicy(MenuChoicePolicy policy);
std::vector<ShownMenu> MenuHistory();
void ClearMenuHistory();

// Asks the policy. With TPM_RETURNCMD it returns the command; otherwise it posts WM_COMMAND
// (wParam = command) to `owner` when one was chosen and returns non-zero for a choice.
int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                   const RECT* ignored = nullptr);

}  // namespace platform
