// The windows as they show on a teacher's desktop, each case on its own Xvfb: bare, under a
// window manager (openbox) and beside a panel's freedesktop system tray (trayer, which
// embeds icons in GtkSockets, and tint2), read back from the X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "platform/draw.h"
#include "platform/file_dialog.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "platform/ui.h"
#include "platform/ui_shell.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "missing_tool.h"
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

void PrintTo(const Desktop& desk, std::ostream* out) { *out << desk.name; }

class DesktopTest : public PresenterXvfbTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    PresenterXvfbTest::SetUp();
    if (!Ready()) return;
    const Desktop& desk = GetParam();
    if (desk.openbox) {
      if (!vtest::ProgramInstalled("openbox")) VTEST_MISSING_TOOL("openbox");
      ASSERT_TRUE(vtest::StartOpenbox(wm_, server_.display, server_.name(), dir_));
    }
    if (*desk.tray) {
      if (!vtest::ProgramInstalled(desk.tray)) VTEST_MISSING_TOOL(desk.tray);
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
  TestTrayIcon icon;
  ASSERT_TRUE(icon.Add("TrayIconHost"));
  HWND host = icon.host;
  std::vector<LPARAM>& mouse = icon.mouse;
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
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &icon.data));
  EXPECT_TRUE(Until([&] { return !IconOnScreen(host, 7).xid; }));
  DestroyWindow(host);
  UnregisterClass("TrayIconHost");
}

// The work area is the one the window manager tells for its current desktop (the screen less
// the panel's share), the whole screen without a manager; a maximised window fills it, and
// keeps filling it when the panel goes.
TEST_P(DesktopTest, WorkAreaIsTheWindowManagersAndMaximisedWindowsFillIt) {
  Display* d = server_.display;
  const RECT screen{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  auto managers = [&] {
    const RECT area = vtest::ManagersWorkArea(d);
    return area.width() > 0 ? area : screen;
  };
  const bool panel = GetParam().openbox && *GetParam().tray;
  RECT expected = screen;
  // A panel under a manager leaves it less than the screen (only once the manager heard of it).
  ASSERT_TRUE(Until([&] {
    expected = managers();
    return panel ? expected.height() < screen.height() : expected == screen;
  })) << "the manager's work area is "
      << expected.width() << "x" << expected.height();
  EXPECT_EQ(GetWorkArea(), expected);
  RECT r;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &r, 0));
  EXPECT_EQ(r, expected);

  ui::Form form("TMaximised", 200, 150);
  ASSERT_TRUE(form.Create(nullptr, "最大化", WS_OVERLAPPEDWINDOW, 0, 20, 20));
  ShowWindow(form, SW_MAXIMIZE);
  ASSERT_TRUE(GetWindowRect(form, &r));
  EXPECT_EQ(r, expected);
  // A captionless pop-up that draws its own frame keeps to the work area too; a top-most
  // window set above all (a screen shot's layer) covers the whole screen, panel and all, on
  // the server as in the table.
  ui::Form popup("TMaximisedPopup", 200, 150);
  ASSERT_TRUE(popup.Create(nullptr, "弹出", WS_POPUP, 0, 40, 40));
  ShowWindow(popup, SW_MAXIMIZE);
  ASSERT_TRUE(GetWindowRect(popup, &r));
  EXPECT_EQ(r, expected);
  ui::Form layer("TMaximisedLayer", 200, 150);
  ASSERT_TRUE(layer.Create(nullptr, "层", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 60, 60));
  SetAboveAll(layer);
  ShowWindow(layer, SW_SHOWMAXIMIZED);
  ASSERT_TRUE(GetWindowRect(layer, &r));
  EXPECT_EQ(r, screen);
  RECT placed{};
  EXPECT_TRUE(Until([&] {
    XWindowAttributes a{};
    const Window xid = PresenterXWindow(layer);
    if (!xid || !XGetWindowAttributes(d, xid, &a) || a.map_state != IsViewable) return false;
    placed = RECT{a.x, a.y, a.x + a.width, a.y + a.height};
    return placed == screen;
  })) << "the layer shows at "
      << placed.left << "," << placed.top << " " << placed.width() << "x" << placed.height();
  DestroyWindow(layer);
  if (!panel) return;
  // The panel goes once the window shows: the presenter then hears of the manager's change.
  ASSERT_TRUE(Until([&] { return PresenterXWindow(form) != 0; }));
  tray_.Stop();
  EXPECT_TRUE(Until([&] { return managers() == screen && GetWorkArea() == screen; }));
  EXPECT_TRUE(Until([&] { return GetWindowRect(form, &r) && r == screen; }))
      << "the maximised window stays at " << r.width() << "x" << r.height();
  EXPECT_TRUE(Until([&] { return GetWindowRect(popup, &r) && r == screen; }))
      << "the maximised pop-up stays at " << r.width() << "x" << r.height();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest,
                         ::testing::Values(Desktop{"bare", false, ""}, Desktop{"openbox", true, ""},
                                           Desktop{"trayer", false, "trayer"},
                                           Desktop{"openbox_trayer", true, "trayer"},
                                           Desktop{"openbox_tint2", true, "tint2"}),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                           return std::string(info.param.name);
                         });

