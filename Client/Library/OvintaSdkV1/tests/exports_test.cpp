// The nine exports, with the library's real reader thread on fake receivers. The library's
// state lives as long as the process, and the binary may run its cases in one process: each
// case starts from a library shut down, with no card pressed and no press seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OvintaSdkV1.h"
#include "TestFiles.h"
#include "platform/hid.h"

namespace {

using ovinta_test::RosterXml;
using ovinta_test::TempDir;
using Press = std::pair<std::string, int>;

constexpr auto kPatience = std::chrono::seconds(20);  // only ever waited out on failure

// What the host's callback saw.
struct Presses {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Press> seen;
  bool shut_down_from_callback = false;
  int shut_down_result = -1;
} g_presses;

void OnKey(const char* card, int key) {
  std::lock_guard<std::mutex> guard(g_presses.lock);
  g_presses.seen.emplace_back(card, key);
  if (g_presses.shut_down_from_callback) g_presses.shut_down_result = OVN_shut_down();
  g_presses.changed.notify_all();
}

void OnKeyElsewhere(const char*, int) {}

// Waits until the callback has seen `count` presses; what it saw by then.
std::vector<Press> WaitForPresses(size_t count) {
  std::unique_lock<std::mutex> guard(g_presses.lock);
  g_presses.changed.wait_for(guard, kPatience, [&] { return g_presses.seen.size() >= count; });
  return g_presses.seen;
}

// A report cut to `size` bytes (a short one loses its key byte, as a short read would).
std::vector<uint8_t> Report(uint8_t last_card_byte, uint8_t key, size_t size = 33) {
  std::vector<uint8_t> report(std::max<size_t>(size, 9), 0);
  report[1] = 0x12;
  report[2] = 0x34;
  report[3] = 0xAB;
  report[4] = last_card_byte;
  report[8] = key;
  report.resize(size);
  return report;
}

std::shared_ptr<platform::FakeHidDevice> Receiver(const std::string& product) {
  platform::HidDeviceInfo info;
  info.vendor_id = 0x1915;
  info.product_id = 0xEEEE;
  info.product = product;
  info.input_report_length = 33;
  info.output_report_length = 33;
  return platform::MakeFakeHidDevice(info);
}

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OVN_set_callback(&OnKey), 1);
    ReleaseEveryCard();
    std::lock_guard<std::mutex> guard(g_presses.lock);
    g_presses.seen.clear();
    g_presses.shut_down_from_callback = false;
    g_presses.shut_down_result = -1;
  }
  // The library keeps each card's last press for as long as it is loaded, so a case's first
  // press could count as a repeat of an earlier case's: every card these cases press is
  // released, as in a freshly loaded library, and the library is shut down again.
  void ReleaseEveryCard() {
    auto receiver = Receiver("xx RZ V1 yy");
    ASSERT_EQ(OVN_start_up(Roster({}).c_str(), nullptr), 1);
    constexpr uint8_t kMarker = 0xFE;
    for (uint8_t card : std::vector<uint8_t>{0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0xFF, kMarker})
      ASSERT_TRUE(receiver->SendInputReport(Report(card, 0)));
    // Reports are read in order: once the marker's press is seen, the releases were taken.
    ASSERT_TRUE(receiver->SendInputReport(Report(kMarker, 1)));
    std::unique_lock<std::mutex> guard(g_presses.lock);
    ASSERT_TRUE(g_presses.changed.wait_for(guard, kPatience, [] {
      return !g_presses.seen.empty() && g_presses.seen.back() == Press("1234abfe", 1);
    }));
    guard.unlock();
    ASSERT_NE(OVN_shut_down(), 0);
  }
  // The reader ends with the shut-down, so no press reaches the next case.
  void TearDown() override {
    OVN_stopCollect();
    OVN_shut_down();
  }
  std::string Roster(std::initializer_list<const char*> ids) {
    return dir_.Write("class.xml", RosterXml(ids));
  }
  // Starts with a receiver and the given roster.
  void StartUp(std::initializer_list<const char*> ids) {
    receiver_ = Receiver("xx RZ V1 yy");
    char err[64] = "";
    ASSERT_EQ(OVN_start_up(Roster(ids).c_str(), err), 1) << err;
  }
  // The callback runs before a press is stored; once a later press has reached the callback,
  // the earlier ones are stored. Returns the presses before that marker.
  std::vector<Press> Settle(size_t presses) {
    EXPECT_TRUE(receiver_->SendInputReport(Report(0xFF, 9)));
    EXPECT_TRUE(receiver_->SendInputReport(Report(0xFF, 0)));  // so the next marker counts
    std::vector<Press> seen = WaitForPresses(presses + 1);
    EXPECT_EQ(seen.back(), Press("1234abff", 9));
    seen.pop_back();
    std::lock_guard<std::mutex> guard(g_presses.lock);
    g_presses.seen = seen;
    return seen;
  }
  std::string Query(int* result_code = nullptr) {
    char result[256] = "", status[32] = "";
    int code = OVN_queryCollect(result, status);
    if (result_code) *result_code = code;
    return code ? result : status;
  }
  TempDir dir_;
  std::shared_ptr<platform::FakeHidDevice> receiver_;
};

