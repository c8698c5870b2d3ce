// The X11 side of the screen, kept apart: Xlib's macros (None, Bool, Status) must not meet
// the rest of the platform's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/draw.h"

namespace platform {
namespace internal {
namespace {

std::mutex g_x11_mu;  // Xlib is not thread-safe without XInitThreads; one user at a time
int g_last_x_error = 0;

// Xlib's default handler prints the error and exits the process. This one records the code and
// returns, so the failing call can report failure to its caller. Xlib ignores the return value.
int OnXError(Display*, XErrorEvent* event) {
  g_last_x_error = event->error_code;
  return 0;
}

// Closes the connection on every return path. Callers declare it after their lock on g_x11_mu, so
// the display is closed before the mutex is released.
struct DisplayCloser {
  Display* display;
  ~DisplayCloser() {
    if (display) XCloseDisplay(display);
  }
};

// Returns null if DISPLAY is unset or empty, or if the connection fails. The caller owns the
// result. The error handler it installs is process-wide, not tied to this connection.
Display* OpenDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  XSetErrorHandler(OnXError);
  return XOpenDisplay(name);
}

// Counts the zero bits below the mask's lowest set bit: 0xF800 gives 11. A zero mask gives 0,
// because the loop tests for it first.
int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++shift;
  return shift;
}

// Scales a channel of any width to 0..255. With mask 0xF800, max is 31, so a field of 31 becomes
// 255 and 16 becomes 131. The zero-mask check also prevents a division by zero.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  unsigned long value = (pixel & mask) >> ShiftOf(mask);
  unsigned long max = mask >> ShiftOf(mask);
  return static_cast<uint8_t>(value * 255 / max);
}

}  // namespace

bool X11ScreenInfo(int* width, int* height, int* depth) {
  std::lock_guard<std::mutex> lock(g_x11_mu);
  DisplayCloser d{OpenDisplay()};
  if (!d.display) return false;
  int screen = DefaultScreen(d.display);
  int w = DisplayWidth(d.display, screen), h = DisplayHeight(d.display, screen);
  // With several monitors the screen size is the primary monitor's, as on Windows.
  int event_base, error_base;
  if (XRRQueryExtension(d.display, &event_base, &error_base)) {
    Window root = RootWindow(d.display, screen);
    RROutput primary = XRRGetOutputPrimary(d.display, root);
    // The "Current" variant returns the configuration the server already has, without polling the
    // hardware for changes.
    XRRScreenResources* resources = primary ? XRRGetScreenResourcesCurrent(d.display, root) : nullptr;
    if (resources) {
      if (XRROutputInfo* output = XRRGetOutputInfo(d.display, resources, primary)) {
        // An output without a CRTC is not being driven, so the whole-screen size read above stays
        // in place.
        if (output->crtc) {
          if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d.display, resources, output->crtc)) {
            if (crtc->width > 0 && crtc->height > 0) w = static_cast<int>(crtc->width), h = static_cast<int>(crtc->height);
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(output);
      }
      XRRFreeScreenResources(resources);
    }
  }
  if (width) *width = w;
  if (height) *height = h;
  if (depth) *depth = DefaultDepth(d.display, screen);
  return true;
}

// `x`, `y`, `width`, `height` already lie inside the root window.
bool X11Capture(int x, int y, int width, int height, Bitmap32* out, int out_x, int out_y,
                std::string* error) {
  std::lock_guard<std::mutex> lock(g_x11_mu);
  DisplayCloser d{OpenDisplay()};
  if (!d.display) {
    if (error) *error = "cannot open X display";
    return false;
  }
  // Cleared so that the code in the message below cannot come from an earlier call.
  g_last_x_error = 0;
  Window root = DefaultRootWindow(d.display);
  XImage* image = XGetImage(d.display, root, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // Waits until the server has handled all requests, so any error has reached OnXError before the
  // code is read. False keeps queued events.
  XSync(d.display, False);
  if (!image) {
    if (error) *error = "XGetImage failed (X error " + std::to_string(g_last_x_error) + ")";
    return false;
  }
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      unsigned long p = XGetPixel(image, col, row);
      // The image's masks cover only red, green and blue, so alpha is set to opaque.
      out->SetPixel(out_x + col, out_y + row,
                    MakeArgb(0xFF, Channel(p, image->red_mask), Channel(p, image->green_mask),
                             Channel(p, image->blue_mask)));
    }
  }
  XDestroyImage(image);
  return true;
}

}  // namespace internal
}  // namespace platform
