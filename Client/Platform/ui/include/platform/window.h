#pragma once
// Windows and window messages.
//
// A window is a record in this process: class, title, styles, rectangle, a window procedure
// and the thread that created it (its messages go into that thread's queue, see
// message_loop.h). Nothing is drawn on a display: each window has a 32-bit surface that
// WM_PAINT handlers draw on and RenderWindow reads back.
//
// Across processes: every top-level window with a class name listens on a Unix socket under
// RuntimeDir()/windows/ ("<handle>.sock", described by "<handle>.info"), so FindWindow,
// PostMessage, SendMessage(Timeout) and WM_COPYDATA reach windows of other processes. Only
// integer parameters and WM_COPYDATA payloads cross: a pointer in lParam means nothing in
// another process and is passed as the bare number. Private message numbers pass unchanged.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/bitmap.h"    // Bitmap32, COLORREF
#include "platform/geometry.h"  // POINT, SIZE, RECT

namespace platform {

// Handles are opaque and unique across the processes of one runtime folder; their numbers
// stay below 2^31, so a handle written as a decimal number (a command line) comes back
// with LongToHandle.
struct HWND__;
using HWND = HWND__*;
using UINT = uint32_t;
using DWORD = uint32_t;
using ATOM = uint16_t;
using WPARAM = intptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;

inline HWND LongToHandle(long value) {
  return reinterpret_cast<HWND>(static_cast<intptr_t>(value));
}
inline long HandleToLong(HWND hwnd) { return static_cast<long>(reinterpret_cast<intptr_t>(hwnd)); }

constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>((static_cast<uint32_t>(low) & 0xFFFF) |
                             ((static_cast<uint32_t>(high) & 0xFFFF) << 16));
}
constexpr uint16_t LOWORD(intptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
constexpr uint16_t HIWORD(intptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<int16_t>(LOWORD(v)); }
constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<int16_t>(HIWORD(v)); }

// Messages (Windows values).
constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
               WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
               WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C, WM_PAINT = 0x000F, WM_CLOSE = 0x0010,
               WM_QUIT = 0x0012, WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018,
               WM_SETCURSOR = 0x0020, WM_MOUSEACTIVATE = 0x0021, WM_GETMINMAXINFO = 0x0024,
               WM_DRAWITEM = 0x002B, WM_WINDOWPOSCHANGED = 0x0047, WM_COPYDATA = 0x004A,
               WM_DISPLAYCHANGE = 0x007E, WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082,
               WM_NCCALCSIZE = 0x0083, WM_NCHITTEST = 0x0084, WM_NCPAINT = 0x0085,
               WM_NCACTIVATE = 0x0086, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
               WM_SYSKEYDOWN = 0x0104, WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112,
               WM_TIMER = 0x0113, WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201,
               WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204,
               WM_RBUTTONUP = 0x0205, WM_MOUSEWHEEL = 0x020A, WM_NCMOUSELEAVE = 0x02A2,
               WM_MOUSELEAVE = 0x02A3, WM_USER = 0x0400, WM_APP = 0x8000;

// Window styles and extended styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000, WS_CHILD = 0x40000000,
                WS_MINIMIZE = 0x20000000, WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
                WS_CLIPSIBLINGS = 0x04000000, WS_CLIPCHILDREN = 0x02000000,
                WS_MAXIMIZE = 0x01000000, WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000,
                WS_SYSMENU = 0x00080000, WS_THICKFRAME = 0x00040000, WS_MINIMIZEBOX = 0x00020000,
                WS_MAXIMIZEBOX = 0x00010000, WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008, WS_EX_TRANSPARENT = 0x00000020,
                WS_EX_TOOLWINDOW = 0x00000080, WS_EX_APPWINDOW = 0x00040000,
                WS_EX_LAYERED = 0x00080000, WS_EX_NOACTIVATE = 0x08000000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// ShowWindow commands.
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3,
              SW_MAXIMIZE = 3, SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6,
              SW_SHOWMINNOACTIVE = 7, SW_SHOWNA = 8, SW_RESTORE = 9;

