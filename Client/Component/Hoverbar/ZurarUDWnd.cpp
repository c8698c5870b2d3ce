// The bar window: its place at start, dragging, docking, folding, the top-most timer and
// the window messages other programs send it.
#include <cstdlib>

#include "Hoverbar.h"
#include "logger/logger.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/presenter.h"
#include "platform/screen.h"

namespace hoverbar {

namespace {

int ScreenWidth() { return platform::GetSystemMetrics(platform::SM_CXSCREEN); }
int ScreenHeight() { return platform::GetSystemMetrics(platform::SM_CYSCREEN); }

constexpr platform::UINT kKeepPlace =
    platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOACTIVATE;

}  // namespace

bool keepTopmost = true;

CZurarUDWnd::CZurarUDWnd() = default;

CZurarUDWnd::~CZurarUDWnd() {
  // The receive thread ends with the connection, before the window goes.
  if (client) client->Close();
  client.reset();
}

std::shared_ptr<platform::ui::SkinSource> CZurarUDWnd::GetSkinSource() const {
  if (programFolder.empty()) return platform::ui::DefaultSkin();
  return platform::ui::SkinSource::FromFolder(programFolder);
}

platform::RECT CZurarUDWnd::Rect() const {
  platform::RECT rect;
  platform::GetWindowRect(hwnd_, &rect);
  return rect;
}

void CZurarUDWnd::MoveTopmost(int x, int y) {
  platform::SetWindowPos(hwnd_, platform::HWND_TOPMOST, x, y, 0, 0, platform::SWP_NOSIZE);
}

void CZurarUDWnd::SetVisible(const char* name, bool visible) {
  if (auto* control = manager_.FindControl(name)) control->SetVisible(visible);
}

void CZurarUDWnd::InitWindow() {
  // The window keeps the unfolded size; what the pictures leave white is not part of the bar.
  platform::SetWindowLongPtr(
      hwnd_, platform::GWL_EXSTYLE,
      platform::GetWindowLongPtr(hwnd_, platform::GWL_EXSTYLE) | platform::WS_EX_LAYERED);
  platform::SetLayeredWindowAttributes(hwnd_, kSeeThrough, 255, platform::LWA_COLORKEY);
  // Kept above every window, a focused full-screen one included, before it is first shown.
  platform::SetAboveAll(hwnd_);
  PlaceBarAtStart();
}

void CZurarUDWnd::PlaceBarAtStart() {
  // The window is not at x = 0 when the kit calls this, so the place is taken from its
  // width: 25 pixels of the bar on the screen, as when docked at the right edge.
  MoveTopmost(ScreenWidth() - Rect().width() + kDockHidden, kStartTop);
  platform::SetTimer(hwnd_, kTopmostTimer, static_cast<UINT>(topmostIntervalMs));
  ShowHomeState(homeShowsMinimise);
}

void CZurarUDWnd::TrackBarMouse(UINT message) {
  POINT cursor;
  platform::GetCursorPos(&cursor);
  switch (message) {
    case platform::WM_LBUTTONDOWN: {
      // Where the press was: the pointer may have moved on by the time the message is
      // handled, and a drag measured from there would leave the bar behind the pointer.
      const platform::DWORD pressed_at = platform::GetMessagePos();
      cursor = POINT{platform::GET_X_LPARAM(pressed_at), platform::GET_Y_LPARAM(pressed_at)};
      lastPoint = pressPoint = cursor;
      pressed = barState == BarDocked ? 0 : 1;
      const platform::RECT rect = Rect();
      dragOrigin = dragWanted = POINT{rect.left, rect.top};
      dragEnded = false;
      break;
    }
    case platform::WM_MOUSEMOVE:
      if (pressed && (std::abs(cursor.x - pressPoint.x) >= kDragThreshold ||
                      std::abs(cursor.y - pressPoint.y) >= kDragThreshold)) {
        for (const char* name : {"downBtn", "btnHome"})
          if (auto* control = manager_.FindControl(name)) control->Invalidate();
        dragging = 1;
      }
      if (dragging) {
        dragWanted =
            POINT{dragOrigin.x + cursor.x - pressPoint.x, dragOrigin.y + cursor.y - pressPoint.y};
        MoveTopmost(dragWanted.x, dragWanted.y);
        lastPoint = cursor;
        // The kit shows a window's cursor from its class: the four-way one while dragging.
        platform::SetClassLongPtr(hwnd_, platform::GCLP_HCURSOR,
                                  platform::LoadCursor(nullptr, platform::IDC_SIZEALL));
      }
      break;
    case platform::WM_LBUTTONUP:
      pressed = 0;
      if (dragging) {
        dragging = 0;
        dragEnded = true;
        lastPoint = pressPoint = POINT{};
        platform::ReleaseCapture();
        platform::SetClassLongPtr(hwnd_, platform::GCLP_HCURSOR, 0);
      }
      break;
    default:
      break;
  }
}

void CZurarUDWnd::DockBarAtEdge() {
  if (barState == BarDocked) return;
  const int height = barState == BarFolded ? kFoldedHeight : kUnfoldedHeight;
  const platform::RECT rect = Rect();
  // A drag counts where it pushed the bar; the window may stand short of it.
  const int left = dragEnded ? dragWanted.x : rect.left;
  dragEnded = false;
  int x = rect.left;
  if (left < 0) {
    x = -kDockHidden;
    CollapseBar();
  } else if (left + kBarWidth > ScreenWidth()) {
    x = ScreenWidth() - kDockShown;
    CollapseBar();
  }
  int y = rect.top;
  if (y < 0) y = 0;
  if (rect.top + height > ScreenHeight()) y = ScreenHeight() - height;
  MoveTopmost(x, y);
}

void CZurarUDWnd::CollapseBar() {
  SetVisible("btnHome", false);
  SetVisible("downBtn", false);
  SetVisible("btnPopup", true);
  if (auto* layout = manager_.FindControl("bkimageVerticalLayout"))
    layout->SetAttribute("bkimage", "file='ToolRes\\tool_bg.png' dest = '0,0,60,60'");
  SetVisible("downVerticalLayout", false);
  barState = BarDocked;
  CloseAnnotation();
}

void CZurarUDWnd::ExpandClampBar() {
  const platform::RECT rect = Rect();
  int x = rect.left;
  if (x < 0) x = 0;
  if (x + kBarWidth > ScreenWidth()) x = ScreenWidth() - kBarWidth;
  MoveTopmost(x, rect.top);
  barState = BarFolded;
  keepTopmost = true;
}

void CZurarUDWnd::FitBarHeight() {
  const platform::RECT rect = Rect();
  if (rect.top + kUnfoldedHeight > ScreenHeight())
    MoveTopmost(rect.left, ScreenHeight() - kUnfoldedHeight);
}

LRESULT CZurarUDWnd::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  TrackBarMouse(message);
  switch (message) {
    case WM_USER_SHOTDONE:
      log_info("WM_USER_SHOTDONE (1125): the screen shot ended, the bar stays on top again");
      keepTopmost = true;
      break;
    case WM_USER_MAINSHOWN:
      ShowHomeState(true);
      break;
    case WM_USER_MAINHIDDEN:
      ShowHomeState(false);
      break;
    case WM_HOVERBAR_MAINSTATE:
      ShowHomeState(wparam != 0);
      return 0;
    case platform::WM_DISPLAYCHANGE:
      MoveTopmost(ScreenWidth() - kDockShown, kStartTop);
      CollapseBar();
      break;
    case platform::WM_ACTIVATE:
      // The shot taking the focus while it runs puts the bar over it no more than the timer.
      if (keepTopmost)
        platform::SetWindowPos(hwnd_, platform::HWND_TOPMOST, 0, 0, 0, 0,
                               platform::SWP_NOMOVE | platform::SWP_NOSIZE);
      break;
    case platform::WM_LBUTTONUP:
      DockBarAtEdge();
      break;
    case platform::WM_TIMER:
      if (static_cast<UINT>(wparam) != kTopmostTimer) break;
      if (keepTopmost)
        platform::SetWindowPos(hwnd_, platform::HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
      return 0;
    default:
      break;
  }
  return Window::HandleMessage(message, wparam, lparam);
}

}  // namespace hoverbar
