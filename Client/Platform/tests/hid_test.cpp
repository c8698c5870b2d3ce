// The HID device type over the fake backend: in-process fakes and fakes a file describes.
#include "platform/hid.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace platform {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);  // only ever waited out on failure

// Shared description for the fakes, with 33 and 9 counting the id byte. The path is not set here,
// so tests open a device through the fake's own Info() or an enumerated entry.
HidDeviceInfo Info(const std::string& product) {
  HidDeviceInfo info;
  info.vendor_id = 0x1915;
  info.product_id = 0xEEEE;
  info.version = 0x0100;
  info.product = product;
  info.serial = "S-1";
  info.input_report_length = 33;
  info.output_report_length = 9;
  return info;
}

// Fakes are listed in the order they were made, and drop out of the list once unplugged even
// though the test still holds them.
TEST(HidFakeTest, ListsPluggedFakesOnlyAndOpensThem) {
  auto first = MakeFakeHidDevice(Info("Receiver RF V1"));
  auto second = MakeFakeHidDevice(Info("Keyboard"));
  auto devices = EnumerateHidDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].product, "Receiver RF V1");
  EXPECT_EQ(devices[0].input_report_length, 33);
  EXPECT_EQ(devices[1].product, "Keyboard");
  // The argument caps the list: two fakes are plugged in, one is returned.
  EXPECT_EQ(EnumerateHidDevices(1).size(), 1u);
  // Paths outside the fakes are never opened while fakes are set.
  HidDeviceInfo real = devices[0];
  // Only the path changes; everything else still matches a plugged fake, so the refusal depends on
  // the path alone.
  real.path = "/dev/hidraw0";
  EXPECT_EQ(OpenHidDevice(real), nullptr);

  second->Unplug();
  devices = EnumerateHidDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(OpenHidDevice(second->Info()), nullptr);
}

TEST(HidFakeTest, ReportsBothWays) {
  auto fake = MakeFakeHidDevice(Info("Receiver"));
  EXPECT_FALSE(fake->SendInputReport({0, 1}));  // not open yet
  auto device = OpenHidDevice(fake->Info());
  ASSERT_NE(device, nullptr);

  const std::vector<uint8_t> out = {0x00, 0x01, 0x00};
  EXPECT_TRUE(device->Write(out.data(), out.size()));
  std::vector<uint8_t> got;
  ASSERT_TRUE(fake->ReadOutputReport(&got, 20000));
  EXPECT_EQ(got, out);
  // With no time to wait and the one report already taken, this shows that a single Write produced
  // a single report.
  EXPECT_FALSE(fake->ReadOutputReport(&got, 0));

  // One report per read, cut to the buffer.
  ASSERT_TRUE(fake->SendInputReport({0x00, 0x12, 0x34, 0x56}));
  ASSERT_TRUE(fake->SendInputReport({0x00, 0xAA}));
  // Smaller than the first report on purpose. Its 4 bytes are cut to 3 and the 0x56 is lost, so
  // the next read returns the 2 bytes of the second report and not the leftover.
  uint8_t buffer[3];
  EXPECT_EQ(device->Read(buffer, sizeof buffer), 3);
  EXPECT_EQ(buffer[2], 0x34);
  EXPECT_EQ(device->Read(buffer, sizeof buffer), 2);
  EXPECT_EQ(buffer[1], 0xAA);
}

// A cancelled read returns 0, which sets it apart from the -1 of an unplugged device.
TEST(HidFakeTest, CancelWakesABlockedReadAndLaterReads) {
  auto fake = MakeFakeHidDevice(Info("Receiver"));
  auto device = OpenHidDevice(fake->Info());
  ASSERT_NE(device, nullptr);
  uint8_t buffer[16];
  // The thread uses device and buffer by reference. The future is declared after them, and its
  // destructor waits for the thread, so both outlive the read even if an assertion leaves the test
  // early.
  auto read = std::async(std::launch::async, [&] { return device->Read(buffer, sizeof buffer); });
  // Nothing has been sent, so the read must still be pending. This pause gives the thread time to
  // get into it before the cancel.
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  device->CancelRead();
  ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(read.get(), 0);
  ASSERT_TRUE(fake->SendInputReport({0x00, 0x01}));
  // Cancelling is lasting: a report has been sent, yet the read still returns 0.
  EXPECT_EQ(device->Read(buffer, sizeof buffer), 0);
}

