// scripts/run as a newcomer meets it, on what is built: it says when the suite is up and, at
// its end, what happened (a stop, a killed tray, a suite that ran already, a hub that went),
// on the port the programs themselves use, and keeps the terminal to warnings, errors and its
// own lines even on a first start, when the tray's log folder does not exist yet.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "suite_sandbox.h"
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

class RunScriptTest : public ::testing::TestWithParam<RunCase> {
 protected:
  struct Run {
    platform::ProcessHandle handle;
    std::string out;  // its standard output and error
  };

  void SetUp() override {
    box_.InstallFake("tools/PZdum");
    box_.CopyProgram("PZTrayRes.zip", "skin");
    box_.CopyProgram("nw");
    if (GetParam().own_hub) {
      box_.CopyProgram("PZmcServer", "tools");
    } else {
      ASSERT_TRUE(box_.StartHub());
    }
    std::filesystem::remove_all(box_.AppDataVantrel());  // a first start
  }

  Run Start(const std::string& name) {
    Run run;
    run.out = box_.suite() + "/../" + name + "-output.txt";
    platform::StartOptions options;
    options.env = box_.Env();
    options.env["PZMC_PORT"] = GetParam().prefix + std::to_string(box_.port());
    options.env["VANTREL_RUN_PREBUILT"] = "1";
    options.env["VANTREL_BUILD_DIR"] = platform::DirName(box_.suite());
    options.env["NW_STANDIN_RENDER_MS"] = "0";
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

  // The terminal holds the script's own lines and nothing of the tray's log or of bash's job
  // notices ("scripts/run: line N: PID Killed ...").
  static void ExpectOnlyOwnLines(const std::string& text) {
    EXPECT_EQ(text.find("DEBUG:"), std::string::npos) << text;
    EXPECT_EQ(text.find("INFO:"), std::string::npos) << text;
    EXPECT_EQ(text.find(": line "), std::string::npos) << text;
  }

  SuiteSandbox box_;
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

}  // namespace
