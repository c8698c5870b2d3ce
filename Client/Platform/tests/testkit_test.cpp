// The test kit the suite's tests stand on: ports handed to other programs lie where the
// kernel's own picks cannot take them, changed environment variables come back, and
// temporary folders go with everything in them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "files.h"
#include "free_port.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

TEST(TestKitPorts, PicksLieOutsideTheEphemeralRangeAndAreFree) {
  int first = 32768, last = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first >> last;
  struct Case {
    const char* what;
    uint16_t gap;
  };
  for (const Case& c : {Case{"one port", 0}, Case{"the hub's pair", 101}}) {
    const uint16_t port = vtest::PickFreePortPair(c.gap);
    ASSERT_NE(port, 0) << c.what;
    for (int taken : {static_cast<int>(port), port + c.gap}) {
      EXPECT_TRUE(taken < first || taken > last) << c.what << ": " << taken;
      EXPECT_TRUE(vtest::PortFree(static_cast<uint16_t>(taken))) << c.what << ": " << taken;
    }
  }
}

TEST(TestKitEnvironment, EveryChangeComesBackInReverse) {
  const std::string name = "VTEST_KIT_VARIABLE";
  struct Case {
    const char* what;
    std::optional<std::string> before;
  };
  for (const Case& c :
       {Case{"was unset", std::nullopt}, Case{"was set", "original"}, Case{"was empty", ""}}) {
    if (c.before)
      setenv(name.c_str(), c.before->c_str(), 1);
    else
      unsetenv(name.c_str());
    {
      vtest::ScopedEnv env;
      env.Set(name, "first");
      env.Unset(name);
      env.SetAll({{name, "second"}});
      EXPECT_STREQ(getenv(name.c_str()), "second") << c.what;
      env.SetAll({{name, ""}});  // an empty value in a map removes
      EXPECT_EQ(getenv(name.c_str()), nullptr) << c.what;
    }
    const char* after = getenv(name.c_str());
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, c.before) << c.what;
  }
  unsetenv(name.c_str());
}

TEST(TestKitFolders, GoWithTheirContentUnlessKept) {
  for (bool keep : {false, true}) {
    std::string path;
    {
      vtest::TempDir dir("vtest-kit");
      ASSERT_FALSE(dir.path().empty());
      path = dir.path();
      ASSERT_TRUE(vtest::WriteFile(dir / "deep/er/file.txt", "text"));  // folders made on the way
      EXPECT_EQ(vtest::ReadFile(dir.Path("deep/er/file.txt")), "text");
      if (keep) dir.Keep();
    }
    EXPECT_EQ(vtest::Exists(path), keep) << path;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace
