#pragma once
// A test that needs an outside tool (Xvfb, PulseAudio, openbox, a tray, node's ws) skips where
// the tool is missing: a developer may run a part of the tests without it. CI installs every
// such tool through scripts/install-deps, so there a missing tool is a lost check and fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vtest {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
}

}  // namespace vtest

// Ends the test: a failure in CI, else a skip. `what` names the tool.
#define VTEST_MISSING_TOOL(what)                                                     \
  do {                                                                               \
    if (::vtest::InCi()) {                                                           \
      GTEST_FAIL() << what << " is not installed, and CI installs it: a lost check"; \
    } else {                                                                         \
      GTEST_SKIP() << what << " is not installed";                                   \
    }                                                                                \
  } while (0)
