// The X11 presenter on a private Xvfb: a skin window shows its pixels where the model puts
// it, XTest input reaches the controls, the caption drags, the tray icon docks, and a lost
// X server leaves the program running headless, a partial paint puts only that part on the
// screen; typed keys reach the focused X client; a screen changed before the first window
// shows is told.
#include "platform/presenter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/image.h"
#include "platform/input.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "platform/send_input.h"
#include "platform/ui.h"
#include "platform/ui_shell.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "presenter_fixture.h"
#include "xresolution.h"
#undef None
#undef Bool
#undef Status

namespace platform {
namespace {

class ConfirmWindow : public ui::Window {
 public:
  std::string GetWindowClassName() const override { return "PresenterTestWnd"; }
  std::string GetSkinFolder() const override { return "Skin"; }
  std::string GetSkinFile() const override { return "confirm.xml"; }
  std::shared_ptr<ui::SkinSource> GetSkinSource() const override {
    return ui::SkinSource::FromFolder(UI_TEST_SKINS);
  }
  void Notify(const ui::Notification& n) override {
    if (n.type == "click") clicks.push_back(n.sender->GetName());
  }
  std::vector<std::string> clicks;
};

Bitmap32 ReadBack(Display* d, const RECT& r) {
  Bitmap32 out(r.width(), r.height());
  XImage* image =
      XGetImage(d, DefaultRootWindow(d), r.left, r.top, static_cast<unsigned>(r.width()),
                static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
  if (!image) return out;
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x) out.SetPixel(x, y, 0xFF000000u | XGetPixel(image, x, y));
  XDestroyImage(image);
  return out;
}

// Opaque pixels of the rendered window that the server shows differently.
int Mismatches(const Bitmap32& rendered, const Bitmap32& shown) {
  int wrong = 0;
  for (int y = 0; y < rendered.height(); ++y)
    for (int x = 0; x < rendered.width(); ++x)
      if ((rendered.Pixel(x, y) >> 24) == 0xFF && rendered.Pixel(x, y) != shown.Pixel(x, y))
        ++wrong;
  return wrong;
}

class PresenterTest : public PresenterXvfbTest {
 protected:
  void Click(int x, int y) {
    Display* d = server_.display;
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
  }
};

TEST_F(PresenterTest, SkinWindowShowsWhereItIsAndTakesXInput) {
  ConfirmWindow window;
  ASSERT_TRUE(window.Create(nullptr, "确认", WS_POPUP, WS_EX_TOOLWINDOW, 40, 30));
  window.ShowWindow();
  ASSERT_TRUE(Until([&] { return PresenterXWindow(window) != 0; }));
  EXPECT_TRUE(PresenterRunning());
  RECT rect;
  ASSERT_TRUE(GetWindowRect(window, &rect));
  ASSERT_EQ(rect, (RECT{40, 30, 340, 230}));
  // The X window stands at the model's place and size, showing what RenderWindow gives.
  Display* d = server_.display;
  XWindowAttributes attributes;
  ASSERT_TRUE(Until([&] {
    return XGetWindowAttributes(d, PresenterXWindow(window), &attributes) &&
           attributes.map_state == IsViewable;
  }));
  EXPECT_EQ(attributes.x, 40);
  EXPECT_EQ(attributes.y, 30);
  EXPECT_EQ(attributes.width, 300);
  EXPECT_EQ(attributes.height, 200);
  Bitmap32 rendered;
  ASSERT_TRUE(window.Render(&rendered));
  ASSERT_TRUE(Until([&] { return Mismatches(rendered, ReadBack(d, rect)) == 0; }))
      << Mismatches(rendered, ReadBack(d, rect)) << " pixels differ";
  if (const char* shot = std::getenv("VANTREL_TEST_SHOT"))
    SaveImageFile(shot, ReadBack(d, RECT{0, 0, 400, 260}));

  // A click on a button, text typed into the edit.
  RECT cancel = window.manager().FindControl("cancelBtn")->GetPos();
  Click(rect.left + (cancel.left + cancel.right) / 2, rect.top + (cancel.top + cancel.bottom) / 2);
  ASSERT_TRUE(Until([&] { return !window.clicks.empty(); }));
  EXPECT_EQ(window.clicks.back(), "cancelBtn");
  auto* edit = window.manager().Find<ui::Edit>("nameEdit");
  RECT e = edit->GetPos();
  Click(rect.left + (e.left + e.right) / 2, rect.top + (e.top + e.bottom) / 2);
  ASSERT_TRUE(Until([&] { return window.manager().GetFocus() == edit; }));
  XSetInputFocus(d, PresenterXWindow(window), RevertToParent, CurrentTime);
  for (KeySym key : {XK_h, XK_i}) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, 0);
  }
  XSync(d, False);
  EXPECT_TRUE(Until([&] { return edit->GetText() == "hi"; })) << edit->GetText();
  // The key state follows what the window saw, the left Alt key included.
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Alt_L), True, 0);
  XSync(d, False);
  EXPECT_TRUE(
      Until([] { return GetAsyncKeyState(VK_LMENU) < 0 && GetAsyncKeyState(VK_MENU) < 0; }));
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Alt_L), False, 0);
  XSync(d, False);
  EXPECT_TRUE(Until([] { return GetAsyncKeyState(VK_LMENU) == 0; }));

  // A drag on the caption (the title label, outside the buttons) moves the window.
  XTestFakeMotionEvent(d, -1, rect.left + 60, rect.top + 10, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  for (int step = 1; step <= 5; ++step)
    XTestFakeMotionEvent(d, -1, rect.left + 60 + 10 * step, rect.top + 10 + 8 * step, 0);
  XSync(d, False);
  RECT now;
  ASSERT_TRUE(Until([&] { return GetWindowRect(window, &now) && now.left == 90 && now.top == 70; }))
      << "at " << now.left << "," << now.top;
  XTestFakeButtonEvent(d, 1, False, 0);
  EXPECT_TRUE(Until([&] {
    return XGetWindowAttributes(d, PresenterXWindow(window), &attributes) && attributes.x == 90 &&
           attributes.y == 70;
  }));

  // The window manager's close goes the way of the window's own close button; a window
  // without one (shown) gets WM_CLOSE and goes.
  auto wm_close = [&] {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = PresenterXWindow(window);
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, PresenterXWindow(window), False, NoEventMask, &close);
    XSync(d, False);
  };
  window.clicks.clear();
  wm_close();
  ASSERT_TRUE(Until([&] { return !window.clicks.empty(); }));
  EXPECT_EQ(window.clicks.back(), "closeBtn");
  HWND hwnd = window;
  EXPECT_TRUE(IsWindow(hwnd));
  window.manager().FindControl("closeBtn")->SetVisible(false);
  wm_close();
  EXPECT_TRUE(Until([&] { return !IsWindow(hwnd); }));
  EXPECT_EQ(window.clicks, std::vector<std::string>{"closeBtn"});
}

