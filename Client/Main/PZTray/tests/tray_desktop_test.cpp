// The tray as a teacher sees it on a desktop with a window manager and a panel's tray: its
// icon (normal, with unread messages, normal again once they are read or at logout) and its
// tip, its menu with each picture before its text, its splash named and kept out of the task
// bar, its exit confirmation named in it, and the desktop's work area in its "solution.json"
// and usage record. The real tray and hub of a sandbox run on the test's own Xvfb; pixels and
// window properties are read back from the X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "UsageRecordFiles.h"
#include "files.h"
#include "hub_peer.h"
#include "own_process.h"
#include "platform/process.h"
#include "platform/window.h"
#include "suite_sandbox.h"
#include "wait_for.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "xdesk.h"
#include "xdesktop.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace {

using vtest::HubPeer;
using vtest::SuiteSandbox;

// The tray leaves its icon alone while an update check (any "Verscout" of the user) runs, as
// one of a test running alongside may: the cases see only their own processes.
const vtest::OwnProcessViewProgram kOwnView{"Verscout"};

constexpr int kDeadlineMs = 60000;
const char kSuiteName[] = "Vantrel 课堂助手";  // the icon's tip and the splash's title
constexpr uint32_t kIconGround = 0x1E88E5;     // the skin's tray icons
constexpr uint32_t kUnreadMark = 0xE53935;     // the unread icon's mark
constexpr long kUnreadNotice = 1125;

struct Desk {
  const char* name;
  const char* wm;    // "openbox" or "icewm"
  const char* tray;  // "trayer", "tint2", or "" for the window manager's own
};

void PrintTo(const Desk& desk, std::ostream* out) { *out << desk.name; }

// The largest difference of a channel.
int Distance(uint32_t pixel, uint32_t rgb) {
  int most = 0;
  for (int shift : {0, 8, 16})
    most = std::max(most, std::abs(static_cast<int>((pixel >> shift) & 0xFF) -
                                   static_cast<int>((rgb >> shift) & 0xFF)));
  return most;
}

std::vector<Atom> Atoms(Display* d, ::Window w, const char* property) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32)
    atoms.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
  if (data) XFree(data);
  return atoms;
}

std::string Latin1Name(Display* d, ::Window w) {
  XTextProperty text{};
  std::string name;
  if (XGetWMName(d, w, &text) && text.value) {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= 0 && count > 0 && list)
      name = list[0];
    if (list) XFreeStringList(list);
    XFree(text.value);
  }
  return name;
}

