// The kit's windows as a window manager (openbox) has them, and on a bare server, each case
// on its own Xvfb, read back from the X server: no frame or title bar for a window that
// draws its own (however late its caption goes), moves that land where asked and never
// drift, a click at its very top reaching it, a tooltip above its top-most window however
// often that is raised, a raise that changes nothing painting nothing, a top-most window
// going above an ordinary window that covers it unasked but above another program's top-most
// one only when its owner asks, and a compositor that comes and goes followed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/draw.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/ui.h"
#include "platform/window.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include "missing_tool.h"
#include "presenter_fixture.h"
#include "xdesktop.h"
#undef None
#undef Bool
#undef Status

namespace platform {
namespace {

enum class Desk { kBare, kOpenbox };

class ManagedWindowTest : public PresenterXvfbTest, public ::testing::WithParamInterface<Desk> {
 protected:
  void SetUp() override {
    PresenterXvfbTest::SetUp();
    if (!Ready() || GetParam() == Desk::kBare) return;
    if (!vtest::ProgramInstalled("openbox")) VTEST_MISSING_TOOL("openbox");
    ASSERT_TRUE(vtest::StartOpenbox(wm_, server_.display, server_.name(), dir_));
  }
  void TearDown() override {
    for (HWND hwnd : GetTopLevelWindows()) DestroyWindow(hwnd);
    PumpMessages();
    StopPresenter();
    wm_.Stop();
    PresenterXvfbTest::TearDown();
  }

  // Where the X window of `hwnd` is on the screen, and its size; false while it shows not.
  bool Placed(HWND hwnd, RECT* where) {
    Display* d = server_.display;
    const ::Window xid = PresenterXWindow(hwnd);
    XWindowAttributes a;
    int x = 0, y = 0;
    ::Window child;
    if (!xid || !XGetWindowAttributes(d, xid, &a) || a.map_state != IsViewable ||
        !XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &x, &y, &child))
      return false;
    *where = RECT{x, y, x + a.width, y + a.height};
    return true;
  }
  // The top-level window that holds `w`: the window manager's frame, or `w` itself; 0 when
  // it is gone.
  ::Window TopOf(::Window w) {
    Display* d = server_.display;
    for (;;) {
      ::Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
  }
  // Whether top-level `a` stands above top-level `b` in the root's stacking.
  bool StackedAbove(::Window a, ::Window b) {
    Display* d = server_.display;
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!a || !b || !XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
      return false;
    int at_a = -1, at_b = -1;
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == a) at_a = static_cast<int>(i);
      if (children[i] == b) at_b = static_cast<int>(i);
    }
    if (children) XFree(children);
    return at_a >= 0 && at_b >= 0 && at_a > at_b;
  }
  // Another program's window mapped over `over` with a margin of 20 pixels (placed where
  // asked), top-most (_NET_WM_STATE_ABOVE) or not.
  ::Window OtherWindow(const RECT& over, bool topmost) {
    Display* d = server_.display;
    const int x = over.left - 20, y = over.top - 20, width = over.width() + 40,
              height = over.height() + 40;
    const ::Window other =
        XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, 0, 0);
    if (topmost) {
      Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
      XChangeProperty(d, other, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
    }
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x, hints.y = y, hints.width = width, hints.height = height;
    XSetWMNormalHints(d, other, &hints);
    XMapRaised(d, other);
    XSync(d, False);
    return other;
  }
  // The size of what the window manager put around the window (its frame, title bar
  // included); the window's own on a bare server.
  bool Framed(HWND hwnd, int* width, int* height) {
    const ::Window top = TopOf(PresenterXWindow(hwnd));
    XWindowAttributes a;
    if (!top || !XGetWindowAttributes(server_.display, top, &a)) return false;
    *width = a.width + 2 * a.border_width;
    *height = a.height + 2 * a.border_width;
    return true;
  }
  // The decorations field of _MOTIF_WM_HINTS; -1 without the property.
  long MotifDecorations(HWND hwnd) {
    Display* d = server_.display;
    Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False), type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long decorations = -1;
    if (XGetWindowProperty(d, PresenterXWindow(hwnd), motif, 0, 5, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data && count >= 3 && (reinterpret_cast<long*>(data)[0] & 2))
      decorations = reinterpret_cast<long*>(data)[2];
    if (data) XFree(data);
    return decorations;
  }
  void Click(int x, int y) {
    Display* d = server_.display;
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
  }

  vtest::DesktopProgram wm_;
};

std::string DeskName(const ::testing::TestParamInfo<Desk>& info) {
  return info.param == Desk::kBare ? "Bare" : "Openbox";
}

