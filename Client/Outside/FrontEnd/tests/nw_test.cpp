// The front-end stand-in nw against a real hub: a name the hub refuses ends it, so that
// no second front end stays behind that neither "exit" nor the tray's stop would reach. That
// is every second start of the tray handing over, so it is said in its log, not on the
// terminal. A name planted at its log is not written through.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "hub_testkit.h"
#include "planted.h"
#include "platform/process.h"
#include "suite_sandbox.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

using pzmc_test::RawClient;

struct Ended {
  bool ended = false;
  int code = 0;
  std::string terminal;  // what it wrote to its standard error
};

// Runs nw (with `args`) as `name` while another peer holds that name at `hub`, its log at
// `log`; waits up to 10 s for it to end.
Ended RunRefused(const pzmc_test::HubProcess& hub, const std::string& name,
                 const std::vector<std::string>& extra, const std::string& log,
                 const std::string& dir) {
  Ended result;
  // The hub lets go of an earlier holder's name once it has seen that holder's connection
  // close, a moment after the close: until then it refuses the name (code 4), so the holder
  // asks again.
  std::unique_ptr<RawClient> holder;
  std::string answer;
  const std::string accepted = pzmc_test::Reply(pzmc_test::Register(name, 1), 0);
  const bool held = vtest::WaitFor(
      [&] {
        holder = std::make_unique<RawClient>();
        if (!holder->Open(hub.port()) || !holder->SendText(pzmc_test::Register(name, 1)))
          return false;
        answer = holder->Next();
        return answer == accepted;
      },
      10000);
  EXPECT_TRUE(held) << "the hub did not give the holder " << name << ": " << answer;

  platform::StartOptions options;
  options.env["PZMC_PORT"] = std::to_string(hub.port());
  options.env["NW_STANDIN_LOG"] = log;
  const std::string terminal = dir + "/" + name + ".stderr";
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>\"$NW_TERMINAL\"",
                                   vtest::SuiteDir() + "/nw"};
  args.insert(args.end(), extra.begin(), extra.end());
  options.env["NW_TERMINAL"] = terminal;
  platform::ProcessHandle nw;
  EXPECT_TRUE(platform::CreateProcess("/bin/sh", args, options, &nw));
  if (!nw.valid()) return result;
  result.ended = platform::WaitForProcess(nw, 10000, &result.code) == platform::WAIT_OBJECT_0;
  if (!result.ended) {
    platform::TerminateProcess(nw.pid);
    platform::WaitForProcess(nw, 5000);
  }
  result.terminal = vtest::ReadFile(terminal);
  return result;
}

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
    const std::string log = dir.path() + "/" + c.name + ".log";
    const Ended nw = RunRefused(hub, c.name, c.args, log, dir.path());
    ASSERT_TRUE(nw.ended) << "nw stayed with its name refused";
    EXPECT_EQ(nw.code, 1);
    EXPECT_EQ(nw.terminal, "");
    EXPECT_NE(vtest::ReadFile(log).find(std::string("nw: the message center refused the name \"") +
                                        c.name + "\" (code 4)"),
              std::string::npos);
  }
}

// A name planted at its log (a link, a link to nothing, a hard link, a FIFO) is left as it is
// and so is what it leads to; nw says so on its standard error and still hands over.
TEST(NwStandIn, PlantedLogIsLeftAlone) {
  pzmc_test::HubProcess hub;
  std::string error;
  ASSERT_TRUE(hub.Start(&error)) << error;
  for (const vtest::Planted plant : vtest::kEveryPlanted) {
    SCOPED_TRACE(vtest::PlantedName(plant));
    vtest::TempDir dir;
    const std::string log = dir.path() + "/nw.log";
    const std::string victim = dir.path() + "/victim.txt";
    const std::string nowhere = dir.path() + "/nowhere.txt";
    ASSERT_TRUE(vtest::WriteFile(victim, "the victim's own bytes\n"));
    ASSERT_TRUE(vtest::Plant(log, plant, victim, nowhere));
    const mode_t kind = vtest::KindOf(log);

    const Ended nw = RunRefused(hub, "main", {}, log, dir.path());
    ASSERT_TRUE(nw.ended) << "nw stayed with its name refused";
    EXPECT_EQ(nw.code, 1);
    EXPECT_EQ(vtest::ReadFile(victim), "the victim's own bytes\n");
    EXPECT_FALSE(vtest::Exists(nowhere)) << "made the file a dangling link names";
    EXPECT_EQ(vtest::KindOf(log), kind);
    EXPECT_NE(nw.terminal.find("nw: cannot open " + log + ": "), std::string::npos) << nw.terminal;
  }
}

}  // namespace
