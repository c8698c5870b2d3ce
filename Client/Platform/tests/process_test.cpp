#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../fakeprog/fakeprog_record.h"
#include "files.h"
#include "platform/paths.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace platform {
namespace {

using Args = std::vector<std::string>;

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.close();
  return chmod(to.c_str(), 0755) == 0;
}

std::string ToUpper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// 'Z' for a zombie, another state letter when alive, 0 when gone.
char StateOf(int pid) {
  std::string stat = vtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return 0;
  return stat[paren + 2];
}

class ProcessTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"process_test"};
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    record_ = dir_ + "/record.txt";
  }
  void TearDown() override {
    for (int pid : started_) TerminateProcess(pid, 100);
  }

  StartOptions Options(std::map<std::string, std::string> env = {}) {
    StartOptions options;
    options.env = std::move(env);
    options.env["FAKEPROG_RECORD"] = record_;
    return options;
  }

  ProcessHandle Start(const std::string& program, const Args& args, const StartOptions& options) {
    ProcessHandle handle;
    std::string error;
    EXPECT_TRUE(CreateProcess(program, args, options, &handle, &error)) << error;
    if (handle.valid()) started_.push_back(handle.pid);
    return handle;
  }

  // A copy of fakeprog under a name no other test uses.
  std::string UniqueCopy(const std::string& folder, const std::string& stem) {
    static std::atomic<int> counter{0};
    std::string name = stem + std::to_string(getpid()) + "x" + std::to_string(counter++);
    CreateDirectories(folder);
    EXPECT_TRUE(CopyFile(FAKEPROG_PATH, JoinPath(folder, name)));
    return name;
  }

  std::vector<fakeprog::Record> Records() { return fakeprog::ReadRecords(record_); }

  std::string dir_, record_;
  std::vector<int> started_;
};

TEST_F(ProcessTest, PassesArgvFolderAndEnvironment) {
  CreateDirectories(dir_ + "/work");
  setenv("PROCESS_TEST_INHERITED", "from parent", 1);
  setenv("PROCESS_TEST_REPLACED", "old", 1);
  StartOptions options = Options({{"FAKEPROG_ENV",
                                   "PROCESS_TEST_INHERITED,PROCESS_TEST_REPLACED,PROCESS_TEST_NEW,"
                                   "PROCESS_TEST_MISSING,PROCESS_TEST_EMPTY"},
                                  {"PROCESS_TEST_REPLACED", "new"},
                                  {"PROCESS_TEST_NEW", "line1\nline2\\x"},
                                  {"PROCESS_TEST_EMPTY", ""}});
  options.current_dir = dir_ + "/work";
  const Args args = {"plain",       "with space", "",          "quote\"d",
                     "back\\slash", u8"中文",     "new\nline", "a=b"};
  ProcessHandle handle = Start(FAKEPROG_PATH, args, options);
  int code = 99;
  ASSERT_EQ(WaitForProcess(handle, 10000, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, 0);
  unsetenv("PROCESS_TEST_INHERITED");
  unsetenv("PROCESS_TEST_REPLACED");

  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.args(), args);
  EXPECT_EQ(r.argv[0], FAKEPROG_PATH);
  EXPECT_EQ(r.cwd, dir_ + "/work");
  EXPECT_EQ(r.pid, handle.pid);
  EXPECT_EQ(r.env.at("PROCESS_TEST_INHERITED"), "from parent");
  EXPECT_EQ(r.env.at("PROCESS_TEST_REPLACED"), "new");
  EXPECT_EQ(r.env.at("PROCESS_TEST_NEW"), "line1\nline2\\x");
  EXPECT_EQ(r.env.at("PROCESS_TEST_EMPTY"), "");
  EXPECT_EQ(r.unset_env.count("PROCESS_TEST_MISSING"), 1u);
}

