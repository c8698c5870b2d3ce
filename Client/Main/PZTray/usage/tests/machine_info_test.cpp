/*
 * Checks the Linux readers of hardware and system facts, first as plain functions over text, then
 * over a made-up disk tree, and last against the machine the test runs on. The text and disk cases
 * expect an empty string, or 0 for a kernel version, where nothing usable can be read. DiskTree
 * rebuilds its folders in SetUp before each of its tests, so a test may delete or overwrite
 * entries freely. The Descriptors tests cannot know the real values, so they check how return
 * code, output text and echoed line agree.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MachineInfo.h"
#include "UsageTestSupport.h"

namespace {

namespace ls = gantrel::usage::linux_source;
using usage_test::TempDir;
using usage_test::WriteFile;

TEST(LinuxSource, ProcessorIdIsEdxThenEaxInUpperCaseHex) {
  // The first argument is EAX and the second EDX. Eight digits go to each register, so the leading
  // zeros of 0x000906EA survive and the result has 16 characters.
  EXPECT_EQ(ls::FormatProcessorId(0x000906EA, 0xBFEBFBFF), "BFEBFBFF000906EA");
  EXPECT_EQ(ls::FormatProcessorId(0x00a20f12, 0x178bfbff), "178BFBFF00A20F12");
}

TEST(LinuxSource, ProcFiles) {
  const std::string x86 =
      "processor\t: 0\nvendor_id\t: GenuineIntel\n"
      "model name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz  \n\n"
      "processor\t: 1\nmodel name\t: second\n";
  // The first "model name" wins over the second processor's, and the two blanks at the end of its
  // line are cut off.
  EXPECT_EQ(ls::CpuModelName(x86), "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
  EXPECT_EQ(ls::CpuModelName("processor\t: 0\nBogoMIPS\t: 48.00\nCPU part\t: 0xd08\n"), "");

  // The kB figure is multiplied by 1024: 16314360 * 1024 = 16705904640. A missing line, a value
  // that is no number, or a unit other than kB gives an empty string.
  const struct {
    std::string meminfo, bytes;
  } kMemory[] = {
      {"MemTotal:       16314360 kB\nMemFree:  1 kB\n", "16705904640"},
      {"MemFree:         1024 kB\n", ""},
      {"MemTotal:       lots kB\n", ""},
      {"MemTotal:       1024 MB\n", ""},
  };
  for (const auto& c : kMemory) EXPECT_EQ(ls::MemTotalBytes(c.meminfo), c.bytes) << c.meminfo;
}

TEST(LinuxSource, KernelReleaseInGetVersionLayout) {
  // The major number sits in the low byte, the minor in the next, and the build from bit 16 up. So
  // 6.1.0 packs to 6 + 256 = 262. Suffixes such as "-18-amd64" or "+" are dropped, a missing build
  // counts as 0, and 99999 is cut to 0x7FFF.
  const struct {
    std::string release;
    uint32_t packed;
  } kCases[] = {
      {"6.1.0-18-amd64", 6u | (1u << 8)},
      {"5.15.133+", 5u | (15u << 8) | (133u << 16)},
      {"10.0.19045", 10u | (19045u << 16)},
      {"4.19", 4u | (19u << 8)},
      {"6.1.99999", 6u | (1u << 8) | (0x7FFFu << 16)},  // the build stays below bit 31
      {"", 0u},
      {"weird", 0u},
  };
  for (const auto& c : kCases) EXPECT_EQ(ls::PackedVersion(c.release), c.packed) << c.release;
}

// A made-up /sys/block, udev database and /dev/disk/by-id.
class DiskTree : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.sys_block = temp_.Path("sys/block");
    folders_.udev_data = temp_.Path("udev");
    folders_.by_id = temp_.Path("by-id");
    AddDisk("loop0", false, "");  // no device below it
    AddDisk("sr0", true, "1");
    AddDisk("sda", true, "0");
    AddDisk("sdb", true, "0");
    AddDisk("sdc", true, "0");
    AddDisk("sdd", true, "0");
    // The number in "dev" leads to the udev record: "8:0" here matches the file name "b8:0" below.
    WriteFile(folders_.sys_block + "/sda/dev", "8:0\n");
    WriteFile(folders_.udev_data + "/b8:0",
              "S:disk/by-id/ata-X\nE:ID_SERIAL=X_S3Z1\nE:ID_SERIAL_SHORT=S3Z1\n");
    // Counted in sectors of 512 bytes, whatever the disk's real sector size.
    WriteFile(folders_.sys_block + "/sda/size", "976773168\n");
    WriteFile(folders_.sys_block + "/sdb/device/serial", "  ZZ99  \n");
    std::filesystem::create_directories(folders_.by_id);
    // A symlink can be made without its target, so the last part of the link's text is what ties
    // it to sdc.
    std::filesystem::create_symlink("../../sdc",
                                    folders_.by_id + "/ata-Samsung_SSD_860_EVO_500GB_S3Z1NB0K");
    std::filesystem::create_symlink(
        "../../sdc1", folders_.by_id + "/ata-Samsung_SSD_860_EVO_500GB_S3Z1NB0K-part1");
  }
  // A physical disk gets a "device" folder. An empty `removable` leaves that file out altogether,
  // which is not the same as writing "0".
  void AddDisk(const std::string& name, bool physical, const std::string& removable) {
    std::filesystem::create_directories(folders_.sys_block + "/" + name);
    if (physical) std::filesystem::create_directories(folders_.sys_block + "/" + name + "/device");
    if (!removable.empty())
      WriteFile(folders_.sys_block + "/" + name + "/removable", removable + "\n");
  }
  TempDir temp_;
  ls::DiskFolders folders_;
};

TEST_F(DiskTree, FirstFixedPhysicalDiskInNameOrder) {
  // loop0 sorts ahead of sda but has no "device" folder, so it is passed over.
  EXPECT_EQ(ls::FirstFixedDisk(folders_), "sda");
  std::filesystem::remove_all(folders_.sys_block + "/sda");
  EXPECT_EQ(ls::FirstFixedDisk(folders_), "sdb");
  ls::DiskFolders none;
  none.sys_block = temp_.Path("no-such-folder");
  EXPECT_EQ(ls::FirstFixedDisk(none), "");
}

TEST_F(DiskTree, SerialFromDeviceUdevOrById) {
  const struct {
    // For sda the short serial is expected, not the longer ID_SERIAL. For sdc it is the part of
    // the link's name after the last underscore.
    std::string disk, serial;
  } kCases[] = {
      {"sda", "S3Z1"},      // udev's ID_SERIAL_SHORT
      {"sdb", "ZZ99"},      // the device's own serial, trimmed
      {"sdc", "S3Z1NB0K"},  // the by-id name; the partition's link is not taken
      {"sdd", ""},          // nothing readable
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(ls::DiskSerial(folders_, c.disk), c.serial) << c.disk;
}

TEST_F(DiskTree, SizeInBytes) {
  // 976773168 sectors * 512 = 500107862016. sdb has no size file at this point.
  EXPECT_EQ(ls::DiskSizeBytes(folders_, "sda"), "500107862016");
  EXPECT_EQ(ls::DiskSizeBytes(folders_, "sdb"), "");
  // Digits followed by letters must be refused as a whole, not read as 12.
  WriteFile(folders_.sys_block + "/sdb/size", "12ab\n");
  EXPECT_EQ(ls::DiskSizeBytes(folders_, "sdb"), "");
}

TEST(Descriptors, QueriesLeaveTheTextEmptyExactlyWhenTheyFail) {
  using Query = int (*)(std::string*);
  const Query kQueries[] = {gantrel::usage::QueryProcessorId, gantrel::usage::QueryDiskSerialNumber,
                            gantrel::usage::QueryTotalPhysicalMemory,
                            gantrel::usage::QueryProcessorName, gantrel::usage::QueryDiskSize};
  for (Query query : kQueries) {
    // Filled beforehand, so a query that fails without clearing its output is caught by the
    // comparison below.
    std::string text = "stale";
    int result = query(&text);
    EXPECT_TRUE(result == 0 || result == -1);
    EXPECT_EQ(result == 0, !text.empty());
  }
  std::string memory;
  ASSERT_EQ(gantrel::usage::QueryTotalPhysicalMemory(&memory), 0);  // /proc/meminfo is there
  EXPECT_EQ(memory.find_first_not_of("0123456789"), std::string::npos) << memory;
  EXPECT_EQ(gantrel::usage::QueryProcessorId(nullptr), -1);
}

// What a query found is said through the echo a program gives (the tray puts it in its log),
// never on the standard output, a person's terminal.
TEST(Descriptors, QueriesSayWhatTheyFoundThroughTheEchoOnly) {
  std::vector<std::string> said;
  const gantrel::usage::MachineSources sources =
      gantrel::usage::LinuxMachineSources([&](const std::string& line) { said.push_back(line); });
  ::testing::internal::CaptureStdout();
  // The echo stores into `said`, which is declared before `sources` and so outlives it.
  std::string memory, name, id;
  ASSERT_EQ(sources.total_memory(&memory), 0);  // /proc/meminfo is there
  const bool named = sources.processor_name(&name) == 0;
  sources.processor_id(&id);
  // Without an echo the query must stay silent: `expected` holds one memory line although memory
  // is asked for twice. The processor id adds no line either.
  gantrel::usage::LinuxMachineSources().total_memory(&memory);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  std::vector<std::string> expected = {"TotalPhysicalMemory : " + memory};
  if (named) expected.push_back("cpu info : " + name);
  EXPECT_EQ(said, expected);
}

}  // namespace
