// What a person meets on a real X server, each case on its own Xvfb: text typed through
// SendInput arrives in another client exactly as sent, whatever the keyboard's locks and
// however late the client reads each key, with a program that ends soon after its last key,
// titles read right in any language,
// the focus goes back where it was when a pop-up goes, menu rows light up under the pointer
// and a control's tooltip shows by the pointer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/send_input.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/ui_shell.h"

// Last, and its macros that collide with other names undone.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "presenter_fixture.h"
#undef None
#undef Bool
#undef Status

namespace platform {
namespace {

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

// How the receiver reads its keys: each as soon as it comes, or each a while (a tenth of a
// second to a second) after it came, as a busy application that handles one key at a time.
enum class Reading { kAtOnce, kLagging };

// A plain X client in a process of its own, reading keys as toolkits do (an input context,
// Xutf8LookupString); what it reads goes to `out`, Return as a line end. A lagging one takes
// in what the server sent meanwhile before it translates the key, as an event loop that polls
// for more does: a keymap changed by then is the one it translates with.
[[noreturn]] void RunReceiver(const std::string& display_name, int out, Reading reading) {
  std::setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("@im=none");
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) _exit(2);
  ::Window window = vtest::MapFocusedReceiver(d);
  XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
  XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                          window, XNFocusWindow, window, nullptr)
              : nullptr;
  if (!ic) _exit(3);
  XSetICFocus(ic);
  // Xlib loads its keyboard map at the first key it translates and only then asks for map
  // changes: a key remapped between the two stays unknown to it for good. Toolkits load the
  // map as they start; so does this client, before it says it is ready.
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  XkbKeycodeToKeysym(d, static_cast<KeyCode>(min_code), 0, 0);
  XSync(d, False);
  if (write(out, "+", 1) != 1) _exit(4);  // ready
  const int lags_ms[] = {100, 1000, 400, 700, 1000, 250};
  for (unsigned turn = 0;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (XFilterEvent(&e, 0)) continue;
    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    if (e.type != KeyPress) continue;
    if (reading == Reading::kLagging) {
      usleep(static_cast<useconds_t>(lags_ms[turn++ % 6]) * 1000);
      XEventsQueued(d, QueuedAfterReading);
    }
    char text[64];
    KeySym sym = 0;
    int status = 0;
    int length = Xutf8LookupString(ic, &e.xkey, text, sizeof text, &sym, &status);
    if (sym == XK_Return) {
      length = 1;
      text[0] = '\n';
    } else if (status != XLookupChars && status != XLookupBoth) {
      continue;
    }
    if (length > 0 && write(out, text, static_cast<size_t>(length)) != length) _exit(5);
  }
}

class X11InputTest : public PresenterXvfbTest {
 protected:
  void TearDown() override {
    SetKeyInjector(nullptr);
    if (receiver_ > 0) {
      kill(receiver_, SIGKILL);
      waitpid(receiver_, nullptr, 0);
    }
    if (from_receiver_ >= 0) close(from_receiver_);
    PresenterXvfbTest::TearDown();
  }