TEST_F(PresenterTest, TrayIconDocksAndTakesClicks) {
  // The smallest tray manager: owns the selection and takes the dock request.
  Display* d = server_.display;
  Window manager = XCreateSimpleWindow(d, DefaultRootWindow(d), 500, 0, 100, 30, 0, 0, 0);
  XMapWindow(d, manager);
  Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  XSetSelectionOwner(d, selection, manager, CurrentTime);
  XSync(d, False);

  TestTrayIcon icon;
  ASSERT_TRUE(icon.Add("TrayHostTest"));
  HWND host = icon.host;
  std::vector<LPARAM>& mouse = icon.mouse;
  Window docked = 0;
  ASSERT_TRUE(Until([&] {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0)
        docked = static_cast<Window>(e.xclient.data.l[2]);
    }
    return docked != 0;
  }));
  EXPECT_EQ(docked, PresenterTrayWindow(host, 7));
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* info = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, docked, XInternAtom(d, "_XEMBED_INFO", False), 0, 2, False,
                               AnyPropertyType, &type, &format, &count, &after, &info),
            0);
  EXPECT_EQ(count, 2u);
  if (info) XFree(info);
  // Embedded as a tray does it, the icon shows and takes clicks.
  XReparentWindow(d, docked, manager, 0, 0);
  XMapWindow(d, docked);
  XSync(d, False);
  Click(505, 5);
  EXPECT_TRUE(Until([&] { return mouse.size() >= 2; }));
  EXPECT_EQ(mouse, (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &icon.data));
  EXPECT_TRUE(Until([&] { return PresenterTrayWindow(host, 7) == 0; }));
  UnregisterClass("TrayHostTest");
}

