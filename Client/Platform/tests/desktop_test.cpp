// The windows as they show on a teacher's desktop, each case on its own Xvfb: bare, under a
// window manager (openbox) and beside a panel's freedesktop system tray (trayer, which
// embeds icons in GtkSockets, and tint2), read back from the X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/ui.h"
#include "platform/ui_shell.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "presenter_fixture.h"
#include "xdesk.h"
#include "xdesktop.h"
#undef None
#undef Bool
#undef Status

namespace platform {
namespace {

constexpr uint32_t kIconBlue = 0x2B579A;  // the default mark's ground

struct Desktop {
  const char* name;
  bool openbox;
  const char* tray;  // "", "trayer" or "tint2"
};

// Windows of the WM_CLASS name anywhere in the tree: a window manager puts them in frames.
void FindOfClass(Display* d, Window w, const std::string& res_name, std::vector<Window>* out) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_name && res_name == hint.res_name) out->push_back(w);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) FindOfClass(d, children[i], res_name, out);
  if (children) XFree(children);
}

std::vector<Window> OfClass(Display* d, const std::string& res_name) {
  std::vector<Window> found;
  FindOfClass(d, DefaultRootWindow(d), res_name, &found);
  return found;
}

class DesktopTest : public PresenterXvfbTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    PresenterXvfbTest::SetUp();
    if (!Ready()) return;
    const Desktop& desk = GetParam();
    if (desk.openbox) {
      if (!vtest::ProgramInstalled("openbox")) GTEST_SKIP() << "openbox is not installed";
      ASSERT_TRUE(vtest::StartOpenbox(wm_, server_.display, server_.name(), dir_));
    }
    if (*desk.tray) {
      if (!vtest::ProgramInstalled(desk.tray)) GTEST_SKIP() << desk.tray << " is not installed";
      ASSERT_TRUE(StartTray());
    }
  }
  void TearDown() override {
    PresenterXvfbTest::TearDown();
    tray_.Stop();
    wm_.Stop();
  }
  bool StartTray() {
    const std::string tray = GetParam().tray;
    if (tray == "trayer") return vtest::StartTrayer(tray_, server_.display, server_.name(), dir_);
    return vtest::StartTint2(tray_, server_.display, server_.name(), dir_);
  }

  struct Shown {
    Window xid = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool in_tray = false;
  };
  // Where the icon shows: the window a tray embedded (its parent is not the root) or the
  // icon standing on the desktop, whichever is viewable.
  Shown IconOnScreen(HWND host, UINT id) {
    Display* d = server_.display;
    Shown shown;
    std::vector<Window> candidates = OfClass(d, "VantrelTrayIcon");
    if (Window docked = PresenterTrayWindow(host, id))
      candidates.insert(candidates.begin(), docked);
    for (Window w : candidates) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, w, &root, &parent, &children, &count)) continue;
      if (children) XFree(children);
      Window child;
      XTranslateCoordinates(d, w, root, 0, 0, &shown.x, &shown.y, &child);
      shown.xid = w;
      shown.width = a.width;
      shown.height = a.height;
      shown.in_tray = w == PresenterTrayWindow(host, id) && parent != root;
      return shown;
    }
    return Shown{};
  }
  // Share of the icon's pixels on the screen in the mark's colour.
  double BluePart(const Shown& s) {
    std::vector<uint32_t> pixels = vtest::ReadScreen(server_.display, s.x, s.y, s.width, s.height);
    if (pixels.empty()) return 0;
    size_t blue = 0;
    for (uint32_t p : pixels) blue += p == kIconBlue;
    return static_cast<double>(blue) / pixels.size();
  }
  void ClickIcon(const Shown& s, unsigned button) {
    Display* d = server_.display;
    XTestFakeMotionEvent(d, -1, s.x + s.width / 2, s.y + s.height / 2, 0);
    XTestFakeButtonEvent(d, button, True, 0);
    XTestFakeButtonEvent(d, button, False, 0);
    XSync(d, False);
  }
  void Screenshot(const std::string& name) {
    if (const char* folder = std::getenv("VANTREL_TEST_SHOT")) {
      Bitmap32 shot(800, 600);
      std::vector<uint32_t> pixels = vtest::ReadScreen(server_.display, 0, 0, 800, 600);
      for (int i = 0; i < static_cast<int>(pixels.size()); ++i)
        shot.SetPixel(i % 800, i / 800, 0xFF000000u | pixels[static_cast<size_t>(i)]);
      SaveImageFile(std::string(folder) + "/" + name + ".png", shot, 90, nullptr);
    }
  }

  vtest::DesktopProgram wm_, tray_;
};

