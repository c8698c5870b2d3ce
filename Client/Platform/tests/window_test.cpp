// Windows and message loops inside one process: ordering, sends between threads, timers
// under the test clock, placement and z-order, painting and the display-change notice.
#include "platform/window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/draw.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "temp_dir.h"

namespace platform {
namespace {

// Drives the Win32-style window calls inside one process and checks what window procedures
// receive. The fixture registers a fresh class for each test; its procedure records a message in
// seen_ before acting on the flags a test has set. Tests then post, send or pump, and compare the
// recorded messages or the window's state. The record has no lock, which works because fixture
// windows are created on the test's own thread and other threads' sends are served there. The
// clock, screen size and work area are shared by the process, so TearDown puts them back.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// Each test gets its own runtime folder, so sockets of parallel tests never meet.
class WindowTest : public ::testing::Test {
 protected:
  // As a member, the folder exists before SetUp reads its path and goes only after TearDown has
  // run.
  vtest::TempDir temp_{"vantrel-window-test"};
  void SetUp() override {
    runtime_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // No class is unregistered here, so the static counter gives each test in the process its own
    // name: WindowTestClass1, then WindowTestClass2.
    static int counter = 0;
    class_name_ = "WindowTestClass" + std::to_string(++counter);
    WNDCLASSEX wc;
    wc.lpszClassName = class_name_;
    wc.lpfnWndProc = [this](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      // Recording comes before the early returns, so a WM_CREATE answered with -1 and a WM_USER +
      // 7 answered at once are still counted.
      seen_.push_back({hwnd, message, wparam, lparam});
      if (message == WM_CREATE && fail_create_) return -1;
      // The visibility is read before the move. SWP_NOSIZE makes the two zeros for the size
      // ignored, so only the position changes, to (300, 400).
      if (message == WM_CREATE && move_on_create_) {
        visible_in_create_ = IsWindowVisible(hwnd);
        SetWindowPos(hwnd, nullptr, 300, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      }
      // The answer depends on the argument, so a sender can tell that its own value made the round
      // trip: 14 gives 42.
      if (message == WM_USER + 7) return wparam * 3;
      // The quit is only posted here; WM_DESTROY still goes on to DefWindowProc.
      if (message == WM_DESTROY && quit_on_destroy_) PostQuitMessage(9);
      return DefWindowProc(hwnd, message, wparam, lparam);
    };
    ASSERT_NE(RegisterClassEx(wc), 0);
  }
  // GoogleTest runs this after a failed assertion too, so one test's windows, clock and screen
  // never reach the next. Children need no call of their own, as they go with their parent.
  void TearDown() override {
    for (HWND hwnd : GetTopLevelWindows()) DestroyWindow(hwnd);
    PumpMessages();
    ResetTestClock();
    SetScreenSize(0, 0);
    ClearWorkArea();
  }
  // The rectangle is {10, 20, 210, 120}. The restore and injected-click tests rely on these
  // numbers, so a change here must be carried there.
  HWND Make(DWORD style = WS_VISIBLE, DWORD ex_style = 0, HWND parent = nullptr) {
    return CreateWindowEx(ex_style, class_name_, "title", style, 10, 20, 200, 100, parent);
  }
  // Counts over all windows of the fixture's class since seen_ was last cleared, not for one
  // window.
  int Count(UINT message) const {
    int n = 0;
    for (auto& s : seen_) n += s.message == message;
    return n;
  }

  std::string runtime_, class_name_;
  std::vector<Seen> seen_;
  bool fail_create_ = false, quit_on_destroy_ = false;
  // visible_in_create_ starts as true, so a test expecting false also fails when the WM_CREATE
  // branch never ran.
  bool move_on_create_ = false, visible_in_create_ = true;
};

TEST_F(WindowTest, PostedMessagesComeInOrderAndQuitComesAfterThem) {
  HWND hwnd = Make();
  ASSERT_TRUE(hwnd);
  PostMessage(hwnd, WM_USER + 1, 1, 0);
  // Posted between the other messages on purpose: GetMessage must still hand out the two that
  // follow before it returns 0.
  PostQuitMessage(4);
  PostMessage(hwnd, WM_USER + 2, 2, 0);
  PostMessage(hwnd, 1283, 3, -5);  // private numbers pass unchanged
  MSG msg;
  std::vector<UINT> order;
  int r;
  while ((r = GetMessage(&msg)) > 0) {
    // Make gives a visible window, so paints can turn up among the posted messages. They are
    // dispatched to be handled and kept out of the compared order.
    if (msg.message == WM_PAINT) {
      DispatchMessage(&msg);
      continue;
    }
    order.push_back(msg.message);
    if (msg.message == 1283) {
      EXPECT_EQ(msg.lParam, -5);
    }
  }
  // The loop also ends on a negative result, so this tells a proper quit from an error.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(msg.wParam, 4);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, 1283}));
}

// A window made visible places itself while it is created: it is shown only afterwards, so
// the desktop never sees it where it was asked for first.
TEST_F(WindowTest, AVisibleWindowIsShownOnlyOnceCreated) {
  // Must be set before Make, because WM_CREATE is handled inside CreateWindowEx.
  move_on_create_ = true;
  HWND hwnd = Make(WS_VISIBLE);
  ASSERT_TRUE(hwnd);
  EXPECT_FALSE(visible_in_create_);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  RECT r;
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 400);
  std::vector<UINT> order;
  for (auto& s : seen_)
    if (s.message == WM_CREATE || s.message == WM_SHOWWINDOW) order.push_back(s.message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_CREATE, WM_SHOWWINDOW}));
}

