// The real Clickprobe, each run in a suite folder of its own (the program copied into tools/,
// the suite's libraries beside it) against fake HID devices described by VANTREL_HID_DEVICES.
// Its debugger messages are its only trace; they arrive on standard error.
#include "Clickprobe.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "platform/hid.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "suite_dir.h"
#include "temp_dir.h"

namespace {

// Runs the real program against fake HID devices and judges it by its exit code, the lines it
// writes to standard error and the file "votedevice.flag". SetUp lays out a suite folder; Probe
// attaches the given devices, starts the program in a chosen folder and returns a ProbeRun. Tests
// put the roster, or whatever should stand at the flag's name, in place before Probe and look at
// the messages and the flag after it. Tests that loop over rows share one fixture, so a row first
// removes what the one before left. The status text test at the end starts no process.
const std::string kRoster =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<class>\n  <student cardid=\"0000000A\"/>\n"
    "</class>\n";

// The helpers below fill this by position with five values, which leaves `opens` at true; a row
// that wants a dead device clears it on its copy.
struct Device {
  uint16_t vendor, product, version;
  std::string serial, name;
  bool opens = true;  // false: listed, but nothing answers when it is opened
};

Device Ovn() { return {0x1915, 0xEEEE, 0x0001, "", "Answer RF V1"}; }
// The version is a parameter because the result hangs on it: 0x0100 gives the flag "tesmar", while
// 0x0101 beside a bridge ends with "tianbo".
Device Tesmar(uint16_t version) { return {0x0519, 0x0831, version, "", "Tesmar receiver"}; }
// The serial is what "Connected to ..." repeats. One row passes its own name with a
// "uart-readback=" part and expects "Not Connected" for it.
Device Bridge(const std::string& serial,
              const std::string& name = "CP2110 HID USB-to-UART Bridge") {
  return {0x10C4, 0xEA80, 0x0100, serial, name};
}

struct ProbeRun {
  // The tests expect 0 or 1, so a ProbeRun that was not filled in cannot pass for a finished run.
  int exit_code = -99;
  std::vector<std::string> messages;
  // Compares whole messages, since many are a single digit: "1" must not be found inside "devices
  // count: 1".
  bool Said(const std::string& message) const {
    for (const std::string& m : messages)
      if (m == message) return true;
    return false;
  }
  // The brackets keep empty messages visible: "0" followed by "" gives "[0][]".
  std::string All() const {
    std::string all;
    for (const std::string& m : messages) all += "[" + m + "]";
    return all;
  }
};

class ClickprobeTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"clickprobe_test"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    // The program's folder and the usual current folder are kept apart, so a test can tell which
    // of the two a file was written to.
    suite_ = dir_ + "/suite";
    tools_ = suite_ + "/tools";
    work_ = dir_ + "/work";
    ASSERT_TRUE(platform::CreateDirectories(tools_));
    ASSERT_TRUE(platform::CreateDirectories(work_));
    {
      // The block closes both streams before the program is run: closing writes out the last
      // bytes, and Linux refuses to execute a file that is still open for writing.
      std::ifstream in(CLICKPROBE_PATH, std::ios::binary);
      std::ofstream out(tools_ + "/Clickprobe", std::ios::binary);
      out << in.rdbuf();
    }
    ASSERT_EQ(chmod((tools_ + "/Clickprobe").c_str(), 0755), 0);
    const std::string built = vtest::SuiteDir();
    DIR* libraries = opendir(built.c_str());
    ASSERT_NE(libraries, nullptr);
    while (dirent* entry = readdir(libraries)) {
      std::string name = entry->d_name;
      // The length is tested first because size() - 3 would wrap round for a name as short as "."
      // and compare() would then throw.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        symlink((built + "/" + name).c_str(), (suite_ + "/" + name).c_str());
    }
    closedir(libraries);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void WriteRoster() { std::ofstream(tools_ + "/class.xml") << kRoster; }

