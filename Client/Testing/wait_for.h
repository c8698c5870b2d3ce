#pragma once
// Polls until `done` answers true or `ms` milliseconds of the real clock have passed; the
// last answer. For tests that wait on other processes or threads.
#include <chrono>
#include <functional>
#include <thread>

namespace vtest {

inline bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
       std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (done()) return true;
  return done();
}

}  // namespace vtest
