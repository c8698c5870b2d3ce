// The tray stopped (SIGTERM) at moments of its start, on its own X server that answers or
// that is frozen from before the start: it ends in order within a bound, and its usage
// records close what they open (every "enter" has its "quit" of the same session); nothing of
// the suite but the hub is left running.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UsageRecordFiles.h"
#include "files.h"
#include "platform/process.h"
#include "proc_signals.h"
#include "suite_sandbox.h"
#include "wait_for.h"

// Last, and its macros that collide with other names undone.
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace {

using vtest::SuiteSandbox;

struct StopMoment {
  int ms;       // after the start
  bool frozen;  // the tray's server is stopped (SIGSTOP) before the tray starts
};

std::ostream& operator<<(std::ostream& out, const StopMoment& m) {
  return out << m.ms << " ms" << (m.frozen ? ", frozen server" : "");
}

std::string MomentName(const ::testing::TestParamInfo<StopMoment>& info) {
  return std::string(info.param.frozen ? "Frozen" : "Live") + "At" + std::to_string(info.param.ms) +
         "ms";
}

std::string Get(const boost::property_tree::ptree& record, const char* key) {
  return record.get<std::string>(key, "<none>");
}

class TrayEarlyStopTest : public vtest::XvfbTest, public ::testing::WithParamInterface<StopMoment> {
 protected:
  TrayEarlyStopTest() : XvfbTest("1024x768x24") {}
  void TearDown() override {
    if (frozen_) ::kill(server_.pid(), SIGCONT);
    XvfbTest::TearDown();
  }

  bool frozen_ = false;
};

TEST_P(TrayEarlyStopTest, EveryEnterHasItsQuit) {
  const StopMoment& moment = GetParam();
  SuiteSandbox box;
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("PZTrayRes.zip", "skin");
  box.CopyProgram("nw");
  box.CopyProgram("eventwell.cfg");  // the records go to <AppData>/vantrel/usage
  if (moment.frozen) {
    server_.CloseClient();  // the test's own calls would wait on it too
    d_ = nullptr;
    ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
    frozen_ = true;
  }

  const auto started = std::chrono::steady_clock::now();
  auto tray = box.StartTray({}, {{"DISPLAY", server_.name()}, {"VANTREL_HEADLESS", ""}},
                            dir_ + "/tray.err");
  // A stop before the tray takes its stop signals ends it as it would any program.
  ASSERT_TRUE(vtest::WaitFor([&] { return vtest::BlocksSignal(tray.pid, SIGTERM); }, 10000));
  std::this_thread::sleep_until(started + std::chrono::milliseconds(moment.ms));
  ASSERT_EQ(::kill(tray.pid, SIGTERM), 0);
  const int code = box.WaitExit(tray, vtest::EndBoundMs());
  if (code == -100) platform::TerminateProcess(tray.pid, 0);
  EXPECT_EQ(code, 0) << "(-100: still running after " << vtest::EndBoundMs() << " ms)\n"
                     << box.TrayLog() << vtest::ReadFile(dir_ + "/tray.err");

  // Each session's records, in the order written.
  std::set<std::string> entered, quit;
  std::string kinds;
  for (const auto& record : usage_test::RecordsIn(box.AppDataVantrel() + "/usage")) {
    const std::string action = Get(record, "action"), session = Get(record, "session_id");
    kinds += action + " " + Get(record, "module") + " " + session + "\n";
    if (action == "enter") entered.insert(session);
    if (action == "quit") {
      EXPECT_EQ(entered.count(session), 1u) << "a quit before its enter:\n" << kinds;
      quit.insert(session);
    }
  }
  EXPECT_EQ(entered, quit) << kinds << box.TrayLog();

  // Nothing was started after the exit told the suite's programs to end.
  const std::string hub = box.suite() + "/tools/PZmcServer";
  std::string left;
  EXPECT_TRUE(vtest::WaitFor(
      [&] {
        left.clear();
        for (const auto& entry : platform::ListProcesses())
          if (entry.image_path.rfind(box.suite() + "/", 0) == 0 && entry.image_path != hub)
            left += entry.image_path + "\n";
        return left.empty();
      },
      10000))
      << left;
}

std::vector<StopMoment> Moments() {
  std::vector<StopMoment> moments;
  for (bool frozen : {false, true})
    for (int ms : {100, 200, 300, 450, 700, 1000, 1500}) moments.push_back({ms, frozen});
  return moments;
}

INSTANTIATE_TEST_SUITE_P(Moments, TrayEarlyStopTest, ::testing::ValuesIn(Moments()), MomentName);

}  // namespace