// The icon shows at its size in every tray, and stands on the desktop while none runs (the
// tray gone, or none at all), so its clicks and its menu stay within reach.
TEST_P(DesktopTest, TrayIconShowsAtItsSizeAndTakesClicks) {
  std::vector<LPARAM> mouse;
  WNDCLASSEX wc;
  wc.lpszClassName = "TrayIconHost";
  wc.lpfnWndProc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_APP + 1) mouse.push_back(l);
    return DefWindowProc(h, m, w, l);
  };
  ASSERT_NE(RegisterClassEx(wc), 0);
  HWND host = CreateWindowEx(0, "TrayIconHost", "", WS_POPUP, 0, 0, 1, 1);
  ASSERT_NE(host, nullptr);
  NOTIFYICONDATA data;
  data.hWnd = host;
  data.uID = 7;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_APP + 1;
  data.szTip = "课堂助手";
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
  const bool tray = *GetParam().tray != 0;

  auto expect_shown = [&](bool in_tray, const std::string& when) {
    Shown s;
    const bool shown = Until([&] {
      s = IconOnScreen(host, 7);
      return s.xid && s.in_tray == in_tray && s.width >= 20 && s.height >= 20 && BluePart(s) > 0.5;
    });
    Screenshot(std::string("tray-") + GetParam().name + "-" + when);
    ASSERT_TRUE(shown) << when << ": shown " << s.width << "x" << s.height << " at " << s.x << ","
                       << s.y << (s.in_tray ? " in the tray" : "") << ", " << BluePart(s) * 100
                       << " % of it the mark's colour; presenter " << PresenterRunning()
                       << ", icon window " << PresenterTrayWindow(host, 7) << ", standalone "
                       << OfClass(server_.display, "VantrelTrayIcon").size();
    mouse.clear();
    ClickIcon(s, 1);
    ClickIcon(s, 3);
    EXPECT_TRUE(Until([&] { return mouse.size() >= 4; })) << when;
    EXPECT_EQ(mouse,
              (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}))
        << when;
  };

  expect_shown(tray, "start");
  // The window a tray embeds tells its size, which GtkSocket trays size it by.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(server_.display, PresenterTrayWindow(host, 7), &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_GE(hints.min_width, 16);
  EXPECT_GE(hints.min_height, 16);
  if (tray) {
    // The tray crashes: the icon stands alone until the panel is back, then docks again.
    tray_.Kill();
    expect_shown(false, "tray-gone");
    ASSERT_TRUE(StartTray());
    expect_shown(true, "tray-back");
    EXPECT_TRUE(Until([&] {
      for (Window w : OfClass(server_.display, "VantrelTrayIcon"))
        if (vtest::Viewable(server_.display, w)) return false;
      return true;
    })) << "the icon still stands on the desktop beside the tray";
  }
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
  EXPECT_TRUE(Until([&] { return !IconOnScreen(host, 7).xid; }));
  DestroyWindow(host);
  UnregisterClass("TrayIconHost");
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest,
                         ::testing::Values(Desktop{"bare", false, ""}, Desktop{"openbox", true, ""},
                                           Desktop{"trayer", false, "trayer"},
                                           Desktop{"openbox_trayer", true, "trayer"},
                                           Desktop{"openbox_tint2", true, "tint2"}),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace platform
