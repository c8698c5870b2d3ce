// The real Grabframe on its own Xvfb, driven with XTest: without a compositor its dim layer
// shows the frozen screen dimmed, not a solid colour, and Escape ends it with the X input
// focus back on the client that had it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Grabframe.h"
// clang-format off: Xlib's macros (None, Bool) must come after GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include "xvfb_test.h"

namespace {

// A pattern a solid layer cannot show: colour bands across the screen.
unsigned long PatternPixel(int x) { return (x / 100) % 2 ? 0x00E0A040ul : 0x0040A0E0ul; }

unsigned Dimmed(unsigned channel, unsigned dim) {
  return (channel * (255 - grabframe::kDimAlpha) + dim * grabframe::kDimAlpha + 127) / 255;
}

class GrabframeX11 : public vtest::XvfbTest {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    XvfbTest::TearDown();
  }
  void StartGrabframe() {
    const std::map<std::string, std::string> env = ServerEnv();
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      vtest::SetEnvironment(env);
      // No hub on this port: the shot never gets that far.
      execl(GRABFRAME_PATH, GRABFRAME_PATH, "ws://127.0.0.1:9", "shotpeer",
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  unsigned long RootPixel(int x, int y) {
    Display* d = server_.display;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }
  // The shot's layers are up: a top-level window named "ScreenShot" is viewable.
  bool LayersShown() {
    Display* d = server_.display;
    ::Window root_return, parent;
    ::Window* children = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count))
      return false;
    for (unsigned i = 0; i < count && !shown; ++i) {
      char* name = nullptr;
      XWindowAttributes a;
      if (XFetchName(d, children[i], &name) && name) {
        shown = std::string(name) == grabframe::kShotTitle &&
                XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable;
        XFree(name);
      }
    }
    if (children) XFree(children);
    return shown;
  }

  pid_t child_ = -1;
};

TEST_F(GrabframeX11, DimLayerShowsTheScreenDimmedAndEscapeGivesTheFocusBack) {
  Display* d = server_.display;
  const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  ::Window backdrop = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, 0);
  XMapWindow(d, backdrop);
  GC gc = XCreateGC(d, backdrop, 0, nullptr);
  for (int x = 0; x < width; x += 100) {
    XSetForeground(d, gc, PatternPixel(x));
    XFillRectangle(d, backdrop, gc, x, 0, 100, height);
  }
  XFreeGC(d, gc);
  ::Window client = vtest::MapFocusedReceiver(d);  // holds the focus, above the backdrop
  XSync(d, False);
  const int y = height - 20;  // below the client
  ASSERT_TRUE(Until([&] { return RootPixel(150, y) == PatternPixel(150); }));

  StartGrabframe();
  ASSERT_TRUE(Until([&] { return LayersShown(); }));
  // Both bands show through the dim layer, each dimmed as a compositor would blend it.
  const unsigned dim_red = 30, dim = 30;
  auto dimmed = [&](unsigned long pattern) {
    return static_cast<unsigned long>(Dimmed((pattern >> 16) & 0xFF, dim_red)) << 16 |
           static_cast<unsigned long>(Dimmed((pattern >> 8) & 0xFF, dim)) << 8 |
           Dimmed(pattern & 0xFF, dim);
  };
  auto close = [](unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
          2)
        return false;
    return true;
  };
  EXPECT_TRUE(Until([&] {
    return close(RootPixel(50, y), dimmed(PatternPixel(50))) &&
           close(RootPixel(150, y), dimmed(PatternPixel(150)));
  })) << std::hex
      << RootPixel(50, y) << " and " << RootPixel(150, y) << ", not " << dimmed(PatternPixel(50))
      << " and " << dimmed(PatternPixel(150));

  // Escape, typed as a person does, ends the shot; the focus is the client's again.
  const KeyCode escape = XKeysymToKeycode(d, XK_Escape);
  int status = -1;
  ASSERT_TRUE(Until([&] {
    XTestFakeKeyEvent(d, escape, True, 0);
    XTestFakeKeyEvent(d, escape, False, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return waitpid(child_, &status, WNOHANG) == child_;
  }));
  child_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  EXPECT_EQ(focus, client) << "the focus fell to " << focus << " (root " << DefaultRootWindow(d)
                           << ")";
}

}  // namespace