  void StartReceiver(Reading reading = Reading::kAtOnce) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    receiver_ = fork();
    ASSERT_GE(receiver_, 0);
    if (receiver_ == 0) {
      close(fds[0]);
      RunReceiver(server_.name(), fds[1], reading);
    }
    close(fds[1]);
    from_receiver_ = fds[0];
    ASSERT_TRUE(ReadUntil(1)) << "the receiver did not start";
    ASSERT_EQ(received_, "+");
    received_.clear();
  }
  // Reads what the receiver typed until it holds `size` bytes (false after 20 s without).
  bool ReadUntil(size_t size) {
    while (received_.size() < size) {
      pollfd p{from_receiver_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      char buffer[256];
      ssize_t n = read(from_receiver_, buffer, sizeof buffer);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  uint32_t RootPixel(int x, int y) {
    Display* d = server_.display;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }
  void MovePointer(int x, int y) {
    XTestFakeMotionEvent(server_.display, -1, x, y, 0);
    XSync(server_.display, False);
  }
  bool Viewable(unsigned long xid) {
    XWindowAttributes a;
    return xid && XGetWindowAttributes(server_.display, xid, &a) && a.map_state == IsViewable;
  }

  std::string received_;
  pid_t receiver_ = -1;
  int from_receiver_ = -1;
};

// Each character's units as a program may send them: down only (as the writing pad does),
// down and up for each unit, or a pair's halves both down before both up.
enum class Keying { kDownsOnly, kDownUpEach, kPairDownsThenUps };

std::vector<INPUT> UnitInputs(const std::u16string& units, Keying keying) {
  std::vector<INPUT> inputs;
  auto add = [&](char16_t unit, bool up) {
    INPUT input;
    input.ki.wScan = unit;
    input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    inputs.push_back(input);
  };
  if (keying == Keying::kPairDownsThenUps) {
    for (char16_t unit : units) add(unit, false);
    for (char16_t unit : units) add(unit, true);
    return inputs;
  }
  for (char16_t unit : units) {
    add(unit, false);
    if (keying == Keying::kDownUpEach) add(unit, true);
  }
  return inputs;
}

TEST_F(X11InputTest, TypedTextArrivesExactlyAsSent) {
  StartReceiver();
  auto injector = MakeXTestInjector(server_.name());
  ASSERT_NE(injector, nullptr);
  SetKeyInjector(injector);
  // Capitals, punctuation on shifted keys, accented capitals and a character beyond the BMP.
  const std::u16string text = u"Hello, World! ÀÉ\U0001F600";
  struct Case {
    const char* name;
    Keying keying;
  };
  for (const Case& c :
       {Case{"downs only", Keying::kDownsOnly}, Case{"down and up", Keying::kDownUpEach},
        Case{"pair halves down, then up", Keying::kPairDownsThenUps}}) {
    SCOPED_TRACE(c.name);
    received_.clear();
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i) {
      const bool pair = text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size();
      const std::u16string character = text.substr(i, pair ? 2 : 1);
      if (pair) ++i;
      std::vector<INPUT> inputs = UnitInputs(character, c.keying);
      EXPECT_EQ(SendInput(static_cast<unsigned>(inputs.size()), inputs.data(), sizeof(INPUT)),
                inputs.size())
          << Utf8(character);
      // One character at a time, as the receiver reads it: a remapped key stays mapped so long.
      expected += Utf8(character);
      ASSERT_TRUE(ReadUntil(expected.size())) << received_;
    }
    keybd_event(0x0D, 0, 0, 0);
    keybd_event(0x0D, 0, KEYEVENTF_KEYUP, 0);
    ASSERT_TRUE(ReadUntil(expected.size() + 1)) << received_;
    EXPECT_EQ(received_, expected + "\n");
  }
}

// Caps Lock, Num Lock and a latched Shift on the keyboard change nothing in the
// text: small letters stay small on keys of the keymap and on remapped ones, capitals stay
// capitals; and the keyboard's state is as it was after the text.
TEST_F(X11InputTest, TextArrivesExactlyWhateverTheLocks) {
  StartReceiver();
  Display* d = server_.display;
  const unsigned num_lock = XkbKeysymToModifiers(d, XK_Num_Lock);
  ASSERT_NE(num_lock, 0u);
  auto injector = MakeXTestInjector(server_.name());
  ASSERT_NE(injector, nullptr);
  SetKeyInjector(injector);
  // Small letters on keys of the keymap and on remapped ones, a capital, a digit, a shifted
  // symbol and a character the keyboard lacks.
  const std::u16string text = u"abc Hi, é 1+汉";
  struct Case {
    const char* name;
    unsigned locked;
    unsigned latched;
  };
  for (const Case& c :
       {Case{"Caps Lock", LockMask, 0}, Case{"Num Lock", num_lock, 0},
        Case{"Shift latched", 0, ShiftMask},
        Case{"Caps Lock, Num Lock, Shift latched", LockMask | num_lock, ShiftMask}}) {
    SCOPED_TRACE(c.name);
    XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, c.locked);
    XkbLatchModifiers(d, XkbUseCoreKbd, 0xFF, c.latched);
    XSync(d, False);
    received_.clear();
    std::vector<INPUT> inputs = UnitInputs(text, Keying::kDownsOnly);
    EXPECT_EQ(SendInput(static_cast<unsigned>(inputs.size()), inputs.data(), sizeof(INPUT)),
              inputs.size());
    const std::string expected = Utf8(text);
    ASSERT_TRUE(ReadUntil(expected.size())) << received_;
    EXPECT_EQ(received_, expected);
    XkbStateRec state;
    ASSERT_EQ(XkbGetState(d, XkbUseCoreKbd, &state), Success);
    EXPECT_EQ(state.locked_mods, c.locked);
    EXPECT_EQ(state.latched_mods, c.latched);
  }
  XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, 0);
  XkbLatchModifiers(d, XkbUseCoreKbd, 0xFF, 0);
  XSync(d, False);
}

