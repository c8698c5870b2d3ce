#pragma once
// A lock shared by every test program running on the machine, through a file in /tmp: tests
// that need one of the suite's fixed ports (the upload bus's) to themselves. CTest's resource
// locks keep the tests of one run apart; the whole suite runs several at once (a tree's tests,
// the sanitizer trees', every program run whole), which only a lock outside CTest keeps apart.
// Registered as a global test environment, it is held while the program's tests run, not
// while CTest lists them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace vtest {

class MachineLock : public ::testing::Environment {
 public:
  explicit MachineLock(std::string name) : name_(std::move(name)) {}
  ~MachineLock() override { TearDown(); }

  void SetUp() override {
    const std::string path = "/tmp/vantrel-test-" + name_ + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      std::fprintf(stderr, "%s: not locked, it cannot be opened\n", path.c_str());
      return;
    }
    // Bounded: a holder that hangs is ended by its own test timeout well before.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= until) {
        std::fprintf(stderr, "%s: still held by another test after 10 minutes\n", path.c_str());
        TearDown();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);  // lets go of the lock
    fd_ = -1;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

// The upload bus's ports (1627 up) for the tests of this program: at namespace scope,
//   const auto* const kBusPorts = vtest::HoldBusPorts();
inline const ::testing::Environment* HoldBusPorts() {
  return ::testing::AddGlobalTestEnvironment(new MachineLock("bus_ports"));
}

}  // namespace vtest