TEST_F(PresenterTest, LayeredColourKeyAndRegionsCutTheWindowsShape) {
  // No compositor on Xvfb: the see-through parts are cut away with the shape extension.
  ui::Form form("TKeyedForm", 100, 60);
  auto* hole = form.Add<ui::Label>("hole", RECT{20, 20, 40, 40});
  hole->SetAttribute("bkcolor", "#FFFF00FF");
  form.Root()->SetAttribute("bkcolor", "#FF204060");
  ASSERT_TRUE(form.Create(nullptr, "Keyed", WS_POPUP, WS_EX_LAYERED | WS_EX_TOPMOST, 200, 100));
  ASSERT_TRUE(SetLayeredWindowAttributes(form, RGB(255, 0, 255), 255, LWA_COLORKEY));
  ui::Form rounded("TRoundForm", 100, 60);
  rounded.Root()->SetAttribute("bkcolor", "#FF204060");
  ASSERT_TRUE(rounded.Create(nullptr, "Round", WS_POPUP, 0, 400, 100));
  ASSERT_TRUE(SetWindowRgn(rounded, RECT{0, 0, 100, 60}, 30, 30, true));
  form.ShowWindow();
  rounded.ShowWindow();
  Display* d = server_.display;
  const Argb body = MakeArgb(255, 0x20, 0x40, 0x60), root = 0xFF000000u;
  EXPECT_TRUE(Until([&] {
    Bitmap32 keyed = ReadBack(d, RECT{200, 100, 300, 160}),
             round = ReadBack(d, RECT{400, 100, 500, 160});
    return keyed.Pixel(5, 5) == body && keyed.Pixel(30, 30) == root &&
           round.Pixel(50, 30) == body && round.Pixel(0, 0) == root;
  }));
  EXPECT_TRUE(IsTopmost(form));
}

// What a paint changes reaches the screen, and nothing else: another client draws over the
// whole X window, then a part is painted again; only that part shows the window again.
TEST_F(PresenterTest, APartialPaintPutsOnlyThatPartOnTheScreen) {
  ui::Form form("TPartialForm", 200, 120);
  form.Root()->SetAttribute("bkcolor", "#FF204060");
  auto* panel = form.Add<ui::Container>("panel", RECT{20, 20, 140, 100});
  panel->SetAttribute("bkcolor", "#FFC0C0C0");
  auto* box = form.Add<ui::PaintBox>("box", RECT{10, 10, 110, 70}, panel);
  auto* label = form.Add<ui::Label>("label", RECT{150, 10, 195, 40});
  label->SetText("ab");
  ASSERT_TRUE(form.Create(nullptr, "Partial", WS_POPUP, 0, 50, 40));
  form.ShowWindow();
  Display* d = server_.display;
  ASSERT_TRUE(Until([&] { return PresenterXWindow(form) != 0; }));
  const ::Window xid = PresenterXWindow(form);
  RECT rect;
  ASSERT_TRUE(GetWindowRect(form, &rect));
  Bitmap32 rendered;
  ASSERT_TRUE(form.Render(&rendered));
  ASSERT_TRUE(Until([&] { return Mismatches(rendered, ReadBack(d, rect)) == 0; }));

  const Argb kScribble = MakeArgb(255, 255, 0, 255);
  const std::unique_ptr<_XGC, std::function<void(GC)>> gc(XCreateGC(d, xid, 0, nullptr),
                                                          [d](GC g) { XFreeGC(d, g); });
  XSetForeground(d, gc.get(), kScribble & 0xFFFFFF);
  auto draw_picture = [&](Argb colour) {
    Canvas& canvas = box->GetCanvas();
    canvas.Lock();
    FillRect(&canvas.bitmap(), RECT{0, 0, 100, 60}, colour);
    FillRect(&canvas.bitmap(), RECT{10, 10, 30, 20}, MakeArgb(255, 0, 0, 255));
    canvas.Unlock();
    canvas.Changed();
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    RECT area;  // client coordinates
  } cases[] = {
      {"a drawing on the paint box", [&] { draw_picture(MakeArgb(255, 0, 200, 0)); },
       RECT{30, 30, 130, 90}},
      {"another drawing", [&] { draw_picture(MakeArgb(255, 200, 200, 0)); }, RECT{30, 30, 130, 90}},
      {"an invalidated rectangle",
       [&] {
         const RECT part{140, 5, 200, 45};
         InvalidateRect(form, &part, false);
       },
       RECT{140, 5, 200, 45}},
  };
  for (const Case& c : cases) {
    // Scribbled over until a scribble outlasts the presenter's catching up: whole puts still
    // due from before (a change of the window's state, the map's Expose) come first.
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
          XFillRectangle(d, xid, gc.get(), 0, 0, 200, 120);
          XSync(d, False);
          if (!PresenterCaughtUp(xid)) return false;
          const Bitmap32 now = ReadBack(d, rect);
          for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
              if (now.Pixel(x, y) != kScribble) return false;
          return true;
        },
        60000))
        << c.what;
    c.act();
    Bitmap32 shown;
    ASSERT_TRUE(Until([&] {
      shown = ReadBack(d, rect);
      for (LONG y = c.area.top; y < c.area.bottom; ++y)
        for (LONG x = c.area.left; x < c.area.right; ++x)
          if (shown.Pixel(x, y) == kScribble) return false;
      return true;
    })) << c.what;
    ASSERT_TRUE(PresenterCaughtUp(xid)) << c.what;
    shown = ReadBack(d, rect);  // all that the paint put, and nothing after it
    ASSERT_TRUE(form.Render(&rendered));
    int inside_wrong = 0, outside_wrong = 0;
    for (int y = 0; y < rendered.height(); ++y)
      for (int x = 0; x < rendered.width(); ++x) {
        if (c.area.Contains(x, y))
          inside_wrong += shown.Pixel(x, y) != rendered.Pixel(x, y);
        else
          outside_wrong += shown.Pixel(x, y) != kScribble;
      }
    EXPECT_EQ(inside_wrong, 0) << c.what;
    EXPECT_EQ(outside_wrong, 0) << c.what;
  }
}

