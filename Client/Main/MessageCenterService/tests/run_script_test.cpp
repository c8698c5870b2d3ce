// scripts/run beside a hub of this user that runs already: it says at once what is wrong and
// what to do, instead of waiting for a hub that cannot start.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hub_testkit.h"
#include "platform/process.h"
#include "suite_sandbox.h"

namespace pzmc_test {
namespace {

struct RunOutcome {
  int code = -100;  // -100: still running after the wait (then ended)
  std::string output;
};

// scripts/run on what is built in `build_dir`, sharing the runtime folder (and so the
// single-instance lock) of `hub`.
RunOutcome RunScript(const HubProcess& hub, const std::string& build_dir, uint16_t port) {
  TempDir home;
  const std::string out = home.path() + "/out.txt";
  platform::StartOptions options;
  options.env = {{"VANTREL_RUN_PREBUILT", "1"},
                 {"VANTREL_BUILD_DIR", build_dir},
                 {"PZMC_PORT", std::to_string(port)},
                 {"XDG_RUNTIME_DIR", hub.runtime_dir()},
                 {"HOME", home.path()},
                 {"XDG_CONFIG_HOME", home.path()},
                 {"AppData", home.path()}};
  platform::ProcessHandle run;
  RunOutcome outcome;
  if (!platform::CreateProcess("/bin/sh", {"-c", "exec \"$0\" >\"$1\" 2>&1", PZMC_RUN_SCRIPT, out},
                               options, &run))
    return outcome;
  if (platform::WaitForProcess(run, 15000, &outcome.code) != platform::WAIT_OBJECT_0) {
    platform::TerminateProcess(run.pid);
    platform::WaitForProcess(run, 5000);
    outcome.code = -100;
  }
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  outcome.output = text.str();
  return outcome;
}

TEST(RunScript, HubOfThisUserOnAnotherPortIsExplainedAtOnce) {
  HubProcess hub;
  std::string error;
  ASSERT_TRUE(hub.Start(&error)) << error;
  const uint16_t other = PickFreePortPair();
  ASSERT_NE(other, 0);
  const RunOutcome run = RunScript(hub, vtest::SuiteDir() + "/..", other);
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("kill " + std::to_string(hub.pid())), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("PZMC_PORT=" + std::to_string(hub.port())), std::string::npos)
      << run.output;
  EXPECT_TRUE(hub.Running());
}

TEST(RunScript, KeptHubOfAnotherBuildIsNamedWithHowToRestartIt) {
  HubProcess hub;  // a copy of the program, as a hub of another checkout is
  std::string error;
  ASSERT_TRUE(hub.Start(&error)) << error;
  TempDir build;  // nothing built there: the hub alone is the suite's program
  const RunOutcome run = RunScript(hub, build.path(), hub.port());
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("used only after it is restarted: kill " + std::to_string(hub.pid())),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(hub.Running());
}

}  // namespace
}  // namespace pzmc_test
