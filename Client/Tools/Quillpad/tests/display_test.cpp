// What a person sees and does with the pad on a real X server: the program from a suite copy
// under its own Xvfb (bare, or with a window manager), driven with XTest, its windows and
// pixels read back from the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WriteFrameWnd.h"
#include "WriteSettingWnd.h"
#include "files.h"
#include "missing_tool.h"
#include "platform/image.h"
#include "platform/process.h"
#include "test_support.h"
#include "wait_for.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "xdesktop.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace quillpad {
namespace {

using namespace platform;

// The skin's layout (writing.xml, 432 x 366): the settings button in the title row, the pad
// below it; the settings pop-up (handwriting_setting.xml, 240 x 200): its close button, the
// "written over" option and OK.
constexpr POINT kSettingsButton{384, 16};
constexpr RECT kPad{0, 32, 432, 262};
constexpr POINT kPopupClose{226, 14}, kPopupOverlap{177, 79}, kPopupOk{197, 149};

// Ink is blue; the pad's own colours are greys and white, its hint text a grey-blue.
bool IsInk(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return b >= 200 && r <= 120 && g <= 120;
}

// A display of its own in front of a real X server, whose replies to the connections made so
// far it can hold back for a while: a server busy with many clients, slow to answer the
// connections it has, while it still answers a new one at once.
class SlowServer {
 public:
  // `server`: the real server's display (":N").
  explicit SlowServer(const std::string& server) : server_(server.substr(1)) {
    for (int n = 400; n < 1000 && listen_ < 0; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      // The lock file X servers take for their number keeps them off this one meanwhile.
      const int fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
      if (fd < 0) continue;
      const std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      ::close(fd);
      const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      const socklen_t length = Address("/tmp/.X11-unix/X" + std::to_string(n), &a);
      if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), length) == 0 &&
          ::listen(s, 64) == 0) {
        listen_ = s;
        lock_ = lock;
        name_ = ":" + std::to_string(n);
        break;
      }
      if (s >= 0) ::close(s);
      ::unlink(lock.c_str());
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listen_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~SlowServer() {
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    for (Pair& p : pairs_) ::close(p.client), ::close(p.server);
    if (listen_ >= 0) ::close(listen_);
    if (wake_ >= 0) ::close(wake_);
    if (!lock_.empty()) ::unlink(lock_.c_str());
  }
  const std::string& name() const { return name_; }  // empty when no number was free
  // From now on, replies on the connections made so far wait until Answer.
  void Hold() {
    held_ = true;
    Wake();
  }
  void Answer() {
    held_ = false;
    Wake();
  }

 private:
  struct Pair {
    int client, server;
    bool older;  // made before the hold began
  };
  // The abstract name X clients try first.
  static socklen_t Address(const std::string& path, sockaddr_un* a) {
    a->sun_family = AF_UNIX;
    std::memcpy(a->sun_path + 1, path.data(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  }
  void Wake() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  static bool Pass(int from, int to) {
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::send(to, buffer + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }
  void Run() {
    bool was_held = false;
    while (!stop_) {
      const bool held = held_;
      if (held && !was_held)
        for (Pair& p : pairs_) p.older = true;
      was_held = held;
      std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listen_, POLLIN, 0}};
      for (Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, static_cast<short>(held && p.older ? 0 : POLLIN), 0});
      }
      if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
      uint64_t drained;
      (void)!::read(wake_, &drained, sizeof drained);
      std::vector<Pair> kept;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair& p = pairs_[i];
        const short from_client = fds[2 + 2 * i].revents, from_server = fds[3 + 2 * i].revents;
        const bool open = (!from_client || Pass(p.client, p.server)) &&
                          (!from_server || Pass(p.server, p.client));
        if (open) {
          kept.push_back(p);
        } else {
          ::close(p.client);
          ::close(p.server);
        }
      }
      pairs_.swap(kept);
      if (fds[1].revents) {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        const socklen_t length = Address("/tmp/.X11-unix/X" + server_, &a);
        if (client >= 0 && server >= 0 &&
            ::connect(server, reinterpret_cast<sockaddr*>(&a), length) == 0) {
          pairs_.push_back({client, server, false});
        } else {
          if (client >= 0) ::close(client);
          if (server >= 0) ::close(server);
        }
      }
    }
  }

  std::string server_, name_, lock_;
  int listen_ = -1, wake_ = -1;
  std::atomic<bool> held_{false}, stop_{false};
  std::vector<Pair> pairs_;  // the proxy's thread's own
  std::thread thread_;
};