TEST_F(PresenterTest, TrayMenuShowsOnScreenAndAClickChooses) {
  // A shown window starts the presenter; without a scripted policy the menu goes on screen.
  ui::Form owner("TMenuOwner", 40, 40);
  ASSERT_TRUE(owner.Create(nullptr, "Owner", WS_POPUP, 0, 0, 0));
  owner.ShowWindow();
  ASSERT_TRUE(Until([&] { return PresenterXWindow(owner) != 0; }));
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 11, "打开主界面");
  AppendMenu(menu, MF_SEPARATOR, 0, "");
  AppendMenu(menu, MF_STRING, 12, "退出");
  AppendMenu(menu, MF_GRAYED, 13, "关于");
  Display* d = server_.display;
  std::vector<std::string> steps;
  // Runs inside the menu's own loop: clicks the greyed row (nothing happens), then "退出".
  SetTimer(nullptr, 0, 50, [&](HWND, UINT, uintptr_t id, DWORD) {
    HWND popup = FindWindow("VantrelMenuPopup", nullptr);
    RECT r;
    if (!popup || !PresenterXWindow(popup) || !GetWindowRect(popup, &r)) return;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, PresenterXWindow(popup), &a) || a.map_state != IsViewable) return;
    int row = steps.empty() ? 3 : 2;  // rows: 24 px each, the separator 7 px
    int y = r.top + 1 + (row == 3 ? 24 + 7 + 24 : 24 + 7) + 12;
    steps.push_back(std::to_string(row));
    Click(r.left + 30, y);
    if (steps.size() == 2) KillTimer(nullptr, id);
  });
  // The entry's picture shows at the left of its row, and its text after it: the text's ink
  // (its dark pixels) starts right of the picture's last column.
  SetMenuBitmapImage(143, Bitmap32(20, 17, MakeArgb(255, 0xE5, 0x39, 0x35)));
  SetMenuItemBitmaps(menu, 12, MF_BYCOMMAND, 143, 143);
  int red = 0, red_right = -1, ink_left = -1;
  SetTimer(nullptr, 0, 40, [&](HWND, UINT, uintptr_t id, DWORD) {
    HWND popup = FindWindow("VantrelMenuPopup", nullptr);
    RECT r;
    if (!popup || !PresenterXWindow(popup) || !GetWindowRect(popup, &r)) return;
    const Bitmap32 row =
        ReadBack(d, RECT{r.left, r.top + 1 + 24 + 7, r.right, r.top + 1 + 24 + 7 + 24});
    red = 0, red_right = -1, ink_left = -1;
    for (int y = 0; y < row.height(); ++y)
      for (int x = 1; x < row.width() - 1; ++x) {  // inside the menu's border
        const Argb p = row.Pixel(x, y);
        if ((p & 0xFFFFFF) == 0xE53935) ++red, red_right = std::max(red_right, x);
        if (((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60)
          ink_left = ink_left < 0 ? x : std::min(ink_left, x);
      }
    if (red > 0 && ink_left >= 0) KillTimer(nullptr, id);
  });
  int choice = TrackPopupMenu(menu, TPM_RETURNCMD, 300, 590, 0, owner);
  EXPECT_EQ(choice, 12);
  EXPECT_GE(red, 20 * 17 / 2) << "the entry's picture is not drawn";
  EXPECT_GE(ink_left, 0) << "the entry's text is not drawn";
  EXPECT_GT(ink_left, red_right) << "the entry's text starts under its picture";
  EXPECT_EQ(steps, (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(FindWindow("VantrelMenuPopup", nullptr), nullptr);
  DestroyMenu(menu);
}

TEST_F(PresenterTest, LostServerLeavesTheProgramHeadless) {
  ui::Form form("TLostForm", 120, 80);
  auto* label = form.Add<ui::Label>("lbl", RECT{0, 0, 120, 80});
  ASSERT_TRUE(form.Create(nullptr, "Lost", WS_POPUP, 0, 10, 10));
  form.ShowWindow();
  ASSERT_TRUE(Until([&] { return PresenterXWindow(form) != 0; }));
  server_.Stop();  // the server goes away under the presenter
  label->SetText("still here");
  EXPECT_TRUE(Until([&] { return !PresenterRunning(); }));
  Bitmap32 picture;
  EXPECT_TRUE(form.Render(&picture));
  EXPECT_EQ(picture.width(), 120);
  form.ShowWindow(false);
  form.ShowWindow(true);  // no server: no new presenter, no crash
  PumpMessages();
  EXPECT_FALSE(PresenterRunning());
}

// A server that stalls (SIGSTOP) when the first window shows is waited for: the window shows
// once it answers, and meanwhile a menu answers as without a display.
TEST_F(PresenterTest, AWindowShownDuringAStallShowsOnceTheServerAnswers) {
  const pid_t server = server_.pid();
  server_.CloseClient();  // the test's own calls would wait on it too
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  struct Thaw {
    pid_t pid;
    ~Thaw() { ::kill(pid, SIGCONT); }
  } thaw{server};
  ui::Form form("TStallForm", 120, 80);
  form.Add<ui::Label>("lbl", RECT{0, 0, 120, 80});
  ASSERT_TRUE(form.Create(nullptr, "Stall", WS_POPUP, 0, 10, 10));
  form.ShowWindow();
  PumpMessagesUntil([] { return false; }, 3000);  // longer than the wait for a first answer
  EXPECT_FALSE(PresenterRunning());
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 12, "Twelve");
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 20, 20, 0, form), 0);
  DestroyMenu(menu);
  ASSERT_EQ(::kill(server, SIGCONT), 0);
  server_.display = XOpenDisplay(server_.name().c_str());  // closed with the server
  d_ = server_.display;
  ASSERT_NE(d_, nullptr);
  ASSERT_TRUE(Until([&] {
    XWindowAttributes a;
    const ::Window xid = PresenterXWindow(form);
    return xid && XGetWindowAttributes(d_, xid, &a) && a.map_state == IsViewable;
  })) << "the window does not show once its server answers";
  EXPECT_TRUE(PresenterRunning());
}

