// Screen metrics, work area, display-change notice and capture (X11 or the virtual screen).
#include "platform/screen.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/debug.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "stop_internal.h"
#include "window_internal.h"

namespace platform {
namespace internal {
bool X11ScreenInfo(int* width, int* height, int* depth);
bool X11WorkArea(RECT* area);
void X11ScreenChanged();
void ScreenAnswered();
bool X11Capture(int x, int y, int width, int height, Bitmap32* out, int out_x, int out_y,
                std::string* error);
}  // namespace internal

namespace {

constexpr int kDefaultWidth = 1920, kDefaultHeight = 1080, kTaskBarHeight = 40;
constexpr size_t kMaxScreenImageBytes = 64u << 20;  // a screen's picture takes some MB

struct ScreenState {
  std::mutex mu;
  int width = 0, height = 0;  // 0: not set
  bool has_work_area = false;
  RECT work_area;
  // The stand-in's size was told while DISPLAY named a server that did not answer: the
  // windows may be laid out on it (see ScreenAnswered).
  bool stand_in_told = false;
  // The X server's screen as the program was last told it (0 x 0: never asked), and its work
  // area: a change made before the presenter listened for changes is told once it does.
  int told_width = 0, told_height = 0;
  bool work_area_told = false;
  RECT told_work_area;
  std::string image_path;  // VANTREL_SCREEN as last loaded
  bool image_loaded = false;
  Bitmap32 image;
};

ScreenState& St() {
  static auto* state = new ScreenState;
  return *state;
}

bool DisplaySet() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

// The X display when DISPLAY names one that answers; otherwise size, work area and capture
// all come from the virtual screen alike.
bool X11Screen(int* width, int* height, int* depth) {
  return DisplaySet() && internal::X11ScreenInfo(width, height, depth);
}

// The VANTREL_SCREEN picture, loaded again when the variable changes. Lock held.
const Bitmap32* ScreenImage() {
  const char* env = std::getenv("VANTREL_SCREEN");
  std::string path = env ? env : "";
  if (path != St().image_path || !St().image_loaded) {
    St().image_path = path;
    St().image_loaded = true;
    St().image = Bitmap32();
    // Every program that asks the screen size reads it: only a plain file of picture size.
    std::string bytes, error;
    if (!path.empty() && (!ReadRegularFile(path, kMaxScreenImageBytes, &bytes, &error) ||
                          !DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       &St().image, &error)))
      OutputDebugString("screen: VANTREL_SCREEN not used: " + error);
  }
  return St().image.empty() ? nullptr : &St().image;
}

// `told`: what is asked goes to the program, so the stand-in counts as told.
void VirtualSize(int* width, int* height, bool told = true) {
  std::lock_guard<std::mutex> lock(St().mu);
  if (St().width > 0 && St().height > 0) {
    *width = St().width, *height = St().height;
    return;
  }
  if (told && DisplaySet()) St().stand_in_told = true;
  if (const Bitmap32* image = ScreenImage()) {
    *width = image->width(), *height = image->height();
  } else {
    *width = kDefaultWidth, *height = kDefaultHeight;
  }
}

void ScreenSize(int* width, int* height) {
  {
    std::lock_guard<std::mutex> lock(St().mu);
    if (St().width > 0 && St().height > 0) {
      *width = St().width, *height = St().height;
      return;
    }
  }
  if (X11Screen(width, height, nullptr)) {
    std::lock_guard<std::mutex> lock(St().mu);
    St().told_width = *width, St().told_height = *height;
    return;
  }
  VirtualSize(width, height);
}

}  // namespace

int GetSystemMetrics(int index) {
  int width, height;
  ScreenSize(&width, &height);
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
      return width;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
      return height;
    case SM_CXFULLSCREEN:
      return GetWorkArea().width();
    case SM_CYFULLSCREEN:
      return GetWorkArea().height();
    case SM_CMONITORS:
      return 1;
    case SM_SWAPBUTTON:
      return SwapButton() ? 1 : 0;
    default:
      return 0;
  }
}