// SetWindowPos flags and z-order neighbours.
constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004,
               SWP_NOREDRAW = 0x0008, SWP_NOACTIVATE = 0x0010, SWP_FRAMECHANGED = 0x0020,
               SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080, SWP_NOOWNERZORDER = 0x0200;
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(intptr_t{1});
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(intptr_t{-1});
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(intptr_t{-2});
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(intptr_t{0xFFFF});

constexpr int GWL_STYLE = -16, GWL_EXSTYLE = -20, GWLP_USERDATA = -21, GWLP_ID = -12;
constexpr DWORD LWA_COLORKEY = 0x1, LWA_ALPHA = 0x2;
constexpr LRESULT HTERROR = -2, HTCLIENT = 1, HTCAPTION = 2, MA_NOACTIVATE = 3;
constexpr WPARAM SC_CLOSE = 0xF060, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_RESTORE = 0xF120;
constexpr WPARAM VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                 VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;
constexpr WPARAM MK_LBUTTON = 0x1, MK_RBUTTON = 0x2;

using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // GetTickCount when posted
  POINT pt;        // cursor when posted
};

// lParam of WM_COPYDATA points to one of these for the duration of the call; the bytes are
// copied across processes.
struct COPYDATASTRUCT {
  uintptr_t dwData = 0;
  DWORD cbData = 0;
  const void* lpData = nullptr;
};

// lParam of WM_CREATE / WM_NCCREATE.
struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HWND hwndParent = nullptr;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0, dwExStyle = 0;
  std::string lpszName, lpszClass;
};

struct WNDCLASSEX {
  UINT style = 0;
  WNDPROC lpfnWndProc;
  std::string lpszClassName;
  COLORREF hbrBackground = RGB(255, 255, 255);  // the surface is cleared to this
  int hIcon = 0, hIconSm = 0;                   // resource numbers, kept only
  int hCursor = 0;                              // an IDC_* number (presenter.h); 0 shows the arrow
};

// Class registration: 0 when the name is empty, has no procedure or is taken in this process.
ATOM RegisterClassEx(const WNDCLASSEX& window_class);
bool UnregisterClass(const std::string& class_name);
bool GetClassInfoEx(const std::string& class_name, WNDCLASSEX* out);
// GCLP_HCURSOR of the window's class: shared by every window of that class, as on Windows.
constexpr int GCLP_HCURSOR = -12;
LONG_PTR GetClassLongPtr(HWND hwnd, int index);
LONG_PTR SetClassLongPtr(HWND hwnd, int index, LONG_PTR value);  // returns the old value

// The system class "Button", there in every process. With BS_OWNERDRAW its parent draws it:
// each paint sends WM_DRAWITEM (wParam the control id, lParam a DRAWITEMSTRUCT*) whose
// itemState has ODS_SELECTED while the left button is held down on it. Released over it,
// the button sends WM_COMMAND (wParam MAKEWPARAM(id, BN_CLICKED), lParam the button) to its
// parent.
constexpr DWORD BS_PUSHBUTTON = 0x0, BS_OWNERDRAW = 0xB;
constexpr UINT ODT_BUTTON = 4, ODA_DRAWENTIRE = 0x1, ODA_SELECT = 0x2, ODS_SELECTED = 0x1;
constexpr uint16_t BN_CLICKED = 0;
struct DRAWITEMSTRUCT {
  UINT CtlType = 0, CtlID = 0, itemID = 0, itemAction = 0, itemState = 0;
  HWND hwndItem = nullptr;
  Bitmap32* hDC = nullptr;  // the button's surface, valid during the message
  RECT rcItem;
};
constexpr WPARAM MAKEWPARAM(int low, int high) {
  return static_cast<WPARAM>((static_cast<uint32_t>(low) & 0xFFFF) |
                             ((static_cast<uint32_t>(high) & 0xFFFF) << 16));
}

