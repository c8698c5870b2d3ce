/*
 * Tracks background threads and cleanup functions in one shared TWorkerThreads. Start adds a
 * worker and reaps ended ones; Stop refuses new work and joins the rest. Unloading must call
 * StopWorkerThreads before FreeModuleObjects, because workers may still use the objects freed
 * there.
 */
#include "uWorkerThreads.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "uLogger.h"

namespace taskverbs {

namespace {

class TWorkerThreads {
 public:
  ~TWorkerThreads() { Stop(); }  // a program that never unloads the module joins at exit

  bool Start(const char* what, std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mu_);
    // Tested under the mutex that Stop holds while setting it: a worker is either listed before
    // Stop takes the list, or refused.
    if (stopping_) return false;
    ReapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Only the pointer `what` is captured, so its text must outlive the thread. An exception
    // leaving the thread function would end the process, hence both handlers.
    workers_.push_back({std::thread([what, work = std::move(work), done] {
                          try {
                            work();
                          } catch (const std::exception& e) {
                            LoggerError("%s：%s", what, e.what());
                          } catch (...) {
                            LoggerError("%s：%s", what, "unknown error");
                          }
                          // Set last, so a reaper that sees it has next to nothing to wait for in
                          // join.
                          done->store(true);
                        }),
                        done});
    return true;
  }

  bool Stopping() const { return stopping_.load(); }

  void FreeAtUnload(std::function<void()> free) {
    std::lock_guard<std::mutex> lock(mu_);
    frees_.push_back(std::move(free));
  }

  void FreeAll() {
    std::vector<std::function<void()>> frees;
    {
      std::lock_guard<std::mutex> lock(mu_);
      frees.swap(frees_);
    }
    // Run without the lock, so a function may itself call FreeAtUnload; what it adds waits for the
    // next FreeAll.
    for (auto it = frees.rbegin(); it != frees.rend(); ++it) (*it)();
  }

  void Stop() {
    std::list<Worker> running;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      running.swap(workers_);
    }
    // Joined outside the lock, since a worker may still need mu_ for Start or FreeAtUnload. A
    // second Stop finds an empty list. A worker must not call this, as it would join itself.
    for (Worker& w : running) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Joins the workers that have ended, so the list holds only running ones.
  void ReapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  std::atomic<bool> stopping_{false};
  std::list<Worker> workers_;
  std::vector<std::function<void()>> frees_;
};

TWorkerThreads& Workers() {
  static TWorkerThreads workers;
  return workers;
}

}  // namespace

bool StartWorkerThread(const char* what, std::function<void()> work) {
  return Workers().Start(what, std::move(work));
}

bool WorkerThreadsStopping() { return Workers().Stopping(); }

void StopWorkerThreads() { Workers().Stop(); }

void FreeAtUnload(std::function<void()> free) { Workers().FreeAtUnload(std::move(free)); }

void FreeModuleObjects() { Workers().FreeAll(); }

}  // namespace taskverbs