// Types `text` as the pad does (each unit down, one after another) through an injector of its
// own that goes right after, as at a program's end, while the receiver reads: the text arrives
// exactly, and the injector has gone by a few seconds after the receiver read the last key (it
// waits no longer than 3 s after the last key it typed).
class X11TypingTest : public X11InputTest {
 protected:
  void TypeAndGo(const std::u16string& text) {
    auto injector = MakeXTestInjector(server_.name());
    ASSERT_NE(injector, nullptr);
    SetKeyInjector(injector);
    for (char16_t unit : text) {
      std::vector<INPUT> inputs = UnitInputs(std::u16string(1, unit), Keying::kDownsOnly);
      ASSERT_EQ(SendInput(1, inputs.data(), sizeof(INPUT)), 1u);
    }
    SetKeyInjector(nullptr);
    using Clock = std::chrono::steady_clock;
    Clock::time_point gone{};
    std::thread going([&] {
      injector.reset();
      gone = Clock::now();
    });
    received_.clear();
    const std::string expected = Utf8(text);
    const bool read = ReadUntil(expected.size());
    const Clock::time_point read_at = Clock::now();
    going.join();
    ASSERT_TRUE(read) << received_;
    EXPECT_EQ(received_, expected);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(gone - read_at).count(), 9000)
        << "ms the injector lingered after the last key was read";
  }
};

// A busy client reads each key late and translates it with the keymap as it is then: a
// phrase of more new characters than the pad's spare keys, followed by capitals that need
// spare keys too, arrives exactly as typed, however many spare keycodes the server has (all
// of them, or only 8), and the keymap is kept until the keys are read when the injector goes
// at once.
class X11LaggingTest : public X11TypingTest, public testing::WithParamInterface<int> {};

TEST_P(X11LaggingTest, PhraseArrivesExactlyInAClientThatLagsOnEveryKey) {
  StartReceiver(Reading::kLagging);
  // 36 different characters, none on the keyboard, then Latin text.
  const std::u16string phrase =
      u"汉字测试中文输入法写板春夏秋冬东南西北上下左右前后天地人和山水风云日月星 Hello World";
  Display* d = server_.display;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  const int spare_left = GetParam();
  if (spare_left > 0) {
    // Another program's keys on all but `spare_left` of the empty keycodes.
    int per = 0;
    KeySym* map =
        XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    int empty = 0;
    for (int code = min_code; code <= max_code; ++code) {
      bool none = true;
      for (int i = 0; i < per; ++i) none = none && map[(code - min_code) * per + i] == NoSymbol;
      if (none && ++empty > spare_left) {
        KeySym taken = XK_F35;
        XChangeKeyboardMapping(d, code, 1, &taken, 1);
      }
    }
    XFree(map);
    XSync(d, False);
    ASSERT_GT(empty, spare_left);
  }
  // The program ends right away: the injector goes while the client still reads.
  TypeAndGo(phrase);
}

INSTANTIATE_TEST_SUITE_P(SpareKeycodes, X11LaggingTest, testing::Values(-1, 8),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param < 0 ? "All" : "Only8");
                         });

// A character typed again and again stays on its key, and the distinct characters of a phrase
// longer than the spare keycodes wait only for keys to take: either arrives exactly in a
// prompt client and in one that lags, and the injector does not linger after the keys.
struct TypingCase {
  const char* name;
  std::u16string text;
  Reading reading;
};
void PrintTo(const TypingCase& c, std::ostream* out) { *out << c.name; }
class X11LingerTest : public X11TypingTest, public testing::WithParamInterface<TypingCase> {};