// Sends WM_NCCREATE and WM_CREATE; a WM_CREATE answer of -1 (or an unknown class) destroys
// the window and returns nullptr. CW_USEDEFAULT gives (100, 100) and 640 x 480.
HWND CreateWindowEx(DWORD ex_style, const std::string& class_name, const std::string& title,
                    DWORD style, int x, int y, int width, int height, HWND parent = nullptr,
                    intptr_t menu_or_id = 0, void* create_param = nullptr);
// Must run on the window's thread, as on Windows (false otherwise). Children go first;
// WM_DESTROY then WM_NCDESTROY reach the procedure.
bool DestroyWindow(HWND hwnd);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Replaces the procedure (subclassing); returns the previous one.
WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc);

bool IsWindow(HWND hwnd);  // a window of this process, or a live one of another
HWND GetParent(HWND hwnd);
std::vector<HWND> GetChildren(HWND hwnd);
// Thread id (kernel tid) of the window's thread; `process_id` gets the owner's pid. 0 if none.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id = nullptr);

// Title and class name; a window of another process answers from its .info file.
std::string GetWindowText(HWND hwnd);
bool SetWindowText(HWND hwnd, const std::string& text);
std::string GetClassName(HWND hwnd);

// GWL_STYLE, GWL_EXSTYLE, GWLP_USERDATA, GWLP_ID. Setting WS_VISIBLE / WS_DISABLED /
// WS_EX_TOPMOST through here changes the window's state as the style says.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

// Screen coordinates; the client area is the whole window (no non-client area here).
bool GetWindowRect(HWND hwnd, RECT* rect);
bool GetClientRect(HWND hwnd, RECT* rect);
bool ScreenToClient(HWND hwnd, POINT* point);
bool ClientToScreen(HWND hwnd, POINT* point);
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint = true);
// Child windows have their rectangle relative to the parent's client area, as on Windows.
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// Returns whether the window was visible before.
bool ShowWindow(HWND hwnd, int command);
bool IsWindowVisible(HWND hwnd);  // its own flag and every parent's
bool IsIconic(HWND hwnd);
bool IsZoomed(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);  // returns whether it was disabled before
bool IsWindowEnabled(HWND hwnd);
bool BringWindowToTop(HWND hwnd);
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
bool CenterWindow(HWND hwnd);  // in the work area (or the parent)
bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, uint8_t alpha, DWORD flags);
// A top-most window that stands above every other window on the screen, whatever a window
// manager stacks (its layers, a focused full-screen window): a floating tool bar its owner
// keeps on top, a screen shot's layers. The top-most pop-ups it owns (its tips) do too.
// Called before the window is first shown: an X window cannot change it once made.
bool SetAboveAll(HWND hwnd);
bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, uint8_t* alpha, DWORD* flags);

// Top-level windows of this process, top first: the top-most band above the rest.
std::vector<HWND> GetZOrder();
// Every SetWindowPos (and style change) that made a window top-most or not, oldest first;
// kept for the last 4096 changes.
struct TopmostChange {
  HWND hwnd;
  bool topmost;
  uint64_t tick;  // GetTickCount64 at the change
};
std::vector<TopmostChange> TopmostHistory();
void ClearTopmostHistory();
bool IsTopmost(HWND hwnd);

// Window lookup: a null (or empty) class or title matches any. Windows of this process come
// first (in z-order), then other processes' in creation order; stale sockets of ended
// processes are removed on the way.
HWND FindWindow(const char* class_name, const char* title);
// Every top-level window of this process (handy for broadcasts).
std::vector<HWND> GetTopLevelWindows();

// Post: false when the window does not exist (or WM_COPYDATA, which cannot be posted). To a
// window of another process: true when that process queued it, which it answers at once;
// false when no answer comes within 5 s, and a receiver whose answer finds the sender gone
// does not queue the message.
bool PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Send: the procedure runs on the window's thread; the caller waits, handling messages
// sent to its own thread meanwhile. Returns 0 when the window does not exist.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
constexpr UINT SMTO_NORMAL = 0x0, SMTO_BLOCK = 0x1, SMTO_ABORTIFHUNG = 0x2;
// Non-zero on success; 0 on time-out or when the window does not exist. The time-out bounds
// everything, for a window of another process too: connecting, handing over the message
// (however large its WM_COPYDATA) and the answer.
LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                           UINT timeout_ms, LRESULT* result);

