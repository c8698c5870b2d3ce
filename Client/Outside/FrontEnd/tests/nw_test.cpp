// The front-end stand-in nw against a real hub: a name the hub refuses ends it, so that
// no second front end stays behind that neither "exit" nor the tray's stop would reach. That
// is every second start of the tray handing over, so it is said in its log, not on the
// terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "hub_testkit.h"
#include "platform/process.h"
#include "suite_sandbox.h"
#include "temp_dir.h"

namespace {

using pzmc_test::RawClient;

TEST(NwStandIn, RefusedNameEndsIt) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {{"main", {}}, {"eb", {"plugins/62"}}};
  vtest::TempDir dir;
  pzmc_test::HubProcess hub;
  std::string error;
  ASSERT_TRUE(hub.Start(&error)) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient holder;
    ASSERT_TRUE(holder.Open(hub.port()));
    ASSERT_TRUE(holder.SendText(pzmc_test::Register(c.name, 1)));
    ASSERT_EQ(holder.Next(), pzmc_test::Reply(pzmc_test::Register(c.name, 1), 0));

    platform::StartOptions options;
    options.env["PZMC_PORT"] = std::to_string(hub.port());
    options.env["NW_STANDIN_LOG"] = dir.path() + "/" + c.name + ".log";
    const std::string terminal = dir.path() + "/" + c.name + ".stderr";
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>\"$NW_TERMINAL\"",
                                     vtest::SuiteDir() + "/nw"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    options.env["NW_TERMINAL"] = terminal;
    platform::ProcessHandle nw;
    ASSERT_TRUE(platform::CreateProcess("/bin/sh", args, options, &nw));
    int code = 0;
    const uint32_t waited = platform::WaitForProcess(nw, 10000, &code);
    if (waited != platform::WAIT_OBJECT_0) {
      platform::TerminateProcess(nw.pid);
      platform::WaitForProcess(nw, 5000);
    }
    ASSERT_EQ(waited, platform::WAIT_OBJECT_0) << "nw stayed with its name refused";
    EXPECT_EQ(code, 1);
    EXPECT_EQ(vtest::ReadFile(terminal), "");
    EXPECT_NE(vtest::ReadFile(options.env["NW_STANDIN_LOG"])
                  .find(std::string("nw: the message center refused the name \"") + c.name +
                        "\" (code 4)"),
              std::string::npos);
  }
}

}  // namespace
