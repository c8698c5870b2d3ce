// The program as the suite ships it: a copy of tools/Quillpad in a temporary suite folder
// (the suite's libraries linked in), started as a real process, ended by Escape.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "WriteFrameWnd.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "test_support.h"

namespace quillpad {
namespace {

namespace fs = std::filesystem;
using namespace platform;

// Every test gets a new fixture object, so a suite folder of its own. RunToEscape chains Start,
// WaitForWindow and EndWithEscape; tests that need the handle or the window in between call these
// themselves.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = qptest::MakeSuite(dir.path(), QUILLPAD_PATH, {}, &runtime_); }

  ProcessHandle Start() {
    StartOptions options;
    options.env = {
        {"XDG_RUNTIME_DIR", runtime_}, {"VANTREL_HEADLESS", "1"}, {"VANTREL_TOUCHPAD", "none"}};
    ProcessHandle handle;
    std::string error;
    EXPECT_TRUE(CreateProcess(folder_ + "/Quillpad", {}, options, &handle, &error)) << error;
    return handle;
  }
  // The running copy's window, or null when none shows within the time.
  static HWND WaitForWindow(const ProcessHandle& handle) {
    // 2000 rounds with 10 ms of sleep give the program about 20 seconds. Class and title alone are
    // not enough, since another copy's window has the same ones, so the window's process id must
    // match too.
    for (int i = 0; i < 2000; ++i) {
      HWND hwnd = FindWindow(kWriteWndClass, kWriteWndTitle);
      DWORD pid = 0;
      if (hwnd) GetWindowThreadProcessId(hwnd, &pid);
      if (hwnd && static_cast<int>(pid) == handle.pid) return hwnd;
      // A timeout of 0 only asks. A program that ended without a window stops the loop here
      // instead of using up the 20 seconds.
      if (WaitForProcess(handle, 0) == WAIT_OBJECT_0) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  // Escape on the window; the exit code.
  static int EndWithEscape(HWND hwnd, const ProcessHandle& handle) {
    PostMessage(hwnd, WM_KEYDOWN, VK_ESCAPE, 1);
    // No test expects 99, so a wait that fails and leaves the code unset cannot pass for an
    // orderly end.
    int code = 99;
    EXPECT_EQ(WaitForProcess(handle, 30000, &code), WAIT_OBJECT_0);
    return code;
  }
  // gtest's ASSERT macros return without a value and cannot stand in a function returning int,
  // hence the EXPECT with a check of its own. A copy that showed no window is terminated, so that
  // it does not run on beside the copies started later.
  int RunToEscape() {
    ProcessHandle handle = Start();
    HWND hwnd = WaitForWindow(handle);
    EXPECT_NE(hwnd, nullptr);
    if (!hwnd) {
      TerminateProcess(handle.pid);
      return 99;
    }
    return EndWithEscape(hwnd, handle);
  }
  std::string Log() { return vtest::ReadFile(folder_ + "/Quillpad.log"); }
  bool HasLog() { return fs::exists(folder_ + "/Quillpad.log"); }

  qptest::TempDir dir;
  std::string runtime_, folder_;
};

TEST_F(ProgramTest, LogsOnlyWithItsIniFile) {
  struct Case {
    const char* what;
    int ini;  // 0 none, 1 a file without a logger section, 2 a folder of that name
    bool logged;
  } cases[] = {{"no ini", 0, false},
               {"ini without logger section", 1, true},
               {"folder named like it", 2, false}};
  for (const Case& c : cases) {
    // The cases share one folder. Without this the log of case 1 would still be there in case 2,
    // which expects none; remove_all also takes a folder named like the ini file.
    fs::remove_all(folder_ + "/Quillpad.ini");
    fs::remove_all(folder_ + "/Quillpad.log");
    // The 255 stands under a foreign section and must not count: the check for [INF] lines below
    // shows that the default level applies.
    if (c.ini == 1) vtest::WriteFile(folder_ + "/Quillpad.ini", "[other]\nlevel=255\n");
    if (c.ini == 2) fs::create_directories(folder_ + "/Quillpad.ini");
    EXPECT_EQ(RunToEscape(), 0) << c.what;
    EXPECT_EQ(HasLog(), c.logged) << c.what;
    if (c.logged) {
      // Level 3: the failed engine loads are errors and come; their info lines do not.
      std::string log = Log();
      EXPECT_NE(log.find("KelmHcr64.dll) ret:126 load failure!!!"), std::string::npos) << log;
      EXPECT_EQ(log.find("[INF]"), std::string::npos) << log;
    }
  }
}

TEST_F(ProgramTest, LoadsTheSecondEngineLibraryWhenOnlyItIsThere) {
  // SetUp asked MakeSuite for no extra files, so this copy is the only engine library in the pad's
  // folder.
  fs::copy_file(FAKE_KELMHCR_PATH, folder_ + "/libKelmHcr64.so");
  // Level 3 would hold back the info lines; 255 lets the lines of success checked below come
  // beside the error.
  vtest::WriteFile(folder_ + "/Quillpad.ini", "[logger]\nlevel=255\n");
  EXPECT_EQ(RunToEscape(), 0);
  std::string log = Log();
  EXPECT_NE(log.find("KelmHcr.dll) ret:126 load failure!!!"), std::string::npos) << log;
  EXPECT_NE(log.find("KelmHcr64.dll) ret:0"), std::string::npos) << log;
  EXPECT_NE(log.find("KelmHcrModuleCreate ret:0"), std::string::npos) << log;
}

TEST_F(ProgramTest, ASecondCopyHandsOverAndEnds) {
  vtest::WriteFile(folder_ + "/Quillpad.ini", "[logger]\nlevel=3\n");
  ProcessHandle first = Start();
  // The second copy may start only once the first one's window shows, or there would be nothing to
  // hand over to. The rectangle is taken before that start, to prove that the hand-over leaves the
  // window where it was.
  HWND hwnd = WaitForWindow(first);
  ASSERT_NE(hwnd, nullptr);
  RECT before, after;
  GetWindowRect(hwnd, &before);
  ProcessHandle second = Start();
  // Starts at 0, so the -1 below can only have come from the process.
  int code = 0;
  ASSERT_EQ(WaitForProcess(second, 30000, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, -1);
  ASSERT_TRUE(IsWindow(hwnd));
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(after, before);
  EXPECT_NE(Log().find("mainProcess | 较新的版本已经运行！"), std::string::npos);
  EXPECT_EQ(EndWithEscape(hwnd, first), 0);
}

TEST_F(ProgramTest, WithTheMutexHeldButNoWindowItOpensItsOwn) {
  // Starts as true, so the check below proves that CreateMutex set it and that this test is the
  // first holder. MakeSuite set XDG_RUNTIME_DIR in the test process as well, to the value Start
  // passes on, so both sides work in the same runtime folder.
  bool exists = true;
  auto held = CreateMutex(kSingleMutexName, true, &exists);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(exists);
  EXPECT_EQ(RunToEscape(), 0);
}

TEST_F(ProgramTest, WithoutItsSkinItEndsWithOne) {
  // MakeSuite copies the skin and does not link it, so this removes the file from the temporary
  // suite and leaves the shipped one alone.
  fs::remove(folder_ + "/skin/KelmIme/writing.xml");
  vtest::WriteFile(folder_ + "/Quillpad.ini", "[logger]\nlevel=3\n");
  ProcessHandle handle = Start();
  int code = 0;
  ASSERT_EQ(WaitForProcess(handle, 30000, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, 1);
  EXPECT_NE(Log().find("CDlgBaseFrameWnd::OnCreate() Failed to paser XML"), std::string::npos);
  // The mutex went with the process: the next copy is a first copy again.
  EXPECT_EQ(OpenMutex(kSingleMutexName), nullptr);
}

TEST_F(ProgramTest, EveryWayToStopEndsInOrder) {
  struct Case {
    const char* what;
    UINT message;  // posted to the window; 0: the signal below
    WPARAM wparam;
    int signal;
  } cases[] = {
      {"Escape", WM_KEYDOWN, VK_ESCAPE, 0},
      {"the system menu's close", WM_SYSCOMMAND, SC_CLOSE, 0},
      {"the host's close", WM_HOST_CLOSE, 0, 0},
      {"SIGTERM", 0, 0, SIGTERM},
      {"SIGINT", 0, 0, SIGINT},
      {"SIGHUP", 0, 0, SIGHUP},
  };
  for (const Case& c : cases) {
    // Each case needs a first copy. That holds because the wait at the end of a round is an
    // ASSERT: a copy still running would make the next one hand over and end with -1.
    ProcessHandle handle = Start();
    HWND hwnd = WaitForWindow(handle);
    ASSERT_NE(hwnd, nullptr) << c.what;
    if (c.message) {
      PostMessage(hwnd, c.message, c.wparam, 1);
    } else {
      kill(handle.pid, c.signal);
    }
    int code = 99;
    ASSERT_EQ(WaitForProcess(handle, 30000, &code), WAIT_OBJECT_0) << c.what;
    EXPECT_EQ(code, 0) << c.what;  // the orderly end, not a death by the signal
    EXPECT_FALSE(IsWindow(hwnd)) << c.what;
  }
}

}  // namespace
}  // namespace quillpad
