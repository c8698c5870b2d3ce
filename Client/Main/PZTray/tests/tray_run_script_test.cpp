// scripts/run as a newcomer meets it, on what is built: it says when the suite is up and, at
// its end, what happened (a stop, a killed tray, a suite that ran already, a hub that went),
// on the port the programs themselves use, and keeps the terminal to warnings, errors and its
// own lines even on a first start, when the tray's log folder does not exist yet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "missing_tool.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "suite_sandbox.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

using vtest::SuiteSandbox;

// What happens once the suite is up.
enum class After {
  kCtrlC,      // Ctrl-C in the script's terminal
  kKillTray,   // the tray is killed (kill -9, the OOM killer); then scripts/run again
  kSecondRun,  // scripts/run once more while the suite runs; then Ctrl-C in the first
  kKillHub,    // the hub the script started is killed
};

struct RunCase {
  const char* name;
  const char* prefix;  // written before the port in PZMC_PORT
  bool own_hub;        // the script starts the hub, else the test's hub runs already
  After after;
  int code;          // the first script's exit code
  const char* last;  // its last line begins so; {port} stands for the port
  bool flag_stays;   // pzrun.flag is left behind
};

std::ostream& operator<<(std::ostream& out, const RunCase& c) { return out << c.name; }

std::string WithPort(std::string text, uint16_t port) {
  const size_t at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

// scripts/run on a private copy of the suite, with the hub of the test or one it starts.
class RunScriptBase : public ::testing::Test {
 protected:
  struct Run {
    platform::ProcessHandle handle;
    std::string out;  // its standard output and error
  };

  void Prepare(bool own_hub) {
    box_.InstallFake("tools/PZdum");
    box_.CopyProgram("PZTrayRes.zip", "skin");
    box_.CopyProgram("nw");
    if (own_hub) {
      box_.CopyProgram("PZmcServer", "tools");
    } else {
      ASSERT_TRUE(box_.StartHub());
    }
    std::filesystem::remove_all(box_.AppDataVantrel());  // a first start
  }

  // What the script runs with.
  std::map<std::string, std::string> ScriptEnv(const std::string& port_prefix = "") const {
    std::map<std::string, std::string> env = box_.Env();
    env["PZMC_PORT"] = port_prefix + std::to_string(box_.port());
    env["VANTREL_RUN_PREBUILT"] = "1";
    env["VANTREL_BUILD_DIR"] = platform::DirName(box_.suite());
    env["NW_STANDIN_RENDER_MS"] = "0";
    return env;
  }

  Run Start(const std::string& name, const std::string& port_prefix = "") {
    Run run;
    run.out = box_.suite() + "/../" + name + "-output.txt";
    platform::StartOptions options;
    options.env = ScriptEnv(port_prefix);
    EXPECT_TRUE(platform::CreateProcess(
        "/bin/sh", {"-c", "exec \"$0\" >\"$1\" 2>&1", VANTREL_RUN_SCRIPT, run.out}, options,
        &run.handle));
    return run;
  }

  // The tray's pid from the "up" line, or 0 when that line does not come.
  int WaitUp(const Run& run) {
    const std::string up = "Vantrel: up. The front end has registered at the hub on 127.0.0.1:" +
                           std::to_string(box_.port()) + ".";
    size_t at = std::string::npos;
    const bool is_up = vtest::WaitFor(
        [&] { return (at = vtest::ReadFile(run.out).find(up)) != std::string::npos; }, 30000);
    EXPECT_TRUE(is_up) << vtest::ReadFile(run.out);
    if (!is_up) return 0;
    const std::string text = vtest::ReadFile(run.out);
    const size_t kill = text.find("(or kill ", at);
    return kill == std::string::npos ? 0 : std::atoi(text.c_str() + kill + 9);
  }

  // The exit code, or -100 when the script did not end in time (it is ended then).
  static int WaitEnd(const Run& run, uint32_t timeout_ms = 30000) {
    int code = -100;
    if (platform::WaitForProcess(run.handle, timeout_ms, &code) != platform::WAIT_OBJECT_0) {
      platform::TerminateProcess(run.handle.pid);
      platform::WaitForProcess(run.handle, 5000);
      return -100;
    }
    return code;
  }

  // The hub that the script started from the copy.
  int HubPid() {
    const std::string hub =
        std::filesystem::weakly_canonical(box_.suite() + "/tools/PZmcServer").string();
    for (const auto& entry : platform::ListProcesses())
      if (entry.image_path == hub) return entry.pid;
    return 0;
  }

  // The terminal holds the script's own lines and nothing of the tray's log, of the echo of
  // its machine queries, of the front end's hand-over or of bash's job notices
  // ("scripts/run: line N: PID Killed ...").
  static void ExpectOnlyOwnLines(const std::string& text) {
    for (const char* line : {"DEBUG:", "INFO:", ": line ", "cpu info", "TotalPhysicalMemory",
                             "disk size", "Serial Number", "refused the name"})
      EXPECT_EQ(text.find(line), std::string::npos) << line << " in:\n" << text;
  }

  SuiteSandbox box_;
};

class RunScriptTest : public RunScriptBase, public ::testing::WithParamInterface<RunCase> {
 protected:
  void SetUp() override { Prepare(GetParam().own_hub); }
  Run Start(const std::string& name) { return RunScriptBase::Start(name, GetParam().prefix); }
};

TEST_P(RunScriptTest, SaysWhenTheSuiteIsUpAndWhatEndedIt) {
  const RunCase& c = GetParam();
  Run first = Start("first");
  const int tray = WaitUp(first);
  ASSERT_GT(tray, 0) << vtest::ReadFile(first.out);
  EXPECT_TRUE(vtest::Exists(box_.suite() + "/pzrun.flag"));

  switch (c.after) {
    case After::kCtrlC:
      ::kill(first.handle.pid, SIGINT);  // the script hands it to the tray
      break;
    case After::kKillTray:
      ::kill(tray, SIGKILL);
      break;
    case After::kKillHub: {
      const int hub = HubPid();
      ASSERT_GT(hub, 0);
      ::kill(hub, SIGKILL);
      break;
    }
    case After::kSecondRun: {
      Run second = Start("second");
      EXPECT_EQ(WaitEnd(second), 0);
      const std::string text = vtest::ReadFile(second.out);
      EXPECT_NE(text.find("Vantrel: the suite was running already (its tray: pid " +
                          std::to_string(tray) + ","),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("has stopped"), std::string::npos) << text;
      ExpectOnlyOwnLines(text);
      // The first suite is untouched.
      EXPECT_EQ(::kill(tray, 0), 0);
      EXPECT_TRUE(vtest::Exists(box_.suite() + "/pzrun.flag"));
      EXPECT_EQ(vtest::ReadFile(first.out).find("has stopped"), std::string::npos);
      ::kill(first.handle.pid, SIGINT);
      break;
    }
  }

  const int code = WaitEnd(first);
  const std::string text = vtest::ReadFile(first.out);
  EXPECT_EQ(code, c.code) << text;
  EXPECT_NE(text.find(WithPort(c.last, box_.port())), std::string::npos) << text;
  EXPECT_EQ(vtest::Exists(box_.suite() + "/pzrun.flag"), c.flag_stays);
  // The start's lines went to the log folder the tray made, none of them to the terminal.
  ExpectOnlyOwnLines(text);
  EXPECT_NE(box_.TrayLog().find("DEBUG: PZTray SetEnvironmentPath..."), std::string::npos);

  if (c.after == After::kKillTray) {
    // The next start is not misled by the flag the killed tray left.
    Run again = Start("again");
    EXPECT_GT(WaitUp(again), 0);
    ::kill(again.handle.pid, SIGINT);
    EXPECT_EQ(WaitEnd(again), 0);
    EXPECT_FALSE(vtest::Exists(box_.suite() + "/pzrun.flag"));
  }
}

// PZMC_PORT is read by the programs' own rule: leading zeros name the same port.
INSTANTIATE_TEST_SUITE_P(
    Ends, RunScriptTest,
    ::testing::Values(
        RunCase{"Plain", "", false, After::kCtrlC, 0,
                "Vantrel: the suite has stopped (the tray ended with code 0); the hub keeps "
                "running",
                false},
        RunCase{"LeadingZeros", "00", false, After::kCtrlC, 0,
                "Vantrel: the suite has stopped (the tray ended with code 0); the hub keeps "
                "running",
                false},
        RunCase{"TrayKilled", "", false, After::kKillTray, 128 + SIGKILL,
                "Vantrel: the tray was ended by SIGKILL before its orderly exit", true},
        RunCase{"RunTwice", "", false, After::kSecondRun, 0,
                "Vantrel: the suite has stopped (the tray ended with code 0); the hub keeps "
                "running",
                false},
        RunCase{"HubKilled", "", true, After::kKillHub, 0,
                "Vantrel: the suite has stopped (the tray ended with code 0); the hub on "
                "127.0.0.1:{port} has stopped too",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two scripts started at the same moment, with the hub kept from before or started by them:
// one keeps the suite and says it is up, the other's tray hands over to it, and that script
// says so, naming the tray that keeps the suite. Nobody blames a hub on its own port.
class RunTwiceAtOnceTest : public RunScriptBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { Prepare(GetParam()); }
};

TEST_P(RunTwiceAtOnceTest, TheSecondHandsOverAndTheFirstKeepsTheSuite) {
  Run runs[2] = {Start("a"), Start("b")};
  int second = -1, code = -100;
  ASSERT_TRUE(vtest::WaitFor(
      [&] {
        for (int i : {0, 1}) {
          if (platform::WaitForProcess(runs[i].handle, 0, &code) == platform::WAIT_OBJECT_0) {
            second = i;
            return true;
          }
        }
        return false;
      },
      30000))
      << vtest::ReadFile(runs[0].out) << vtest::ReadFile(runs[1].out);
  const Run& first = runs[1 - second];
  const std::string handed = vtest::ReadFile(runs[second].out);
  EXPECT_EQ(code, 0) << handed;
  const int tray = WaitUp(first);
  ASSERT_GT(tray, 0);
  EXPECT_NE(handed.find("Vantrel: the suite was running already (its tray: pid " +
                        std::to_string(tray) + ","),
            std::string::npos)
      << handed;
  for (const char* wrong : {"Vantrel: up.", "has stopped", "another message hub"})
    EXPECT_EQ(handed.find(wrong), std::string::npos) << wrong << " in:\n" << handed;
  EXPECT_EQ(::kill(tray, 0), 0);

  ::kill(first.handle.pid, SIGINT);
  EXPECT_EQ(WaitEnd(first), 0);
  const std::string kept = vtest::ReadFile(first.out);
  EXPECT_NE(kept.find("Vantrel: the suite has stopped (the tray ended with code 0)"),
            std::string::npos)
      << kept;
  EXPECT_EQ(kept.find("another message hub"), std::string::npos) << kept;
  ExpectOnlyOwnLines(kept);
  // The hand-over's front end wrote to the second script's terminal until the suite ended.
  ExpectOnlyOwnLines(vtest::ReadFile(runs[second].out));
}

INSTANTIATE_TEST_SUITE_P(Hubs, RunTwiceAtOnceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HubStarted" : "HubKept"; });

// In a real terminal (a tmux pane): a first start shows the script's own lines and nothing
// else, Ctrl-C there ends the suite with the stop line standing alone (the terminal echoes no
// "^C" before it), and the terminal's settings are as they were when the script has ended.
class RunInTerminalTest : public RunScriptBase {
 protected:
  void SetUp() override {
    if (!HasTmux()) VTEST_MISSING_TOOL("tmux");
    Prepare(false);
  }
  void TearDown() override { Tmux({"kill-server"}); }

  static bool HasTmux() {
    return platform::RunAndWait("/bin/sh", {"-c", "command -v tmux >/dev/null"}, {}, 10000) == 0;
  }

  // Runs `program` (bounded), its output into `out` when given; its exit code.
  static int Run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& out = "") {
    platform::StartOptions options;
    int fd = -1;
    if (!out.empty()) fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stdout_fd = fd;
    platform::ProcessHandle process;
    int code = -1;
    if (platform::CreateProcess(program, args, options, &process) &&
        platform::WaitForProcess(process, 20000, &code) != platform::WAIT_OBJECT_0) {
      platform::TerminateProcess(process.pid);
      platform::WaitForProcess(process, 5000);
    }
    if (fd >= 0) ::close(fd);
    return code;
  }

  // tmux of this test's own server; its output when `out` is given.
  int Tmux(std::vector<std::string> args, const std::string& out = "") {
    args.insert(args.begin(), {"-c", "unset TMUX; exec tmux -S \"$0\" -f /dev/null \"$@\"",
                               socket_dir_ / "tmux.sock"});
    return Run("/bin/sh", args, out);
  }

  // tmux's socket, in a short folder of its own: one under a deep TMPDIR passes the 107 bytes
  // a socket address holds, and tmux then cannot start.
  vtest::TempDir socket_dir_{"vtmux", "/tmp"};

  // The pane runs the script with its settings (by default those of the built suite), then
  // notes the terminal's settings and stays; the file "started" appears just before the
  // script starts.
  void StartPane(const std::string& script = VANTREL_RUN_SCRIPT,
                 std::map<std::string, std::string> env = {}) {
    const std::string folder = box_.suite() + "/..";
    if (env.empty()) env = ScriptEnv();
    std::string shell = "trap : INT\nstty echoctl\nstty -g >'" + folder + "/tty-before'\n";
    for (const auto& entry : env) shell += "export " + entry.first + "='" + entry.second + "'\n";
    shell += ": >'" + folder + "/started'\n";
    // Once the script has ended the pane notes what it sees, whatever keys come after.
    shell += "'" + script + "'\nended=$?\ntrap '' INT\n";
    shell += "echo \"script ended: $ended\"\n";
    shell += "stty -g >'" + folder + "/tty-after'\nexec sleep 120\n";
    ASSERT_TRUE(vtest::WriteFile(folder + "/pane.sh", shell));
    ASSERT_EQ(Tmux({"new-session", "-d", "-s", "run", "-x", "200", "-y", "50",
                    "/bin/sh " + folder + "/pane.sh"}),
              0);
  }

  // What the pane shows, its history included, wrapped lines joined.
  std::string Screen() {
    const std::string out = box_.suite() + "/../screen.txt";
    Tmux({"capture-pane", "-p", "-J", "-t", "run", "-S", "-", "-E", "-"}, out);
    return vtest::ReadFile(out);
  }

  // The script has taken the terminal: the pane set echoctl, the script's first step clears
  // it. The key's echo is the terminal's own until then, and on a loaded machine bash alone
  // may take longer than a first moment to get there.
  void WaitUntilTheScriptHasTheTerminal() {
    const std::string folder = box_.suite() + "/..";
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::Exists(folder + "/started"); }, 20000));
    std::string tty;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
          tty = PaneValue("#{pane_tty}");
          return !tty.empty();
        },
        20000));
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
          const std::string out = folder + "/pane-stty";
          const int code = Run("/bin/stty", {"-F", tty, "-a"}, out);
          return code == 0 && vtest::ReadFile(out).find("-echoctl") != std::string::npos;
        },
        20000));
  }

  // A value of the pane (tmux's format), its line's end cut.
  std::string PaneValue(const std::string& format) {
    const std::string out = box_.suite() + "/../pane-value";
    Tmux({"display-message", "-p", "-t", "run", format}, out);
    std::string value = vtest::ReadFile(out);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
  }

  struct Ending {
    std::string screen;  // empty when the script did not end in time
    std::string last;    // the script's last line
    int code = -1;
  };

  // The script's end as the pane shows it.
  Ending WaitForTheEnd() {
    Ending ending;
    std::string screen;
    const bool ended = vtest::WaitFor(
        [&] { return (screen = Screen()).find("script ended: ") != std::string::npos; }, 30000);
    EXPECT_TRUE(ended) << screen;
    if (!ended) return ending;
    ending.screen = screen;
    const size_t at = screen.find("script ended: ");
    ending.code = std::atoi(screen.c_str() + at + 14);
    std::string before = screen.substr(0, at);
    while (!before.empty() && before.back() == '\n') before.pop_back();
    ending.last = before.substr(before.rfind('\n') + 1);
    return ending;
  }

  // No "^C" before the last line, the script's own lines alone, the terminal's settings back.
  void ExpectATidyTerminal(const std::string& screen) {
    const std::string folder = box_.suite() + "/..";
    EXPECT_EQ(screen.find("^C"), std::string::npos) << screen;
    ExpectOnlyOwnLines(screen);
    EXPECT_TRUE(
        vtest::WaitFor([&] { return !vtest::ReadFile(folder + "/tty-after").empty(); }, 10000));
    EXPECT_EQ(vtest::ReadFile(folder + "/tty-after"), vtest::ReadFile(folder + "/tty-before"));
  }
};