// A change of the screen made after the program laid its windows out and before its first
// window shows (its presenter not listening yet) reaches the windows once that one shows, as
// a change made later does: a new resolution as WM_DISPLAYCHANGE with the new size and a new
// work area, a panel's new work area alone as that.
TEST_F(PresenterTest, AScreenChangeBeforeTheFirstWindowShowsIsTold) {
  Display* d = server_.display;
  struct Told {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
  };
  std::vector<Told> told;
  WNDCLASSEX wc;
  wc.lpszClassName = "TScreenChangeWnd";
  wc.lpfnWndProc = [&told](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DISPLAYCHANGE || m == WM_SETTINGCHANGE) told.push_back(Told{m, w, l});
    return DefWindowProc(h, m, w, l);
  };
  ASSERT_NE(RegisterClassEx(wc), 0);
  const auto resolution = [&] { return vtest::ChangeResolution(d, 640, 480); };
  const auto panel = [&] {
    long work[4] = {0, 0, 640, 440};  // a panel of 40 pixels at the bottom
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(work), 4);
    XSync(d, False);
    return true;
  };
  struct Case {
    const char* what;
    std::function<bool()> change;
    bool display_change;
  } cases[] = {{"a resolution change", resolution, true},
               {"a panel's new work area", panel, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    told.clear();
    HWND hwnd = CreateWindowEx(0, "TScreenChangeWnd", "", WS_POPUP, 10, 10, 60, 40);
    ASSERT_NE(hwnd, nullptr);
    // The program lays its window out on the screen as it is, then the screen changes.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const RECT work = GetWorkArea();
    ASSERT_FALSE(PresenterRunning());
    ASSERT_TRUE(c.change());
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(Until([&] {
      XWindowAttributes a;
      const ::Window xid = PresenterXWindow(hwnd);
      return xid && XGetWindowAttributes(d, xid, &a) && a.map_state == IsViewable;
    }));
    // What the presenter tells of the screen it found goes out before the window shows.
    PumpMessages();
    const auto count = [&](UINT message) {
      return std::count_if(told.begin(), told.end(), [&](const Told& t) {
        return t.message == message && (message != WM_SETTINGCHANGE || t.wparam == SPI_SETWORKAREA);
      });
    };
    EXPECT_EQ(count(WM_DISPLAYCHANGE), c.display_change ? 1 : 0)
        << "laid out " << width << " wide, now " << GetSystemMetrics(SM_CXSCREEN);
    for (const Told& t : told) {
      if (t.message == WM_DISPLAYCHANGE) {
        EXPECT_EQ(t.lparam, MAKELPARAM(640, 480));
      }
    }
    EXPECT_EQ(count(WM_SETTINGCHANGE), 1)
        << "the work area was " << work.right << "x" << work.bottom << ", is "
        << GetWorkArea().right << "x" << GetWorkArea().bottom;
    DestroyWindow(hwnd);
    PumpMessages();
    StopPresenter();
  }
}

