// The X11 side of the screen, kept apart: Xlib's macros (None, Bool, Status) must not meet
// the rest of the platform's names.
//
// Xlib is used from several threads of a program (the presenter's, the window thread asking
// for metrics, a capture), so it is made thread-safe before any other Xlib call: at load.
// Metrics and capture share one connection, opened on first use and kept; the metrics are
// read once and again only when RandR says the screen changed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "paint_clip.h"
#include "platform/display.h"
#include "platform/draw.h"
#include "stop_internal.h"
#include "x11_errors.h"

namespace platform {
namespace internal {
namespace {

[[maybe_unused]] const bool g_x_threads = XInitThreads() != 0;

constexpr long kMaxDesktops = 64;  // the work areas read of a manager's desktops

std::mutex g_x11_mu;  // the connection and the metrics below

struct ScreenConnection {
  Display* display = nullptr;
  std::string name;  // the DISPLAY it was opened for
  bool broken = false;
  int rr_event_base = 0;
  bool randr = false;
  bool metrics_valid = false;
  int width = 0, height = 0, depth = 0;
};

ScreenConnection& C() {
  static auto* connection = new ScreenConnection;  // lives to the end: threads may still ask
  return *connection;
}

// A lost server leaves the program running: the connection is dropped and opened again
// on a later call (when DISPLAY names a server again).
void OnIoExit(Display*, void*) { C().broken = true; }

// A second descriptor of the connection's socket, for the program's stop to shut down: a
// call that waits on a server frozen since then fails as on a lost server, and the thread
// that made it goes on to the program's end.
std::mutex g_socket_mu;
int g_socket = -1;          // under g_socket_mu
std::string g_socket_name;  // its display, under g_socket_mu

constexpr auto kStopCallWait = std::chrono::seconds(20);

void ShutSocket() {
  std::lock_guard<std::mutex> lock(g_socket_mu);
  if (g_socket >= 0) ::shutdown(g_socket, SHUT_RDWR);
}

// Only a call under way (the lock held) may wait on the server, and only while the server
// still answers; a later one looks first.
[[maybe_unused]] const int g_stop_hook = AddStopHook([] {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_socket_mu);
    name = g_socket_name;
  }
  const auto call_ended = [](std::chrono::steady_clock::time_point until) {
    for (;;) {
      if (g_x11_mu.try_lock()) {
        g_x11_mu.unlock();
        return true;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  const auto now = std::chrono::steady_clock::now();
  if (!WaitWhileServerAnswers(name, call_ended, now, now + kStopCallWait)) ShutSocket();
});

void KeepSocket(Display* d, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_socket_mu);
  g_socket = d ? ::fcntl(ConnectionNumber(d), F_DUPFD_CLOEXEC, 0) : -1;
  g_socket_name = d ? name : "";
}

void ForgetSocket() {
  std::lock_guard<std::mutex> lock(g_socket_mu);
  if (g_socket >= 0) ::close(g_socket);
  g_socket = -1;
}

void CloseLocked() {
  ScreenConnection& c = C();
  ForgetSocket();
  if (c.display) {
    ForgetXErrors(c.display);
    XCloseDisplay(c.display);  // after an I/O error it only frees memory
  }
  c.display = nullptr;
  c.broken = false;
  c.metrics_valid = false;
}

// With several monitors the screen size is the primary monitor's, as on Windows.
void ReadMetricsLocked() {
  ScreenConnection& c = C();
  Display* d = c.display;
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  // Asked of the server: this connection may not have heard of a change the presenter's has.
  int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  Window unused_root;
  int x, y;
  unsigned root_width, root_height, border, depth;
  if (XGetGeometry(d, root, &unused_root, &x, &y, &root_width, &root_height, &border, &depth))
    w = static_cast<int>(root_width), h = static_cast<int>(root_height);
  if (c.randr) {
    RROutput primary = XRRGetOutputPrimary(d, root);
    XRRScreenResources* resources = primary ? XRRGetScreenResourcesCurrent(d, root) : nullptr;
    if (resources) {
      if (XRROutputInfo* output = XRRGetOutputInfo(d, resources, primary)) {
        if (output->crtc) {
          if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, output->crtc)) {
            if (crtc->width > 0 && crtc->height > 0)
              w = static_cast<int>(crtc->width), h = static_cast<int>(crtc->height);
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(output);
      }
      XRRFreeScreenResources(resources);
    }
  }
  c.width = w;
  c.height = h;
  c.depth = DefaultDepth(d, screen);
  c.metrics_valid = !c.broken;
}

Display* ConnectLocked();

// The connection, ready, with its metrics current; null without a reachable server. A
// connection found broken (the server went and one came again under the same name) is
// made again at once, so the caller does not get the virtual screen's metrics meanwhile.
Display* ConnectionLocked() {
  if (Display* d = ConnectLocked()) return d;
  return ConnectLocked();
}

Display* ConnectLocked() {
  ScreenConnection& c = C();
  const char* env = std::getenv("DISPLAY");
  std::string name = env ? env : "";
  if (c.display && (c.broken || name != c.name)) CloseLocked();
  // Once the program stops, the connection serves only while its server still answers: one
  // frozen since would hold the program's end in a call that waits for its reply.
  if (c.display && StopRequested() && !DisplayAnswers(c.name)) {
    // Left, not closed: XCloseDisplay on the socket just shut down goes through Xlib's
    // I/O-error path, after which its own lock wait may never return. The program is ending.
    ShutSocket();
    static auto* left = new std::vector<Display*>;  // reachable to the end
    left->push_back(c.display);
    ForgetXErrors(c.display);
    c.display = nullptr;
    CloseLocked();
  }
  if (name.empty()) return nullptr;
  if (!c.display) {
    c.display = OpenXDisplay(name.c_str());
    if (!c.display) return nullptr;
    c.name = name;
    KeepSocket(c.display, name);
    XSetIOErrorExitHandler(c.display, OnIoExit, nullptr);
    int error_base;
    c.randr = XRRQueryExtension(c.display, &c.rr_event_base, &error_base);
    if (c.randr) XRRSelectInput(c.display, DefaultRootWindow(c.display), RRScreenChangeNotifyMask);
  }
  // Only RandR's notices come on this connection: one tells the metrics are stale.
  while (!c.broken && XPending(c.display) > 0) {
    XEvent e;
    XNextEvent(c.display, &e);
    if (c.randr && e.type == c.rr_event_base + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&e);
      c.metrics_valid = false;
    }
  }
  if (!c.broken && !c.metrics_valid) ReadMetricsLocked();
  if (c.broken) {
    CloseLocked();
    return nullptr;
  }
  return c.display;
}

int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++shift;
  return shift;
}

uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  unsigned long value = (pixel & mask) >> ShiftOf(mask);
  unsigned long max = mask >> ShiftOf(mask);
  return static_cast<uint8_t>(value * 255 / max);
}

}  // namespace

