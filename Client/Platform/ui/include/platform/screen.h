#pragma once
// The screen: metrics, work area, display-change notice and capture.
//
// With DISPLAY set (and the X server reachable) the screen is the X server's root window.
// Otherwise it is a virtual screen: its size is set by SetScreenSize, else the size of the
// image named by VANTREL_SCREEN, else 1920 x 1080; its content is that image (black beyond
// it) or, without one, the test pattern below. Tests set sizes here, never a display.
#include <string>

#include "platform/draw.h"
#include "platform/window.h"

namespace platform {

constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXFULLSCREEN = 16, SM_CYFULLSCREEN = 17,
              SM_CXVIRTUALSCREEN = 78, SM_CYVIRTUALSCREEN = 79, SM_CMONITORS = 80;
// SM_SWAPBUTTON (23) is in input.h.
int GetSystemMetrics(int index);  // 0 for an unknown index
int GetScreenBitsPerPixel();      // 32 on the virtual screen

// The work area: on X11 the current desktop's as the window manager tells it
// (_NET_WORKAREA: the screen less its panels), the whole screen without one; on the virtual
// screen the one SetWorkArea set, else the screen less a 40-pixel task bar at the bottom.
// A change of it reaches the top-level windows as WM_SETTINGCHANGE with SPI_SETWORKAREA.
RECT GetWorkArea();
constexpr UINT SPI_SETWORKAREA = 0x002F, SPI_GETWORKAREA = 0x0030;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
// SPI_GETWORKAREA fills the RECT at `pv`; other actions fail.
bool SystemParametersInfo(UINT action, UINT param, void* pv, UINT win_ini);

// Test and set-up hooks of the virtual screen. A size of 0 x 0 (or ClearWorkArea) goes back
// to the default.
void SetScreenSize(int width, int height);
void SetWorkArea(const RECT& rect);
void ClearWorkArea();
// Posts WM_DISPLAYCHANGE (wParam bits per pixel, lParam MAKELPARAM(width, height)) to every
// top-level window of this process, as the system does after a resolution change.
void NotifyDisplayChange();
// Posts WM_SETTINGCHANGE (wParam SPI_SETWORKAREA) to every top-level window of this process,
// as the system does when a task bar or panel changes the work area.
void NotifyWorkAreaChange();

// Copies `rect` (screen coordinates; the part outside the screen is black) into `out`.
// False with `error` filled when the X server cannot be read or the rectangle is empty.
bool CaptureScreen(const RECT& rect, Bitmap32* out, std::string* error = nullptr);
bool ScreenIsX11();  // whether capture and metrics come from an X server
// Whether the screen blends a layered window's alpha into what lies below it. On X11 only
// while a compositing manager runs; without one the alpha is a mere hint and a layer shows
// its pixels as they are. The virtual screen counts as composed, as Windows' desktop is.
bool DwmIsCompositionEnabled();

// The virtual screen's pattern: a colour that depends on (x, y) only, so a test can predict
// any captured pixel.
Argb TestPatternPixel(int x, int y);

}  // namespace platform