class PadDisplayTest : public vtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    BeforeStart();
    if (!Ready()) return;
    folder_ = qptest::MakeSuite(dir_, QUILLPAD_PATH, {}, &runtime_);
    StartOptions options;
    options.env = {{"XDG_RUNTIME_DIR", runtime_},
                   {"VANTREL_HEADLESS", "0"},
                   {"DISPLAY", PadDisplay()},
                   {"VANTREL_TOUCHPAD", "none"}};
    AddOptions(&options);
    std::string error;
    ASSERT_TRUE(CreateProcess(folder_ + "/Quillpad", {}, options, &handle_, &error)) << error;
    running_ = true;
    ASSERT_TRUE(Until([&] { return (pad_ = Mapped(kWriteWndClass)) != 0; }));
    // The pad places itself once it shows; on a busy machine that move can come after the map,
    // so its place is read once it has held still for a while.
    POINT last{-1, -1};
    int same = 0;
    ASSERT_TRUE(Until([&] {
      origin_ = RootOrigin(pad_);
      same = origin_.x == last.x && origin_.y == last.y ? same + 1 : 0;
      last = origin_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return same >= 10;
    }));
  }
  // What runs on the server before the pad starts (a window manager).
  virtual void BeforeStart() {}
  // The display the pad is told to show on, and what else it starts with.
  virtual std::string PadDisplay() { return server_.name(); }
  virtual void AddOptions(StartOptions*) {}
  void TearDown() override {
    if (running_) {
      ::kill(handle_.pid, SIGTERM);
      int code = 99;
      EXPECT_EQ(WaitForProcess(handle_, 30000, &code), WAIT_OBJECT_0);
      EXPECT_EQ(code, 0);
    }
    XvfbTest::TearDown();
  }

  // Where a window's top-left corner is on the screen (under a window manager its parent is
  // the manager's frame, so its own x, y would not tell).
  POINT RootOrigin(::Window w) {
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return POINT{x, y};
  }
  // The pad's program's mapped window of a class, 0 when none.
  ::Window Mapped(const char* window_class) {
    for (::Window w : vtest::ClientsOfClass(d_, window_class, handle_.pid)) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) return w;
    }
    return 0;
  }
  void MoveTo(POINT client, POINT origin) {
    XTestFakeMotionEvent(d_, -1, origin.x + client.x, origin.y + client.y, 0);
    XSync(d_, False);
  }
  void Click(POINT client, POINT origin) {
    MoveTo(client, origin);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XTestFakeButtonEvent(d_, 1, False, 0);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // no double click with the next
  }
  // Ink pixels on the screen along the stroke's row, inside the pad.
  int InkOnRow(int y) {
    std::vector<uint32_t> row =
        vtest::ReadScreen(d_, origin_.x + kPad.left, origin_.y + y, kPad.right - kPad.left, 1);
    int ink = 0;
    for (uint32_t p : row) ink += IsInk(p);
    return ink;
  }
  // With VANTREL_TEST_SHOT naming a folder, the screen as a person sees it there.
  void Shot(const std::string& name) {
    const char* folder = std::getenv("VANTREL_TEST_SHOT");
    if (!folder) return;
    std::vector<uint32_t> pixels = vtest::ReadScreen(d_, 0, 0, 800, 600);
    Bitmap32 picture(800, 600);
    for (int i = 0; i < static_cast<int>(pixels.size()); ++i)
      picture.SetPixel(i % 800, i / 800, 0xFF000000u | pixels[i]);
    SaveImageFile(std::string(folder) + "/" + name + ".png", picture);
  }
  // Presses in the pad and moves right along row `y`, the button still held.
  void PenDownAndDraw(int y) {
    MoveTo(POINT{100, y}, origin_);
    XTestFakeButtonEvent(d_, 1, True, 0);
    for (int x = 100; x <= 300; x += 10) MoveTo(POINT{x, y}, origin_);
  }
  void PenUp() {
    XTestFakeButtonEvent(d_, 1, False, 0);
    XSync(d_, False);
  }

  std::string runtime_, folder_;
  ProcessHandle handle_;
  bool running_ = false;
  ::Window pad_ = 0;
  POINT origin_;
};

