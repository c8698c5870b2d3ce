/*
 * Checks the platform clock in both of its modes: following real time, and standing at a set value
 * until moved. SetTestClock takes a tick count and a Unix time in milliseconds, and
 * AdvanceTestClock moves both by the same amount. The calendar tests pin the Unix time and check
 * the fields derived from it. Threads share the test clock, so the fixture restores the real one
 * after each test.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetTestClock(); }
};

TEST_F(ClockTest, TickCountIsMonotonicAndTheLowBitsOfTheWideCount) {
  EXPECT_FALSE(TestClockActive());
  uint64_t a = GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  uint64_t b = GetTickCount64();
  EXPECT_GE(b, a + 5);
  // The two reads happen at different moments, so only ask that the narrow count
  // is the wide one's low bits give or take the time between them.
  uint64_t wide = GetTickCount64();
  uint32_t narrow = GetTickCount();
  // Unsigned subtraction keeps the difference small even if the low 32 bits wrap between the
  // reads.
  EXPECT_LT(static_cast<uint32_t>(narrow - static_cast<uint32_t>(wide)), 1000u);
}

TEST_F(ClockTest, UnixTimeFollowsTheWallClock) {
  int64_t ms = UnixTimeMs();
  int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
  // time() drops the fraction of a second, so ms can be up to 999 ahead.
  EXPECT_LT(std::llabs(ms - now), 2000);
}

TEST_F(ClockTest, SystemTimeFields) {
  // 2024-02-29 13:45:06.789 UTC was a Thursday.
  SetTestClock(0, 1709214306789LL);
  SystemTime utc = GetSystemTime();
  EXPECT_EQ(utc.year, 2024);
  EXPECT_EQ(utc.month, 2);
  EXPECT_EQ(utc.day, 29);
  EXPECT_EQ(utc.day_of_week, 4);
  EXPECT_EQ(utc.hour, 13);
  EXPECT_EQ(utc.minute, 45);
  EXPECT_EQ(utc.second, 6);
  EXPECT_EQ(utc.milliseconds, 789);
  // 1970-01-01 00:00:00.000 was a Thursday; January is month 1; a Sunday is 0.
  SetTestClock(0, 0);
  EXPECT_EQ(GetSystemTime().month, 1);
  EXPECT_EQ(GetSystemTime().day_of_week, 4);
  SetTestClock(0, 3 * 86400000LL);  // 1970-01-04
  EXPECT_EQ(GetSystemTime().day_of_week, 0);
  // Needs rounding down: truncating toward zero would give second 0 and -1 milliseconds.
  SetTestClock(0, -1);  // 1969-12-31 23:59:59.999
  EXPECT_EQ(GetSystemTime().year, 1969);
  EXPECT_EQ(GetSystemTime().milliseconds, 999);
  EXPECT_EQ(GetSystemTime().second, 59);
}

TEST_F(ClockTest, LocalTimeUsesTheTimeZone) {
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned; old then only tells unset
  // from empty.
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  SetTestClock(0, 1709214306789LL);
  SystemTime local = GetLocalTime();
  EXPECT_EQ(local.hour, 21);  // UTC+8
  EXPECT_EQ(local.day, 29);
  EXPECT_EQ(local.milliseconds, 789);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(ClockTest, TestClockMovesOnlyWhenAdvanced) {
  SetTestClock(1000, 1700000000000LL);
  EXPECT_TRUE(TestClockActive());
  EXPECT_EQ(GetTickCount64(), 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(GetTickCount64(), 1000u);
  EXPECT_EQ(UnixTimeMs(), 1700000000000LL);
  AdvanceTestClock(250);
  EXPECT_EQ(GetTickCount64(), 1250u);
  EXPECT_EQ(UnixTimeMs(), 1700000000250LL);
  ResetTestClock();
  EXPECT_FALSE(TestClockActive());
  // Real time is back, provided the machine's date is over an hour past the pinned one.
  EXPECT_GT(UnixTimeMs(), 1700000000000LL + 3600000);
}

TEST_F(ClockTest, TickCountWrapsAtThirtyTwoBits) {
  SetTestClock(0xFFFFFFF0ULL, 0);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  // 0xFFFFFFF0 + 0x20 = 0x100000010, whose low 32 bits are 0x10.
  AdvanceTestClock(0x20);
  EXPECT_EQ(GetTickCount64(), 0x100000010ULL);
  EXPECT_EQ(GetTickCount(), 0x10u);
}

TEST_F(ClockTest, AdvancingIsThreadSafe) {
  SetTestClock(0, 0);
  std::vector<std::thread> threads;
  // 8 threads of 1000 one-millisecond steps must total 8000; a lost update would leave less.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        AdvanceTestClock(1);
        (void)GetTickCount64();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(GetTickCount64(), 8000u);
  EXPECT_EQ(UnixTimeMs(), 8000);
}

}  // namespace
}  // namespace platform