TEST_F(ProcessTest, ExitCodes) {
  struct Case {
    const char* exit;
    int expected;
  };
  const Case cases[] = {{"0", 0}, {"3", 3}, {"254", 254}, {"255", -1}, {"-1", -1}};
  for (const auto& c : cases) {
    ProcessHandle handle = Start(FAKEPROG_PATH, {}, Options({{"FAKEPROG_EXIT", c.exit}}));
    int code = 1234;
    ASSERT_EQ(WaitForProcess(handle, 10000, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, c.expected) << c.exit;
    // Waiting again, from a copy of the handle, answers the same.
    ProcessHandle copy = handle;
    code = 1234;
    EXPECT_EQ(WaitForProcess(copy, 0, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, c.expected);
  }
  EXPECT_EQ(RunAndWait(FAKEPROG_PATH, {}, Options({{"FAKEPROG_EXIT", "7"}})), 7);
}

TEST_F(ProcessTest, SignalDeathIsMinusOne) {
  ProcessHandle handle = Start(FAKEPROG_PATH, {}, Options({{"FAKEPROG_SLEEP_MS", "30000"}}));
  ASSERT_EQ(kill(handle.pid, SIGKILL), 0);
  int code = 0;
  ASSERT_EQ(WaitForProcess(handle, 10000, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, -1);
}

TEST_F(ProcessTest, WaitTimesOut) {
  ProcessHandle handle = Start(FAKEPROG_PATH, {}, Options({{"FAKEPROG_SLEEP_MS", "30000"}}));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForProcess(handle, 200), WAIT_TIMEOUT);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  EXPECT_EQ(WaitForProcess(handle, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(IsProcessAlive(handle.pid));
  EXPECT_TRUE(TerminateProcess(handle.pid));
  EXPECT_EQ(WaitForProcess(handle, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(IsProcessAlive(handle.pid));
  EXPECT_EQ(WaitForProcess(ProcessHandle{}, 0), WAIT_FAILED);
}

TEST_F(ProcessTest, ManyWaitersSeeTheSameEnd) {
  ProcessHandle handle =
      Start(FAKEPROG_PATH, {}, Options({{"FAKEPROG_SLEEP_MS", "300"}, {"FAKEPROG_EXIT", "5"}}));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      int code = 0;
      if (WaitForProcess(handle, INFINITE, &code) == WAIT_OBJECT_0 && code == 5) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

TEST_F(ProcessTest, NoZombieWhenNobodyWaits) {
  ProcessHandle handle = Start(FAKEPROG_PATH, {}, Options());
  // Nobody waits; the platform's reaper must collect it.
  char state = 'R';
  for (int i = 0; i < 500; ++i) {
    state = StateOf(handle.pid);
    if (state == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state, 0) << "the child is still there in state " << state;
  // Its end is still known afterwards.
  int code = 1;
  EXPECT_EQ(WaitForProcess(handle, 0, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, 0);
}

TEST_F(ProcessTest, LeavesOtherChildrenAlone) {
  // A child started by other code: the platform must not reap it.
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) _exit(42);
  ProcessHandle handle = Start(FAKEPROG_PATH, {}, Options());
  ASSERT_EQ(WaitForProcess(handle, 10000), WAIT_OBJECT_0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST_F(ProcessTest, WaitsForProcessesItDidNotStart) {
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    usleep(300 * 1000);
    _exit(0);
  }
  ProcessHandle foreign{other};
  EXPECT_EQ(WaitForProcess(foreign, 50), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForProcess(foreign, 10000), WAIT_OBJECT_0);
  int status = 0;
  EXPECT_EQ(waitpid(other, &status, 0), other);  // still ours to reap
}

// A child forked without an exec (a test's own mount namespace) starts programs and waits for
// them: the reaper thread its parent started did not come with it.
TEST_F(ProcessTest, AForkedChildWaitsForItsOwnChildren) {
  ProcessHandle first = Start(FAKEPROG_PATH, {}, Options());
  ASSERT_EQ(WaitForProcess(first, 10000), WAIT_OBJECT_0);
  const pid_t forked = fork();
  ASSERT_GE(forked, 0);
  if (forked == 0) {
    ProcessHandle handle;
    if (!CreateProcess(FAKEPROG_PATH, {}, Options({{"FAKEPROG_EXIT", "7"}}), &handle)) _exit(1);
    int code = 0;
    const uint32_t waited = WaitForProcess(handle, 10000, &code);
    _exit(waited == WAIT_OBJECT_0 && code == 7 ? 0 : waited == WAIT_TIMEOUT ? 2 : 3);
  }
  int status = 0;
  const bool ended =
      vtest::WaitFor([&] { return waitpid(forked, &status, WNOHANG) == forked; }, 30000);
  if (!ended) {
    kill(forked, SIGKILL);
    waitpid(forked, &status, 0);
  }
  ASSERT_TRUE(ended) << "the forked child hangs";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no start, 2: the wait timed out, 3: a wrong end";
}

TEST_F(ProcessTest, MapsWindowsNamesAndResolvesAgainstTheFolder) {
  std::string name = UniqueCopy(dir_ + "/tools", "Tool");
  StartOptions options = Options();
  options.current_dir = dir_;
  ProcessHandle handle = Start("tools\\" + name + ".exe", {"x"}, options);
  ASSERT_EQ(WaitForProcess(handle, 10000), WAIT_OBJECT_0);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].exe, dir_ + "/tools/" + name);
  EXPECT_EQ(records[0].argv[0], "tools/" + name);
  EXPECT_EQ(records[0].cwd, dir_);
}

TEST_F(ProcessTest, FromCommandLine) {
  std::string name = UniqueCopy(dir_, "Cmd");
  StartOptions options = Options();
  options.current_dir = dir_;
  ProcessHandle handle;
  std::string error;
  ASSERT_TRUE(CreateProcessFromCommandLine("", "\"" + name + ".exe\" -a \"b c\" d\\\"e", options,
                                           &handle, &error))
      << error;
  ASSERT_EQ(WaitForProcess(handle, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(
      CreateProcessFromCommandLine(dir_ + "/" + name, "ignored.exe x", options, &handle, &error))
      << error;
  ASSERT_EQ(WaitForProcess(handle, 10000), WAIT_OBJECT_0);
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].args(), (Args{"-a", "b c", "d\"e"}));
  EXPECT_EQ(records[1].args(), (Args{"x"}));
}

TEST_F(ProcessTest, StartFailures) {
  ProcessHandle handle{77};
  std::string error;
  EXPECT_FALSE(CreateProcess(dir_ + "/missing.exe", {}, StartOptions(), &handle, &error));
  EXPECT_FALSE(handle.valid());
  EXPECT_NE(error.find("missing"), std::string::npos) << error;

  std::string text = dir_ + "/notexec";
  std::ofstream(text) << "data";
  EXPECT_FALSE(CreateProcess(text, {}, StartOptions(), &handle, &error));
  EXPECT_FALSE(error.empty());

  StartOptions bad_dir;
  bad_dir.current_dir = dir_ + "/nowhere";
  EXPECT_FALSE(CreateProcess(FAKEPROG_PATH, {}, bad_dir, &handle, &error));
  EXPECT_FALSE(error.empty());

  error.clear();
  EXPECT_EQ(RunAndWait(dir_ + "/missing", {}, StartOptions(), INFINITE, &error), -1);
  EXPECT_FALSE(error.empty());
}

// What GetLastError would say after CreateProcess failed; callers print it.
TEST_F(ProcessTest, StartFailuresCarryWindowsErrorNumbers) {
  std::ofstream(dir_ + "/plain.txt") << "data";
  std::ofstream(dir_ + "/garbage") << "\x7f"
                                   << "ELX not a program";
  ASSERT_EQ(chmod((dir_ + "/garbage").c_str(), 0755), 0);
  CreateDirectories(dir_ + "/folder");
  struct Case {
    std::string command_line;
    std::string current_dir;
    long expected;
  } cases[] = {
      {dir_ + "/missing.exe a b", "", 2},
      {"no-such-program-anywhere-" + std::to_string(getpid()), "", 2},
      {"", "", 2},
      {dir_ + "/plain.txt", "", 5},
      {dir_ + "/folder.exe", "", 5},
      {dir_ + "/garbage", "", 193},
      {std::string(FAKEPROG_PATH), dir_ + "/nowhere", 267},
  };
  for (const Case& c : cases) {
    StartOptions options;
    options.current_dir = c.current_dir;
    ProcessHandle handle;
    std::string error;
    long code = -7;
    EXPECT_FALSE(CreateProcessFromCommandLine("", c.command_line, options, &handle, &error, &code))
        << c.command_line;
    EXPECT_EQ(code, c.expected) << c.command_line << ": " << error;
    EXPECT_FALSE(handle.valid());
  }
  long code = -7;
  ProcessHandle handle = {};
  ASSERT_TRUE(CreateProcess(FAKEPROG_PATH, {}, Options(), &handle, nullptr, &code));
  started_.push_back(handle.pid);
  EXPECT_EQ(code, 0);
}

TEST_F(ProcessTest, DescriptorsAreNotInherited) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  std::string out = dir_ + "/fds.txt";
  int code = RunAndWait("/bin/sh", {"-c", "ls /proc/self/fd > '" + out + "'"}, StartOptions());
  close(fd);
  EXPECT_EQ(code, 0);
  std::string listing = vtest::ReadFile(out);
  // sh itself holds 0, 1 (redirected), 2 and ls's own directory descriptor; not ours.
  EXPECT_EQ(listing.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << listing;
}

TEST_F(ProcessTest, ListsFindsAndEndsByName) {
  std::string name = UniqueCopy(dir_ + "/bin", "FindMe");
  ProcessHandle handle =
      Start(dir_ + "/bin/" + name, {}, Options({{"FAKEPROG_SLEEP_MS", "30000"}}));

  bool listed = false;
  for (const ProcessEntry& entry : ListProcesses()) {
    if (entry.pid != handle.pid) continue;
    listed = true;
    EXPECT_EQ(entry.image_name, name);
    EXPECT_EQ(entry.image_path, dir_ + "/bin/" + name);
    EXPECT_EQ(entry.parent_pid, getpid());
  }
  EXPECT_TRUE(listed);
  bool self_listed = false;
  for (const ProcessEntry& entry : ListProcesses())
    if (entry.pid == getpid()) self_listed = entry.image_name == "platform_process_test";
  EXPECT_TRUE(self_listed);

  EXPECT_EQ(FindProcessesByName(name), std::vector<int>{handle.pid});
  EXPECT_EQ(FindProcessesByName(name + ".exe"), std::vector<int>{handle.pid});
  EXPECT_EQ(FindProcessesByName("C:\\Some Folder\\" + ToUpper(name) + ".EXE"),
            std::vector<int>{handle.pid});
  EXPECT_TRUE(IsProcessRunning(name + ".exe"));
  EXPECT_FALSE(IsProcessRunning(name + "x.exe"));

  EXPECT_EQ(TerminateProcessesByName(name + ".exe"), 1);
  EXPECT_FALSE(IsProcessRunning(name));
  int code = 0;
  EXPECT_EQ(WaitForProcess(handle, 0, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(TerminateProcessesByName(name), 0);
}

// When started as the helper of NeverEndsTheCaller, this program ends every process of its
// own name and exits with how many ended, before any test runs.
const bool kEndOwnNameHelper = [] {
  const char* name = std::getenv("PROCESS_TEST_END_OWN_NAME");
  if (!name) return false;
  int ended = TerminateProcessesByName(std::string(name) + ".exe");
  _exit(ended);
}();

TEST_F(ProcessTest, NeverEndsTheCaller) {
  // A copy of this test program and a copy of fakeprog under one name, in two folders: the
  // test program ends the other one and lives on to tell.
  std::string name = UniqueCopy(dir_ + "/other", "Same");
  CreateDirectories(dir_ + "/self");
  ASSERT_TRUE(CopyFile(ExePath(), dir_ + "/self/" + name));
  ProcessHandle other =
      Start(dir_ + "/other/" + name, {}, Options({{"FAKEPROG_SLEEP_MS", "30000"}}));
  for (int i = 0; i < 200 && Records().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  StartOptions options;
  options.env["PROCESS_TEST_END_OWN_NAME"] = name;
  std::string error;
  EXPECT_EQ(RunAndWait(dir_ + "/self/" + name, {}, options, 20000, &error), 1) << error;
  EXPECT_EQ(WaitForProcess(other, 5000), WAIT_OBJECT_0);
}

TEST_F(ProcessTest, KillsWhatIgnoresTheRequest) {
  ProcessHandle handle = Start(
      FAKEPROG_PATH, {}, Options({{"FAKEPROG_SLEEP_MS", "30000"}, {"FAKEPROG_IGNORE_TERM", "1"}}));
  // Give it time to ignore SIGTERM before asking.
  for (int i = 0; i < 200 && Records().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(TerminateProcess(handle.pid, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(IsProcessAlive(handle.pid));
  EXPECT_FALSE(TerminateProcess(0));
  EXPECT_FALSE(TerminateProcess(-1));
}

TEST_F(ProcessTest, EndsAtOnceWithoutGrace) {
  // A process that ignores SIGTERM ends all the same, and no TERM was needed to get there.
  ProcessHandle child = Start(
      FAKEPROG_PATH, {}, Options({{"FAKEPROG_SLEEP_MS", "30000"}, {"FAKEPROG_IGNORE_TERM", "1"}}));
  for (int i = 0; i < 200 && Records().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(TerminateProcessAtOnce(child.pid));
  EXPECT_FALSE(IsProcessAlive(child.pid));
  EXPECT_FALSE(TerminateProcessAtOnce(child.pid));  // already gone

  // A process this layer did not start (a grandchild, reparented away) ends too.
  std::string pid_file = dir_ + "/pid";
  std::string script = "'" + std::string(FAKEPROG_PATH) + "' & echo $! > '" + pid_file + "'";
  int code = RunAndWait("/bin/sh", {"-c", script}, Options({{"FAKEPROG_SLEEP_MS", "30000"}}));
  ASSERT_EQ(code, 0);
  int stranger = std::atoi(vtest::ReadFile(pid_file).c_str());
  ASSERT_GT(stranger, 0);
  for (int i = 0; i < 200 && Records().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(TerminateProcessAtOnce(stranger));
  EXPECT_FALSE(IsProcessAlive(stranger));
  EXPECT_FALSE(TerminateProcessAtOnce(0));
  EXPECT_FALSE(TerminateProcessAtOnce(-1));
}

TEST(ProcessIdsTest, CurrentIds) {
  EXPECT_EQ(GetCurrentProcessId(), getpid());
  EXPECT_EQ(GetCurrentThreadId(), getpid());  // the main thread
  int other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0);
  EXPECT_NE(other, GetCurrentThreadId());
}

TEST_F(ProcessTest, ShellExecuteStartsProgramsAndHandsTheRestToTheOpener) {
  std::string name = UniqueCopy(dir_, "Shell");
  setenv("FAKEPROG_RECORD", record_.c_str(), 1);
  // A program, with a parameter string split by the command-line rules.
  EXPECT_GT(ShellExecute("open", name + ".exe", "-x \"a b\"", dir_, true), 32);
  for (int i = 0; i < 500 && Records().size() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].args(), (Args{"-x", "a b"}));
  EXPECT_EQ(Records()[0].cwd, dir_);

  // URLs, folders and documents go to the opener.
  std::string opener = dir_ + "/" + UniqueCopy(dir_, "Opener");
  setenv("VANTREL_SHELL_OPENER", opener.c_str(), 1);
  std::ofstream(dir_ + "/doc.txt") << "text";
  EXPECT_GT(ShellExecute("open", "http://example.com/a?b=c", "", "", false), 32);
  EXPECT_GT(ShellExecute("", dir_, "", "", false), 32);
  EXPECT_GT(ShellExecute("open", "doc.txt", "", dir_, false), 32);
  for (int i = 0; i < 500 && Records().size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  std::vector<std::string> opened;
  for (size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i].exe, opener);
    ASSERT_EQ(records[i].args().size(), 1u);
    opened.push_back(records[i].args()[0]);
  }
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (Args{dir_, dir_ + "/doc.txt", "http://example.com/a?b=c"}));

  // Missing files and a missing opener are errors (<= 32).
  EXPECT_LE(ShellExecute("open", dir_ + "/nothing.exe", "", "", false), 32);
  EXPECT_LE(ShellExecute("open", dir_ + "/nothing.txt", "", "", false), 32);
  setenv("VANTREL_SHELL_OPENER", (dir_ + "/no-opener").c_str(), 1);
  EXPECT_LE(ShellExecute("open", "https://example.com", "", "", false), 32);
  unsetenv("VANTREL_SHELL_OPENER");
  unsetenv("FAKEPROG_RECORD");
}

// Windows' own programs named bare ("hh.exe") are the suite's stand-ins, ahead of PATH.
TEST_F(ProcessTest, BareSystemNamesFindTheSuitesStandInsBeforePath) {
  const std::string name = UniqueCopy(dir_ + "/path", "wsys");
  CreateDirectories(dir_ + "/system");
  ASSERT_TRUE(CopyFile(FAKEPROG_PATH, dir_ + "/system/" + name));
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir_ + "/path").c_str(), 1);
  setenv("VANTREL_SYSTEM_DIR", (dir_ + "/system").c_str(), 1);
  ProcessHandle first = Start(name + ".exe", {}, Options());
  EXPECT_EQ(WaitForProcess(first, 20000), WAIT_OBJECT_0);
  std::remove((dir_ + "/system/" + name).c_str());
  ProcessHandle second = Start(name + ".exe", {}, Options());
  EXPECT_EQ(WaitForProcess(second, 20000), WAIT_OBJECT_0);
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("VANTREL_SYSTEM_DIR");
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].exe, dir_ + "/system/" + name);
  EXPECT_EQ(records[1].exe, dir_ + "/path/" + name);
}

}  // namespace
}  // namespace platform
