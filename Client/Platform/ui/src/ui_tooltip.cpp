// The kit's tooltip window: the text on the pale yellow of system tooltips, with a thin frame.
#include "ui_tooltip.h"

#include <algorithm>

#include "platform/draw.h"
#include "platform/screen.h"

namespace platform {
namespace ui {
namespace {

constexpr char kToolTipClass[] = "VantrelToolTip";
constexpr int kPadding = 4;
// Below the pointer's arrow, so the tip never lies under the pointer and takes its hover.
constexpr int kBelowCursor = 20;

Font ToolTipFont() { return Font(12); }

LRESULT ToolTipProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (Bitmap32* surface = BeginPaint(hwnd, &ps)) PaintToolTip(surface, GetWindowText(hwnd));
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    default:
      return DefWindowProc(hwnd, message, wparam, lparam);
  }
}

}  // namespace

HWND ShowToolTipWindow(const std::string& text, POINT cursor, HWND owner) {
  WNDCLASSEX wc;
  if (!GetClassInfoEx(kToolTipClass, &wc)) {
    wc.lpszClassName = kToolTipClass;
    wc.lpfnWndProc = ToolTipProc;
    RegisterClassEx(wc);  // another thread's registration first is as good
  }
  const SIZE size = ToolTipSize(text);
  const int width = size.cx, height = size.cy;
  const int screen_width = GetSystemMetrics(SM_CXSCREEN),
            screen_height = GetSystemMetrics(SM_CYSCREEN);
  int x = std::clamp(cursor.x, 0, std::max(0, screen_width - width));
  int y = cursor.y + kBelowCursor;
  if (y + height > screen_height) y = std::max(0, cursor.y - height - 4);
  HWND tip = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kToolTipClass,
                            text, WS_POPUP, x, y, width, height, owner);
  if (tip) ShowWindow(tip, SW_SHOWNOACTIVATE);
  return tip;
}

SIZE ToolTipSize(const std::string& text) {
  const Font font = ToolTipFont();
  return SIZE{MeasureText(text, font) + 2 * kPadding + 2, TextHeight(font) + 2 * kPadding};
}

void PaintToolTip(Bitmap32* surface, const std::string& text) {
  const RECT all{0, 0, surface->width(), surface->height()};
  FillRect(surface, all, MakeArgb(0xFF, 0xFF, 0xFF, 0xE1));
  DrawRectangle(surface, all, MakeArgb(0xFF, 0x76, 0x76, 0x76));
  DrawText(surface, kPadding + 1, kPadding, text, ToolTipFont(), MakeArgb(0xFF, 0, 0, 0));
}

}  // namespace ui
}  // namespace platform
