#pragma once
// A test on an X server of its own (xvfb.h). The test is skipped when Xvfb is not installed;
// the server starts in SetUp, or later with StartServer when the test picks the screen
// itself; it stops, and the environment changes the test made through env_ are undone, in
// TearDown. dir_ is a temporary folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "missing_tool.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "wait_for.h"
#include "xvfb.h"

namespace vtest {

class XvfbTest : public ::testing::Test {
 protected:
  // `screen` as Xvfb's -screen takes it; empty: no server until the test calls StartServer.
  explicit XvfbTest(std::string screen = "800x600x24", std::string prefix = "vtest-x")
      : temp_(prefix), dir_(temp_.path()), screen_(std::move(screen)) {}

  void SetUp() override {
    if (!XvfbInstalled()) {
      VTEST_MISSING_TOOL("Xvfb");
    }
    ASSERT_FALSE(dir_.empty()) << "no temporary folder";
    if (!screen_.empty()) {
      ASSERT_TRUE(StartServer(screen_)) << "Xvfb did not start";
    }
  }
  // Whether SetUp got through: a derived SetUp goes on only then.
  static bool Ready() { return !IsSkipped() && !HasFatalFailure(); }
  void TearDown() override {
    server_.Stop();
    d_ = nullptr;
    env_.Restore();
  }

  // Waits for `done`, with what the programs sent the server so far handled first.
  bool Until(const std::function<bool()>& done, int ms = 20000) {
    return WaitFor(
        [&] {
          if (d_) XSync(d_, False);
          return done();
        },
        ms);
  }

  bool StartServer(const std::string& screen, const std::string& at = "") {
    if (!server_.Start(screen, "", at)) return false;
    d_ = server_.display;
    return true;
  }

  // What a program needs to show its windows on the server: DISPLAY, a runtime folder of
  // its own inside dir_ (`runtime`, made private; its single-instance locks live there),
  // and VANTREL_HEADLESS removed (an empty value removes, as SetEnvironment takes it).
  std::map<std::string, std::string> ServerEnv(const std::string& runtime = "run") const {
    const std::string folder = dir_ + "/" + runtime;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    ::chmod(folder.c_str(), 0700);
    return {{"DISPLAY", server_.name()}, {"XDG_RUNTIME_DIR", folder}, {"VANTREL_HEADLESS", ""}};
  }
  // Points this process at the server (ServerEnv) until TearDown.
  void UseServer(const std::string& runtime = "run") { env_.SetAll(ServerEnv(runtime)); }

  TempDir temp_;
  const std::string dir_;
  Xvfb server_;
  Display* d_ = nullptr;
  ScopedEnv env_;

 private:
  std::string screen_;
};

}  // namespace vtest