TEST_F(RunInTerminalTest, AFirstStartShowsOnlyItsOwnLinesAndCtrlCLeavesNoMark) {
  ASSERT_NO_FATAL_FAILURE(StartPane());
  std::string screen;
  ASSERT_TRUE(vtest::WaitFor(
      [&] { return (screen = Screen()).find("Vantrel: up.") != std::string::npos; }, 30000))
      << screen;
  ASSERT_EQ(Tmux({"send-keys", "-t", "run", "C-c"}), 0);
  const Ending ending = WaitForTheEnd();
  ASSERT_FALSE(ending.screen.empty());
  EXPECT_NE(ending.screen.find("\nVantrel: the suite has stopped (the tray ended with code 0)"),
            std::string::npos)
      << ending.screen;
  EXPECT_EQ(ending.code, 0) << ending.screen;
  ExpectATidyTerminal(ending.screen);
}

// Ctrl-C at any moment of the start, from its first: no "^C" on the terminal, a last line
// that says what happened (a stop before the tray started, or the suite's orderly end), the
// terminal's settings back, and no tray left running.
class RunInTerminalStopTest : public RunInTerminalTest, public ::testing::WithParamInterface<int> {
 protected:
  void ExpectTheStopToldAndTheSuiteOver() {
    const Ending ending = WaitForTheEnd();
    ASSERT_FALSE(ending.screen.empty());
    const std::string& screen = ending.screen;
    const std::string& last = ending.last;
    const int code = ending.code;
    struct Outcome {
      const char* line;  // the last line begins so
      int code;
    };
    const Outcome kOutcomes[] = {
        {"Vantrel: stopped by SIGINT before the tray started;", 128 + SIGINT},
        {"Vantrel: the suite has stopped (the tray ended with code 0);", 0},
    };
    bool told = false;
    for (const Outcome& outcome : kOutcomes)
      if (last.rfind(outcome.line, 0) == 0) {
        told = true;
        EXPECT_EQ(code, outcome.code) << screen;
      }
    EXPECT_TRUE(told) << "last line: " << last << "\nscreen:\n" << screen;
    ExpectATidyTerminal(screen);
    // The tray of this start has ended (one handed the stop ends in order).
    EXPECT_TRUE(vtest::WaitFor([&] { return TrayPids().empty(); }, 30000)) << screen;
    // A tray stopped in order takes its flag files with it; one stopped before it started
    // made none.
    EXPECT_FALSE(vtest::Exists(box_.suite() + "/pzrun.flag")) << screen;
  }