TEST_P(X11LingerTest, TextArrivesExactlyAndTheInjectorGoesSoonAfter) {
  StartReceiver(GetParam().reading);
  TypeAndGo(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    RepeatedOrDistinct, X11LingerTest,
    testing::Values(
        TypingCase{"RepeatedPrompt", std::u16string(40, u'中'), Reading::kAtOnce},
        TypingCase{"RepeatedLagging", std::u16string(24, u'中'), Reading::kLagging},
        TypingCase{"DistinctPrompt",
                   u"汉字测试中文输入法写板春夏秋冬东南西北上下左右前后天地人和山水风云日月星辰海",
                   Reading::kAtOnce}),
    [](const testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

// Spare keycodes an injector left with their characters when it went are taken back by the
// next one, which empties them once their presses are read: the keymap ends as it was.
TEST_F(X11TypingTest, SpareKeysLeftAtTheEndAreTakenBackByTheNextInjector) {
  StartReceiver();
  Display* d = server_.display;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  auto keymap = [&] {
    int per = 0;
    KeySym* map =
        XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    std::vector<KeySym> all(map, map + (max_code - min_code + 1) * per);
    XFree(map);
    return all;
  };
  const Atom note = XInternAtom(d, "_VANTREL_TYPING_KEYS", False);
  auto noted = [&] {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), note, 0, 1024, False, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    if (data) XFree(data);
    return count;
  };
  const std::vector<KeySym> before = keymap();
  // Three keys at once: the later ones may be unread by the reckoning when the injector goes.
  TypeAndGo(u"汉字测");
  EXPECT_NE(keymap(), before);
  EXPECT_GT(noted(), 0u);
  bool restored = false;
  for (int turn = 0; turn < 100 && !restored; ++turn) {
    MakeXTestInjector(server_.name()).reset();
    restored = keymap() == before;
    if (!restored) usleep(200000);
  }
  EXPECT_TRUE(restored);
  EXPECT_EQ(noted(), 0u);
}

// A title beyond Latin-1 reads back as UTF-8 from _NET_WM_NAME, and WM_NAME holds text an
// older window manager decodes to the same title, not UTF-8 bytes taken for Latin-1.
TEST_F(X11InputTest, TitlesReadBackInAnyLanguage) {
  Display* d = server_.display;
  const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8_string = XInternAtom(d, "UTF8_STRING", False);
  for (const std::string title : {"课堂助手 - 截图", "Café crème"}) {
    SCOPED_TRACE(title);
    ui::Form form("TTitleForm", 120, 60);
    ASSERT_TRUE(form.Create(nullptr, title, WS_POPUP, 0, 10, 10));
    form.ShowWindow();
    ASSERT_TRUE(Until([&] { return Viewable(PresenterXWindow(form)); }));
    const ::Window xid = PresenterXWindow(form);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    ASSERT_EQ(XGetWindowProperty(d, xid, net_wm_name, 0, 1024, False, AnyPropertyType, &type,
                                 &format, &count, &after, &value),
              0);
    EXPECT_EQ(type, utf8_string);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), count), title);
    if (value) XFree(value);
    XTextProperty name{};
    ASSERT_TRUE(XGetWMName(d, xid, &name));
    EXPECT_NE(name.encoding, utf8_string);  // WM_NAME is read as STRING or compound text
    char** list = nullptr;
    int items = 0;
    ASSERT_EQ(Xutf8TextPropertyToTextList(d, &name, &list, &items), 0);
    ASSERT_EQ(items, 1);
    EXPECT_EQ(std::string(list[0]), title);
    XFreeStringList(list);
    XFree(name.value);
  }
}

// A plain X client has the focus; a window of ours shows and takes it, and when ours goes the
// focus is the client's again, not the root's.
TEST_F(X11InputTest, FocusGoesBackWhenOurWindowGoes) {
  Display* d = server_.display;
  ::Window client = vtest::MapFocusedReceiver(d);
  auto form = std::make_unique<ui::Form>("TFocusForm", 120, 60);
  ASSERT_TRUE(form->Create(nullptr, "Pop-up", WS_POPUP, 0, 200, 200));
  form->ShowWindow();
  ::Window focus = 0;
  int revert = 0;
  ASSERT_TRUE(Until([&] {
    XGetInputFocus(d, &focus, &revert);
    return PresenterXWindow(*form) != 0 && focus == PresenterXWindow(*form);
  }));
  form.reset();
  EXPECT_TRUE(Until([&] {
    XGetInputFocus(d, &focus, &revert);
    return focus == client;
  })) << "focus is "
      << focus << ", root " << DefaultRootWindow(d);
}