TEST_F(WindowTest, FiltersLeaveOtherMessagesQueued) {
  HWND a = Make(), b = Make();
  PostMessage(a, WM_USER + 1, 0, 0);
  PostMessage(b, WM_USER + 2, 0, 0);
  PostMessage(a, WM_USER + 50, 0, 0);
  MSG msg;
  // The window filter skips the older message for a and takes the one for b.
  ASSERT_TRUE(PeekMessage(&msg, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2u);
  // With no window given, the number range alone decides: WM_USER + 50 lies within it, while the
  // older WM_USER + 1 does not and stays queued.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 10, WM_USER + 60, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 50u);
  // PM_NOREMOVE leaves the message in place, which is why the same call with PM_REMOVE finds it
  // again and a third finds nothing.
  ASSERT_TRUE(PeekMessage(&msg, a, WM_USER, WM_USER + 5, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessage(&msg, a, WM_USER, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1u);
  EXPECT_FALSE(PeekMessage(&msg, a, WM_USER, WM_USER + 5, PM_REMOVE));
}

TEST_F(WindowTest, ThreadMessagesAndCrossThreadSends) {
  HWND hwnd = Make();
  DWORD main_tid = GetWindowThreadProcessId(hwnd);
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    PostThreadMessage(main_tid, WM_USER + 3, 11, 0);
    answer = SendMessage(hwnd, WM_USER + 7, 14, 0);  // blocks until the main thread handles it
    done = true;
  });
  // The thread message was posted before the send, so it comes first.
  MSG msg;
  // A window handle of -1 selects only messages posted to the thread itself, so a paint for the
  // visible window cannot be returned instead.
  ASSERT_EQ(GetMessage(&msg, reinterpret_cast<HWND>(intptr_t{-1}), 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER + 3u);
  EXPECT_EQ(msg.wParam, 11);
  // Pumping is what serves the worker's send; joining first would leave both threads waiting for
  // each other.
  ASSERT_TRUE(PumpMessagesUntil([&] { return done.load(); }, 10000));
  worker.join();
  EXPECT_EQ(answer, 42);
}

// A sends to B while B's handler sends back to A: A must serve B's send while it waits.
TEST_F(WindowTest, NestedSendsBetweenThreadsDoNotDeadlock) {
  HWND main_window = Make();
  std::atomic<HWND> other{nullptr};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    WNDCLASSEX wc;
    wc.lpszClassName = class_name_ + "-worker";
    wc.lpfnWndProc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_USER + 20) return SendMessage(main_window, WM_USER + 7, w, 0) + 1;
      return DefWindowProc(h, m, w, l);
    };
    RegisterClassEx(wc);
    // Created on the worker so that the window belongs to that thread: sends to it must cross
    // threads, and only that thread may destroy it.
    other = CreateWindowEx(0, wc.lpszClassName, "", 0, 0, 0, 1, 1);
    while (!stop) PumpMessagesUntil([&] { return stop.load(); }, 50);
    DestroyWindow(other);
  });
  while (!other) std::this_thread::yield();
  // The worker's handler sends 5 back to the main window, gets 5 * 3 = 15 and adds 1, so 16 shows
  // that both sends were answered.
  EXPECT_EQ(SendMessage(other, WM_USER + 20, 5, 0), 16);
  stop = true;
  worker.join();
}

