#pragma once
// Polls until `done` answers true or `ms` milliseconds of the real clock have passed; the
// last answer. For tests that wait on other processes or threads.
#include <chrono>
#include <cstdlib>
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

// The bound of a program's orderly end after a stop, and of a program's start to its first
// window or answer. An idle machine ends a program within a few seconds; a frozen server adds
// the presenter's waits (5 s for a reply, 2 s for an answer), and AddressSanitizer's leak check
// at exit 3-4 s more (12 s in all, idle). A machine busy with the whole suite multiplies the
// work. Either bound still tells an orderly end or start from a wait on a frozen server or an
// unseen person, which never ends.
inline int EndBoundMs() {
  const bool sanitized = std::getenv("TSAN_OPTIONS") || std::getenv("ASAN_OPTIONS");
  return sanitized ? 45000 : 20000;
}

}  // namespace vtest