// A window that drops its caption after it shows (as the kit's frames do) tells the window
// manager so: no title bar or border; programmatic moves put it exactly where asked, one
// after another without drifting, a move to where it is moves nothing, and a click at its
// very top reaches its control there.
TEST_P(ManagedWindowTest, NoFrameForACaptionlessWindowAndMovesLandWhereAsked) {
  ui::Form form("MgdForm", 200, 120);
  auto* top_button = form.Add<ui::Button>("topBtn", RECT{0, 0, 200, 24});
  top_button->SetText("top");
  std::vector<std::string> clicks;
  top_button->On("click",
                 [&](const ui::Notification& n) { clicks.push_back(n.sender->GetName()); });
  ASSERT_TRUE(form.Create(nullptr, "Managed", WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, 100, 80));
  form.ShowWindow();
  RECT where;
  ASSERT_TRUE(Until([&] { return Placed(form, &where); }));
  int frame_width = 0, frame_height = 0;
  if (GetParam() == Desk::kOpenbox) {
    // The window manager does decorate a window with a caption: the test sees its frame.
    ASSERT_TRUE(Until([&] {
      return Framed(form, &frame_width, &frame_height) && frame_height > where.bottom - where.top;
    }));
  }
  const LONG_PTR style = GetWindowLongPtr(form, GWL_STYLE);
  SetWindowLongPtr(form, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION));
  EXPECT_TRUE(Until([&] {
    return MotifDecorations(form) == 0 && Framed(form, &frame_width, &frame_height) &&
           frame_width == 200 && frame_height == 120 && Placed(form, &where) &&
           where == (RECT{100, 80, 300, 200});
  })) << "framed "
      << frame_width << "x" << frame_height << " at " << where.left << "," << where.top;
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(server_.display, PresenterXWindow(form), &hints, &supplied));
  EXPECT_TRUE(hints.flags & PWinGravity);
  EXPECT_EQ(hints.win_gravity, StaticGravity);

  // Moves relative to where the window is, as a drag or the tool bar's docking makes them.
  for (int step = 1; step <= 8; ++step) {
    RECT model;
    ASSERT_TRUE(GetWindowRect(form, &model));
    SetWindowPos(form, HWND_TOPMOST, model.left + 9, model.top + 5, 0, 0, SWP_NOSIZE);
    const RECT asked{100 + 9 * step, 80 + 5 * step, 300 + 9 * step, 200 + 5 * step};
    ASSERT_TRUE(Until([&] { return Placed(form, &where) && where == asked; }))
        << "step " << step << ": at " << where.left << "," << where.top;
  }
  // Moves to where it is.
  for (int again = 0; again < 5; ++again) {
    RECT model;
    ASSERT_TRUE(GetWindowRect(form, &model));
    SetWindowPos(form, HWND_TOPMOST, model.left, model.top, 0, 0, SWP_NOSIZE);
    PumpMessages();
  }
  ASSERT_TRUE(PresenterCaughtUp(PresenterXWindow(form)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the manager's last word
  ASSERT_TRUE(PresenterCaughtUp(PresenterXWindow(form)));
  RECT model;
  ASSERT_TRUE(GetWindowRect(form, &model));
  const RECT last{172, 120, 372, 240};
  EXPECT_EQ(model, last) << model.left << "," << model.top;
  ASSERT_TRUE(Placed(form, &where));
  EXPECT_EQ(where, last) << where.left << "," << where.top;

  Click(last.left + 40, last.top + 2);
  EXPECT_TRUE(Until([&] { return !clicks.empty(); })) << "the click at the top did not reach it";
}

// A top-most window raised every 16 ms keeps its tooltip above it: the tip shows its text in
// its colours in all of its area, look after look. And a raise that changes nothing paints
// nothing: the window's pixels on the server are not touched meanwhile.
TEST_P(ManagedWindowTest, TooltipStaysAboveItsWindowAndARaisePaintsNothing) {
  Display* d = server_.display;
  ui::Form form("TipOwner", 240, 100);
  auto* button = form.Add<ui::Button>("homeBtn", RECT{20, 20, 120, 60});
  button->SetText("主");
  button->SetToolTip("最小化主程序");
  ASSERT_TRUE(form.Create(nullptr, "Owner", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 100, 100));
  form.ShowWindow();
  RECT where;
  ASSERT_TRUE(Until([&] { return Placed(form, &where); }));
  ASSERT_TRUE(form.SetFormTimer(1, 16, [&] {
    SetWindowPos(form, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }));

  // Nothing changes in the window while it is raised: no pixel of it is put again.
  int damage_event = 0, damage_error = 0;
  ASSERT_TRUE(XDamageQueryExtension(d, &damage_event, &damage_error));
  ASSERT_TRUE(PresenterCaughtUp(PresenterXWindow(form)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(PresenterCaughtUp(PresenterXWindow(form)));
  Damage damage = XDamageCreate(d, PresenterXWindow(form), XDamageReportRawRectangles);
  XSync(d, False);
  // The server tells of all of the window once, as it is when the watch starts.
  for (XEvent e; XPending(d) > 0;) XNextEvent(d, &e);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  PumpMessagesUntil([&] { return std::chrono::steady_clock::now() >= until; }, 5000);
  ASSERT_TRUE(PresenterCaughtUp(PresenterXWindow(form)));
  int damaged = 0;
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    damaged += e.type == damage_event + XDamageNotify;
  }
  XDamageDestroy(d, damage);
  EXPECT_EQ(damaged, 0) << "raises that change nothing put pixels";

  // The pointer rests on the button: the tip shows over the window, below the pointer.
  XTestFakeMotionEvent(d, -1, 100 + 70, 100 + 40, 0);
  XSync(d, False);
  HWND tip = nullptr;
  RECT tip_at;
  ASSERT_TRUE(
      Until([&] { return (tip = FindWindow("VantrelToolTip", nullptr)) && Placed(tip, &tip_at); }));
  EXPECT_LT(tip_at.top, where.bottom) << "the tip lies beside the window, not over it";
  Bitmap32 drawn;
  int text_pixels = 0;
  ASSERT_TRUE(Until([&] {
    if (!RenderWindow(tip, &drawn)) return false;
    text_pixels = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) text_pixels += (drawn.Pixel(x, y) & 0xFF) < 0x40;
    return text_pixels > 20;  // painted: its dark text on the pale ground
  }));
  ASSERT_EQ(drawn.width(), tip_at.right - tip_at.left);
  ASSERT_EQ(drawn.height(), tip_at.bottom - tip_at.top);
  // What the screen shows there is the tip as drawn, pixel for pixel, look after look while
  // the window is raised again and again.
  auto differing = [&] {
    std::vector<uint32_t> shown =
        vtest::ReadScreen(d, tip_at.left, tip_at.top, drawn.width(), drawn.height());
    if (shown.size() != static_cast<size_t>(drawn.width()) * drawn.height()) return -1;
    int wrong = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        wrong +=
            (drawn.Pixel(x, y) & 0xFFFFFF) != shown[static_cast<size_t>(y) * drawn.width() + x];
    return wrong;
  };
  ASSERT_TRUE(Until([&] { return differing() == 0; })) << differing() << " pixels differ";
  if (const char* shot = std::getenv("VANTREL_TEST_SHOT")) {
    std::vector<uint32_t> screen = vtest::ReadScreen(d, 0, 0, 800, 600);
    Bitmap32 picture(800, 600);
    for (int i = 0; i < static_cast<int>(screen.size()); ++i)
      picture.SetPixel(i % 800, i / 800, 0xFF000000u | screen[i]);
    SaveImageFile(std::string(shot) + "/tooltip-" + DeskName({GetParam(), 0}) + ".png", picture);
  }
  for (int look = 0; look < 10; ++look) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(80);
    PumpMessagesUntil([&] { return std::chrono::steady_clock::now() >= next; }, 5000);
    EXPECT_EQ(differing(), 0) << "look " << look;
  }
  form.KillFormTimer(1);
}

// A window of another program mapped over a top-most one goes under it again, though the
// top-most window's owner asks for nothing meanwhile (no timer of its raises it): the
// presenter looks at what covers its top-most windows whenever the stacking changes.
TEST_P(ManagedWindowTest, ATopmostWindowGoesAboveWhatCoversItUnasked) {
  Display* d = server_.display;
  ui::Form form("TopForm", 200, 120);
  ASSERT_TRUE(form.Create(nullptr, "Top", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 100, 100));
  form.ShowWindow();
  RECT where;
  ASSERT_TRUE(Until([&] { return Placed(form, &where); }));
  ASSERT_TRUE(PresenterCaughtUp(PresenterXWindow(form)));
  const ::Window other = OtherWindow(where, false);
  EXPECT_TRUE(Until([&] { return StackedAbove(TopOf(PresenterXWindow(form)), TopOf(other)); }))
      << "the top-most window stayed under a window that covers it";
  XDestroyWindow(d, other);
  XSync(d, False);
}

// Another program's top-most window shown over ours stays above it, while ours still goes
// above an ordinary window; only its owner's call puts ours on top again. Nothing takes
// turns meanwhile: the stacking stays as it is.
TEST_P(ManagedWindowTest, AnotherProgramsTopmostWindowStaysAboveUntilTheOwnerRaises) {
  Display* d = server_.display;
  ui::Form form("TopForm", 200, 120);
  ASSERT_TRUE(form.Create(nullptr, "Top", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 100, 100));
  form.ShowWindow();
  RECT where;
  ASSERT_TRUE(Until([&] { return Placed(form, &where); }));
  ASSERT_TRUE(PresenterCaughtUp(PresenterXWindow(form)));
  const ::Window ordinary = OtherWindow(where, false);
  const auto ours = [&] { return TopOf(PresenterXWindow(form)); };
  ASSERT_TRUE(Until([&] { return StackedAbove(ours(), TopOf(ordinary)); }))
      << "the top-most window stayed under an ordinary window";
  const ::Window topmost = OtherWindow(where, true);
  // Viewable first: until the manager has taken it in, the new window stands unmapped on top
  // of the root's children, above ours in the list but not yet where the manager puts it.
  XWindowAttributes shown;
  ASSERT_TRUE(Until([&] {
    return XGetWindowAttributes(d, topmost, &shown) && shown.map_state == IsViewable &&
           StackedAbove(TopOf(topmost), ours());
  })) << "the other program's top-most window is not over ours";
  // What restacks the root's children from here on: nothing, while nobody asks.
  Display* watch = XOpenDisplay(server_.name().c_str());
  ASSERT_NE(watch, nullptr);
  XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
  XSync(watch, False);
  for (int look = 0; look < 10; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XSync(d, False);
    EXPECT_TRUE(StackedAbove(TopOf(topmost), ours()))
        << "ours went above it, look " << look << "; ours: 0x" << std::hex << ours() << std::dec
        << ", " << vtest::DescribeStacking(d);
    EXPECT_TRUE(StackedAbove(ours(), TopOf(ordinary))) << "look " << look;
  }
  int restacks = 0;
  XSync(watch, False);
  while (XPending(watch)) {
    XEvent e;
    XNextEvent(watch, &e);
    if ((e.type == ConfigureNotify && e.xconfigure.window == ours()) || e.type == CirculateNotify)
      ++restacks;
  }
  XCloseDisplay(watch);
  EXPECT_EQ(restacks, 0) << "the windows took turns";

  // The owner puts it on top: above the other program's top-most window too.
  SetWindowPos(form, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(Until([&] { return StackedAbove(ours(), TopOf(topmost)); }))
      << "the owner's raise left it under the other program's top-most window";
  XDestroyWindow(d, topmost);
  XDestroyWindow(d, ordinary);
  XSync(d, False);
}

// A compositing manager that starts after the windows show is followed: a window with
// see-through pixels gets the 32-bit visual then, and the shape again when it ends.
TEST_P(ManagedWindowTest, ACompositorThatComesAndGoesIsFollowed) {
  Display* d = server_.display;
  ui::Form form("KeyedForm", 200, 100);
  ASSERT_TRUE(form.Create(nullptr, "Keyed", WS_POPUP, WS_EX_LAYERED | WS_EX_TOPMOST, 200, 100));
  ASSERT_TRUE(SetLayeredWindowAttributes(form, RGB(255, 0, 255), 255, LWA_COLORKEY));
  form.ShowWindow();
  auto depth = [&] {
    XWindowAttributes a;
    const ::Window xid = PresenterXWindow(form);
    return xid && XGetWindowAttributes(d, xid, &a) && a.map_state == IsViewable ? a.depth : 0;
  };
  ASSERT_TRUE(Until([&] { return depth() == 24; }));
  // The test stands in for a compositing manager: it owns the selection.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  const Atom selection = XInternAtom(d, name.c_str(), False);
  ::Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, selection, owner, CurrentTime);
  XSync(d, False);
  EXPECT_TRUE(Until([&] { return depth() == 32; })) << "depth " << depth();
  XDestroyWindow(d, owner);  // the compositor ends
  XSync(d, False);
  EXPECT_TRUE(Until([&] { return depth() == 24; })) << "depth " << depth();
}

INSTANTIATE_TEST_SUITE_P(Desks, ManagedWindowTest, ::testing::Values(Desk::kBare, Desk::kOpenbox),
                         DeskName);

}  // namespace
}  // namespace platform
