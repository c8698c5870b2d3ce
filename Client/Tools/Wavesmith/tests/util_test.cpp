// The tool's shared routines: the scrambled format, input checks, files, and the programs
// they start (the suite's regsvr32, fakeprog standing in for the help viewer).
#include "Util.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "SonaX2.h"
#include "fakeprog_record.h"
#include "files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "wait_for.h"
#include "wavesmith_fixture.h"

namespace wavesmith_test {
namespace {

namespace fs = std::filesystem;

// Gives `n` repeatable bytes: 7, 138, 13 and so on. The factor 131 is odd, so all 256 values occur
// before the sequence repeats, and a shifted or swapped byte shows up.
std::string Bytes(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return b;
}

using UtilTest = WavesmithTest;

TEST_F(UtilTest, ScramblingTwiceRestoresEveryLength) {
  // The lengths cover an empty file, less than one 8-byte block, exactly one block, a block with a
  // 3-byte tail, and a megabyte.
  for (size_t n : {size_t{0}, size_t{5}, size_t{8}, size_t{11}, size_t{1} << 20}) {
    SCOPED_TRACE(n);
    const std::string plain = Bytes(n);
    vtest::WriteFile(temp_ / "a.mp3", plain);
    std::string error;
    ASSERT_TRUE(wavesmith::ScrambleTcrFile(temp_ / "a.mp3", temp_ / "a.tcr", &error)) << error;
    const std::string scrambled = vtest::ReadFile(temp_ / "a.tcr");
    ASSERT_EQ(scrambled.size(), n);
    // An empty file has no byte that could differ.
    if (n > 0) {
      EXPECT_NE(scrambled, plain);
    }
    // The stream form gives the same bytes.
    std::stringstream stream(plain, std::ios::in | std::ios::out | std::ios::binary);
    // Works in place: the stream's own content is replaced by the scrambled bytes.
    wavesmith::ScrambleTcrStream(stream);
    EXPECT_EQ(stream.str(), scrambled);
    // The same routine is its own inverse, since it combines each byte with the key by exclusive
    // or.
    ASSERT_TRUE(wavesmith::ScrambleTcrFile(temp_ / "a.tcr", temp_ / "b.mp3", &error)) << error;
    EXPECT_EQ(vtest::ReadFile(temp_ / "b.mp3"), plain);
  }
}

TEST_F(UtilTest, TheKeySettingChangesTheBytes) {
  const std::string plain = Bytes(11);
  std::stringstream by_default(plain, std::ios::in | std::ios::out | std::ios::binary);
  // Must run before SetFolders below, because the key is looked up in the program folder's
  // settings file.
  wavesmith::ScrambleTcrStream(by_default);

  TempDir program;
  // Not put back here: the fixture's SetUp sets the folders again for each test.
  wavesmith::SetFolders({program.path(), temp_.path()});
  vtest::WriteFile(program / "Wavesmith.ini", "[Tcr]\r\nKey=0x01020304\r\n");
  EXPECT_EQ(wavesmith::TcrKey(), 0x01020304u);
  std::stringstream by_setting(plain, std::ios::in | std::ios::out | std::ios::binary);
  wavesmith::ScrambleTcrStream(by_setting);
  EXPECT_NE(by_setting.str(), by_default.str());
  // Each word little-endian: 04 03 02 01, twice per block, the short tail from its start.
  const unsigned char pattern[] = {4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2};
  // For example, byte 0 is 7 and becomes 7 ^ 4 = 3. Byte 8 is 31 and starts the tail, so the
  // pattern begins again and gives 31 ^ 4 = 27.
  for (size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ(static_cast<unsigned char>(by_setting.str()[i]),
              static_cast<unsigned char>(plain[i]) ^ pattern[i])
        << i;
  // A setting that is no number keeps the program's key.
  vtest::WriteFile(program / "Wavesmith.ini", "[Tcr]\r\nKey=secret\r\n");
  // The file changed but the folders did not, so this also shows that the setting is read anew and
  // not kept from the first call.
  EXPECT_EQ(wavesmith::TcrKey(), wavesmith::kDefaultTcrKey);
}

TEST_F(UtilTest, ScrambleFileReportsFileErrors) {
  std::string error;
  EXPECT_FALSE(wavesmith::ScrambleTcrFile(temp_ / "missing.mp3", temp_ / "x.tcr", &error));
  EXPECT_FALSE(error.empty());
  vtest::WriteFile(temp_ / "a.mp3", Bytes(20));
  // Cleared so that the next check cannot pass on the message of the failure before.
  error.clear();
  // The source is readable this time, so the failure comes from the target's missing folder.
  EXPECT_FALSE(wavesmith::ScrambleTcrFile(temp_ / "a.mp3", temp_ / "no/such/x.tcr", &error));
  EXPECT_FALSE(error.empty());
  // A folder standing where the target goes is not removed.
  fs::create_directory(temp_ / "dir.tcr");
  // A file inside shows whether the folder's content survives the failed call.
  fs::path keep = fs::path(temp_ / "dir.tcr") / "keep";
  vtest::WriteFile(keep.string(), "k");
  EXPECT_FALSE(wavesmith::ScrambleTcrFile(temp_ / "a.mp3", temp_ / "dir.tcr", &error));
  EXPECT_TRUE(fs::exists(keep));
}

TEST_F(UtilTest, SilenceSecondsAreWholeNumbersUpToSixty) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"0", true},    {"60", true}, {"7", true},   {"61", false}, {"-1", false},
               {"1.5", false}, {"", false},  {" 7", false}, {"+5", false}, {"99999999999", false}};
  // " 7" and "+5" would get through a plain strtol, and 99999999999 does not fit in 32 bits, so
  // the check has to look at the characters and the range itself.
  for (const auto& c : cases) EXPECT_EQ(wavesmith::IsSilenceSeconds(c.text), c.ok) << c.text;
}