TEST_F(ExportsTest, QueryBeforeAnyCollection) {
  int code = -1;
  EXPECT_EQ(Query(&code), "error:no data");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(OVN_queryCollect(nullptr, nullptr), 0);
}

TEST_F(ExportsTest, StartUpFailures) {
  char err[64];
  std::memset(err, '#', sizeof err);
  EXPECT_EQ(OVN_start_up(nullptr, err), 0);
  EXPECT_EQ(err[0], '#');

  EXPECT_EQ(OVN_start_up((dir_.path() + "/absent.xml").c_str(), err), 0);
  EXPECT_STREQ(err, "error: fail to load class xml");
  EXPECT_EQ(OVN_start_up("", nullptr), 0);

  // No receiver at all: the roster is loaded anyway.
  auto other = Receiver("Keyboard");
  EXPECT_EQ(OVN_start_up(Roster({"01", "02"}).c_str(), err), 0);
  EXPECT_STREQ(err, "error: fail to start hid device.");
  EXPECT_EQ(OVN_get_student_count(), 2);
  EXPECT_EQ(OVN_startCollect(), 0);
  EXPECT_EQ(OVN_shut_down(), 0);
}

TEST_F(ExportsTest, FindsTheReceiverByItsProductString) {
  const std::pair<const char*, int> cases[] = {
      {"xx RZ V1 yy", 1}, {"rz v1", 0}, {"RF V1", 1}, {"RF-V1", 0}};
  for (const auto& c : cases) {
    auto device = Receiver(c.first);
    char err[64] = "";
    EXPECT_EQ(OVN_start_up(Roster({"01"}).c_str(), err), c.second) << c.first;
    if (c.second) {
      // The start report: report id 0, then 0x01, the rest zero.
      std::vector<uint8_t> start, expected(33, 0);
      expected[1] = 0x01;
      ASSERT_TRUE(device->ReadOutputReport(&start, 20000)) << c.first;
      EXPECT_EQ(start, expected);
      EXPECT_NE(OVN_shut_down(), 0);
    } else {
      EXPECT_STREQ(err, "error: fail to start hid device.") << c.first;
    }
  }
}