  // Runs the program in `cwd` (the work folder when empty) with these devices attached.
  ProbeRun Probe(const std::vector<Device>& devices, std::string cwd = std::string()) {
    // The listeners stand in for the devices while the program talks to them, so they have to live
    // until the run is over; they go when Probe returns.
    std::vector<std::unique_ptr<platform::FakeHidListener>> listeners;
    std::vector<platform::HidDeviceInfo> infos;
    for (const Device& d : devices) {
      platform::HidDeviceInfo info;
      info.path = dir_ + "/dev" + std::to_string(infos.size());
      info.vendor_id = d.vendor;
      info.product_id = d.product;
      info.version = d.version;
      info.serial = d.serial;
      info.product = d.name;
      info.input_report_length = 33;
      info.output_report_length = 33;
      if (d.opens) {
        listeners.push_back(std::make_unique<platform::FakeHidListener>(info.path, info));
        EXPECT_TRUE(listeners.back()->Listening());
      }
      infos.push_back(info);
    }
    std::string devices_file = dir_ + "/devices";
    EXPECT_TRUE(platform::WriteFakeHidDevicesFile(devices_file, infos));
    std::string messages_file = dir_ + "/messages";
    platform::StartOptions options;
    options.current_dir = cwd.empty() ? work_ : cwd;
    options.env["VANTREL_HID_DEVICES"] = devices_file;
    options.env["VANTREL_DEBUG_OUTPUT"] = "1";
    ProbeRun run;
    std::string error;
    // The shell points standard error at the file and then, through exec, becomes the program
    // itself, so the exit code is Clickprobe's own. The single quotes let the paths hold spaces,
    // but not a single quote.
    run.exit_code = platform::RunAndWait(
        "/bin/sh",
        {"-c", "exec '" + tools_ + "/Clickprobe' ignored args 2>'" + messages_file + "'"}, options,
        60000, &error);
    EXPECT_TRUE(error.empty()) << error;
    // An empty line is kept as an empty message; that is how a bridge without a serial shows in
    // the list.
    std::istringstream lines(vtest::ReadFile(messages_file));
    std::string line;
    while (std::getline(lines, line)) run.messages.push_back(line);
    return run;
  }

  std::string Flag(const std::string& folder = std::string()) {
    return vtest::ReadFile((folder.empty() ? work_ : folder) + "/votedevice.flag");
  }
  // lstat looks at the name itself, so a link that leads nowhere counts as existing too.
  bool FlagExists(const std::string& folder) {
    struct stat st;
    return lstat((folder + "/votedevice.flag").c_str(), &st) == 0;
  }

  std::string dir_, suite_, tools_, work_;
};