TEST_F(WindowTest, SendMessageTimeoutGivesUpOnABusyThread) {
  HWND hwnd = Make();
  std::atomic<bool> release{false};
  // ok starts as 1, so the 0 expected below must come from the call. Both are plain variables,
  // read only after the join.
  LRESULT ok = 1, result = -1;
  std::thread worker([&] {
    ok = SendMessageTimeout(hwnd, WM_USER + 7, 1, 0, SMTO_NORMAL, 100, &result);
    release = true;
  });
  while (!release) std::this_thread::yield();  // the main thread does not pump meanwhile
  worker.join();
  EXPECT_EQ(ok, 0);
  PumpMessages();  // the late message is still handled; its answer goes nowhere
  EXPECT_EQ(Count(WM_USER + 7), 1);
}

TEST_F(WindowTest, TimersFollowTheTestClock) {
  SetTestClock(1000, 0);
  // Created without WS_VISIBLE, as the test needs only a handle for the timer.
  HWND hwnd = Make(0);
  ASSERT_EQ(SetTimer(hwnd, 1024, 50), 1024u);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // 49 of the 50 ms have passed, so nothing is due; the next single millisecond completes the
  // period.
  AdvanceTestClock(49);
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  AdvanceTestClock(1);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.wParam, 1024);
  // One message per period, however far the clock jumped; the period restarts then.
  AdvanceTestClock(500);
  // 500 ms hold ten periods of 50, yet only one message is waiting.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // Killed from another thread (as a connection thread stops a window's animation).
  std::thread([&] { EXPECT_TRUE(KillTimer(hwnd, 1024)); }).join();
  AdvanceTestClock(500);
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(KillTimer(hwnd, 1024));
}

TEST_F(WindowTest, TimerCallbacksAndBlockingGetMessageUnderTestClock) {
  SetTestClock(0, 0);
  int fired = 0;
  // Without a window the passed id 0 is not kept: the call picks one and returns it, and KillTimer
  // needs that value. The callback runs from DispatchMessage, not from GetMessage.
  uintptr_t id = SetTimer(nullptr, 0, 10, [&](HWND, UINT, uintptr_t, DWORD) { ++fired; });
  ASSERT_NE(id, 0u);
  std::thread advancer([] { AdvanceTestClock(10); });
  MSG msg;
  ASSERT_EQ(GetMessage(&msg), 1);  // blocks until the clock has moved
  advancer.join();
  EXPECT_EQ(msg.message, WM_TIMER);
  DispatchMessage(&msg);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(WindowTest, IdleHookRunsWhenTheQueueRunsEmpty) {
  HWND hwnd = Make(0);
  int idle = 0;
  // The first idle call posts WM_CLOSE. Its default handling destroys the window, WM_DESTROY posts
  // quit code 9, and the loop returns 9.
  SetIdleHook([&] {
    if (++idle == 1) PostMessage(hwnd, WM_CLOSE, 0, 0);
  });
  quit_on_destroy_ = true;
  EXPECT_EQ(RunMessageLoop(), 9);
  EXPECT_GE(idle, 1);
  EXPECT_FALSE(IsWindow(hwnd));
  // The hook refers to locals of this test, so it must be removed before they go out of scope.
  SetIdleHook(nullptr);
}

TEST_F(WindowTest, WaitSeesDescriptorsMessagesAndTimeout) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  HWND hwnd = Make(0);
  EXPECT_EQ(MsgWaitForMultipleObjects({fds[0]}, 0), WAIT_TIMEOUT);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(MsgWaitForMultipleObjects({fds[0]}, INFINITE), WAIT_OBJECT_0);
  char c;
  // The byte must be read out, or the pipe would stay readable and the next wait could report the
  // descriptor instead of the message.
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  PostMessage(hwnd, WM_USER, 0, 0);
  // A waiting message is reported as the index after the last descriptor: with one descriptor,
  // that is 1.
  EXPECT_EQ(MsgWaitForMultipleObjects({fds[0]}, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(MsgWaitForMultipleObjects({-1}, 0), WAIT_FAILED);
  close(fds[0]);
  close(fds[1]);
}

// A thread-local made before the thread's queue is destroyed after it, as statics are at
// exit: waiting in its destructor must neither touch the freed queue nor block.
struct WaitsWhenDestroyed {
  DWORD* result = nullptr;
  ~WaitsWhenDestroyed() {
    if (result) *result = MsgWaitForMultipleObjects({}, 0);
  }
};

TEST_F(WindowTest, WaitingAfterTheQueueIsGoneTimesOut) {
  // Starts as WAIT_FAILED, so WAIT_TIMEOUT can only have been written by the destructor, which has
  // run by the time join returns.
  DWORD result = WAIT_FAILED;
  std::thread([&] {
    // Thread-locals are destroyed in reverse order of construction, so this declaration must be
    // reached before the post that creates the queue.
    static thread_local WaitsWhenDestroyed waiter;
    waiter.result = &result;
    PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0);  // the queue comes after `waiter`
  }).join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
}

TEST_F(WindowTest, CreationFailsWhenCreateAnswersMinusOne) {
  fail_create_ = true;
  EXPECT_EQ(Make(), nullptr);
  // A refused creation still sends WM_DESTROY, once, so a procedure can release what it set up in
  // WM_CREATE.
  EXPECT_EQ(Count(WM_DESTROY), 1);
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 1, 1), nullptr);
}