TEST_F(ExportsTest, CollectsPressesIntoTheResultText) {
  StartUp({"1234ab02", "1234AB01", "1234ab03"});
  int code = -1;
  EXPECT_EQ(OVN_startCollect(), 1);
  EXPECT_EQ(Query(&code), "-1,0|-1,0|-1,0");
  EXPECT_EQ(code, 1);
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x02, 4)));
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x01, 1)));
  EXPECT_EQ(Settle(2), (std::vector<Press>{{"1234ab02", 4}, {"1234ab01", 1}}));
  EXPECT_EQ(Query(), "1,1|0,4|-1,0");

  EXPECT_EQ(OVN_startCollect(), 0);  // already open: the answers stay
  EXPECT_EQ(Query(), "1,1|0,4|-1,0");
  EXPECT_EQ(OVN_stopCollect(), 0);
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x03, 2)));
  EXPECT_EQ(Settle(3).back(), Press("1234ab03", 2));
  EXPECT_EQ(Query(), "1,1|0,4|-1,0");
  EXPECT_EQ(OVN_stopCollect(), 0);

  // A new collection starts empty.
  EXPECT_EQ(OVN_startCollect(), 1);
  EXPECT_EQ(Query(), "-1,0|-1,0|-1,0");
}

TEST_F(ExportsTest, RosterQueriesAndVersion) {
  StartUp({"0B", "0A", "0a"});
  ASSERT_EQ(OVN_get_student_count(), 3);
  const char* expected[] = {"0A", "0B", "0a"};
  for (int i = 0; i < 3; ++i) {
    char out[16] = "";
    EXPECT_EQ(OVN_get_student_card_at(i, out), 1);
    EXPECT_STREQ(out, expected[i]);
  }
  for (int index : {-1, 3}) {
    char out[16] = "untouched";
    EXPECT_EQ(OVN_get_student_card_at(index, out), 0);
    EXPECT_STREQ(out, "untouched");
  }
  EXPECT_EQ(OVN_get_student_card_at(0, nullptr), 0);
  char version[16] = "";
  EXPECT_EQ(OVN_getVersion(version), 1);
  EXPECT_STREQ(version, "1.0.0.358");
  EXPECT_EQ(OVN_getVersion(nullptr), 0);
}

TEST_F(ExportsTest, EmptyRosterAndRosterOfTwoCases) {
  StartUp({});
  ASSERT_EQ(OVN_startCollect(), 1);
  int code = -1;
  EXPECT_EQ(Query(&code), "ok:no data");
  EXPECT_EQ(code, 0);
  OVN_stopCollect();
  ASSERT_EQ(OVN_start_up(Roster({"ab12cd34", "AB12CD34"}).c_str(), nullptr), 1);
  ASSERT_EQ(OVN_startCollect(), 1);
  EXPECT_EQ(Query(&code), "|-1,0");
  EXPECT_EQ(code, 1);
}

TEST_F(ExportsTest, NullCallbackKeepsTheOneSet) {
  StartUp({"1234ab01"});
  EXPECT_EQ(OVN_set_callback(nullptr), 0);
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x01, 3)));
  EXPECT_EQ(WaitForPresses(1), (std::vector<Press>{{"1234ab01", 3}}));
}

TEST_F(ExportsTest, NoCollectionWithoutAStartedReceiver) {
  EXPECT_EQ(OVN_startCollect(), 0);
  EXPECT_EQ(OVN_stopCollect(), 0);
  StartUp({"01"});
  EXPECT_NE(OVN_shut_down(), 0);
  EXPECT_EQ(OVN_shut_down(), 0);
  EXPECT_EQ(OVN_startCollect(), 0);
}

TEST_F(ExportsTest, ShutDownKeepsTheOpenCollectionFlag) {
  StartUp({"01"});
  ASSERT_EQ(OVN_startCollect(), 1);
  EXPECT_NE(OVN_shut_down(), 0);
  ASSERT_EQ(OVN_start_up(Roster({"01"}).c_str(), nullptr), 1);
  EXPECT_EQ(OVN_startCollect(), 0);  // still open until stopped
  OVN_stopCollect();
  EXPECT_EQ(OVN_startCollect(), 1);
}

