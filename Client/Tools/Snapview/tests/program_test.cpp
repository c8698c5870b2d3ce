// The real Snapview in a copy of the suite (plugins/62/bin/snapview/) with the real hub,
// "main", "eb" and a watcher as peers, and the fake camera.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "files.h"
#include "hub_peer.h"
#include "platform/process.h"
#include "platform/window.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace {

namespace fs = std::filesystem;
using vtest::HubPeer;

constexpr char kFolder[] = "plugins/62/bin/snapview";
constexpr char kFormClass[] = "TSnapviewForm";

// Each test gets its own sandbox, hub and peers. Members are destroyed in reverse order, so the
// peers go before `box_`, which owns the sandbox they talk to.
class SnapviewProgram : public ::testing::Test {
 protected:
  // The order matters: the environment is set before the first window lookup, and the hub runs
  // before the peers ask for its port and register.
  void SetUp() override {
    // This process meets Snapview's window in the sandbox's runtime folder.
    for (const auto& [name, value] : box_.Env()) setenv(name.c_str(), value.c_str(), 1);
    fs::create_directories(box_.suite() + "/" + kFolder);
    box_.CopyProgram("Snapview", kFolder);
    ASSERT_TRUE(box_.StartHub());
    for (const char* name : {"main", "eb"}) {
      peers_[name] = std::make_unique<HubPeer>(box_.port());
      ASSERT_TRUE(peers_[name]->Open());
      ASSERT_TRUE(peers_[name]->Register(name));
    }
    with_camera_ = box_.suite() + "/../camera.txt";
    vtest::WriteFile(with_camera_, "interval 40\ndevice Cam\nsize 64x48 YUY2\n");
    without_camera_ = box_.suite() + "/../nocamera.txt";
    vtest::WriteFile(without_camera_, "# no device\n");
  }

  // The camera choice travels only through the environment: `fake:` plus the path of one of the
  // two scripts written by SetUp.
  platform::ProcessHandle Start(const std::vector<std::string>& args, bool camera) {
    return box_.Start(std::string(kFolder) + "/Snapview", args,
                      {{"VANTREL_CAMERA", "fake:" + (camera ? with_camera_ : without_camera_)}});
  }
  // How many "cameraInfo" notices with `data` `peer` received.
  int Reports(const std::string& peer, const std::string& data) {
    // The count covers the peer's history so far, so a test that starts several processes has to
    // compare against an earlier count.
    int count = 0;
    for (const auto& text : peers_[peer]->Received())
      if (text.find("\"cameraInfo\"") != std::string::npos &&
          text.find("\"data\":\"" + data + "\"") != std::string::npos)
        ++count;
    return count;
  }
  platform::HWND Window() { return platform::FindWindow(kFormClass, nullptr); }

  vtest::SuiteSandbox box_;
  std::map<std::string, std::unique_ptr<HubPeer>> peers_;
  std::string with_camera_, without_camera_;
};

TEST_F(SnapviewProgram, StartReportsAndWindowByModeAndCamera) {
  struct Case {
    std::vector<std::string> args;
    bool camera;
    std::string report_to;  // "" for none
    std::string report;
  } cases[] = {
      {{"x|runfromPZ"}, true, "main", "snapview|yescamera"},
      {{"x|showsnapview"}, true, "", ""},
      {{"x|other"}, true, "", ""},
      {{}, true, "", ""},
      {{"x|runfromPZ"}, false, "main", "snapview|nocamera"},
      {{"x|showsnapview"}, false, "eb", "snapview|nocamera"},
      {{"x|other"}, false, "eb", "snapview|nocamera"},
      {{}, false, "eb", "snapview|nocamera"},
  };
  int round = 0;
  for (const Case& c : cases) {
    const std::string what =
        (c.args.empty() ? "(none)" : c.args[0]) + (c.camera ? " camera" : " none");
    // The peers live through all eight rounds, so each round is judged by how much its counts
    // grow.
    std::map<std::string, int> before;
    for (const auto& [name, peer] : peers_)
      before[name] = Reports(name, "snapview|yescamera") + Reports(name, "snapview|nocamera");
    auto process = Start(c.args, c.camera);
    // With a camera the program stays open until told to end; without one it has to exit by
    // itself, so nothing is sent to it.
    if (c.camera) {
      ASSERT_TRUE(vtest::WaitFor([&] { return Window() != nullptr; })) << what;
      // Closed by its window, or by a stop signal: the same orderly end.
      if (++round % 2) {
        // `round` advances only for camera cases: the first and third are closed through the
        // window, the second and fourth by SIGTERM.
        platform::PostMessage(Window(), platform::WM_CLOSE, 0, 0);
      } else {
        kill(process.pid, SIGTERM);
      }
    }
    EXPECT_EQ(box_.WaitExit(process), 0) << what;
    EXPECT_EQ(Window(), nullptr) << what;
    if (!c.report_to.empty()) {
      // The notice passes through the hub and may arrive after the process has exited, hence the
      // wait before counting.
      EXPECT_TRUE(vtest::WaitFor([&] { return Reports(c.report_to, c.report) > 0; })) << what;
    }
    for (const auto& [name, peer] : peers_) {
      const int now = Reports(name, "snapview|yescamera") + Reports(name, "snapview|nocamera");
      // Exactly one new notice may reach the expected peer and none the other. An empty
      // `report_to` matches no peer name, so both must then stay at zero.
      EXPECT_EQ(now - before[name], name == c.report_to ? 1 : 0) << what << " to " << name;
    }
  }
}

// The second process must still send its own notice, which makes two at "main", then exit with 0
// while the first keeps running.
TEST_F(SnapviewProgram, ASecondInstanceReportsAndEndsWithoutAWindow) {
  auto first = Start({"x|runfromPZ"}, true);
  ASSERT_TRUE(vtest::WaitFor([&] { return Window() != nullptr; }));
  const platform::HWND window = Window();
  auto second = Start({"x|runfromPZ"}, true);
  EXPECT_EQ(box_.WaitExit(second), 0);
  EXPECT_TRUE(vtest::WaitFor([&] { return Reports("main", "snapview|yescamera") == 2; }));
  // An unchanged handle shows that the first instance's window was neither replaced nor recreated.
  EXPECT_EQ(Window(), window);
  EXPECT_TRUE(platform::IsProcessAlive(first.pid));
  platform::PostMessage(window, platform::WM_CLOSE, 0, 0);
  EXPECT_EQ(box_.WaitExit(first), 0);
}

}  // namespace