// The settings pop-up shows above the pad as its transient window and takes clicks; what
// it sets decides whether the ink then fades.
TEST_F(PadDisplayTest, InkShowsWhilePenMovesAfterPenUpAndFadesWhenWrittenOver) {
  struct Case {
    const char* mode;
    bool overlap;
  } cases[] = {{"single character", false}, {"written over", true}};
  int row = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (c.overlap) {
      Click(kSettingsButton, origin_);
      ::Window popup = 0;
      ASSERT_TRUE(Until([&] { return (popup = Mapped(kSettingWndClass)) != 0; }));
      ::Window owner = 0;
      ASSERT_TRUE(XGetTransientForHint(d_, popup, &owner));
      EXPECT_EQ(owner, pad_);
      const POINT popup_origin = RootOrigin(popup);
      Click(kPopupOverlap, popup_origin);
      Click(kPopupOk, popup_origin);
      ASSERT_TRUE(Until([&] { return Mapped(kSettingWndClass) == 0; }));
    }
    row += 40;
    ASSERT_EQ(InkOnRow(row), 0);
    PenDownAndDraw(row);
    EXPECT_TRUE(Until([&] { return InkOnRow(row) > 100; }))
        << "while the pen moves: " << InkOnRow(row);
    Shot(std::string("writing-") + (c.overlap ? "overlap" : "single"));
    PenUp();
    EXPECT_TRUE(Until([&] { return InkOnRow(row) > 100; }))
        << "after the pen-up: " << InkOnRow(row);
    if (c.overlap) {
      EXPECT_TRUE(Until([&] { return InkOnRow(row) == 0; })) << "after fading: " << InkOnRow(row);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      EXPECT_GT(InkOnRow(row), 100) << "a single character's ink stays until it is typed";
    }
  }
}

// Closed from the settings pop-up's own close button, the pop-up goes and the pad writes.
TEST_F(PadDisplayTest, SettingsPopUpClosesByItsButtonAndThePadWritesAgain) {
  Click(kSettingsButton, origin_);
  ::Window popup = 0;
  ASSERT_TRUE(Until([&] { return (popup = Mapped(kSettingWndClass)) != 0; }));
  Click(kPopupClose, RootOrigin(popup));
  ASSERT_TRUE(Until([&] { return Mapped(kSettingWndClass) == 0; }));
  PenDownAndDraw(200);
  EXPECT_TRUE(Until([&] { return InkOnRow(200) > 100; }));
  PenUp();
}

// The server the pad shows on is killed: the pad ends in order with it, as at the end of a
// session, instead of running on unseen.
TEST_F(PadDisplayTest, EndsInOrderWithItsServer) {
  server_.CloseClient();  // the test's own connection would end the test with the server
  d_ = nullptr;
  ASSERT_EQ(::kill(server_.pid(), SIGKILL), 0);
  int code = 99;
  EXPECT_EQ(WaitForProcess(handle_, vtest::EndBoundMs(), &code), WAIT_OBJECT_0)
      << "the pad runs on without its server";
  EXPECT_EQ(code, 0);
  running_ = false;
}

// A window manager's close (WM_DELETE_WINDOW) ends the program as its own close does.
TEST_F(PadDisplayTest, WindowManagersCloseEndsTheProgram) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = pad_;
  close.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
  XSendEvent(d_, pad_, False, NoEventMask, &close);
  XSync(d_, False);
  int code = 99;
  EXPECT_EQ(WaitForProcess(handle_, 30000, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, 0);
  running_ = false;
}