int GetScreenBitsPerPixel() {
  int depth = 32;
  if (X11Screen(nullptr, nullptr, &depth))
    return depth == 24 ? 32 : depth;  // a 24-bit visual stores 32 bits per pixel
  return 32;
}

namespace {

RECT VirtualWorkArea(bool told = true) {
  {
    std::lock_guard<std::mutex> lock(St().mu);
    if (St().has_work_area) return St().work_area;
  }
  int width, height;
  VirtualSize(&width, &height, told);
  return RECT{0, 0, width, std::max(0, height - kTaskBarHeight)};
}

// One axis of a window laid out on the stand-in (screen [0, screen0), work area [lo0, hi0)):
// where the same layout puts it on the real one. Spanning the screen or the work area, or
// centred on one of them, it does so again; at or past the far edge (a bar docked at the
// right) it keeps its distance to that edge; else it stays. A window laid out on the real
// screen since (the program asked again after the answer) meets none of these but by chance.
void RelayAxis(int screen0, int lo0, int hi0, int screen1, int lo1, int hi1, LONG* pos,
               LONG* size) {
  const auto centred = [&](int lo, int hi) {
    return std::abs(*pos - (lo + (hi - lo - *size) / 2)) <= 1;
  };
  if (*pos == 0 && *size == screen0) {
    *size = screen1;
  } else if (*pos == lo0 && *size == hi0 - lo0) {
    *pos = lo1, *size = hi1 - lo1;
  } else if (centred(lo0, hi0)) {
    *pos = lo1 + (hi1 - lo1 - *size) / 2;
  } else if (centred(0, screen0)) {
    *pos = (screen1 - *size) / 2;
  } else if (*pos + *size >= hi0) {
    *pos += hi1 - hi0;
  }
}

}  // namespace

RECT GetWorkArea() {
  RECT work;
  if (DisplaySet() && internal::X11WorkArea(&work)) {
    std::lock_guard<std::mutex> lock(St().mu);
    St().work_area_told = true;
    St().told_work_area = work;
    return work;
  }
  return VirtualWorkArea();
}

namespace {

// The program asked for the X server's screen before the presenter's connection listened
// for changes of it (its first, or one after the server came again): a resolution or panel
// change made in between would never be told, and the windows would stay laid out for the
// old screen. Told now, as RandR and the window manager would have.
void TellChangesSinceAsked() {
  int width0, height0;
  bool area_told;
  RECT work0;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    width0 = St().told_width, height0 = St().told_height;
    area_told = St().work_area_told;
    work0 = St().told_work_area;
  }
  // Nothing asked: what it asks from now on is current. A program on its way out lays
  // nothing out, and its stop is not held up by the server.
  if ((width0 == 0 && !area_told) || internal::StopRequested()) return;
  internal::X11ScreenChanged();  // read afresh: this connection's notices may still be on the way
  int width1, height1;
  RECT work1;
  if (!X11Screen(&width1, &height1, nullptr) || !internal::X11WorkArea(&work1)) return;
  const bool resized = width0 > 0 && (width0 != width1 || height0 != height1);
  if (resized) NotifyDisplayChange();
  if (resized || (area_told && !(work0 == work1))) NotifyWorkAreaChange();
}

}  // namespace

