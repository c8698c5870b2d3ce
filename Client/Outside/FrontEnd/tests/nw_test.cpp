// The front-end stand-in nw against a real hub: a name the hub refuses ends it, so that
// no second front end stays behind that neither "exit" nor the tray's stop would reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub_testkit.h"
#include "platform/process.h"
#include "suite_sandbox.h"

namespace {

using pzmc_test::RawClient;

TEST(NwStandIn, RefusedNameEndsIt) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {{"main", {}}, {"eb", {"plugins/62"}}};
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
    platform::ProcessHandle nw;
    ASSERT_TRUE(platform::CreateProcess(vtest::SuiteDir() + "/nw", c.args, options, &nw));
    int code = 0;
    const uint32_t waited = platform::WaitForProcess(nw, 10000, &code);
    if (waited != platform::WAIT_OBJECT_0) {
      platform::TerminateProcess(nw.pid);
      platform::WaitForProcess(nw, 5000);
    }
    ASSERT_EQ(waited, platform::WAIT_OBJECT_0) << "nw stayed with its name refused";
    EXPECT_EQ(code, 1);
  }
}

}  // namespace
