// Work moved to the main thread: inline, queued, and from workers that wait for it; and the
// main-thread wait that wakes when a command ends elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "InvokeHelper.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "taskverbs/CmdInterface.h"
#include "test_support.h"
#include "uCommUtil.h"
#include "uGlobalVars.h"

using namespace taskverbs;

namespace {

// Checks how work reaches the main thread: calls through TInvokeHelper made inline, queued or from
// a worker, and the waits that keep the message loop turning. The thread running the tests plays
// the main thread, so a queued call runs when a test pumps messages or a wait does so for it.
// Tests whose worker waits for such a call pump until an atomic flag is set and join afterwards;
// joining first would leave no thread to run the call.
int Tid() { return platform::GetCurrentThreadId(); }

class InvokeTest : public tvtest::TempDirTest {
 protected:
  InvokeTest() { EXPECT_TRUE(IsMainThread()); }
  // Drains what a test left queued, which would otherwise upset the message counts and empty-queue
  // checks of the next test.
  ~InvokeTest() override { platform::PumpMessages(); }
};

TEST_F(InvokeTest, SyncOnTheMainThreadRunsInlineWithoutAMessage) {
  TInvokeHelper invoker;
  ASSERT_TRUE(invoker.Init());
  ASSERT_TRUE(invoker.OwnsWindow());
  std::vector<TVariant> seen;
  invoker.InvokeSync({int64_t{7}, std::u16string(u"x")},
                     [&](const std::vector<TVariant>& a) { seen = a; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<int64_t>(seen[0]), 7);
  // PM_NOREMOVE only looks; an empty queue means the inline call left no message behind.
  platform::MSG msg;
  EXPECT_FALSE(platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_NOREMOVE));
}

TEST_F(InvokeTest, AsyncRunsAfterTheLoopTurnsWithACopyOfTheArguments) {
  TInvokeHelper invoker;
  ASSERT_TRUE(invoker.Init());
  std::vector<TVariant> args = {std::u16string(u"first")};
  std::vector<std::u16string> calls;
  invoker.InvokeAsync(args, [&](const std::vector<TVariant>& a) {
    calls.push_back(std::get<std::u16string>(a[0]));
  });
  // Changed after queuing but before the pump, so "first" can only come from a copy taken by
  // InvokeAsync.
  args[0] = std::u16string(u"changed");
  EXPECT_TRUE(calls.empty());
  platform::PumpMessages();
  EXPECT_THAT(calls, ::testing::ElementsAre(u"first"));

  // An unassigned method is dropped; a method that throws does not break the loop.
  invoker.InvokeAsync({}, TSyncMethod());
  invoker.InvokeAsync({}, [](const std::vector<TVariant>&) { throw std::runtime_error("x"); });
  invoker.NotifyUIASync({true});
  bool notified = false;
  invoker.SetOnNofityUI([&](const std::vector<TVariant>& a) { notified = std::get<bool>(a[0]); });
  invoker.NotifyUIASync({true});
  // The empty method, the throwing one and the two notifications make four; the first call went
  // with the earlier pump.
  EXPECT_EQ(platform::PumpMessages(), 4);
  EXPECT_TRUE(notified);
}

TEST_F(InvokeTest, AWorkerWaitsUntilItsCallRanOnTheMainThread) {
  TInvokeHelper invoker;
  ASSERT_TRUE(invoker.Init());
  std::atomic<int> ran_on{0};
  std::atomic<bool> ran_before_return{false}, done{false};
  std::thread worker([&] {
    invoker.InvokeSync({int64_t{1}}, [&](const std::vector<TVariant>&) { ran_on = Tid(); });
    // Read on the worker right after InvokeSync returns: a nonzero id shows the call had already
    // run by then, which a check after the join could not tell.
    ran_before_return = ran_on.load() != 0;
    done = true;
  });
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return done.load(); }, 30000));
  worker.join();
  EXPECT_TRUE(ran_before_return);
  EXPECT_EQ(ran_on.load(), Tid());
}

// The invoker cannot make a window and borrows the main form's.
class NoWindowInvoker : public TInvokeHelper {
 protected:
  platform::HWND CreateHelperWindow() override { return nullptr; }
};

