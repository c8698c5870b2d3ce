// The hidraw backend on a fake tree: sysfs folders and files as the kernel lays them out,
// and device nodes that are Unix sockets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Vendor collection: 32 input bytes and 8 output bytes, no report ids.
const Bytes kPlain = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x20,
                      0x09, 0x01, 0x81, 0x02, 0x95, 0x08, 0x09, 0x01, 0x91, 0x02, 0xC0};
// Report 1: 16 input bytes; report 2: 63 input bytes; report 3: 4 output bytes.
const Bytes kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75,
                         0x08, 0x95, 0x10, 0x09, 0x01, 0x81, 0x02, 0x85, 0x02, 0x95,
                         0x3F, 0x81, 0x02, 0x85, 0x03, 0x95, 0x04, 0x91, 0x02, 0xC0};

// Runs HidReportLengths over hand-made descriptors. A length is the longest report in whole bytes
// plus one for the id byte, which is counted even when the descriptor has no ids, and stays 0 when
// that direction has no report.
TEST(HidReportLengthsTest, CountsTheLongestReportAndItsIdByte) {
  struct Case {
    const char* what;
    Bytes descriptor;
    bool ok;
    int input, output;
    bool numbered;
  };
  // kPlain gives 32 + 1 = 33 in and 8 + 1 = 9 out; kNumbered takes its longest input, 63 + 1 = 64.
  // In the bits row, 2 fields of 8 bits and, after the pop, 3 of 1 bit make 19 bits, so 3 bytes +
  // 1 = 4. The 3 output bits fill one byte, giving 2. The truncated item announces two data bytes
  // and has one; the truncated long item announces nine and has one.
  const Case cases[] = {
      {"no report ids", kPlain, true, 33, 9, false},
      {"report ids", kNumbered, true, 64, 5, true},
      // 1-bit fields round up; Push/Pop restore the report size and count.
      {"bits, push and pop",
       {0x75, 0x01, 0x95, 0x03, 0xA4, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x81, 0x02, 0x91,
        0x02},
       true,
       4,
       2,
       false},
      {"a long item is skipped",
       {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
       true,
       2,
       0,
       false},
      {"empty", {}, true, 0, 0, false},
      {"truncated item", {0x75, 0x08, 0x96, 0x01}, false, 0, 0, false},
      {"truncated long item", {0xFE, 0x09, 0x10, 0x00}, false, 0, 0, false},
      {"pop without push", {0xB4}, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    // Starting values no good row expects for the lengths, so a length left unwritten shows up as
    // a mismatch.
    int input = -1, output = -1;
    bool numbered = true;
    ASSERT_EQ(
        HidReportLengths(c.descriptor.data(), c.descriptor.size(), &input, &output, &numbered),
        c.ok)
        << c.what;
    // After a refusal the outputs are not looked at, so the zeros in the failing rows only fill
    // the columns.
    if (!c.ok) continue;
    EXPECT_EQ(input, c.input) << c.what;
    EXPECT_EQ(output, c.output) << c.what;
    EXPECT_EQ(numbered, c.numbered) << c.what;
  }
}

// Builds a small sysfs and dev tree in a temporary folder. EnumerateHidrawDevices takes both roots
// as arguments, so the tests steer it entirely through the files written here.
class HidrawTreeTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"hidraw"};
  void SetUp() override {
    root_ = temp_.path();
    // Must come before the paths are built: with an empty root, sys_ would be the machine's own
    // /sys. A fatal failure here also keeps the test body from running.
    ASSERT_FALSE(temp_.path().empty());
    sys_ = root_ + "/sys";
    dev_ = root_ + "/dev";
    fs::create_directories(sys_ + "/class/hidraw");
    fs::create_directories(dev_);
  }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // anything reads it.
    std::ofstream(file, std::ios::binary) << text;
  }
  // A HID device below `parent` (a USB interface, or a Bluetooth host), linked as hidrawN.
  void AddNode(int n, const fs::path& parent, const std::string& uevent, const Bytes& descriptor) {
    // The folder name carries the same ids for every node, whatever the uevent says. The pen below
    // is expected to have vendor 046D, so the ids have to come from HID_ID and not from this name.
    const fs::path hid = parent / ("0003:1915:EEEE.000" + std::to_string(n));
    Write(hid / "uevent", uevent);
    Write(hid / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    const fs::path node = fs::path(sys_) / "class/hidraw" / ("hidraw" + std::to_string(n));
    fs::create_directories(node);
    // Target first, link second. Following the link leads to the HID folder, and for a USB device
    // bcdDevice and product lie two levels above that.
    fs::create_directory_symlink(hid, node / "device");
  }
  // A USB receiver: the device folder with bcdDevice and product, its interface below.
  fs::path UsbInterface(const std::string& name, const std::string& bcd,
                        const std::string& product) {
    const fs::path usb = fs::path(sys_) / "devices/pci0000:00/usb1" / name;
    Write(usb / "bcdDevice", bcd + "\n");
    if (!product.empty()) Write(usb / "product", product + "\n");
    // Only the path is returned; the interface folder comes into being when AddNode writes the
    // uevent below it.
    return usb / (name + ":1.0");
  }

  std::string root_, sys_, dev_;
};