bool X11ScreenInfo(int* width, int* height, int* depth) {
  std::lock_guard<std::mutex> lock(g_x11_mu);
  if (!ConnectionLocked()) return false;
  if (width) *width = C().width;
  if (height) *height = C().height;
  if (depth) *depth = C().depth;
  return true;
}

void X11ScreenChanged() {
  std::lock_guard<std::mutex> lock(g_x11_mu);
  C().metrics_valid = false;
  ConnectionLocked();
}

// The work area of the current desktop as the window manager tells it (_NET_WORKAREA, one
// rectangle a desktop), within the screen; the whole screen without a manager that tells.
// Asked of the server at each call, so a panel that starts, moves or goes counts at once:
// callers ask when they place a window or the display changes, never at a timer's tick.
bool X11WorkArea(RECT* area) {
  std::lock_guard<std::mutex> lock(g_x11_mu);
  Display* d = ConnectionLocked();
  if (!d) return false;
  const RECT screen{0, 0, C().width, C().height};
  *area = screen;
  auto cardinals = [&](const char* name, long count) {
    Atom type;
    int format;
    unsigned long got = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, count, False,
                           XA_CARDINAL, &type, &format, &got, &after, &data) == Success &&
        data && format == 32 && type == XA_CARDINAL)
      values.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + got);
    if (data) XFree(data);
    return values;
  };
  const std::vector<long> current = cardinals("_NET_CURRENT_DESKTOP", 1);
  std::vector<long> values = cardinals("_NET_WORKAREA", 4 * kMaxDesktops);
  size_t at = current.empty() || current[0] < 0 ? 0 : static_cast<size_t>(current[0]) * 4;
  if (at + 4 > values.size()) at = 0;  // a manager that keeps one rectangle for all desktops
  if (values.size() < at + 4) return true;
  values.erase(values.begin(), values.begin() + static_cast<long>(at));
  if (values[2] <= 0 || values[3] <= 0) return true;
  const RECT work =
      RectIntersection(screen, RECT{static_cast<int>(values[0]), static_cast<int>(values[1]),
                                    static_cast<int>(values[0] + values[2]),
                                    static_cast<int>(values[1] + values[3])});
  if (!RectEmpty(work)) *area = work;
  return true;
}

// `x`, `y`, `width`, `height` already lie inside the root window.
bool X11Capture(int x, int y, int width, int height, Bitmap32* out, int out_x, int out_y,
                std::string* error) {
  std::lock_guard<std::mutex> lock(g_x11_mu);
  Display* d = ConnectionLocked();
  if (!d) {
    if (error) *error = "cannot open X display";
    return false;
  }
  const unsigned long errors = XErrorCount(d);
  Window root = DefaultRootWindow(d);
  XImage* image = XGetImage(d, root, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  XSync(d, False);
  if (!image) {
    const int code = XErrorCount(d) != errors ? LastXError(d) : 0;
    if (error) *error = "XGetImage failed (X error " + std::to_string(code) + ")";
    return false;
  }
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      unsigned long p = XGetPixel(image, col, row);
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
