// scripts/run as a newcomer meets it, on what is built: it says when the suite is up and when
// it has stopped, on the port the programs themselves use, and keeps the terminal to warnings
// and errors even on a first start, when the tray's log folder does not exist yet.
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

struct PortCase {
  const char* name;
  const char* prefix;  // written before the port in PZMC_PORT
};

std::ostream& operator<<(std::ostream& out, const PortCase& c) { return out << c.name; }

class RunScriptTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(RunScriptTest, SaysWhenTheSuiteIsUpAndWhenItHasStopped) {
  SuiteSandbox box;
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("PZTrayRes.zip", "skin");
  box.CopyProgram("nw");
  std::filesystem::remove_all(box.AppDataVantrel());  // a first start

  const std::string out = box.suite() + "/../run-output.txt";
  platform::StartOptions options;
  options.env = box.Env();
  options.env["PZMC_PORT"] = GetParam().prefix + std::to_string(box.port());
  options.env["VANTREL_RUN_PREBUILT"] = "1";
  options.env["VANTREL_BUILD_DIR"] = platform::DirName(box.suite());
  options.env["NW_STANDIN_RENDER_MS"] = "0";
  platform::ProcessHandle run;
  ASSERT_TRUE(platform::CreateProcess(
      "/bin/sh", {"-c", "exec \"$0\" >\"$1\" 2>&1", VANTREL_RUN_SCRIPT, out}, options, &run));

  const std::string up = "Vantrel: up. The front end has registered at the hub on 127.0.0.1:" +
                         std::to_string(box.port()) + ".";
  const bool is_up =
      vtest::WaitFor([&] { return vtest::ReadFile(out).find(up) != std::string::npos; }, 30000);
  EXPECT_TRUE(is_up) << vtest::ReadFile(out);
  EXPECT_TRUE(vtest::Exists(box.suite() + "/pzrun.flag"));

  // Ctrl-C reaches the script, which hands it to the tray.
  ::kill(run.pid, SIGINT);
  int code = -100;
  if (platform::WaitForProcess(run, 20000, &code) != platform::WAIT_OBJECT_0) {
    platform::TerminateProcess(run.pid);
    platform::WaitForProcess(run, 5000);
  }
  const std::string text = vtest::ReadFile(out);
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("Vantrel: the suite has stopped (the tray ended with code 0)"),
            std::string::npos)
      << text;
  EXPECT_FALSE(vtest::Exists(box.suite() + "/pzrun.flag"));
  // The start's lines went to the log folder the tray made, none of them to the terminal.
  EXPECT_EQ(text.find("DEBUG:"), std::string::npos) << text;
  EXPECT_EQ(text.find("INFO:"), std::string::npos) << text;
  EXPECT_NE(box.TrayLog().find("DEBUG: PZTray SetEnvironmentPath..."), std::string::npos);
}

// PZMC_PORT is read by the programs' own rule: leading zeros name the same port.
INSTANTIATE_TEST_SUITE_P(Ports, RunScriptTest,
                         ::testing::Values(PortCase{"Plain", ""}, PortCase{"LeadingZeros", "00"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
