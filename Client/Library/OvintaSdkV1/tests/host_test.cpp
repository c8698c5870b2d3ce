// A host written in C drives the library in a process of its own; its receiver is a fake
// described to it through VANTREL_HID_DEVICES.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "platform/hid.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

// The test plays the receiver's side against a real host process and judges the run by the text
// file the host writes. Each step waits for evidence of the one before: the connection, the start
// report, then the host's line that its collection is open. Only then are presses sent, and the
// whole transcript is compared once the host has exited.
TEST(CHostTest, StartsCollectsQueriesAndShutsDown) {
  ovinta_test::TempDir dir;
  platform::HidDeviceInfo info;
  info.vendor_id = 0x1915;
  info.product_id = 0xEEEE;
  info.product = "Answer RF V1";
  info.input_report_length = 33;
  info.output_report_length = 33;
  platform::FakeHidListener listener(dir.path() + "/receiver", info);
  ASSERT_TRUE(listener.Listening());
  const std::string devices = dir.path() + "/devices";
  ASSERT_TRUE(platform::WriteFakeHidDevicesFile(devices, {listener.Info()}));
  const std::string roster =
      dir.Write("class.xml", ovinta_test::RosterXml({"0000000B", "0000000a"}));
  const std::string output = dir.path() + "/host.txt";

  platform::StartOptions options;
  options.env["VANTREL_HID_DEVICES"] = devices;
  platform::ProcessHandle host;
  ASSERT_TRUE(platform::CreateProcess(C_HOST_PATH, {roster, output, "3"}, options, &host));
  // A host left waiting for presses is ended whatever the outcome.
  struct Stop {
    // A failed ASSERT returns from the test at once, so the clean-up sits in a destructor; the
    // zero wait only polls, and a host that has already exited is not terminated.
    platform::ProcessHandle host;
    ~Stop() {
      if (platform::WaitForProcess(host, 0) == platform::WAIT_TIMEOUT) {
        platform::TerminateProcess(host.pid);
      }
    }
  } stop{host};
  auto receiver = listener.Accept(20000);
  ASSERT_TRUE(receiver);
  std::vector<uint8_t> start;
  ASSERT_TRUE(receiver->ReadOutputReport(&start, 20000));
  EXPECT_EQ(start[1], 0x01);
  // Presses count once the host has opened its collection.
  std::string text;
  // Up to 2000 rounds of 10 ms, about 20 s. The read's result is ignored because the file may not
  // exist yet, and the newline in the search rules out a half-written line.
  for (int i = 0; i < 2000 && text.find("collect 1\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform::ReadRegularFile(output, 1 << 16, &text);
  }
  ASSERT_NE(text.find("collect 1\n"), std::string::npos) << text;
  // Bytes 1 to 4 form the card id, so 0x0A arrives as 0000000a. 0xEE is on no roster line: its
  // press is reported but adds nothing to the query.
  for (uint8_t card : {0x0A, 0x0B, 0xEE}) {
    std::vector<uint8_t> report(33, 0);
    report[4] = card;
    report[8] = card == 0x0A ? 2 : 7;
    ASSERT_TRUE(receiver->SendInputReport(report));
  }
  int exit_code = -1;
  ASSERT_EQ(platform::WaitForProcess(host, 20000, &exit_code), platform::WAIT_OBJECT_0);
  EXPECT_EQ(exit_code, 0);
  ASSERT_TRUE(platform::ReadRegularFile(output, 1 << 16, &text));
  // Cards sort by byte value, so B precedes a, yet a press of 0000000b counts for 0000000B. That
  // card was pressed second with key 7, giving 1,7; 0000000a came first with key 2, giving 0,2.
  EXPECT_EQ(text,
            "start 1 \n"
            "card 0000000B\n"
            "card 0000000a\n"
            "collect 1\n"
            "press 0000000a 2\n"
            "press 0000000b 7\n"
            "press 000000ee 7\n"
            "query 1 1,7|0,2\n"
            "shut 1\n");
}

}  // namespace