TEST_F(ExportsTest, SecondStartUpReloadsTheRosterAndKeepsTheReceiver) {
  StartUp({"1234ab01"});
  ASSERT_EQ(OVN_start_up(Roster({"1234ab01", "1234ab02"}).c_str(), nullptr), 1);
  EXPECT_EQ(OVN_get_student_count(), 2);
  // A broken roster fails and leaves the receiver as it was.
  char err[64] = "";
  EXPECT_EQ(OVN_start_up(dir_.Write("bad.xml", "<class").c_str(), err), 0);
  EXPECT_STREQ(err, "error: fail to load class xml");
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x01, 2)));
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x02, 2)));
  // One reader only: each press once, in order.
  EXPECT_EQ(WaitForPresses(2), (std::vector<Press>{{"1234ab01", 2}, {"1234ab02", 2}}));
  std::vector<uint8_t> start;
  ASSERT_TRUE(receiver_->ReadOutputReport(&start, 20000));
  EXPECT_FALSE(receiver_->ReadOutputReport(&start, 0));
}

TEST_F(ExportsTest, ShortAndLongReports) {
  StartUp({"1234ab01"});
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x05, 1, 8)));    // too short: ignored
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x06, 1, 400)));  // read up to 300 bytes
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x07, 1, 9)));
  EXPECT_EQ(WaitForPresses(2), (std::vector<Press>{{"1234ab06", 1}, {"1234ab07", 1}}));
}

TEST_F(ExportsTest, UnplugEndsTheReaderWithoutACallback) {
  StartUp({"1234ab01"});
  ASSERT_EQ(OVN_startCollect(), 1);
  receiver_->Unplug();
  // The reader is gone: shutting down still closes, at once.
  auto shut = std::async(std::launch::async, [] { return OVN_shut_down(); });
  ASSERT_EQ(shut.wait_for(kPatience), std::future_status::ready);
  EXPECT_NE(shut.get(), 0);
  EXPECT_TRUE(WaitForPresses(0).empty());
  EXPECT_EQ(Query(), "-1,0");
}

TEST_F(ExportsTest, ShutDownWhileTheReaderWaitsReturnsAndClosesTheDevice) {
  StartUp({"1234ab01"});
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x01, 1)));
  ASSERT_EQ(WaitForPresses(1).size(), 1u);
  auto shut = std::async(std::launch::async, [] { return OVN_shut_down(); });
  ASSERT_EQ(shut.wait_for(kPatience), std::future_status::ready);
  EXPECT_NE(shut.get(), 0);
  // The device is closed: reports find nobody, and no callback runs any more.
  EXPECT_FALSE(receiver_->SendInputReport(Report(0x01, 2)));
  EXPECT_EQ(WaitForPresses(0).size(), 1u);
}

TEST_F(ExportsTest, CallbackMayShutDown) {
  StartUp({"1234ab01"});
  {
    std::lock_guard<std::mutex> guard(g_presses.lock);
    g_presses.shut_down_from_callback = true;
  }
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x01, 1)));
  ASSERT_TRUE(receiver_->SendInputReport(Report(0x02, 1)));
  ASSERT_EQ(WaitForPresses(1).size(), 1u);
  {
    std::lock_guard<std::mutex> guard(g_presses.lock);
    EXPECT_NE(g_presses.shut_down_result, 0);
    g_presses.shut_down_from_callback = false;
  }
  EXPECT_EQ(OVN_shut_down(), 0);
  // A new start-up ends the old reader, whose second report was never handled.
  ASSERT_EQ(OVN_set_callback(&OnKeyElsewhere), 1);
  ASSERT_EQ(OVN_set_callback(&OnKey), 1);
  receiver_->Unplug();
  auto again = Receiver("RZ V1");
  ASSERT_EQ(OVN_start_up(Roster({"1234ab01"}).c_str(), nullptr), 1);
  ASSERT_TRUE(again->SendInputReport(Report(0x03, 1)));
  EXPECT_EQ(WaitForPresses(2), (std::vector<Press>{{"1234ab01", 1}, {"1234ab03", 1}}));
}

}  // namespace