// Nodes are added as 10, 0, 2, 1, 3 and must come back as 0, 2, 10. Sorting the names as text
// would put hidraw10 before hidraw2.
TEST_F(HidrawTreeTest, ReadsAttributesInNumericOrder) {
  AddNode(10, UsbInterface("1-3", "0102", "Tenth"), "HID_ID=0003:00000001:00000002\n", kPlain);
  AddNode(0, UsbInterface("1-1", "0358", "Answer RF V1"),
          "DRIVER=hid-generic\nHID_ID=0003:00001915:0000EEEE\nHID_NAME=Nordic Receiver\n"
          "HID_UNIQ=SN-42\n",
          kPlain);
  // No product file: the HID name stands in. Not USB: no version.
  AddNode(2, fs::path(sys_) / "devices/virtual/bt/hci0",
          "HID_ID=0005:0000046D:0000B01A\nHID_NAME=Pen RZ V1\nHID_UNIQ=\n", kNumbered);
  // Broken descriptor, broken id, no device link at all: skipped.
  AddNode(1, UsbInterface("1-2", "0100", "Broken"), "HID_ID=0003:00000001:00000002\n", {0x75});
  // Its descriptor is good, so the missing HID_ID line alone is what drops this node.
  AddNode(3, UsbInterface("1-4", "0100", "No id"), "HID_NAME=x\n", kPlain);
  fs::create_directories(fs::path(sys_) / "class/hidraw/hidraw4");
  // A name with no number after the prefix must not be taken for a node.
  fs::create_directories(fs::path(sys_) / "class/hidraw/hidrawX");

  auto devices = EnumerateHidrawDevices(sys_, dev_, 20);
  ASSERT_EQ(devices.size(), 3u);
  const HidDeviceInfo& receiver = devices[0];
  EXPECT_EQ(receiver.path, dev_ + "/hidraw0");
  EXPECT_EQ(receiver.vendor_id, 0x1915);
  EXPECT_EQ(receiver.product_id, 0xEEEE);
  // The bcdDevice text "0358" is read as hexadecimal digits.
  EXPECT_EQ(receiver.version, 0x0358);
  // The USB product file wins over HID_NAME, which says "Nordic Receiver" for this node.
  EXPECT_EQ(receiver.product, "Answer RF V1");
  EXPECT_EQ(receiver.serial, "SN-42");
  EXPECT_EQ(receiver.input_report_length, 33);
  EXPECT_EQ(receiver.output_report_length, 9);
  EXPECT_FALSE(receiver.numbered_reports);

  // Second in the list although its number is 2, because hidraw1 was dropped for its descriptor.
  const HidDeviceInfo& pen = devices[1];
  EXPECT_EQ(pen.path, dev_ + "/hidraw2");
  EXPECT_EQ(pen.vendor_id, 0x046D);
  EXPECT_EQ(pen.version, 0);
  EXPECT_EQ(pen.product, "Pen RZ V1");
  EXPECT_EQ(pen.input_report_length, 64);
  EXPECT_TRUE(pen.numbered_reports);

  EXPECT_EQ(devices[2].path, dev_ + "/hidraw10");
  EXPECT_EQ(devices[2].product, "Tenth");

  // Only the first nodes in numeric order count, readable or not.
  auto first = EnumerateHidrawDevices(sys_, dev_, 2);
  // The limit of 2 is used up by hidraw0 and hidraw1. The second is unreadable, and hidraw2 does
  // not move up to take its place.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].path, dev_ + "/hidraw0");
}

// Sends one raw report through each kind of device. Read puts a 0 in front when the descriptor has
// no ids, so the id byte is at index 0 for callers either way; 12 34 AB becomes 00 12 34 AB, while
// 02 12 34 already starts with its id.
TEST_F(HidrawTreeTest, ReportsWithoutIdsGetAZeroInFront) {
  AddNode(0, UsbInterface("1-1", "0100", "Plain"), "HID_ID=0003:00001915:0000EEEE\n", kPlain);
  AddNode(1, UsbInterface("1-2", "0100", "Numbered"), "HID_ID=0003:00001915:0000EEEF\n", kNumbered);
  auto devices = EnumerateHidrawDevices(sys_, dev_, 20);
  ASSERT_EQ(devices.size(), 2u);
  struct Case {
    // A reference into devices, so that vector must stay unchanged while the cases are in use.
    const HidDeviceInfo& info;
    Bytes sent, read;
  };
  const Case cases[] = {
      {devices[0], {0x12, 0x34, 0xAB}, {0x00, 0x12, 0x34, 0xAB}},
      {devices[1], {0x02, 0x12, 0x34}, {0x02, 0x12, 0x34}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenHidDevice(c.info), nullptr) << "no node yet: " << c.info.product;
    // Puts a listening socket where the device node would be. It lives for one pass of the loop,
    // and the open just before it had to fail because nothing was at that path.
    FakeHidListener node(c.info.path, c.info);
    ASSERT_TRUE(node.Listening());
    auto device = OpenHidDevice(c.info);
    ASSERT_NE(device, nullptr) << c.info.product;
    // Opening has already returned on this same thread, so it cannot depend on the other end
    // having accepted.
    auto receiver = node.Accept(20000);
    ASSERT_NE(receiver, nullptr);
    ASSERT_TRUE(receiver->SendInputReport(c.sent));
    uint8_t buffer[16];
    int got = device->Read(buffer, sizeof buffer);
    // A failed read returns a negative count; the clamp turns that into an empty vector, which
    // fails the comparison instead of forming an invalid range.
    EXPECT_EQ(Bytes(buffer, buffer + std::max(got, 0)), c.read) << c.info.product;
    // Writes go out as they are, report id first.
    const uint8_t start[] = {0x00, 0x01};
    // Unlike reads, writes are not adjusted: the leading 0 arrives at the other end even for the
    // device without report ids.
    EXPECT_TRUE(device->Write(start, sizeof start));
    Bytes written;
    ASSERT_TRUE(receiver->ReadOutputReport(&written, 20000));
    EXPECT_EQ(written, Bytes(start, start + 2));
  }
}

}  // namespace
}  // namespace platform