  static std::vector<int> ChildrenOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> pids;
    for (int child = 0; in >> child;) pids.push_back(child);
    return pids;
  }

  // The process group that the terminal of `pid` sends its Ctrl-C to; 0 when unknown.
  static int ForegroundGroupOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = stat.rfind(") ");
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string state;
    int parent = 0, group = 0, session = 0, terminal = 0, foreground = 0;
    fields >> state >> parent >> group >> session >> terminal >> foreground;
    return foreground;
  }

  std::vector<int> TrayPids() {
    const std::string tray = std::filesystem::weakly_canonical(box_.suite() + "/Gantrel").string();
    std::vector<int> pids;
    for (const auto& entry : platform::ListProcesses())
      if (entry.image_path == tray) pids.push_back(entry.pid);
    return pids;
  }
};

TEST_P(RunInTerminalStopTest, CtrlCAtAnyMomentSaysWhatHappened) {
  ASSERT_NO_FATAL_FAILURE(StartPane());
  ASSERT_NO_FATAL_FAILURE(WaitUntilTheScriptHasTheTerminal());
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  ASSERT_EQ(Tmux({"send-keys", "-t", "run", "C-c"}), 0);
  ExpectTheStopToldAndTheSuiteOver();
}

// Ctrl-C pressed again and again (or held down) once the suite is up: every press reaches the
// terminal's foreground process group, as the terminal sends it, a few of them within a
// millisecond as a held key's and a busy terminal's do, until the script has ended. The suite
// ends in order and says so, and the script's last line tells the tray's own end.
TEST_F(RunInTerminalStopTest, CtrlCPressedAgainAndAgainEndsTheSuiteInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartPane());
  std::string screen;
  ASSERT_TRUE(vtest::WaitFor(
      [&] { return (screen = Screen()).find("Vantrel: up.") != std::string::npos; }, 30000))
      << screen;
  const int pane = std::atoi(PaneValue("#{pane_pid}").c_str());
  ASSERT_GT(pane, 0);
  const std::vector<int> children = ChildrenOf(pane);
  ASSERT_FALSE(children.empty());  // the script
  const int foreground = ForegroundGroupOf(children.front());
  ASSERT_GT(foreground, 0);
  std::mt19937 random(std::random_device{}());
  const int script = children.front();
  for (int press = 0; press < 600 && std::filesystem::exists("/proc/" + std::to_string(script));
       ++press) {
    ::kill(-foreground, SIGINT);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
  }
  ExpectTheStopToldAndTheSuiteOver();
  EXPECT_NE(Screen().find("\nVantrel: the suite has stopped (the tray ended with code 0)"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Moments, RunInTerminalStopTest, ::testing::Values(100, 500, 1500, 3000),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// The Ctrl-C in the very moment the tray's program starts, before it has run a line of its
// own: sent as the terminal sends it, to the terminal's foreground process group, as soon as
// the tray's process is seen.
TEST_F(RunInTerminalStopTest, CtrlCAsTheTrayStartsEndsTheStartInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartPane());
  ASSERT_NO_FATAL_FAILURE(WaitUntilTheScriptHasTheTerminal());
  const int pane = std::atoi(PaneValue("#{pane_pid}").c_str());
  ASSERT_GT(pane, 0);
  // The script is the pane's shell's child.
  int script = 0;
  ASSERT_TRUE(vtest::WaitFor(
      [&] {
        const std::vector<int> children = ChildrenOf(pane);
        script = children.empty() ? 0 : children.front();
        return script > 0;
      },
      20000));
  const std::string tray = std::filesystem::weakly_canonical(box_.suite() + "/Gantrel").string();
  // Looked for at once: the moment lasts a few milliseconds.
  bool seen = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !seen && std::chrono::steady_clock::now() < end;) {
    // The tray is the script's child or grandchild (the script may start it through a helper).
    std::vector<int> descendants = ChildrenOf(script);
    for (size_t i = 0, n = descendants.size(); i < n; ++i)
      for (int grandchild : ChildrenOf(descendants[i])) descendants.push_back(grandchild);
    for (int child : descendants) {
      std::error_code error;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == tray)
        seen = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_TRUE(seen);
  const int foreground = ForegroundGroupOf(script);
  ASSERT_GT(foreground, 0);
  ASSERT_EQ(::kill(-foreground, SIGINT), 0);
  ExpectTheStopToldAndTheSuiteOver();
}

// A first start that installs and builds, in a real terminal, with Ctrl-C at each of its
// steps: the script in a private tree of its own (where it keeps what npm installs), stand-ins
// for the package and build tools before them on the PATH. Each stand-in notes its step; the
// one the key is meant for works for an hour and takes the key as the real tool does, those
// before it end well at once, and one after it, which should never start, fails at once.
struct FirstStartStep {
  const char* name;
  const char* step;    // the noted step ("tool arguments") holds this
  const char* on_key;  // perl: what the stand-in does with the key; empty: the key ends it
  bool hub_kept;       // a hub of this user runs on the port from before
};

std::ostream& operator<<(std::ostream& out, const FirstStartStep& c) { return out << c.name; }

class RunInTerminalFirstStartTest : public RunInTerminalTest,
                                    public ::testing::WithParamInterface<FirstStartStep> {
 protected:
  void SetUp() override {
    if (!HasTmux()) VTEST_MISSING_TOOL("tmux");
    if (GetParam().hub_kept) {
      ASSERT_TRUE(box_.StartHub());
    }
  }

  std::string Folder() const { return box_.suite() + "/.."; }
  std::string Steps() const { return vtest::ReadFile(Folder() + "/steps.txt"); }

  // The private tree's scripts/run.
  std::string LayOutTheTree() {
    const std::string scripts = Folder() + "/tree/scripts";
    std::filesystem::create_directories(scripts);
    for (const char* name : {"run", "install-deps", "build"}) {
      const std::string to = scripts + "/" + name;
      std::filesystem::copy_file(platform::DirName(VANTREL_RUN_SCRIPT) + "/" + name, to);
      std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    }
    return scripts + "/run";
  }

  // The folder of stand-ins: every package counts as missing, node as there.
  std::string LayOutTheTools() {
    const std::string bin = Folder() + "/bin";
    const FirstStartStep& c = GetParam();
    // Notes its step ("tool arguments"), the key's handling set; then ends well on a step
    // before the key's, fails on one after it (which should never start) and works for an
    // hour on the key's own.
    std::string tool = R"(#!/usr/bin/perl
my $step = join(' ', $0 =~ s{.*/}{}r, @ARGV);
my @noted;
if (open(my $in, '<', '{steps}')) { @noted = <$in>; }
my $after = grep { index($_, '{key step}') >= 0 } @noted;
{on key}
open(my $out, '>>', '{steps}') or die;
print $out "$step\n";
close $out;
exit 1 if $after;
exit 0 if index($step, '{key step}') < 0;
sleep 3600;
)";
    const std::string on_key =
        *c.on_key ? std::string("$SIG{INT} = sub { ") + c.on_key + " };" : "";
    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"{steps}", Folder() + "/steps.txt"}, {"{key step}", c.step}, {"{on key}", on_key}})
      for (size_t at; (at = tool.find(name)) != std::string::npos;)
        tool.replace(at, name.size(), value);
    const std::map<std::string, std::string> tools = {
        {"apt-get", tool},
        {"npm", tool},
        {"cmake", tool},
        {"dpkg-query", "#!/bin/sh\nexit 1\n"},
        {"node", "#!/bin/sh\nexit 0\n"},
        {"sudo", "#!/bin/sh\nexec \"$@\"\n"},
    };
    for (const auto& entry : tools) {
      EXPECT_TRUE(vtest::WriteFile(bin + "/" + entry.first, entry.second));
      std::filesystem::permissions(bin + "/" + entry.first, std::filesystem::perms::owner_all);
    }
    return bin;
  }
};

