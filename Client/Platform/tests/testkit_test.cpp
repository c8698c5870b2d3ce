// The test kit the suite's tests stand on: ports handed to other programs lie where the
// kernel's own picks cannot take them, changed environment variables come back, and
// temporary folders go with everything in them, and the threads said to take a stop signal
// are the ones that would.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "free_port.h"
#include "proc_signals.h"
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

// A thread that ends while the list is read takes no signal: only a live thread with the signal
// open is named.
TEST(TestKitSignals, OnlyLiveThreadsWithTheSignalOpenAreNamed) {
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;  // inherit the block; each starts and ends threads at once
  for (int i = 0; i < 4; ++i)
    churn.emplace_back([&] {
      while (!stop) std::thread([] {}).join();
    });
  std::string named;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (named.empty() && std::chrono::steady_clock::now() < until)
    named = vtest::ThreadsTaking(SIGTERM);
  EXPECT_EQ(named, "") << "a thread that ended was named";

  std::atomic<long> open_id{0};
  std::thread open([&] {
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    open_id = ::syscall(SYS_gettid);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (open_id == 0) std::this_thread::yield();
  named = vtest::ThreadsTaking(SIGTERM);
  stop = true;
  open.join();
  for (std::thread& t : churn) t.join();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(named.rfind(std::to_string(open_id) + " (", 0), 0u) << named;
}

}  // namespace