TEST_F(WindowTest, DestroyTakesChildrenAndDropsTheirMessages) {
  HWND parent = Make();
  HWND child = Make(WS_CHILD | WS_VISIBLE, 0, parent);
  ASSERT_TRUE(child);
  PostMessage(child, WM_USER, 0, 0);
  std::thread([&] { EXPECT_FALSE(DestroyWindow(parent)); }).join();  // only its own thread may
  ASSERT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(PostMessage(child, WM_USER, 0, 0));
  // Parent and child share the fixture's class, so both of their last messages land in seen_.
  EXPECT_EQ(Count(WM_NCDESTROY), 2);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
}

TEST_F(WindowTest, SetWindowPosFlags) {
  HWND hwnd = Make();
  // The cases build on each other, so their order matters: the third keeps the 3 by 4 size set by
  // the second, which gives 70 + 3 = 73 and 80 + 4 = 84.
  struct Case {
    int x, y, cx, cy;
    UINT flags;
    RECT expected;
  } cases[] = {
      {50, 60, 300, 400, 0, {50, 60, 350, 460}},
      {1, 2, 3, 4, SWP_NOMOVE, {50, 60, 53, 64}},
      {70, 80, 0, 0, SWP_NOSIZE, {70, 80, 73, 84}},
      {0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE, {70, 80, 73, 84}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, c.x, c.y, c.cx, c.cy, c.flags | SWP_NOZORDER));
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r, c.expected) << "flags " << c.flags;
  }
  // Drops the messages of the cases above, so the counts below cover just the hide and the show.
  seen_.clear();
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  SetWindowPos(hwnd, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_SHOWWINDOW);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(Count(WM_SHOWWINDOW), 2);
  ASSERT_EQ(Count(WM_SIZE), 1);
  // Looking at the last entry also checks the order: the size notice must be the final message of
  // the call.
  EXPECT_EQ(seen_.back().lparam, MAKELPARAM(10, 10));
}

TEST_F(WindowTest, TopmostBandAndItsHistory) {
  SetTestClock(5000, 0);
  HWND a = Make(), b = Make(), c = Make(WS_VISIBLE, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
  EXPECT_EQ(GetZOrder(), (std::vector<HWND>{c, b, a}));
  // Starts the history afresh, so the three entries checked below come from the calls that follow
  // and not from creating c.
  ClearTopmostHistory();
  SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetZOrder(), (std::vector<HWND>{a, c, b}));
  BringWindowToTop(b);  // stays below every top-most window
  EXPECT_EQ(GetZOrder(), (std::vector<HWND>{a, c, b}));
  // c moves to the front of the ordinary windows, just above b. The list looks the same as before,
  // so only IsTopmost shows the change.
  SetWindowPos(c, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetZOrder(), (std::vector<HWND>{a, c, b}));
  EXPECT_FALSE(IsTopmost(c));
  SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // re-asserted
  auto history = TopmostHistory();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].hwnd, a);
  EXPECT_TRUE(history[0].topmost);
  EXPECT_EQ(history[1].hwnd, c);
  EXPECT_FALSE(history[1].topmost);
  EXPECT_EQ(history[2].tick, 5000u);
  EXPECT_EQ(GetWindowLongPtr(a, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
}

TEST_F(WindowTest, StylesStateAndLayering) {
  HWND hwnd = Make(WS_POPUP, WS_EX_LAYERED);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  SetWindowLongPtr(hwnd, GWL_STYLE, GetWindowLongPtr(hwnd, GWL_STYLE) | WS_VISIBLE);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(IsWindowEnabled(hwnd));
  EnableWindow(hwnd, false);
  EXPECT_FALSE(IsWindowEnabled(hwnd));
  EXPECT_TRUE(SetLayeredWindowAttributes(hwnd, RGB(254, 254, 254), 225, LWA_COLORKEY | LWA_ALPHA));
  COLORREF key;
  uint8_t alpha;
  DWORD flags;
  ASSERT_TRUE(GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(254, 254, 254));
  EXPECT_EQ(alpha, 225);
  EXPECT_FALSE(SetLayeredWindowAttributes(Make(), 0, 0, LWA_ALPHA));  // not layered
  SetWindowText(hwnd, "新标题");
  EXPECT_EQ(GetWindowText(hwnd), "新标题");
  EXPECT_EQ(GetClassName(hwnd), class_name_);
  EXPECT_EQ(FindWindow(nullptr, "新标题"), hwnd);
  SetScreenSize(1000, 800);
  // The work area is 40 pixels shorter than the screen, so the check below can tell maximising to
  // it from filling the screen.
  SetWorkArea(RECT{0, 0, 1000, 760});
  ShowWindow(hwnd, SW_MAXIMIZE);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r, (RECT{0, 0, 1000, 760}));
  EXPECT_TRUE(IsZoomed(hwnd));
  // Restoring brings back the rectangle from before the maximise, here the one Make asked for.
  ShowWindow(hwnd, SW_RESTORE);
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r, (RECT{10, 20, 210, 120}));
}