// The pad on a server busy with many clients: stopped while its server is slow to answer the
// connections it has (longer than the pad waits for it first) but still answers, it waits for
// the answers and ends in order, rather than cut its connections in the middle of a call as
// it must on a server that has stopped answering.
class PadBusyServerTest : public PadDisplayTest {
 protected:
  void BeforeStart() override {
    slow_ = std::make_unique<SlowServer>(server_.name());
    ASSERT_FALSE(slow_->name().empty()) << "no display number free";
  }
  std::string PadDisplay() override { return slow_->name(); }
  void AddOptions(StartOptions* options) override {
    errors_ = dir_ + "/pad-stderr";
    errors_fd_ = ::open(errors_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    options->stderr_fd = errors_fd_;
    options->env["VANTREL_DEBUG_OUTPUT"] = "1";
  }
  void TearDown() override {
    PadDisplayTest::TearDown();
    slow_.reset();
    if (errors_fd_ >= 0) ::close(errors_fd_);
  }
  std::unique_ptr<SlowServer> slow_;
  std::string errors_;
  int errors_fd_ = -1;
};

TEST_F(PadBusyServerTest, StoppedWhileItsServerIsSlowItWaitsForItAndEndsInOrder) {
  slow_->Hold();
  ::kill(handle_.pid, SIGTERM);
  // Slow for longer than the pad's first wait for its server at its end.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  slow_->Answer();
  int code = 99;
  EXPECT_EQ(WaitForProcess(handle_, 30000, &code), WAIT_OBJECT_0) << "the pad did not end";
  EXPECT_EQ(code, 0);
  running_ = false;
  const std::string errors = vtest::ReadFile(errors_);
  EXPECT_EQ(errors.find("connection was lost"), std::string::npos) << errors;
}

enum class Desk { kBare, kOpenbox };

// The pad under a window manager (openbox) and on a bare server.
class PadDeskTest : public PadDisplayTest, public ::testing::WithParamInterface<Desk> {
 protected:
  void BeforeStart() override {
    if (GetParam() == Desk::kBare) return;
    if (!vtest::ProgramInstalled("openbox")) VTEST_MISSING_TOOL("openbox");
    ASSERT_TRUE(vtest::StartOpenbox(wm_, d_, server_.name(), dir_));
  }
  void TearDown() override {
    PadDisplayTest::TearDown();
    wm_.Stop();
  }
  // Sends `protocol` of WM_PROTOCOLS to `w`, as a window manager does.
  void SendProtocol(::Window w, const char* protocol) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, protocol, False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XSync(d_, False);
  }
  // Asks the window manager to close `w` (EWMH), as a pager or a keystroke does.
  void NetCloseWindow(::Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;  // from a pager: a person's wish
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XSync(d_, False);
  }

  vtest::DesktopProgram wm_;
};

// The settings pop-up closed from outside (WM_DELETE_WINDOW; under a window manager also
// _NET_CLOSE_WINDOW) goes as by its own close button: it goes, the pad writes again and its
// settings button opens the pop-up anew.
TEST_P(PadDeskTest, SettingsPopUpClosedFromOutsideGoesAsByItsButton) {
  struct Close {
    const char* how;
    bool needs_manager;
  };
  // A person clicks what shows: the pad painted, its settings button included.
  ASSERT_TRUE(Until([&] {
    std::vector<uint32_t> title = vtest::ReadScreen(d_, origin_.x + kSettingsButton.x - 8,
                                                    origin_.y + kSettingsButton.y, 16, 1);
    return !title.empty() && title.front() != 0;
  }));
  int row = 120;
  for (const Close& close : {Close{"WM_DELETE_WINDOW", false}, Close{"_NET_CLOSE_WINDOW", true}}) {
    if (close.needs_manager && GetParam() == Desk::kBare) continue;
    SCOPED_TRACE(close.how);
    Click(kSettingsButton, origin_);
    ::Window popup = 0;
    ASSERT_TRUE(Until([&] { return (popup = Mapped(kSettingWndClass)) != 0; }));
    if (close.needs_manager)
      NetCloseWindow(popup);
    else
      SendProtocol(popup, "WM_DELETE_WINDOW");
    ASSERT_TRUE(Until([&] { return Mapped(kSettingWndClass) == 0; }));
    row += 40;
    PenDownAndDraw(row);
    EXPECT_TRUE(Until([&] { return InkOnRow(row) > 100; })) << "the pad takes no ink";
    PenUp();
  }
  Click(kSettingsButton, origin_);
  EXPECT_TRUE(Until([&] { return Mapped(kSettingWndClass) != 0; }))
      << "the settings button opens the pop-up no more";
  Shot(std::string("settings-again-") + (GetParam() == Desk::kBare ? "bare" : "openbox"));
}

INSTANTIATE_TEST_SUITE_P(Desks, PadDeskTest, ::testing::Values(Desk::kBare, Desk::kOpenbox),
                         [](const ::testing::TestParamInfo<Desk>& info) {
                           return info.param == Desk::kBare ? "Bare" : "Openbox";
                         });

}  // namespace
}  // namespace quillpad