// The menu row under the pointer is drawn highlighted; the one it left is plain again.
TEST_F(X11InputTest, MenuRowUnderThePointerLightsUp) {
  ui::Form owner("TMenuHoverOwner", 40, 40);
  ASSERT_TRUE(owner.Create(nullptr, "Owner", WS_POPUP, 0, 0, 0));
  owner.ShowWindow();
  ASSERT_TRUE(Until([&] { return PresenterXWindow(owner) != 0; }));
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 21, "打开主界面");
  AppendMenu(menu, MF_STRING, 22, "退出");
  std::vector<uint32_t> first_row;  // a blank spot of row 1: before, hovered, after
  int ticks = 0;
  SetTimer(nullptr, 0, 50, [&](HWND, UINT, uintptr_t id, DWORD) {
    HWND popup = FindWindow("VantrelMenuPopup", nullptr);
    RECT r;
    if (!popup || !Viewable(PresenterXWindow(popup)) || !GetWindowRect(popup, &r)) return;
    const int x = r.right - 8, row1 = r.top + 1 + 12, row2 = r.top + 1 + 24 + 12;
    const uint32_t now = RootPixel(x, row1);
    if (++ticks == 400) {  // no change in 20 s: choose the second row so the menu ends
      KillTimer(nullptr, id);
      MovePointer(x, row2);
      XTestFakeButtonEvent(server_.display, 1, True, 0);
      XTestFakeButtonEvent(server_.display, 1, False, 0);
      XSync(server_.display, False);
      return;
    }
    if (first_row.empty() && now == 0xFFFFFF) {  // drawn, plain white
      first_row.push_back(now);
      MovePointer(x, row1);
    } else if (first_row.size() == 1 && now != first_row[0]) {
      first_row.push_back(now);
      MovePointer(x, row2);
    } else if (first_row.size() == 2 && now == first_row[0]) {
      first_row.push_back(now);
      KillTimer(nullptr, id);
      XTestFakeButtonEvent(server_.display, 1, True, 0);
      XTestFakeButtonEvent(server_.display, 1, False, 0);
      XSync(server_.display, False);
    }
  });
  MovePointer(5, 590);  // away from where the menu opens
  const int choice = TrackPopupMenu(menu, TPM_RETURNCMD, 300, 300, 0, owner);
  EXPECT_EQ(choice, 22);
  ASSERT_EQ(first_row.size(), 3u) << "the row under the pointer did not change its look";
  EXPECT_NE(first_row[1], first_row[0]);
  DestroyMenu(menu);
}

// Resting the pointer on a control with a tooltip shows a small window with it near the
// pointer; leaving the control takes it away.
TEST_F(X11InputTest, TooltipShowsAfterHoverNearThePointer) {
  ui::Form form("TTipForm", 200, 100);
  auto* button = form.Add<ui::Button>("saveBtn", RECT{20, 20, 120, 60});
  button->SetText("保存");
  button->SetToolTip("保存截图到我的文档");
  ASSERT_TRUE(form.Create(nullptr, "Tips", WS_POPUP, 0, 100, 100));
  form.ShowWindow();
  ASSERT_TRUE(Until([&] { return Viewable(PresenterXWindow(form)); }));
  MovePointer(100 + 70, 100 + 40);
  HWND tip = nullptr;
  ASSERT_TRUE(Until([&] {
    return (tip = FindWindow("VantrelToolTip", nullptr)) && Viewable(PresenterXWindow(tip));
  }));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(server_.display, PresenterXWindow(tip), &a));
  EXPECT_NEAR(a.x, 170, 40);
  EXPECT_NEAR(a.y, 140, 40);
  EXPECT_GT(a.width, 40);
  // The screen shows the tip as it draws itself, pixel for pixel in all of its area: its
  // text in the text's colour on its pale ground (a window over it would show otherwise).
  Bitmap32 drawn;
  ASSERT_TRUE(Until([&] {
    int text = 0;
    if (RenderWindow(tip, &drawn))
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) text += (drawn.Pixel(x, y) & 0xFF) < 0x40;
    return text > 10;
  }));
  ASSERT_EQ(drawn.width(), a.width);
  ASSERT_EQ(drawn.height(), a.height);
  int differ = -1;
  EXPECT_TRUE(Until([&] {
    const std::vector<uint32_t> shown =
        vtest::ReadScreen(server_.display, a.x, a.y, a.width, a.height);
    if (shown.size() != static_cast<size_t>(a.width) * a.height) return false;
    differ = 0;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        differ += (drawn.Pixel(x, y) & 0xFFFFFF) != shown[static_cast<size_t>(y) * a.width + x];
    return differ == 0;
  })) << differ
      << " pixels of the tip differ";
  MovePointer(100 + 180, 100 + 90);  // off the button, still on the form
  EXPECT_TRUE(Until([&] { return FindWindow("VantrelToolTip", nullptr) == nullptr; }));
}

}  // namespace
}  // namespace platform