// Windows shaped as the suite's bar (a tool window made top-most and layered once shown, and
// made top-most again on every tick), its pad (a window that takes no focus, top-most), its
// splash (a named tool window), its prompts and confirmations (no title of their own) and an
// owned pop-up, under openbox and icewm: each keeps its name (an untitled one the task bar
// lists takes the suite's, where panels would show "Unnamed Window") and its place in or out
// of the task bar (as on Windows, owned and tool windows are out of it), and none asks for
// attention (icewm takes a program's raise of a window it manages as such a request, flashes
// the window in its task bar and lists it there).
class WindowHintsTest : public PresenterXvfbTest,
                        public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PresenterXvfbTest::SetUp();
    if (!Ready()) return;
    const std::string wm = GetParam();
    if (!vtest::ProgramInstalled(wm)) VTEST_MISSING_TOOL(wm);
    ASSERT_TRUE(wm == "icewm" ? vtest::StartIcewm(wm_, server_.display, server_.name(), dir_)
                              : vtest::StartOpenbox(wm_, server_.display, server_.name(), dir_));
  }
  void TearDown() override {
    PresenterXvfbTest::TearDown();
    wm_.Stop();
  }
  std::vector<Atom> State(Window w) {
    Display* d = server_.display;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
      atoms.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
    if (data) XFree(data);
    return atoms;
  }
  bool Has(Window w, const char* state) {
    const std::vector<Atom> atoms = State(w);
    return std::count(atoms.begin(), atoms.end(), XInternAtom(server_.display, state, False)) > 0;
  }
  // Once the window manager handled all it was sent so far: a window mapped now is managed
  // after everything before it.
  bool ManagerCaughtUp() {
    Display* d = server_.display;
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(d, probe);
    const bool managed = Until([&] { return vtest::Managed(d, probe); });
    XDestroyWindow(d, probe);
    XSync(d, False);
    return managed;
  }

  vtest::DesktopProgram wm_;
};