class TrayDesktopTest : public vtest::XvfbTest, public ::testing::WithParamInterface<Desk> {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    const Desk& desk = GetParam();
    if (!vtest::ProgramInstalled(desk.wm)) VTEST_MISSING_TOOL(desk.wm);
    if (std::string(desk.wm) == "icewm")
      ASSERT_TRUE(vtest::StartIcewm(wm_, d_, server_.name(), dir_));
    else
      ASSERT_TRUE(vtest::StartOpenbox(wm_, d_, server_.name(), dir_));
    const std::string tray = desk.tray;
    if (!tray.empty()) {
      if (!vtest::ProgramInstalled(tray)) VTEST_MISSING_TOOL(tray);
      ASSERT_TRUE(tray == "trayer" ? vtest::StartTrayer(panel_, d_, server_.name(), dir_)
                                   : vtest::StartTint2(panel_, d_, server_.name(), dir_));
    }
    // The test's own calls stay off the display; the tray gets it through its environment.
    for (const char* name : {"DISPLAY", "VANTREL_MSGBOX_ANSWER", "VANTREL_DIALOG_ANSWER"})
      env_.Unset(name);
  }
  void TearDown() override {
    if (main_) main_->Close();
    main_.reset();
    box_.reset();  // the tray and the hub end while their display is still there
    panel_.Stop();
    wm_.Stop();
    XvfbTest::TearDown();
  }

  // The hub, the tray shown to a person on the test's display, and "main" at the hub; true
  // once the tray counts "main" present.
  bool StartTray(const std::function<void(SuiteSandbox&)>& prepare = {}) {
    box_ = std::make_unique<SuiteSandbox>();
    if (prepare) prepare(*box_);
    if (!box_->StartHub()) return false;
    for (const char* fake : {"tools/PZdum", "tools/Pagegrab", "nw"}) box_->InstallFake(fake);
    box_->CopyProgram("PZTrayRes.zip", "skin");
    // This process finds the tray's window in the sandbox's runtime folder.
    env_.Set("XDG_RUNTIME_DIR", box_->Env()["XDG_RUNTIME_DIR"]);
    tray_ = box_->StartTray({}, vtest::PersonEnvironment(dir_, server_.name()));
    main_ = std::make_unique<HubPeer>(box_->port());
    return main_->Open() && main_->Register("main") &&
           !main_->WaitForText({"\"action\":\"list\"", "\"tray\"", "\"main\""}, kDeadlineMs)
                .empty();
  }

  // The viewable windows titled with the suite's name, anywhere in the tree.
  std::vector<::Window> Named(::Window w, int depth = 6) {
    std::vector<::Window> found;
    if (vtest::WindowTitle(d_, w) == kSuiteName && vtest::Viewable(d_, w)) found.push_back(w);
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (depth == 0 || !XQueryTree(d_, w, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      std::vector<::Window> inner = Named(children[i], depth - 1);
      found.insert(found.end(), inner.begin(), inner.end());
    }
    if (children) XFree(children);
    return found;
  }

  // A viewable window of the WM_CLASS name, 0 when none.
  ::Window Shows(const char* res_name) {
    for (::Window w : vtest::ClientsOfClass(d_, res_name))
      if (vtest::Viewable(d_, w)) return w;
    return 0;
  }

  struct Shown {
    ::Window xid = 0;
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The icon where the panel shows it: a window with the suite's name, of an icon's size,
  // embedded in the tray (its parent is not the root).
  Shown Icon() {
    for (::Window w : Named(DefaultRootWindow(d_))) {
      XWindowAttributes a;
      ::Window root, parent, *children = nullptr, child;
      unsigned count = 0;
      if (!XGetWindowAttributes(d_, w, &a) || a.width > 64 || a.height > 64 ||
          !XQueryTree(d_, w, &root, &parent, &children, &count))
        continue;
      if (children) XFree(children);
      if (parent == root) continue;
      Shown s{w, 0, 0, a.width, a.height};
      XTranslateCoordinates(d_, w, root, 0, 0, &s.x, &s.y, &child);
      return s;
    }
    return Shown{};
  }

  // What the icon shows on the screen: its share in the icons' ground colour and in the
  // unread mark's.
  struct Look {
    double ground = 0, mark = 0;
  };
  Look LookOf(const Shown& s) {
    const std::vector<uint32_t> pixels = vtest::ReadScreen(d_, s.x, s.y, s.width, s.height);
    Look look;
    for (uint32_t p : pixels) {
      look.ground += Distance(p, kIconGround) <= 24;
      look.mark += Distance(p, kUnreadMark) <= 40;
    }
    if (!pixels.empty()) look.ground /= pixels.size(), look.mark /= pixels.size();
    return look;
  }
  // Waits until the icon shows the normal picture (`unread` false) or the unread one.
  bool IconShows(bool unread, Shown* shown) {
    return Until(
        [&] {
          *shown = Icon();
          if (!shown->xid) return false;
          const Look look = LookOf(*shown);
          return look.ground > 0.4 && (unread ? look.mark > 0.03 : look.mark == 0);
        },
        kDeadlineMs);
  }
  std::string Describe(const Shown& s) {
    const Look look = LookOf(s);
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " at " + std::to_string(s.x) +
           "," + std::to_string(s.y) + ": " + std::to_string(static_cast<int>(look.ground * 100)) +
           " % ground, " + std::to_string(static_cast<int>(look.mark * 100)) + " % unread mark";
  }

  // The tray started and its splash gone, the pointer moved onto its icon in the panel.
  // Once the pointer stands on the icon where the panel shows it: a panel still laying out its
  // icons (a loaded machine) may move it after it first shows, and a person points again.
  bool PointAtIcon(Shown* icon) {
    if (!StartTray()) return false;
    main_->Send("render_over", "tray", "");
    return Until(
        [&] {
          *icon = Icon();
          if (!icon->xid) return false;
          XTestFakeMotionEvent(d_, -1, icon->x + icon->width / 2, icon->y + icon->height / 2, 0);
          XSync(d_, False);
          return PointerOn(icon->xid);
        },
        kDeadlineMs);
  }
  // Whether the pointer stands on `w` or a window inside it.
  bool PointerOn(::Window w) {
    ::Window at = DefaultRootWindow(d_), root = 0, child = 0;
    int root_x, root_y, x, y;
    unsigned mask;
    while (XQueryPointer(d_, at, &root, &child, &root_x, &root_y, &x, &y, &mask) && child) {
      if (child == w) return true;
      at = child;
    }
    return false;
  }

  void Screenshot(const std::string& name) {
    if (const char* folder = std::getenv("VANTREL_TEST_SHOT")) {
      const std::string path =
          std::string(folder) + "/tray-" + GetParam().name + "-" + name + ".xwd";
      std::system(("xwd -root -silent -display " + server_.name() + " > '" + path + "'").c_str());
    }
  }

  vtest::DesktopProgram wm_, panel_;
  std::unique_ptr<SuiteSandbox> box_;
  std::unique_ptr<HubPeer> main_;
  platform::ProcessHandle tray_;
};

// The skin's icon shows in the panel's tray; an unread count brings the unread icon, no
// unread messages the normal one again, and so does a logout.
TEST_P(TrayDesktopTest, IconShowsUnreadMessagesUntilReadOrLogout) {
  ASSERT_TRUE(StartTray());
  platform::HWND window = nullptr;
  ASSERT_TRUE(Until([&] { return (window = platform::FindWindow("PZTRAY", nullptr)) != nullptr; },
                    kDeadlineMs));
  Shown icon;
  EXPECT_TRUE(IconShows(false, &icon)) << "at start: " << Describe(icon);
  Screenshot("icon-start");

  struct Step {
    const char* what;
    std::function<void()> act;
    bool unread;
  };
  const Step steps[] = {
      {"3 unread", [&] { platform::PostMessage(window, kUnreadNotice, 0, 3); }, true},
      {"none unread", [&] { platform::PostMessage(window, kUnreadNotice, 0, 0); }, false},
      {"5 unread", [&] { platform::PostMessage(window, kUnreadNotice, 0, 5); }, true},
      {"logout", [&] { main_->Send("logout", "tray", ""); }, false},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_TRUE(IconShows(step.unread, &icon)) << step.what << ": " << Describe(icon);
    Screenshot(std::string("icon-") + step.what);
  }
  main_->Send("quit", "tray", "");
  EXPECT_EQ(box_->WaitExit(tray_), 0);
}

// A right click on the icon opens the menu; in each entry the picture stands left of the
// text: the text's ink starts right of the picture's last column.
TEST_P(TrayDesktopTest, MenuShowsEachPictureBeforeItsText) {
  Shown icon;
  ASSERT_TRUE(PointAtIcon(&icon));
  XTestFakeButtonEvent(d_, 3, True, 0);
  XTestFakeButtonEvent(d_, 3, False, 0);
  XSync(d_, False);
  ::Window menu = 0;
  ASSERT_TRUE(Until([&] { return (menu = Shows("VantrelMenuPopup")) != 0; }, kDeadlineMs))
      << "clicked on the icon at " << Describe(icon) << "; now at " << Describe(Icon())
      << ", the pointer on it: " << PointerOn(icon.xid);
  // The rows, 24 pixels each below the 1-pixel border: 主面板, 消息中心, 反馈与客服 with blue
  // pictures, 检测更新 and 退出 with grey ones.
  const char* const texts[] = {"主面板", "消息中心", "反馈与客服", "检测更新", "退出"};
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  auto rows_drawn = [&] {
    pixels = vtest::WindowPixels(d_, menu, &width, &height);
    if (height < 1 + 5 * 24) return false;
    for (int row = 0; row < 5; ++row) {
      // Painted: the row's right end shows the menu's white (or the hot row's light blue).
      const uint32_t end = pixels[static_cast<size_t>((13 + row * 24) * width + width - 3)];
      if (Distance(end, 0xFFFFFF) > 0x40) return false;
      bool ink = false;
      for (int y = 1 + row * 24; y < 1 + (row + 1) * 24 && !ink; ++y)
        for (int x = 1; x < width - 1 && !ink; ++x)
          ink = Distance(pixels[static_cast<size_t>(y * width + x)], 0) < 0x60;
      if (!ink) return false;
    }
    return true;
  };
  const bool drawn = Until(rows_drawn, kDeadlineMs);
  Screenshot("menu");
  ASSERT_TRUE(drawn) << "the menu's rows do not all show (covered, or without text)";
  for (int row = 0; row < 5; ++row) {
    int picture_right = -1, ink_left = width;
    for (int y = 1 + row * 24; y < 1 + (row + 1) * 24; ++y)
      for (int x = 1; x < width - 1; ++x) {
        const uint32_t p = pixels[static_cast<size_t>(y * width + x)];
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        const int saturation = std::max({r, g, b}) - std::min({r, g, b});
        if (saturation > 80) picture_right = std::max(picture_right, x);  // a coloured picture
        if (std::max({r, g, b}) < 0x60) ink_left = std::min(ink_left, x);
      }
    if (row < 3) {
      EXPECT_GE(picture_right, 0) << texts[row] << ": no picture";
      EXPECT_GT(ink_left, picture_right) << texts[row] << ": the text starts under the picture";
    }
    // Every text starts after the picture column, as the first rows show where it ends.
    EXPECT_GT(ink_left, 20) << texts[row] << ": the text starts at the row's left edge";
  }
  vtest::PressKeysym(d_, XK_Escape);
  main_->Send("quit", "tray", "");
  EXPECT_EQ(box_->WaitExit(tray_), 0);
}

// The splash shows with the suite's name (a panel's task list would call it "Unnamed
// Window"), stays out of the task bar and asks for no attention; the exit confirmation, with
// no title of its own, is listed in the task bar with the suite's name.
TEST_P(TrayDesktopTest, SplashAndExitConfirmationAreNamed) {
  ASSERT_TRUE(StartTray());
  const Atom skip = XInternAtom(d_, "_NET_WM_STATE_SKIP_TASKBAR", False);
  const Atom attention = XInternAtom(d_, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
  auto expect_named = [&](const char* res_name, bool in_task_bar) {
    SCOPED_TRACE(res_name);
    ::Window w = 0;
    ASSERT_TRUE(Until([&] { return (w = Shows(res_name)) != 0; }, kDeadlineMs)) << "not shown";
    Screenshot(res_name);
    EXPECT_EQ(vtest::WindowTitle(d_, w), kSuiteName);  // _NET_WM_NAME
    EXPECT_EQ(Latin1Name(d_, w), kSuiteName);          // WM_NAME
    // The window manager keeps the state as it takes it: read it once it had the time.
    EXPECT_TRUE(Until(
        [&] {
          const std::vector<Atom> state = Atoms(d_, w, "_NET_WM_STATE");
          return std::count(state.begin(), state.end(), skip) == (in_task_bar ? 0 : 1);
        },
        5000))
        << (in_task_bar ? "kept out of the task bar" : "not kept out of the task bar");
    const std::vector<Atom> state = Atoms(d_, w, "_NET_WM_STATE");
    EXPECT_EQ(std::count(state.begin(), state.end(), attention), 0);
    XWMHints* hints = XGetWMHints(d_, w);
    EXPECT_FALSE(hints && (hints->flags & XUrgencyHint));
    if (hints) XFree(hints);
  };
  expect_named("SplashWnd", false);
  main_->Send("render_over", "tray", "");
  platform::HWND window = nullptr;
  ASSERT_TRUE(Until([&] { return (window = platform::FindWindow("PZTRAY", nullptr)) != nullptr; },
                    kDeadlineMs));
  platform::PostMessage(window, platform::WM_COMMAND, 32779, 0);  // the menu's "退出"
  expect_named("ConfirmWndClass", true);
  main_->Send("quit", "tray", "");
  EXPECT_EQ(box_->WaitExit(tray_), 0);
}

// The front end's "solution.json" and the install record's resolution hold the work area the
// window manager tells (the screen less the panel's share), and the file follows it when the
// panel goes.
TEST_P(TrayDesktopTest, SolutionJsonAndUsageRecordHoldTheDesktopsWorkArea) {
  const int screen_width = DisplayWidth(d_, DefaultScreen(d_)),
            screen_height = DisplayHeight(d_, DefaultScreen(d_));
  platform::RECT work;
  ASSERT_TRUE(Until(
      [&] {
        work = vtest::ManagersWorkArea(d_);
        return work.width() > 0 && work.height() > 0 && work.height() < screen_height;
      },
      kDeadlineMs))
      << "the window manager sets no work area without the panel";
  std::string records;
  ASSERT_TRUE(StartTray([&](SuiteSandbox& box) {
    records = box.suite() + "/../usage-records";
    vtest::WriteFile(box.suite() + "/eventwell.cfg",
                     "storage.type=file\nstorage.basedir=" + records +
                         "\nstorage.nextPosition=" + box.suite() +
                         "/../position.json\nupload.time.interval=0\n"
                         "upload.log.number=50\nekp.logcenter.client.app=pz\n");
  }));
  auto size_json = [](const platform::RECT& r) {
    return "{\"width\":" + std::to_string(r.width()) + ",\"height\":" + std::to_string(r.height()) +
           "}";
  };
  const std::string solution = box_->AppDataVantrel() + "/solution.json";
  EXPECT_TRUE(Until([&] { return vtest::ReadFile(solution) == size_json(work); }, kDeadlineMs))
      << vtest::ReadFile(solution) << " for the work area " << size_json(work);
  std::string resolution;
  EXPECT_TRUE(Until(
      [&] {
        for (const auto& record : usage_test::RecordsIn(records))
          if (record.get<std::string>("action", "") == "install")
            resolution = record.get<std::string>("resolution", "");
        return !resolution.empty();
      },
      kDeadlineMs));
  EXPECT_EQ(resolution, std::to_string(work.width()) + "*" + std::to_string(work.height()));

  if (*GetParam().tray) {
    // Once the tray's window is there (its icon shows in the panel) to hear of the change.
    Shown icon;
    ASSERT_TRUE(IconShows(false, &icon)) << Describe(icon);
    panel_.Stop();
    const platform::RECT whole{0, 0, screen_width, screen_height};
    ASSERT_TRUE(Until([&] { return vtest::ManagersWorkArea(d_) == whole; }, kDeadlineMs));
    EXPECT_TRUE(Until([&] { return vtest::ReadFile(solution) == size_json(whole); }, kDeadlineMs))
        << vtest::ReadFile(solution) << " once the panel went";
  }
  main_->Send("quit", "tray", "");
  EXPECT_EQ(box_->WaitExit(tray_), 0);
}

// The pointer resting on the icon shows its tip, the suite's name on the pale yellow of the
// suite's tips, beside the icon; it goes when the pointer leaves.
TEST_P(TrayDesktopTest, IconShowsItsTipBesideItWhileThePointerRests) {
  Shown icon;
  ASSERT_TRUE(PointAtIcon(&icon));
  ::Window tip = 0;
  const bool shown = Until([&] { return (tip = Shows("VantrelToolTip")) != 0; }, kDeadlineMs);
  Screenshot("tip");
  ASSERT_TRUE(shown) << "no tip shows over the icon at " << Describe(icon);
  EXPECT_EQ(vtest::WindowTitle(d_, tip), kSuiteName);
  XWindowAttributes a;
  ::Window child;
  int x = 0, y = 0;
  ASSERT_TRUE(XGetWindowAttributes(d_, tip, &a));
  XTranslateCoordinates(d_, tip, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
  // Beside the icon: above or below it, a few pixels off, and over the same columns.
  const int gap = y >= icon.y + icon.height ? y - (icon.y + icon.height) : icon.y - (y + a.height);
  EXPECT_TRUE(gap >= 0 && gap <= 8) << "tip at " << x << "," << y << " " << a.width << "x"
                                    << a.height << ", icon " << Describe(icon);
  EXPECT_TRUE(x < icon.x + icon.width && x + a.width > icon.x) << "tip at x " << x;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(Until(
      [&] {
        pixels = vtest::WindowPixels(d_, tip, &width, &height);
        const auto pale = std::count_if(pixels.begin(), pixels.end(),
                                        [](uint32_t p) { return Distance(p, 0xFFFFE1) <= 8; });
        const auto ink = std::count_if(pixels.begin(), pixels.end(),
                                       [](uint32_t p) { return Distance(p, 0) < 0x60; });
        return !pixels.empty() && pale > static_cast<long>(pixels.size()) / 2 && ink > 0;
      },
      kDeadlineMs))
      << "the tip shows no text on its ground";
  XTestFakeMotionEvent(d_, -1, DisplayWidth(d_, DefaultScreen(d_)) / 2,
                       DisplayHeight(d_, DefaultScreen(d_)) / 2, 0);
  XSync(d_, False);
  EXPECT_TRUE(Until([&] { return Shows("VantrelToolTip") == 0; }, kDeadlineMs))
      << "the tip stays after the pointer left";
  main_->Send("quit", "tray", "");
  EXPECT_EQ(box_->WaitExit(tray_), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, TrayDesktopTest,
                         ::testing::Values(Desk{"openbox_tint2", "openbox", "tint2"},
                                           Desk{"openbox_trayer", "openbox", "trayer"},
                                           Desk{"icewm", "icewm", ""}),
                         [](const ::testing::TestParamInfo<Desk>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