namespace internal {

void ScreenAnswered() {
  bool stand_in;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    stand_in = St().stand_in_told;
    St().stand_in_told = false;
  }
  if (!stand_in) {
    TellChangesSinceAsked();
    return;
  }
  int width0, height0, width1, height1;
  VirtualSize(&width0, &height0, false);
  const RECT work0 = VirtualWorkArea(false);
  X11ScreenChanged();
  RECT work1;
  if (!X11Screen(&width1, &height1, nullptr) || !X11WorkArea(&work1)) return;
  if (width0 == width1 && height0 == height1 && work0 == work1) return;
  for (HWND hwnd : GetTopLevelWindows()) {
    RECT r;
    if (!GetWindowRect(hwnd, &r)) continue;
    LONG x = r.left, y = r.top, w = r.width(), h = r.height();
    RelayAxis(width0, work0.left, work0.right, width1, work1.left, work1.right, &x, &w);
    RelayAxis(height0, work0.top, work0.bottom, height1, work1.top, work1.bottom, &y, &h);
    // Its owner moves it: only the owner's thread may resize the surface it paints into.
    auto pack = [](LONG a, LONG b) {
      return static_cast<intptr_t>((static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) |
                                   static_cast<uint32_t>(b));
    };
    if (x != r.left || y != r.top || w != r.width() || h != r.height())
      PostMessage(hwnd, kPlaceAgain, pack(x, y), pack(w, h));
  }
  NotifyDisplayChange();
  NotifyWorkAreaChange();
}

}  // namespace internal

bool SystemParametersInfo(UINT action, UINT, void* pv, UINT) {
  if (action != SPI_GETWORKAREA || !pv) return false;
  *static_cast<RECT*>(pv) = GetWorkArea();
  return true;
}

void SetScreenSize(int width, int height) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().width = width > 0 && height > 0 ? width : 0;
  St().height = width > 0 && height > 0 ? height : 0;
}

void SetWorkArea(const RECT& rect) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().has_work_area = true;
  St().work_area = rect;
}

void ClearWorkArea() {
  std::lock_guard<std::mutex> lock(St().mu);
  St().has_work_area = false;
}

void NotifyDisplayChange() {
  int width, height;
  ScreenSize(&width, &height);
  for (HWND hwnd : GetTopLevelWindows())
    PostMessage(hwnd, WM_DISPLAYCHANGE, GetScreenBitsPerPixel(), MAKELPARAM(width, height));
}

void NotifyWorkAreaChange() {
  for (HWND hwnd : GetTopLevelWindows()) PostMessage(hwnd, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
}

bool ScreenIsX11() { return X11Screen(nullptr, nullptr, nullptr); }

Argb TestPatternPixel(int x, int y) {
  // Bands of 64 pixels in red and green, a checker in blue: distinct across small offsets.
  return MakeArgb(0xFF, static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF),
                  static_cast<uint8_t>((((x >> 6) ^ (y >> 6)) & 1) ? 0xC0 : 0x40));
}

bool CaptureScreen(const RECT& rect, Bitmap32* out, std::string* error) {
  if (!out || rect.width() <= 0 || rect.height() <= 0) {
    if (error) *error = "empty rectangle";
    return false;
  }
  if (int64_t{rect.width()} * rect.height() > 100'000'000) {
    if (error) *error = "rectangle too large";
    return false;
  }
  Bitmap32 picture(rect.width(), rect.height(), 0xFF000000u);
  int width = 0, height = 0;
  if (X11Screen(&width, &height, nullptr)) {
    RECT inside{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0),
                std::min<LONG>(rect.right, width), std::min<LONG>(rect.bottom, height)};
    if (inside.width() > 0 && inside.height() > 0 &&
        !internal::X11Capture(inside.left, inside.top, inside.width(), inside.height(), &picture,
                              inside.left - rect.left, inside.top - rect.top, error))
      return false;
    *out = std::move(picture);
    return true;
  }
  VirtualSize(&width, &height);
  std::lock_guard<std::mutex> lock(St().mu);
  const Bitmap32* image = ScreenImage();
  for (int y = std::max<LONG>(rect.top, 0); y < std::min<LONG>(rect.bottom, height); ++y) {
    for (int x = std::max<LONG>(rect.left, 0); x < std::min<LONG>(rect.right, width); ++x) {
      // Beyond the picture the screen is black (Pixel answers 0 there).
      Argb p = image ? image->Pixel(x, y) : TestPatternPixel(x, y);
      picture.SetPixel(x - rect.left, y - rect.top, p | 0xFF000000u);
    }
  }
  *out = std::move(picture);
  return true;
}

}  // namespace platform