TEST_P(WindowHintsTest, WindowsKeepTheirNameAndAskForNoAttention) {
  struct Shape {
    const char* title;
    DWORD style, ex_style;
    DWORD ex_style_once_shown;  // added to the extended style after showing
    bool topmost_ticks;         // made top-most again and again while shown
    bool in_task_bar;
    int owner;         // the shape whose window owns it; -1: none
    const char* name;  // as the X server has it
  };
  const Shape shapes[] = {
      {"悬浮工具条", WS_OVERLAPPEDWINDOW, WS_EX_TOOLWINDOW, WS_EX_LAYERED, true, false, -1,
       "悬浮工具条"},
      {"手写板", WS_OVERLAPPEDWINDOW, 0, WS_EX_NOACTIVATE, true, true, -1, "手写板"},
      {"Vantrel 课堂助手", WS_POPUP, WS_EX_TOOLWINDOW, 0, false, false, -1, "Vantrel 课堂助手"},
      {"", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, false, true, -1, kSuiteDisplayName},
      {"", WS_POPUP, WS_EX_TOOLWINDOW, 0, false, false, -1, ""},
      {"提示", WS_POPUP, WS_EX_NOACTIVATE, 0, false, false, 3, "提示"},
      {"", WS_POPUP, WS_EX_APPWINDOW | WS_EX_NOACTIVATE, 0, false, true, 3, kSuiteDisplayName},
  };
  std::vector<std::unique_ptr<ui::Form>> forms;
  for (const Shape& shape : shapes) {
    forms.push_back(std::make_unique<ui::Form>("THint" + std::to_string(forms.size()), 160, 120));
    ui::Form& form = *forms.back();
    form.Root()->SetAttribute("bkcolor", "#FF3366AA");
    const int at = static_cast<int>(forms.size() - 1);
    ASSERT_TRUE(form.Create(shape.owner >= 0 ? forms[shape.owner]->GetHWND() : nullptr, shape.title,
                            shape.style, shape.ex_style, 40 + 180 * (at % 4), 60 + 200 * (at / 4)));
    form.ShowWindow();
    ASSERT_TRUE(Until([&] { return PresenterXWindow(form) != 0; })) << shape.title;
    if (shape.ex_style_once_shown)
      SetWindowLongPtr(form, GWL_EXSTYLE,
                       GetWindowLongPtr(form, GWL_EXSTYLE) | shape.ex_style_once_shown);
  }
  Display* d = server_.display;
  for (size_t i = 0; i < forms.size(); ++i)
    ASSERT_TRUE(Until([&] { return vtest::Managed(d, PresenterXWindow(*forms[i])); })) << i;
  for (int tick = 0; tick < 5; ++tick)
    for (size_t i = 0; i < forms.size(); ++i)
      if (shapes[i].topmost_ticks) {
        SetWindowPos(*forms[i], HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ASSERT_TRUE(PresenterCaughtUp(PresenterXWindow(*forms[i])));
      }
  ASSERT_TRUE(ManagerCaughtUp());
  for (size_t i = 0; i < forms.size(); ++i) {
    const Shape& shape = shapes[i];
    const Window w = PresenterXWindow(*forms[i]);
    SCOPED_TRACE(i);
    EXPECT_EQ(vtest::WindowTitle(d, w), shape.name);
    EXPECT_EQ(Has(w, "_NET_WM_STATE_SKIP_TASKBAR"), !shape.in_task_bar);
    EXPECT_FALSE(Has(w, "_NET_WM_STATE_DEMANDS_ATTENTION"));
    XWMHints* hints = XGetWMHints(d, w);
    EXPECT_FALSE(hints && (hints->flags & XUrgencyHint));
    if (hints) XFree(hints);
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowHintsTest, ::testing::Values("openbox", "icewm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// A teacher's small screen (1366 x 768), bare or under openbox: the chooser and the boxes a
// person answers fit on it, and an unowned box shows above a top-most window.
// A viewable window titled `title` anywhere in the tree (a window manager frames them).
Window FindTitledIn(Display* d, Window w, const std::string& title) {
  if (vtest::WindowTitle(d, w) == title && vtest::Viewable(d, w)) return w;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) found = FindTitledIn(d, children[i], title);
  if (children) XFree(children);
  return found;
}

class SmallScreenTest : public vtest::XvfbTest, public ::testing::WithParamInterface<bool> {
 protected:
  SmallScreenTest() : XvfbTest("1366x768x24", "vtest-small") {}
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    if (GetParam()) {
      if (!vtest::ProgramInstalled("openbox")) VTEST_MISSING_TOOL("openbox");
      ASSERT_TRUE(vtest::StartOpenbox(wm_, server_.display, server_.name(), dir_));
    }
    env_.SetAll(vtest::PersonEnvironment(dir_, server_.name()));
    UseServer();
  }
  void TearDown() override {
    if (asking_.joinable()) Answer();
    for (HWND hwnd : GetTopLevelWindows()) DestroyWindow(hwnd);
    StopPresenter();
    wm_.Stop();
    XvfbTest::TearDown();
  }
  // Waits with this thread's windows served meanwhile (they paint on it).
  bool Until(const std::function<bool()>& done, int ms = 20000) {
    return PumpMessagesUntil(
        [&] {
          XSync(server_.display, False);
          return done();
        },
        ms);
  }
  // The dialog blocks the thread that asks: it runs on a thread of its own.
  void Ask(std::function<void()> ask) {
    done_ = false;
    asking_ = std::thread([this, ask] {
      ask();
      done_ = true;
    });
  }
  // Whether it answered; one still up is closed, so the asking thread ends.
  bool Answer() {
    const bool answered = vtest::WaitFor([&] { return done_.load(); }, 20000);
    for (int attempt = 0; attempt < 10 && !done_.load(); ++attempt) {
      for (const char* kind : {"VantrelMessageBox"})
        if (HWND box = FindWindow(kind, nullptr)) PostMessage(box, WM_CLOSE, IDCANCEL, 0);
      vtest::PressKeysym(server_.display, XK_Escape);
      vtest::WaitFor([&] { return done_.load(); }, 2000);
    }
    asking_.join();
    return answered;
  }
  Window Shown(const std::string& title) {
    Window found = 0;
    Until([&] {
      return (found = FindTitledIn(server_.display, DefaultRootWindow(server_.display), title)) !=
             0;
    });
    if (found) vtest::Focus(server_.display, found);
    return found;
  }
  // The window with its frame (the window manager's, when one runs), in root coordinates.
  RECT Outer(Window w) {
    Display* d = server_.display;
    Window top = w;
    for (;;) {
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, top, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      if (parent == root || !parent) break;
      top = parent;
    }
    XWindowAttributes a{};
    XGetWindowAttributes(d, top, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, top, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return RECT{x, y, x + a.width, y + a.height};
  }
  // Its place once it stopped changing (GTK settles a chooser's size after it shows).
  RECT Settled(Window w) {
    RECT last{}, now{};
    int same = 0;
    Until(
        [&] {
          XSync(server_.display, False);
          now = Outer(w);
          same = now == last ? same + 1 : 0;
          last = now;
          return same >= 10;
        },
        20000);
    return now;
  }
  void Screenshot(const std::string& name) {
    if (const char* folder = std::getenv("VANTREL_TEST_SHOT")) {
      Bitmap32 shot(1366, 768);
      std::vector<uint32_t> pixels = vtest::ReadScreen(server_.display, 0, 0, 1366, 768);
      for (int i = 0; i < static_cast<int>(pixels.size()); ++i)
        shot.SetPixel(i % 1366, i / 1366, 0xFF000000u | pixels[static_cast<size_t>(i)]);
      SaveImageFile(std::string(folder) + "/" + name + (GetParam() ? "-openbox" : "-bare") + ".png",
                    shot, 90, nullptr);
    }
  }
  static bool OnScreen(const RECT& r) {
    return r.left >= 0 && r.top >= 0 && r.right <= 1366 && r.bottom <= 768;
  }

  vtest::DesktopProgram wm_;
  std::thread asking_;
  std::atomic<bool> done_{false};
};

TEST_P(SmallScreenTest, ChooserFitsTheScreenCentredOnItsOwner) {
  // Owners in the middle and near the bottom right: centred where it fits, moved inside.
  for (const POINT at : {POINT{433, 234}, POINT{1000, 560}}) {
    ui::Form owner("TChooserOwner", 500, 300);
    owner.Root()->SetAttribute("bkcolor", "#FF336699");
    ASSERT_TRUE(owner.Create(nullptr, "课件", WS_POPUP, 0, at.x, at.y));
    owner.ShowWindow();
    ASSERT_TRUE(Until([&] { return PresenterXWindow(owner) != 0; }));
    const RECT owner_rect = Settled(PresenterXWindow(owner));
    OPENFILENAME ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrInitialDir = dir_;
    ofn.lpstrTitle = "选择课件";
    ofn.nMaxFile = 1024;
    bool picked = true;
    Ask([&] { picked = GetOpenFileName(&ofn); });
    const Window chooser = Shown("选择课件");
    ASSERT_NE(chooser, 0u);
    const RECT r = Settled(chooser);
    Screenshot("chooser-" + std::to_string(at.x));
    EXPECT_TRUE(OnScreen(r)) << "chooser at " << r.left << "," << r.top << " to " << r.right << ","
                             << r.bottom << " (owner at " << at.x << "," << at.y << ")";
    if (at.x == 433) {
      EXPECT_LE(std::abs((r.left + r.right) / 2 - (owner_rect.left + owner_rect.right) / 2), 20);
      EXPECT_LE(std::abs((r.top + r.bottom) / 2 - (owner_rect.top + owner_rect.bottom) / 2), 40);
    }
    vtest::Focus(server_.display, chooser);
    vtest::PressKeysym(server_.display, XK_Escape);
    ASSERT_TRUE(Answer());
    EXPECT_FALSE(picked);
    owner.Close(0);
    PumpMessages();
  }
}

TEST_P(SmallScreenTest, LongMessageBoxFitsTheScreenAndScrolls) {
  std::string text;
  for (int line = 1; line <= 200; ++line) text += "第 " + std::to_string(line) + " 行\n";
  text += "最后一行";
  int answer = 0;
  Ask([&] { answer = MessageBox(nullptr, text, "长消息", MB_OKCANCEL); });
  const Window box = Shown("长消息");
  ASSERT_NE(box, 0u);
  const RECT r = Settled(box);
  EXPECT_TRUE(OnScreen(r)) << "box at " << r.left << "," << r.top << " to " << r.right << ","
                           << r.bottom;
  auto shows = [&](const std::string& words) {
    return Until([&] {
      int width = 0, height = 0;
      std::vector<uint32_t> pixels = vtest::WindowPixels(server_.display, box, &width, &height);
      return vtest::ShowsText(pixels, width, height, words);
    });
  };
  EXPECT_TRUE(shows("第 1 行"));
  vtest::Focus(server_.display, box);
  vtest::PressKeysym(server_.display, XK_End);
  EXPECT_TRUE(shows("最后一行")) << "the end of the text cannot be brought into view";
  Screenshot("long-box");
  vtest::PressKeysym(server_.display, XK_Return);  // the buttons are there and answer
  ASSERT_TRUE(Answer());
  EXPECT_EQ(answer, IDOK);
}

TEST_P(SmallScreenTest, UnownedBoxShowsAboveATopmostWindow) {
  ui::Form pad("TTopmostPad", 1366, 768);
  pad.Root()->SetAttribute("bkcolor", "#FFCC3333");
  ASSERT_TRUE(pad.Create(nullptr, "写字板", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 0, 0));
  pad.ShowWindow();
  ASSERT_TRUE(Until([&] { return PresenterXWindow(pad) != 0; }));
  // It shows: its red covers the middle of the screen.
  ASSERT_TRUE(Until([&] {
    return vtest::ReadScreen(server_.display, 683, 384, 1, 1) == std::vector<uint32_t>{0xCC3333};
  }));
  const std::string text = "课件已保存";
  Ask([&] { MessageBox(nullptr, text, "提示", MB_OK); });
  const Window box = Shown("提示");
  ASSERT_NE(box, 0u);
  const RECT r = Settled(box);
  // Read from the screen: what shows there, whichever window is on top.
  EXPECT_TRUE(Until([&] {
    const std::vector<uint32_t> pixels =
        vtest::ReadScreen(server_.display, r.left, r.top, r.right - r.left, r.bottom - r.top);
    return vtest::ShowsText(pixels, r.right - r.left, r.bottom - r.top, text);
  })) << "the box is under the top-most window";
  Screenshot("box-over-topmost");
  vtest::Focus(server_.display, box);
  vtest::PressKeysym(server_.display, XK_Return);
  ASSERT_TRUE(Answer());
}

INSTANTIATE_TEST_SUITE_P(Desktops, SmallScreenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "openbox" : "bare");
                         });

}  // namespace
}  // namespace platform