TEST_F(WindowTest, PaintingAndRendering) {
  WNDCLASSEX wc;
  wc.lpszClassName = class_name_ + "-paint";
  wc.hbrBackground = RGB(0, 0, 255);
  int paints = 0;
  wc.lpfnWndProc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m != WM_PAINT) return DefWindowProc(h, m, w, l);
    ++paints;
    PAINTSTRUCT ps;
    Bitmap32* surface = BeginPaint(h, &ps);
    // Only the 4 by 4 corner is painted red, so a pixel such as (10, 5) must show the class's blue
    // background.
    FillRect(surface, RECT{0, 0, 4, 4}, MakeArgb(255, 255, 0, 0));
    EndPaint(h, &ps);
    return 0;
  };
  ASSERT_NE(RegisterClassEx(wc), 0);
  HWND hwnd = CreateWindowEx(0, wc.lpszClassName, "", WS_VISIBLE, 0, 0, 20, 10);
  PumpMessages();
  EXPECT_EQ(paints, 1);
  PumpMessages();
  EXPECT_EQ(paints, 1);  // valid now: no second WM_PAINT
  InvalidateRect(hwnd, nullptr, false);
  PumpMessages();
  EXPECT_EQ(paints, 2);
  SetWindowRgn(hwnd, RECT{0, 0, 20, 10}, 6, 6, false);
  Bitmap32 picture;
  ASSERT_TRUE(RenderWindow(hwnd, &picture));
  ASSERT_EQ(picture.width(), 20);
  // (2, 2) lies inside the red square and inside the rounded corner, so it keeps its colour while
  // (0, 0) becomes transparent.
  EXPECT_EQ(picture.Pixel(2, 2), MakeArgb(255, 255, 0, 0));
  EXPECT_EQ(picture.Pixel(10, 5), MakeArgb(255, 0, 0, 255));
  EXPECT_EQ(picture.Pixel(0, 0) >> 24, 0u);  // cut off by the rounded corner
  EXPECT_FALSE(WindowRgnContains(hwnd, 19, 9));
  EXPECT_TRUE(WindowRgnContains(hwnd, 10, 5));
}