// Application and main form in one object, so MainForm can return the object itself. Its window
// uses DefWindowProc, which does not know the invoker's messages.
class FormApp : public TApplication, public TForm {
 public:
  FormApp() {
    platform::WNDCLASSEX wc;
    wc.lpszClassName = "TkelmBookFormTest";
    wc.lpfnWndProc = platform::DefWindowProc;
    platform::RegisterClassEx(wc);
    hwnd_ = platform::CreateWindowEx(0, "TkelmBookFormTest", "", 0, 0, 0, 10, 10);
  }
  ~FormApp() override { platform::DestroyWindow(hwnd_); }
  std::string ExeName() const override { return ModuleApplication()->ExeName(); }
  TForm* MainForm() const override { return const_cast<FormApp*>(this); }
  platform::HWND Handle() const override { return hwnd_; }
  void ProcessMessages() override { platform::PumpMessages(); }
  bool Terminated() const override { return false; }
  platform::DWORD MainThreadID() const override { return ModuleApplication()->MainThreadID(); }
  void Hide() override {}
  void Show() override {}
  platform::HWND hwnd_;
};

TEST_F(InvokeTest, FallingBackToTheMainFormLeavesItIntact) {
  FormApp app;
  SetApplication(&app);
  {
    NoWindowInvoker invoker;
    EXPECT_TRUE(invoker.Init());
    EXPECT_FALSE(invoker.OwnsWindow());
    EXPECT_EQ(invoker.Window(), app.hwnd_);
    // The main form does not run the calls; a waiting worker is released all the same.
    std::atomic<bool> done{false}, ran{false};
    std::thread worker([&] {
      invoker.InvokeSync({}, [&](const std::vector<TVariant>&) { ran = true; });
      done = true;
    });
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_FALSE(ran);
    // Not pumped before the block ends, so the invoker is destroyed first and the pump below meets
    // whatever is left of this call.
    invoker.InvokeAsync({}, [&](const std::vector<TVariant>&) { ran = true; });
  }
  platform::PumpMessages();
  EXPECT_TRUE(platform::IsWindow(app.hwnd_));
  // Clears the global pointer before app goes out of scope.
  SetApplication(nullptr);
}

// ---- SyncDelay -----------------------------------------------------------------------------

class WorkerCmd : public TCmdBase {
 public:
  WorkerCmd() : TCmdBase("WorkerCmd", u"") {}
  // The thread uses this object, so it must end before the members go. Unless go_ was set, this
  // join waits for ever.
  ~WorkerCmd() override {
    if (worker_.joinable()) worker_.join();
  }
  std::u16string Execute() override {
    worker_ = std::thread([this] {
      while (!go_) std::this_thread::yield();
      FIsInCmd = false;
    });
    return u"";
  }
  std::atomic<bool> go_{false};
  std::thread worker_;
};

TEST_F(InvokeTest, MainThreadWaitForWakesWhenAWorkerEndsTheCommand) {
  WorkerCmd cmd;
  cmd.Execute();
  // Should the wake be lost, the watchdog ends the wait by quitting instead.
  std::atomic<bool> finished{false}, watchdog_fired{false};
  // Taken here because Tid inside the watchdog would give the watchdog's own id.
  const auto main_tid = static_cast<platform::DWORD>(Tid());
  std::thread watchdog([&] {
    // 3000 rounds of 10 ms allow about 30 seconds; setting finished ends the loop within about one
    // round.
    for (int i = 0; i < 3000 && !finished; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished) {
      watchdog_fired = true;
      platform::PostThreadMessage(main_tid, platform::WM_QUIT, 0, 0);
    }
  });
  cmd.go_ = true;
  cmd.MainThreadWaitFor();
  finished = true;
  watchdog.join();
  EXPECT_FALSE(watchdog_fired);
  EXPECT_FALSE(cmd.IsInCmd());
}

TEST_F(InvokeTest, SyncDelayKeepsMessagesFlowingAndReturnsAtOnceOffTheMainThread) {
  TInvokeHelper invoker;
  ASSERT_TRUE(invoker.Init());
  bool flag = false;
  invoker.InvokeAsync({}, [&](const std::vector<TVariant>&) { flag = true; });
  // Only the queued call sets flag, so this returns with it set only if SyncDelay itself turns the
  // loop.
  SyncDelay(nullptr, -1, [&](void*, int) { return flag; });
  EXPECT_TRUE(flag);

  std::atomic<bool> returned{false};
  std::thread other([&] {
    // The condition never holds, so the join below depends on SyncDelay returning without waiting
    // for it.
    SyncDelay(nullptr, -1, [](void*, int) { return false; });
    returned = true;
  });
  other.join();
  EXPECT_TRUE(returned);
}

}  // namespace
