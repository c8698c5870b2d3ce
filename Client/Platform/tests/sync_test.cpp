/*
 * Checks that mutexes and events act as one object per name, whether the handles lie in one
 * thread, in several threads or in a helper process. The fixture first points the runtime folder
 * at a temporary one, then a test creates its objects under its own name and passes that name to
 * any HelperChild it starts. WaitReady comes before the test judges what the child holds or has
 * set. Questions about a mutex the test thread owns are put through OnOtherThread, because the
 * owner itself would be let in again.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "helpers/child.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace {

using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;

// Each test gets its own runtime folder, so lock files of parallel runs never meet.
class SyncTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"vantrel-sync-test"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    // Has to be set before the test body creates its first object, as the files behind the names
    // are kept under this folder.
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }

  // Unique within the run; the per-test runtime folder already separates parallel runs.
  std::string Name(const std::string& suffix = "") const {
    // The current test is process-wide state of the test framework, so threads started by a test
    // get the same name. It is null outside a running test, so this must not be called from there.
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
  }

  std::string dir_;
};

// Runs `body` on another thread and returns its result.
template <typename F>
auto OnOtherThread(F body) {
  // The result type needs a default value. The join makes the thread's write visible here, and it
  // means the asking thread has ended before the caller goes on.
  decltype(body()) result{};
  std::thread([&] { result = body(); }).join();
  return result;
}

TEST_F(SyncTest, AlreadyExistsWhileAnyHandleInThisProcessIsOpen) {
  // Set to the opposite of what is expected, so a call that leaves it untouched is noticed.
  bool exists = true;
  auto first = platform::CreateMutex(Name(), false, &exists);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(exists);
  EXPECT_EQ(first->name(), Name());

  auto second = platform::CreateMutex(Name(), false, &exists);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(exists);
  // The handle opened here is a temporary that closes at the end of the statement, so it does not
  // keep the name alive for the checks below.
  EXPECT_NE(platform::OpenMutex(Name()), nullptr);

  first.reset();
  second.reset();
  // OpenMutex does not create, so null shows that the name is gone and the check itself does not
  // bring it back.
  EXPECT_EQ(platform::OpenMutex(Name()), nullptr);
  auto again = platform::CreateMutex(Name(), false, &exists);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(exists) << "the last handle closed, so the name is free again";
}

TEST_F(SyncTest, HandleInAnotherProcessCountsAsExisting) {
  EXPECT_EQ(platform::OpenMutex(Name()), nullptr);
  {
    // Locals go in reverse order at the end of this block, the mutex before the child, so neither
    // handle is left for the last check.
    HelperChild child({"open-mutex", Name()});
    ASSERT_TRUE(child.WaitReady());
    bool exists = false;
    auto mutex = platform::CreateMutex(Name(), true, &exists);
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(exists);
    // The other process only has it open; nobody owns it.
    EXPECT_EQ(mutex->Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex->Release());
    EXPECT_NE(platform::OpenMutex(Name()), nullptr);
  }
  EXPECT_EQ(platform::OpenMutex(Name()), nullptr) << "the child died, its handle with it";
}

TEST_F(SyncTest, OwnerInAnotherProcessBlocksUntilItDies) {
  HelperChild child({"hold-mutex", Name()});
  ASSERT_TRUE(child.WaitReady());
  bool exists = false;
  auto mutex = platform::CreateMutex(Name(), true, &exists);
  ASSERT_NE(mutex, nullptr);
  EXPECT_TRUE(exists);
  EXPECT_FALSE(mutex->Release()) << "initial ownership is not granted on an existing mutex";
  EXPECT_EQ(mutex->Wait(0), WAIT_TIMEOUT);
  // The zero wait is a mere poll; this one goes through the timed path and must give up as well.
  EXPECT_EQ(mutex->Wait(30), WAIT_TIMEOUT);

  child.Kill();
  // The death of the owner frees the mutex, and the waiter is told plain WAIT_OBJECT_0 rather than
  // the WAIT_ABANDONED known from Windows. If ownership outlived the process, the test would hang
  // here.
  EXPECT_EQ(mutex->Wait(platform::INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(mutex->Release());
}

TEST_F(SyncTest, ReentrantInTheOwningThreadOnly) {
  // Ownership is counted: creation makes it 1, the Wait below 2, and the two successful releases
  // bring it to 1 and then 0, so a third is refused.
  auto mutex = platform::CreateMutex(Name(), true);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(mutex->Wait(0), WAIT_OBJECT_0);  // owned twice now

  EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(0); }), WAIT_TIMEOUT);
  EXPECT_FALSE(OnOtherThread([&] { return mutex->Release(); })) << "not the owner";

  EXPECT_TRUE(mutex->Release());
  EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(0); }), WAIT_TIMEOUT) << "still held once";
  EXPECT_TRUE(mutex->Release());
  EXPECT_FALSE(mutex->Release()) << "released as often as taken";

  // The thread that takes the mutex must also release it, so both happen inside one call and the
  // wait's result is kept across the release.
  EXPECT_EQ(OnOtherThread([&] {
              uint32_t got = mutex->Wait(0);
              mutex->Release();
              return got;
            }),
            WAIT_OBJECT_0);
}

TEST_F(SyncTest, HandlesOfOneNameInOneProcessShareOwnership) {
  auto a = platform::CreateMutex(Name(), false);
  auto b = platform::OpenMutex(Name());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The count belongs to the name and the thread, not to a handle: 1 through a, 2 through b, back
  // to 1 after b releases. Closing a leaves it at 1, so b can still give up what a took.
  ASSERT_EQ(a->Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(b->Wait(0), WAIT_OBJECT_0) << "same mutex, same owning thread";
  EXPECT_EQ(OnOtherThread([&] { return b->Wait(0); }), WAIT_TIMEOUT);
  EXPECT_TRUE(b->Release());
  a.reset();  // closing a handle does not end the ownership
  EXPECT_EQ(OnOtherThread([&] { return b->Wait(0); }), WAIT_TIMEOUT);
  EXPECT_TRUE(b->Release());
  EXPECT_EQ(OnOtherThread([&] {
              uint32_t got = b->Wait(0);
              b->Release();
              return got;
            }),
            WAIT_OBJECT_0);
}

TEST_F(SyncTest, ExcludesThreadsUsingSeparateHandles) {
  constexpr int kThreads = 4, kRounds = 200;
  int counter = 0;  // deliberately unsynchronised except by the mutex under test
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread opens a handle of its own, so exclusion has to come from the shared name.
      auto mutex = platform::CreateMutex(Name(), false);
      if (!mutex) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        if (mutex->Wait(platform::INFINITE) != WAIT_OBJECT_0) ++failures;
        // Reading, yielding and then writing invites lost updates: if two threads got in together
        // and both saw 5, both would store 6. The total would then fall short of 4 * 200 = 800.
        int seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        if (!mutex->Release()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(SyncTest, WindowsNamesAreUsableAndDistinct) {
  // The two long names have 607 bytes, more than the 255 common Linux file systems allow in a file
  // name, and differ only in the last one. Whatever shortens them must still take the tail into
  // account.
  const std::vector<std::string> names = {
      "RQNP_Logger_Mutex::C:\\x\\y.log",
      "Active Upgrade Should Only Run One Time!",
      "a/b",
      "a%2Fb",  // must not meet "a/b" through the escaping
      "..",
      "Global\\" + std::string(600, 'x'),
      "Global\\" + std::string(599, 'x') + "y",  // same head after shortening
      "\xE4\xB8\xAD\xE6\x96\x87",
  };
  // Keeps the earlier mutexes open and owned, so a later name that fell together with one of them
  // would report that it exists.
  std::vector<std::shared_ptr<platform::NamedMutex>> held;
  for (const std::string& name : names) {
    bool exists = true;
    auto mutex = platform::CreateMutex(name, true, &exists);
    ASSERT_NE(mutex, nullptr) << name;
    EXPECT_FALSE(exists) << name;
    EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(0); }), WAIT_TIMEOUT) << name;
    held.push_back(mutex);
  }
  // Looks at the top level only, which is enough: a slash taken literally in "a/b" would leave a
  // folder "a" here.
  for (const auto& entry : std::filesystem::directory_iterator(platform::RuntimeDir()))
    EXPECT_TRUE(entry.is_regular_file()) << entry.path() << ": names must not make folders";
}

TEST_F(SyncTest, UnnamedMutexesAreIndependent) {
  bool exists = true;
  auto a = platform::CreateMutex("", true, &exists);
  EXPECT_FALSE(exists);
  // An empty name is no name: a is still open, yet this creates a second mutex, and OpenMutex
  // finds nothing under "".
  auto b = platform::CreateMutex("", false, &exists);
  EXPECT_FALSE(exists);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(OnOtherThread([&] { return b->Wait(0); }), WAIT_OBJECT_0);
  EXPECT_EQ(OnOtherThread([&] { return a->Wait(0); }), WAIT_TIMEOUT);
  EXPECT_EQ(platform::OpenMutex(""), nullptr);
}

TEST_F(SyncTest, AutoResetEventLetsOneWaitThroughPerSet) {
  bool exists = true;
  auto event = platform::CreateEvent(Name(), false, true, &exists);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(exists);
  // Asks for an unset event, but the name exists already, so the state given here is ignored.
  auto other = platform::CreateEvent(Name(), false, false, &exists);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(exists);

  EXPECT_EQ(other->Wait(0), WAIT_OBJECT_0) << "the initial state is the creator's";
  // The wait through the other handle used up the one signal, which shows that both handles share
  // one state.
  EXPECT_EQ(event->Wait(0), WAIT_TIMEOUT);
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(event->Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(other->Wait(10), WAIT_TIMEOUT);
}

TEST_F(SyncTest, ManualResetEventStaysSetUntilReset) {
  auto event = platform::CreateEvent(Name(), true, false);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->Wait(0), WAIT_TIMEOUT);
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(event->Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(event->Wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(event->Reset());
  EXPECT_EQ(event->Wait(0), WAIT_TIMEOUT);

  // Left set on purpose before closing, so that a state surviving the last handle would let the
  // fresh event's wait through.
  EXPECT_TRUE(event->Set());
  event.reset();
  // The last handle went: a new event of that name starts from its creator's state.
  auto fresh = platform::CreateEvent(Name(), true, false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Wait(0), WAIT_TIMEOUT);
}

TEST_F(SyncTest, EventSetInAnotherProcessWakesTheWaiter) {
  // Created before the helper starts and held throughout, so the signal still has an open handle
  // once the helper has exited.
  auto event = platform::CreateEvent(Name(), false, false);
  ASSERT_NE(event, nullptr);
  HelperChild child({"set-event", Name()});
  ASSERT_TRUE(child.WaitReady());
  // The helper is gone before anyone waits, so the signal must be kept until the Wait below takes
  // it.
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(event->Wait(platform::INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(event->Wait(0), WAIT_TIMEOUT) << "auto reset";
}

// Waiters already asleep wake when another process sets the event: an auto-reset event lets
// one through per Set, whichever it is.
TEST_F(SyncTest, SleepingWaitersWakeOnASetFromAnotherProcess) {
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      // All the creators pass the same arguments, so it does not matter who is first. A waiter
      // that arrives after a Set still finds the event signalled.
      auto event = platform::CreateEvent(Name(), false, false);
      if (event && event->Wait(platform::INFINITE) == WAIT_OBJECT_0) ++through;
    });
  }
  auto keep = platform::CreateEvent(Name(), false, false);  // the event outlives each helper
  ASSERT_NE(keep, nullptr);
  for (int set = 1; set <= 2; ++set) {
    HelperChild child({"set-event", Name()});
    ASSERT_TRUE(child.WaitReady());
    EXPECT_EQ(child.Join(), 0);
    // Polls for up to 2000 * 10 ms = 20 s but stops once the count is reached. After the first Set
    // the count must be 1; a 2 would mean one Set woke both.
    for (int i = 0; i < 2000 && through < set; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(through, set);
  }
  for (auto& waiter : waiters) waiter.join();
}

// Files in the runtime folder are never opened through a link someone put there.
TEST_F(SyncTest, LinksInTheRuntimeFolderAreNotFollowed) {
  const std::string victim = dir_ + "/victim";
  { std::ofstream(victim) << "keep"; }
  const std::string runtime = platform::RuntimeDir();
  // These must be the file names the library uses for an object called "Linked". If its naming
  // changes, the links lie unused, both creations succeed and the test fails.
  for (const char* file : {"/event-Linked.state", "/mutex-Linked.guard"})
    ASSERT_EQ(symlink(victim.c_str(), (runtime + file).c_str()), 0);
  EXPECT_EQ(platform::CreateEvent("Linked", false, true), nullptr);
  EXPECT_EQ(platform::CreateMutex("Linked", true), nullptr);
  // Reads the target itself: a refusal is not enough if the file was emptied or written through
  // the link first.
  std::ifstream in(victim);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
}

}  // namespace
