#pragma once
// What callbacks report from other threads, kept in order, for a test that waits until it
// holds what the test expects.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vtest {

template <typename T>
class Recorder {
 public:
  void Add(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
  }
  std::vector<T> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }
  // Waits (with a generous bound against hangs) until `done` holds for what came so far.
  // `done` runs without the lock (it may look at the recorder itself) at least every 50 ms.
  bool WaitFor(const std::function<bool(const std::vector<T>&)>& done, int ms = 60000) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done(All())) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

}  // namespace vtest