// Painting. Each window draws on its own surface (window-sized, cleared to the class
// background when it is created or resized). InvalidateRect marks it for a WM_PAINT, which
// the loop delivers when no posted message waits.
struct PAINTSTRUCT {
  RECT rcPaint;
  bool fErase = false;
};
Bitmap32* BeginPaint(HWND hwnd, PAINTSTRUCT* paint);  // the surface; validates the window
void EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
Bitmap32* GetWindowSurface(HWND hwnd);  // owned by the window; nullptr if none
// Drawing on a window outside its paint, as with a window DC: GetDC hands out the surface
// and ReleaseDC shows what was drawn on the display within a frame. Drawing on the surface
// without ReleaseDC shows only with the window's next paint. ReleaseDC answers 1, or 0
// when `dc` is not the window's.
Bitmap32* GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, Bitmap32* dc);
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
bool ValidateRect(HWND hwnd, const RECT* rect);
bool UpdateWindow(HWND hwnd);  // sends WM_PAINT now when the window is invalid
// A rounded-rectangle region (all of the window when the corner size is 0 x 0): pixels
// outside it are transparent in RenderWindow.
bool SetWindowRgn(HWND hwnd, const RECT& rect, int corner_width, int corner_height, bool redraw);
bool ClearWindowRgn(HWND hwnd);
bool WindowRgnContains(HWND hwnd, int x, int y);  // client coordinates
// Sends WM_PAINT (the whole window counts as invalid) and returns the window's picture with
// its visible child windows drawn on top. Outside the region alpha is 0.
bool RenderWindow(HWND hwnd, Bitmap32* out);

// Cursor, capture and focus (a model: there is no real pointer).
bool GetCursorPos(POINT* point);
bool SetCursorPos(int x, int y);
HWND SetCapture(HWND hwnd);
bool ReleaseCapture();
HWND GetCapture();
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// Top-most visible, enabled-or-not top-level window (then its deepest child) under a screen
// point, by z-order; nullptr when none.
HWND WindowFromPoint(POINT point);

// Injected input for tests: mouse messages go to the window with client coordinates (the
// cursor moves to the screen point first), keys as WM_KEYDOWN then WM_KEYUP. Both post, so
// they arrive through the window's message loop like real input. As on Windows, a window
// that is disabled (or has a disabled top-level window) and holds no capture gets mouse input
// only as WM_SETCURSOR: wParam the window, lParam MAKELPARAM(HTERROR, the mouse message);
// the presenter's real input follows the same rule.
bool InjectMouse(HWND hwnd, UINT message, int client_x, int client_y, WPARAM keys = 0);
bool InjectClick(HWND hwnd, int client_x, int client_y);  // down, up
bool InjectKey(HWND hwnd, WPARAM virtual_key);

// AnimateWindow: no animation is played; AW_HIDE hides the window at once, otherwise it is
// shown. Every call is recorded (the last 256) for tests.
constexpr DWORD AW_HOR_POSITIVE = 0x1, AW_HOR_NEGATIVE = 0x2, AW_VER_POSITIVE = 0x4,
                AW_VER_NEGATIVE = 0x8, AW_CENTER = 0x10, AW_HIDE = 0x10000, AW_ACTIVATE = 0x20000,
                AW_SLIDE = 0x40000, AW_BLEND = 0x80000;
bool AnimateWindow(HWND hwnd, DWORD time_ms, DWORD flags);
struct AnimateWindowCall {
  HWND hwnd;
  DWORD time_ms;
  DWORD flags;
};
std::vector<AnimateWindowCall> AnimateWindowHistory();

}  // namespace platform
