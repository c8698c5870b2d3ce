// A tiny library for the Library tests, built as the Windows build's "Platest.dll" would be
// found here: libPlatest.so.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A thread the library joins when it is unloaded, as a module that keeps workers does: it
// waits for the unload to begin, then runs the work it was given, inside the unload.
struct UnloadWorker {
  ~UnloadWorker() {
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      unloading = true;
    }
    changed.notify_all();
    thread.join();
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool unloading = false;
  std::thread thread;
} g_unload_worker;

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int platest_add(int a, int b) { return a + b; }
__attribute__((visibility("default"))) const char* platest_name() { return "Platest"; }
__attribute__((visibility("default"))) void platest_work_at_unload(void (*work)()) {
  g_unload_worker.thread = std::thread([work] {
    std::unique_lock<std::mutex> lock(g_unload_worker.mutex);
    g_unload_worker.changed.wait(lock, [] { return g_unload_worker.unloading; });
    lock.unlock();
    work();
  });
}
}