TEST_F(UtilTest, FileSizesAndEmptyFiles) {
  vtest::WriteFile(temp_ / "five", "12345");
  EXPECT_EQ(wavesmith::FileSizeOf(temp_ / "five"), 5);
  EXPECT_EQ(wavesmith::FileSizeOf(temp_ / "none"), -1);
  // A folder answers 0 and not -1, so 0 alone does not prove that an empty file is there.
  EXPECT_EQ(wavesmith::FileSizeOf(temp_.path()), 0);
  // The file already holds five bytes: creating it again cuts it to nothing and counts as success.
  EXPECT_TRUE(wavesmith::CreateEmptyFile(platform::Utf8ToUtf16(temp_ / "five")));
  EXPECT_EQ(wavesmith::FileSizeOf(temp_ / "five"), 0);
  // The name is not ASCII, so it must survive the way through UTF-16 and back to the file system.
  EXPECT_TRUE(wavesmith::CreateEmptyFile(platform::Utf8ToUtf16(temp_ / "新建.wav")));
  EXPECT_EQ(wavesmith::FileSizeOf(temp_ / "新建.wav"), 0);
  EXPECT_FALSE(wavesmith::CreateEmptyFile(platform::Utf8ToUtf16(temp_ / "no/such/file")));
}

TEST_F(UtilTest, TheSuitesControlRegistersAndOtherFilesDoNot) {
  ASSERT_TRUE(wavesmith::RegisterWaveControl());
  std::string registered;
  ASSERT_EQ(
      platform::RegQueryString(platform::RegRoot::kCurrentUser, sonax2::kClassKey, "", &registered),
      platform::ERROR_SUCCESS);
  // canonical resolves links and "..", so two spellings of the same library compare equal.
  EXPECT_EQ(fs::canonical(registered), fs::canonical(SuiteControlFolder() + "/libSonaX2.so"));

  // A library without DllRegisterServer under the control's name, and no file at all.
  TempDir other;
  fs::copy_file(std::string(TEST_HELPER_DIR) + "/libPlatest.so", other / "libSonaX2.so");
  TempDir empty;
  // The successful registration has to go first, or the lookups in the loop would find it and hide
  // what the failing calls do.
  ASSERT_EQ(platform::RegDeleteKey(platform::RegRoot::kCurrentUser, sonax2::kClassKey),
            platform::ERROR_SUCCESS);
  // Both failures must also leave the registry without the key, not just answer false.
  for (const TempDir* folder : {&other, &empty}) {
    SCOPED_TRACE(folder->path());
    wavesmith::SetFolders({folder->path(), temp_.path()});
    EXPECT_FALSE(wavesmith::RegisterWaveControl());
    EXPECT_EQ(platform::RegQueryString(platform::RegRoot::kCurrentUser, sonax2::kClassKey, "",
                                       &registered),
              platform::ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(UtilTest, RunHiddenAndWaitAnswersTheExitCode) {
  TempDir bin;
  fs::copy_file(FAKEPROG_PATH, bin / "wsexit");
  // The started program inherits this. 7 differs from both success and the -1 that stands for a
  // program that could not be started.
  setenv("FAKEPROG_EXIT", "7", 1);
  EXPECT_EQ(wavesmith::RunHiddenAndWait(bin / "wsexit", "a b"), 7);
  unsetenv("FAKEPROG_EXIT");
  EXPECT_EQ(wavesmith::RunHiddenAndWait(bin / "absent", ""), -1);
}

class HelpTest : public WavesmithTest {
 protected:
  void SetUp() override {
    WavesmithTest::SetUp();
    fs::copy_file(FAKEPROG_PATH, system_ / "hh");
    setenv("VANTREL_SYSTEM_DIR", system_.path().c_str(), 1);
    setenv("FAKEPROG_RECORD", (temp_ / "hh.log").c_str(), 1);
    setenv("FAKEPROG_SLEEP_MS", "60000", 1);
  }
  void TearDown() override {
    // Ends the sleeping viewers before the temporary folders go. The name is given with ".exe"
    // although the file is plain "hh".
    wavesmith::KillProcessesByName("hh.exe");
    for (const char* name : {"VANTREL_SYSTEM_DIR", "FAKEPROG_RECORD", "FAKEPROG_SLEEP_MS"})
      unsetenv(name);
    WavesmithTest::TearDown();
  }
  // Waits up to 20 seconds for `n` records while this thread's messages are handled. It returns
  // whatever is there after that, so callers must check the size before indexing.
  std::vector<fakeprog::Record> WaitRecords(size_t n) {
    PumpUntil([&] { return fakeprog::ReadRecords(temp_ / "hh.log").size() >= n; }, 20000);
    return fakeprog::ReadRecords(temp_ / "hh.log");
  }
  TempDir system_;
};

TEST_F(HelpTest, ASecondHelpEndsTheFirstViewer) {
  wavesmith::ShowHelp("_22.htm", nullptr);
  auto records = WaitRecords(1);
  ASSERT_EQ(records.size(), 1u);
  const int first = records[0].pid;
  wavesmith::ShowHelp("_22.htm", nullptr);
  records = WaitRecords(2);
  ASSERT_EQ(records.size(), 2u);
  // The second ShowHelp has ended the first viewer by the time the new one has written its record.
  EXPECT_FALSE(platform::IsProcessAlive(first));
  const std::string expected =
      "mk:@MSITStore:" + SuiteDir() + "/tools/Help/Tzv_Quandrel_help.chm::_22.htm";
  // A topic is joined to the help file's address with "::".
  EXPECT_EQ(records[1].args(), std::vector<std::string>{expected});
}

TEST_F(HelpTest, NoTopicOpensTheFileItself) {
  wavesmith::ShowHelp("", nullptr);
  auto records = WaitRecords(1);
  ASSERT_EQ(records.size(), 1u);
  // With an empty topic the "::" is left out as well.
  EXPECT_EQ(records[0].args(), std::vector<std::string>{"mk:@MSITStore:" + SuiteDir() +
                                                        "/tools/Help/Tzv_Quandrel_help.chm"});
}

// The suite's own help viewer: it hands the address on and keeps its window until asked.
TEST_F(UtilTest, TheHelpViewerKeepsItsWindowUntilAskedToClose) {
  TempDir bin;
  fs::copy_file(FAKEPROG_PATH, bin / "opener");
  // One round for each way to ask. Both append to the same opener record, which is why two records
  // are expected at the end.
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "stop signal" : "system close");
    platform::StartOptions options;
    options.env["VANTREL_SHELL_OPENER"] = bin / "opener";
    options.env["FAKEPROG_RECORD"] = temp_ / "opener.log";
    platform::ProcessHandle viewer;
    ASSERT_TRUE(platform::CreateProcess(SuiteDir() + "/system/hh", {"mk:@MSITStore:x.chm::_1.htm"},
                                        options, &viewer));
    platform::HWND window = nullptr;
    // The assignment is intended: it keeps the handle and ends the wait as soon as it is not null.
    PumpUntil([&] { return (window = platform::FindWindow(nullptr, wavesmith::kHelpWindowTitle)); },
              20000);
    ASSERT_NE(window, nullptr);
    PumpFor(100);
    // A timeout of 0 only asks for the state: the viewer must still be running 100 ms after its
    // window was found.
    EXPECT_EQ(platform::WaitForProcess(viewer, 0), platform::WAIT_TIMEOUT);
    if (by_signal) {
      kill(viewer.pid, SIGTERM);
    } else {
      platform::LRESULT result = 0;
      platform::SendMessageTimeout(window, platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0,
                                   platform::SMTO_ABORTIFHUNG, 5000, &result);
    }
    // A value that neither round expects, so the 0 checked below must come from the wait.
    int code = -5;
    EXPECT_EQ(platform::WaitForProcess(viewer, vtest::EndBoundMs(), &code),
              platform::WAIT_OBJECT_0);
    EXPECT_EQ(code, 0);
  }
  // The viewer hands the address on without waiting for the opener, which may still be
  // writing its record when the viewer has gone.
  std::vector<fakeprog::Record> records;
  EXPECT_TRUE(vtest::WaitFor([&] {
    records = fakeprog::ReadRecords(temp_ / "opener.log");
    return records.size() >= 2;
  }));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].args(), std::vector<std::string>{"mk:@MSITStore:x.chm::_1.htm"});
}

TEST_F(UtilTest, KillProcessesByNameEndsEachOneAndCountsThem) {
  TempDir bin;
  fs::copy_file(FAKEPROG_PATH, bin / "wskillme");
  platform::StartOptions options;
  options.env["FAKEPROG_SLEEP_MS"] = "60000";
  platform::ProcessHandle a, b;
  ASSERT_TRUE(platform::CreateProcess(bin / "wskillme", {}, options, &a));
  ASSERT_TRUE(platform::CreateProcess(bin / "wskillme", {}, options, &b));
  // A started process may not yet be found under its name when CreateProcess returns. Without this
  // wait the count below could be less than two.
  PumpUntil([] { return platform::FindProcessesByName("wskillme.exe").size() == 2; }, 10000);
  // Upper case on purpose: the name is matched without regard to case.
  EXPECT_EQ(wavesmith::KillProcessesByName("WSKILLME.EXE"), 2);
  EXPECT_FALSE(platform::IsProcessAlive(a.pid));
  EXPECT_FALSE(platform::IsProcessAlive(b.pid));
  EXPECT_EQ(wavesmith::KillProcessesByName("wskillme.exe"), 0);
}

}  // namespace
}  // namespace wavesmith_test
