// The system class "Button": a push button, or with BS_OWNERDRAW one its parent draws.
#include <map>
#include <mutex>

#include "platform/draw.h"
#include "platform/presenter.h"
#include "platform/window.h"
#include "presenter_internal.h"

namespace platform {
namespace internal {
namespace {

// Held only while the map is touched, never across a SendMessage, so a parent's handler can come
// back into this window procedure without a deadlock.
std::mutex g_pressed_mu;
std::map<HWND, bool> g_pressed;  // buttons held down; entries go with WM_NCDESTROY

// Returns the state before the call. Indexing adds an entry for an unknown handle, but the erase
// takes it out again, so the map holds pressed buttons only.
bool SetPressed(HWND hwnd, bool pressed) {
  std::lock_guard<std::mutex> lock(g_pressed_mu);
  bool was = g_pressed[hwnd];
  if (pressed) {
    g_pressed[hwnd] = true;
  } else {
    g_pressed.erase(hwnd);
  }
  return was;
}

bool IsPressed(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_pressed_mu);
  auto it = g_pressed.find(hwnd);
  return it != g_pressed.end() && it->second;
}

void PaintButton(HWND hwnd) {
  PAINTSTRUCT ps;
  Bitmap32* surface = BeginPaint(hwnd, &ps);
  RECT rect;
  GetClientRect(hwnd, &rect);
  HWND parent = GetParent(hwnd);
  bool pressed = IsPressed(hwnd);
  // The low four bits of the style are one button type, not separate flags, so they are compared
  // as a whole.
  if (surface && parent && (GetWindowLongPtr(hwnd, GWL_STYLE) & 0xF) == BS_OWNERDRAW) {
    DRAWITEMSTRUCT item;
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(GetWindowLongPtr(hwnd, GWLP_ID));
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = pressed ? ODS_SELECTED : 0;
    item.hwndItem = hwnd;
    item.hDC = surface;
    item.rcItem = rect;
    // The item lives on this stack frame: the parent must finish drawing inside the call and keep
    // no pointer to it.
    SendMessage(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  } else if (surface) {
    FillRect(surface, rect,
             pressed ? MakeArgb(0xFF, 0xCC, 0xCC, 0xCC) : MakeArgb(0xFF, 0xF0, 0xF0, 0xF0));
    DrawRectangle(surface, rect, MakeArgb(0xFF, 0x70, 0x70, 0x70));
    Font font(12);
    std::string text = GetWindowText(hwnd);
    // Centred on both axes: a text 30 wide in a button 80 wide starts at 25.
    DrawText(surface, (rect.width() - MeasureText(text, font)) / 2,
             (rect.height() - TextHeight(font)) / 2, text, font, MakeArgb(0xFF, 0, 0, 0));
  }
  EndPaint(hwnd, &ps);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      SetPressed(hwnd, true);
      // With the capture, the release arrives here even when the cursor has left the button;
      // without it the button could stay pressed.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, false);
      return 0;
    case WM_LBUTTONUP: {
      bool was_pressed = SetPressed(hwnd, false);
      if (GetCapture() == hwnd) ReleaseCapture();
      // A release whose press began elsewhere is no click.
      if (!was_pressed) return 0;
      // Comes before the position test, so a button the cursor slid off loses its pressed look
      // too.
      InvalidateRect(hwnd, nullptr, false);
      RECT rect;
      GetClientRect(hwnd, &rect);
      if (!rect.Contains(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam))) return 0;  // slid off
      // The parent may destroy the button while handling the click: nothing after this.
      SendMessage(GetParent(hwnd), WM_COMMAND,
                  MAKEWPARAM(static_cast<int>(GetWindowLongPtr(hwnd, GWLP_ID)), BN_CLICKED),
                  reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_PAINT:
      PaintButton(hwnd);
      return 0;
    case WM_NCDESTROY:
      SetPressed(hwnd, false);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wparam, lparam);
  }
}

}  // namespace

void EnsureSystemClasses() {
  static std::once_flag once;
  // Any number of callers, on any thread, register the class once; later calls do nothing.
  std::call_once(once, [] {
    WNDCLASSEX wc;
    wc.lpszClassName = "Button";
    wc.lpfnWndProc = ButtonProc;
    wc.hCursor = IDC_ARROW;
    wc.hbrBackground = RGB(240, 240, 240);
    RegisterClassEx(wc);
  });
}

}  // namespace internal
}  // namespace platform