TEST(HidFakeTest, UnplugFailsTheReadAndClosingIsSeenByTheFake) {
  auto fake = MakeFakeHidDevice(Info("Receiver"));
  auto device = OpenHidDevice(fake->Info());
  ASSERT_NE(device, nullptr);
  uint8_t buffer[16];
  auto read = std::async(std::launch::async, [&] { return device->Read(buffer, sizeof buffer); });
  // There is no pause before this, so the unplug may land before or during the read; both orders
  // must end in -1.
  fake->Unplug();
  ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(read.get(), -1);
  EXPECT_FALSE(fake->SendInputReport({0x00}));
  uint8_t report[] = {0x00, 0x01};
  EXPECT_FALSE(device->Write(report, sizeof report));

  auto other = MakeFakeHidDevice(Info("Receiver"));
  auto opened = OpenHidDevice(other->Info());
  ASSERT_NE(opened, nullptr);
  // Destroying the device closes it. This fake is still plugged in, so the failing send below can
  // only come from the closed device.
  opened.reset();
  EXPECT_FALSE(other->SendInputReport({0x00, 0x01}));
}

// Points the backend at a list file through the environment. Each test writes the file itself,
// after SetUp has set the variable.
class HidFileTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"hid"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    file_ = dir_ + "/devices";
    setenv("VANTREL_HID_DEVICES", file_.c_str(), 1);
  }
  // The environment belongs to the whole process, so a variable left set would reach the tests
  // that run later.
  void TearDown() override { unsetenv("VANTREL_HID_DEVICES"); }
  std::string dir_, file_;
};

TEST_F(HidFileTest, ChildProcessesReachTheDevicesTheFileDescribes) {
  FakeHidListener listener(dir_ + "/receiver", Info("Answer RZ V1"));
  ASSERT_TRUE(listener.Listening());
  // Two entries, but only the first has a listener behind it. Both are still listed, because
  // enumeration goes by the file and the socket matters only when opening.
  ASSERT_TRUE(WriteFakeHidDevicesFile(file_, {listener.Info(), Info("Elsewhere")}));
  auto devices = EnumerateHidDevices();
  ASSERT_EQ(devices.size(), 2u);
  const HidDeviceInfo& d = devices[0];
  EXPECT_EQ(d.path, dir_ + "/receiver");
  EXPECT_EQ(d.vendor_id, 0x1915);
  EXPECT_EQ(d.product_id, 0xEEEE);
  EXPECT_EQ(d.version, 0x0100);
  EXPECT_EQ(d.serial, "S-1");
  EXPECT_EQ(d.product, "Answer RZ V1");
  EXPECT_EQ(d.input_report_length, 33);
  EXPECT_EQ(d.output_report_length, 9);

  auto device = OpenHidDevice(d);
  ASSERT_NE(device, nullptr);
  auto fake = listener.Accept(20000);
  ASSERT_NE(fake, nullptr);
  ASSERT_TRUE(fake->SendInputReport({0x00, 0x07}));
  uint8_t buffer[8];
  EXPECT_EQ(device->Read(buffer, sizeof buffer), 2);
  EXPECT_EQ(buffer[1], 0x07);
  // The second line names no listening socket.
  EXPECT_EQ(OpenHidDevice(devices[1]), nullptr);
}

// Fields are separated by tabs. The rejected lines are a comment, one with too few fields, one
// whose second field is no number, and one with 99999, too large for its field. The last line has
// an empty serial and still counts.
TEST_F(HidFileTest, MalformedLinesAreSkipped) {
  std::ofstream(file_) << "# comment\n"
                       << "short\tline\n"
                       << "/x\tzzzz\t1\t1\t9\t9\tS\tP\n"
                       << "/y\t1\t2\t3\t99999\t9\tS\tP\n"
                       << "/z\t1\t2\t3\t9\t9\t\tGood one\n";
  auto devices = EnumerateHidDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].product, "Good one");
  // A FIFO in place of the file is not read (it would block).
  std::filesystem::remove(file_);
  // The regular file has to be removed first, since mkfifo fails on a path that exists.
  ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
  EXPECT_TRUE(EnumerateHidDevices().empty());
}

}  // namespace
}  // namespace platform