TEST_F(ClickprobeTest, FindsTheReceiverKinds) {
  struct Row {
    const char* what;
    std::vector<Device> devices;
    bool roster;
    int exit_code;
    const char* flag;  // nullptr: no file
    std::vector<std::string> said, not_said;
  };
  // With a tesmar and a bridge attached, version 0x0100 says "4" and takes the tesmar flag
  // although the bridge was connected as well; 0x0101 says "6" and takes the bridge's flag. The
  // library's receiver needs class.xml: with it the run says "5" and returns 0, without it "2" and
  // 1. Of two bridges the first decides: when its serial is empty, B0002 is not connected either.
  const std::vector<Row> rows = {
      {"the library's receiver", {Ovn()}, true, 0, "{\"device\":\"ovn\"}", {"5"}, {"2"}},
      {"the library's receiver without class.xml", {Ovn()}, false, 1, nullptr, {"2"}, {"3"}},
      {"tesmar beside a bridge",
       {Bridge("B0001"), Tesmar(0x0100)},
       true,
       0,
       "{\"device\":\"tesmar\"}",
       {"4", "Connected to B0001"},
       {}},
      {"another tesmar version",
       {Tesmar(0x0101), Bridge("B0001")},
       true,
       0,
       "{\"device\":\"tianbo\"}",
       {"6"},
       {"4"}},
      {"a tesmar that cannot be opened",
       {[] {
         Device d = Tesmar(0x0100);
         d.opens = false;
         return d;
       }()},
       true,
       1,
       nullptr,
       {},
       {"4"}},
      {"a bridge alone",
       {Bridge("B0001")},
       false,
       0,
       "{\"device\":\"tianbo\"}",
       {"device:", "B0001", "devices count: 1", "Connected to B0001", "6"},
       {"Not Connected"}},
      {"the first bridge has no serial",
       {Bridge(""), Bridge("B0002")},
       false,
       1,
       nullptr,
       {"devices count: 2"},
       {"Connected to B0002", "Not Connected"}},
      {"a bridge that reads back other settings",
       {Bridge("B0003", "CP2110 uart-readback=9600,3,0,0,0")},
       false,
       1,
       nullptr,
       {"Not Connected"},
       {"Connected to B0003"}},
      {"a bridge that cannot be opened",
       {[] {
         Device d = Bridge("B0004");
         d.opens = false;
         return d;
       }()},
       false,
       1,
       nullptr,
       {"Not Connected"},
       {}},
      {"nothing attached",
       {},
       true,
       1,
       nullptr,
       {"0", "devices count: 0", "1", "2"},
       {"3", "Failed to disconnect: Invalid device object"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A flag from the row before would spoil the rows that expect none, and a leftover roster
    // would spoil those that run without one. Where there is no such file, unlink fails and that
    // is ignored.
    unlink((tools_ + "/class.xml").c_str());
    unlink((work_ + "/votedevice.flag").c_str());
    if (row.roster) WriteRoster();
    ProbeRun run = Probe(row.devices);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.All();
    if (row.flag) {
      EXPECT_EQ(Flag(), row.flag);
    } else {
      EXPECT_FALSE(FlagExists(work_));
    }
    // The program lies in tools_ but runs in work_, so a flag here would have been written beside
    // the program instead of in the current folder.
    EXPECT_FALSE(FlagExists(tools_));
    for (const std::string& m : row.said) EXPECT_TRUE(run.Said(m)) << m << " in " << run.All();
    for (const std::string& m : row.not_said) EXPECT_FALSE(run.Said(m)) << m << " in " << run.All();
    // Searches for a part of the message, so that it is caught whatever status text follows.
    for (const std::string& m : run.messages)
      EXPECT_EQ(m.find("Failed to disconnect"), std::string::npos) << run.All();
  }
}

TEST_F(ClickprobeTest, MessagesComeInTheirOrder) {
  WriteRoster();
  // The bridge is listed with an empty serial and counted but not connected, and the receiver then
  // leads to "3" and "5". Comparing the whole list also catches an extra or repeated message,
  // which Said would miss.
  ProbeRun run = Probe({Ovn(), Bridge("")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.messages,
            (std::vector<std::string>{"0", "device:", "", "devices count: 1", "1", "3", "5"}));
}

TEST_F(ClickprobeTest, FlagGoesToTheCurrentFolderRosterComesFromTheProgramFolder) {
  WriteRoster();
  std::ofstream(work_ + "/class.xml") << "not a roster";  // beside the caller: not looked at
  // Neither the program's folder nor Probe's default, so a flag found here followed `cwd`.
  std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_TRUE(platform::CreateDirectories(elsewhere));
  ProbeRun run = Probe({Ovn()}, elsewhere);
  EXPECT_EQ(run.exit_code, 0) << run.All();
  EXPECT_EQ(Flag(elsewhere), "{\"device\":\"ovn\"}");
  EXPECT_FALSE(FlagExists(tools_));
}

TEST_F(ClickprobeTest, NothingFoundLeavesAnOldFlagAlone) {
  std::ofstream(work_ + "/votedevice.flag") << "{\"device\":\"ovn\"}";
  ProbeRun run = Probe({});
  // The exit code is what tells this run's result: the flag still names the receiver of an earlier
  // one.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Flag(), "{\"device\":\"ovn\"}");
}

TEST_F(ClickprobeTest, AFlagThatCannotBeWrittenEndsWithOne) {
  WriteRoster();
  // A folder at the flag's name makes the write fail after the receiver is found, so "3" has been
  // said but "5" has not.
  ASSERT_TRUE(platform::CreateDirectories(work_ + "/votedevice.flag"));
  ProbeRun run = Probe({Ovn()});
  EXPECT_EQ(run.exit_code, 1) << run.All();
  EXPECT_TRUE(run.Said("3"));
  EXPECT_FALSE(run.Said("5"));
}

// A flag name that is no file of the tool's own: the flag is not written (exit 1), what the
// name leads to stays, and a FIFO (with a reader, so an open would succeed) or a device there is
// never opened, as the kernel's open events on it tell.
TEST_F(ClickprobeTest, AFlagNameThatNamesAnotherFileLeavesItAlone) {
  WriteRoster();
  const std::string victim = dir_ + "/victim";
  const std::string flag = work_ + "/votedevice.flag";
  // Holds the FIFO's read end open across Probe. It goes back to -1 after each row, so a later row
  // does not close the same number again.
  int reader = -1;
  struct Row {
    const char* what;
    bool victim_there;
    bool watch_opens;
    std::function<int()> plant;
  } rows[] = {
      {"a link to a file", true, false, [&] { return symlink(victim.c_str(), flag.c_str()); }},
      {"a link to a file not there yet", false, false,
       [&] { return symlink(victim.c_str(), flag.c_str()); }},
      {"a second name of a file", true, false, [&] { return link(victim.c_str(), flag.c_str()); }},
      {"a FIFO with a reader", false, true,
       [&] {
         if (mkfifo(flag.c_str(), 0600) != 0) return -1;
         // With O_NONBLOCK a read-only open of a FIFO returns at once; without it the test would
         // wait here for a writer.
         reader = open(flag.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         return reader >= 0 ? 0 : -1;
       }},
      {"a device", false, true,
       [&] { return mknod(flag.c_str(), S_IFCHR | 0666, makedev(1, 3)); }},  // null, as root
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    unlink(flag.c_str());
    unlink(victim.c_str());
    if (row.victim_there) std::ofstream(victim) << "keep me";
    if (row.plant() != 0) {
      // Making a device node takes a privilege the test may not have, so that row may be skipped;
      // a failed plant in another row ends the test.
      ASSERT_STREQ(row.what, "a device") << "planting failed";
      continue;  // no device node can be made here
    }
    // Created after planting, so the open by `reader` is not among the events.
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    if (row.watch_opens) {
      ASSERT_GE(inotify_add_watch(events, flag.c_str(), IN_OPEN), 0);
    }
    ProbeRun run = Probe({Ovn()});
    EXPECT_EQ(run.exit_code, 1) << run.All();
    EXPECT_TRUE(run.Said("3"));
    EXPECT_FALSE(run.Said("5"));
    char buf[4096];
    // With no event queued, the non-blocking read returns -1; a single open would give a positive
    // count. Rows without a watch have nothing to queue and pass this check by themselves.
    EXPECT_LT(read(events, buf, sizeof buf), 0) << "the flag's name was opened";
    close(events);
    if (reader >= 0) close(reader);
    reader = -1;
    struct stat st;
    EXPECT_EQ(lstat(flag.c_str(), &st), 0) << "what stood at the name was removed";
    if (row.victim_there) {
      EXPECT_EQ(vtest::ReadFile(victim), "keep me");
    } else {
      EXPECT_NE(access(victim.c_str(), F_OK), 0);  // not made through the link
    }
  }
  unlink(flag.c_str());
}

TEST(ClickprobeStatusTextTest, EveryStatusHasItsText) {
  // Besides the known codes, the rows try the gap after 0x05 and a negative value. If -1 were cut
  // down to a byte it would become 0xFF and give "Unknown error" instead of "Unknown status".
  const std::vector<std::pair<int, std::string>> rows = {
      {0x00, "Success"},
      {0x01, "Device not found"},
      {0x02, "Invalid handle"},
      {0x03, "Invalid device object"},
      {0x04, "Invalid parameter"},
      {0x05, "Invalid request length"},
      {0x10, "Read error"},
      {0x11, "Write error"},
      {0x12, "Read timed out"},
      {0x13, "Write timed out"},
      {0x14, "Device I/O failed"},
      {0x15, "Device access error"},
      {0x16, "Device not supported"},
      {0xFF, "Unknown error"},
      {0x06, "Unknown status"},
      {-1, "Unknown status"},
  };
  for (const auto& row : rows) EXPECT_EQ(clickprobe::HidUartStatusText(row.first), row.second);
}

}  // namespace