TEST_P(RunInTerminalFirstStartTest, CtrlCEndsTheStartAtThisStep) {
  const FirstStartStep& c = GetParam();
  const std::string script = LayOutTheTree();
  std::map<std::string, std::string> env = ScriptEnv();
  env["VANTREL_RUN_PREBUILT"] = "";
  const char* path = std::getenv("PATH");
  env["PATH"] = LayOutTheTools() + ":" + (path ? path : "/usr/bin:/bin");
  ASSERT_NO_FATAL_FAILURE(StartPane(script, env));
  ASSERT_NO_FATAL_FAILURE(WaitUntilTheScriptHasTheTerminal());
  // The step has begun once its stand-in has noted it, the key's handling set.
  ASSERT_TRUE(vtest::WaitFor([&] { return Steps().find(c.step) != std::string::npos; }, 30000))
      << Steps() << Screen();
  const auto key = std::chrono::steady_clock::now();
  ASSERT_EQ(Tmux({"send-keys", "-t", "run", "C-c"}), 0);

  const Ending ending = WaitForTheEnd();
  ASSERT_FALSE(ending.screen.empty()) << Steps();
  // Told, not held to: the step would have worked for an hour.
  RecordProperty("ended_ms_after_the_key",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - key)
                                      .count()));
  const std::string hub_now = c.hub_kept
                                  ? "the hub keeps running (log: " +
                                        std::filesystem::weakly_canonical(box_.suite()).string() +
                                        "/tools/logs/PZmcServer.log)."
                                  : "nothing of the suite was started.";
  EXPECT_EQ(ending.last, "Vantrel: stopped by SIGINT before the tray started; " + hub_now)
      << ending.screen;
  EXPECT_EQ(ending.code, 128 + SIGINT) << ending.screen;
  // The key's end of the step is told as no failure of the step's own.
  EXPECT_EQ(ending.screen.find("could not"), std::string::npos) << ending.screen;
  ExpectATidyTerminal(ending.screen);
  // No step started after it: its line is the last noted.
  std::string steps = Steps();
  while (!steps.empty() && steps.back() == '\n') steps.pop_back();
  const std::string last_step = steps.substr(steps.rfind('\n') + 1);
  EXPECT_NE(last_step.find(c.step), std::string::npos) << steps << "\n" << ending.screen;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RunInTerminalFirstStartTest,
    ::testing::Values(FirstStartStep{"AptGetUpdate", "apt-get update", "", true},
                      // apt-get lets dpkg's run end first, then ends well.
                      FirstStartStep{"AptGetInstall", "apt-get install", "exit 0", false},
                      // npm, as it unpacks, undoes that and ends with 1.
                      FirstStartStep{"NpmBench", "ws@", "exit 1", false},
                      FirstStartStep{"NpmStrokeData", "hanzi-writer-data@", "exit 1", true},
                      FirstStartStep{"Configure", "cmake -S", "", true},
                      FirstStartStep{
                          "Build", "cmake --build",
                          "print qq(ninja: build stopped: interrupted by user.\\n); exit 2", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