// A paint gets the union of what was invalidated since the last one, clipped to the window,
// and its drawing changes only that part of the surface.
TEST_F(WindowTest, APaintRedrawsOnlyTheInvalidPart) {
  WNDCLASSEX wc;
  wc.lpszClassName = class_name_ + "-part";
  int paints = 0;
  RECT painted;
  Argb colour = 0;
  wc.lpfnWndProc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m != WM_PAINT) return DefWindowProc(h, m, w, l);
    ++paints;
    PAINTSTRUCT ps;
    Bitmap32* surface = BeginPaint(h, &ps);
    painted = ps.rcPaint;
    // The handler draws over the whole window whatever is invalid, so only clipping by
    // BeginPaint's surface can keep the other pixels unchanged.
    FillRect(surface, RECT{0, 0, 40, 30}, colour);
    DrawLine(surface, 0, 0, 39, 29, colour);
    EndPaint(h, &ps);
    return 0;
  };
  ASSERT_NE(RegisterClassEx(wc), 0);
  HWND hwnd = CreateWindowEx(0, wc.lpszClassName, "", WS_VISIBLE, 0, 0, 40, 30);
  const RECT all{0, 0, 40, 30};
  struct Case {
    std::vector<const RECT*> invalidated;  // nullptr: all of the window
    RECT expected;                         // empty: no paint at all
  };
  const RECT a{5, 5, 10, 10}, b{20, 2, 30, 8}, partly_outside{-5, -5, 10, 10},
      outside{50, 50, 60, 60};
  // With a and b invalid, the union takes the smallest left and top and the largest right and
  // bottom: {5, 2, 30, 10}. It also covers the gap between them, which neither asked for.
  const Case cases[] = {
      {{nullptr}, all},
      {{&a}, a},
      {{&a, &b}, RECT{5, 2, 30, 10}},
      {{&partly_outside}, RECT{0, 0, 10, 10}},
      {{&a, nullptr}, all},
      {{&outside}, RECT{}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    colour = MakeArgb(255, 0, 0, 0);
    // A full black paint first leaves nothing invalid and gives a known ground, so a case cannot
    // inherit pixels or invalid areas from the one before.
    InvalidateRect(hwnd, nullptr, false);
    PumpMessages();
    // The red part differs for each case, from 10 to 60, so pixels left by another case would not
    // match.
    colour = MakeArgb(255, 10 * (i + 1), 200, 0);
    const int before = paints;
    for (const RECT* r : c.invalidated) InvalidateRect(hwnd, r, false);
    PumpMessages();
    if (c.expected == RECT{}) {
      EXPECT_EQ(paints, before) << i;
      continue;
    }
    ASSERT_EQ(paints, before + 1) << i;
    EXPECT_EQ(painted, c.expected) << i;
    const Bitmap32* surface = GetWindowSurface(hwnd);
    // Wrong pixels are counted, so a failing case gives one message and not up to 1200.
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        wrong +=
            surface->Pixel(x, y) != (c.expected.Contains(x, y) ? colour : MakeArgb(255, 0, 0, 0));
    EXPECT_EQ(wrong, 0) << i;
  }
  // Outside a paint nothing is clipped.
  Bitmap32* dc = GetDC(hwnd);
  // The last case painted nothing, so the surface is still black here and the corner pixel can get
  // the colour only from this fill.
  FillRect(dc, all, colour);
  EXPECT_EQ(dc->Pixel(39, 29), colour);
  ReleaseDC(hwnd, dc);
}

TEST_F(WindowTest, DisplayChangeReachesTopLevelWindows) {
  HWND hwnd = Make();
  SetScreenSize(1280, 720);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  // No work area was set in this test, so it follows the new screen size less 40 pixels at the
  // bottom: 720 - 40 = 680.
  EXPECT_EQ(GetWorkArea(), (RECT{0, 0, 1280, 680}));
  NotifyDisplayChange();
  PumpMessages();
  ASSERT_EQ(Count(WM_DISPLAYCHANGE), 1);
  for (auto& s : seen_)
    if (s.message == WM_DISPLAYCHANGE) {
      EXPECT_EQ(s.hwnd, hwnd);
      // The new size travels in lparam, with the width in the low half and the height in the high
      // half.
      EXPECT_EQ(s.lparam, MAKELPARAM(1280, 720));
    }
}

TEST_F(WindowTest, InjectedInputArrivesThroughTheQueue) {
  HWND hwnd = Make();
  ASSERT_TRUE(InjectClick(hwnd, 5, 6));
  ASSERT_TRUE(InjectKey(hwnd, VK_ESCAPE));
  // Injecting only queues the input; the window procedure sees nothing until the pump below.
  EXPECT_EQ(Count(WM_LBUTTONDOWN), 0);
  PumpMessages();
  EXPECT_EQ(Count(WM_LBUTTONDOWN), 1);
  EXPECT_EQ(Count(WM_KEYDOWN), 1);
  POINT cursor;
  GetCursorPos(&cursor);
  // The click was given relative to the window at (10, 20), so the cursor ends at 10 + 5 = 15 and
  // 20 + 6 = 26 on the screen.
  EXPECT_EQ(cursor.x, 15);
  EXPECT_EQ(cursor.y, 26);
  EXPECT_EQ(WindowFromPoint(POINT{15, 26}), hwnd);
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
}

}  // namespace
}  // namespace platform