TEST_F(PresenterTest, HeadlessWhenAskedOrWithoutDisplay) {
  for (bool headless_setting : {true, false}) {
    if (headless_setting)
      setenv("VANTREL_HEADLESS", "1", 1);
    else
      unsetenv("DISPLAY");
    ui::Form form("THeadlessForm", 50, 50);
    ASSERT_TRUE(form.Create(nullptr, "Headless", WS_POPUP, 0, 0, 0));
    form.ShowWindow();
    PumpMessages();
    EXPECT_FALSE(PresenterRunning());
    EXPECT_EQ(PresenterXWindow(form), 0u);
    unsetenv("VANTREL_HEADLESS");
  }
}

// A plain Xlib client holding the input focus receives what SendInput and keybd_event type,
// characters the keymap lacks included, and keeps the focus.
TEST_F(PresenterTest, TypedKeysReachTheFocusedClient) {
  Display* d = server_.display;
  ::Window receiver = vtest::MapFocusedReceiver(d);

  auto injector = MakeXTestInjector(server_.name());
  ASSERT_NE(injector, nullptr);
  SetKeyInjector(injector);
  const std::u16string text = u"a中\U00020000";
  for (char16_t unit : text) {
    INPUT input;
    input.ki.wScan = unit;
    input.ki.dwFlags = KEYEVENTF_UNICODE;
    EXPECT_EQ(SendInput(1, &input, sizeof(INPUT)), 1u);
  }
  keybd_event(0x20, 0, 0, 0);
  keybd_event(0x20, 0, KEYEVENTF_KEYUP, 0);

  std::vector<std::string> got;
  while (got.size() < 8) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    if (e.type != KeyPress && e.type != KeyRelease) continue;
    char line[40];
    std::snprintf(line, sizeof line, "%s %lX", e.type == KeyPress ? "press" : "release",
                  XLookupKeysym(&e.xkey, 0));
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"press 61", "release 61", "press 1004E2D",
                                           "release 1004E2D", "press 1020000", "release 1020000",
                                           "press 20", "release 20"}));
  ::Window focus;
  int revert;
  XGetInputFocus(d, &focus, &revert);
  EXPECT_EQ(focus, receiver);
  SetKeyInjector(nullptr);
  injector.reset();
}

}  // namespace
}  // namespace platform
