// The download manager stand-in: real HTTP through POCO, on one event thread of its own.
#include "qdum.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/file_write.h"
#include "platform/http_get.h"
#include "platform/json_string.h"

#define QDUM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

struct Download {
  std::string url, path;
  bool deleted = false;
};

class Manager {
 public:
  ~Manager() {
    Destroy();
    // Only when the process ends from inside a callback: the thread cannot join itself.
    if (thread_.joinable()) thread_.detach();
  }

  int Init(QdumEventCallback callback) {
    std::unique_lock<std::mutex> lock(mu_);
    callback_ = callback;
    if (thread_.joinable() && !stopping_) return 0;
    // A thread told to stop (from its own callback) is joined before a new one starts.
    JoinLocked(lock);
    stopping_ = false;
    cancel_.Reset();
    thread_ = std::thread([this] { Run(); });
    return 0;
  }

  int Create(const char* url, const char* path) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!callback_ || !url || !path || !thread_.joinable() || stopping_) return -1;
    int id = next_id_++;
    downloads_[id] = Download{url, path};
    queue_.push_back(id);
    cv_.notify_all();
    return id;
  }

  int Delete(int id) {
    std::unique_lock<std::mutex> lock(mu_);
    auto it = downloads_.find(id);
    if (it == downloads_.end()) return -1;
    it->second.deleted = true;
    if (id == current_) cancel_.Cancel();
    // From another thread: a callback of this id under way ends first.
    if (std::this_thread::get_id() != thread_.get_id())
      cv_.wait(lock, [&] { return calling_ != id; });
    downloads_.erase(id);
    return 0;
  }

  int Destroy() {
    std::unique_lock<std::mutex> lock(mu_);
    stopping_ = true;
    cancel_.Cancel();
    cv_.notify_all();
    JoinLocked(lock);
    return 0;
  }

 private:
  // Joins the event thread unless this is it (then it ends after its callback and is joined
  // by the next Init, Destroy or the library's unload).
  void JoinLocked(std::unique_lock<std::mutex>& lock) {
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) return;
    std::thread ending = std::move(thread_);
    lock.unlock();
    ending.join();
    lock.lock();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      int id = queue_.front();
      queue_.pop_front();
      auto it = downloads_.find(id);
      if (it == downloads_.end() || it->second.deleted) continue;
      Download job = it->second;
      current_ = id;
      cancel_.Reset();
      lock.unlock();
      Fetch(id, job);
      lock.lock();
      current_ = 0;
    }
    queue_.clear();
  }

  // Calls back unless the download was deleted or the manager stops; false then.
  bool Emit(int id, int event, const std::string& json) {
    QdumEventCallback callback;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = downloads_.find(id);
      if (stopping_ || it == downloads_.end() || it->second.deleted) return false;
      callback = callback_;
      calling_ = id;
    }
    callback(id, event, json.c_str());
    std::lock_guard<std::mutex> lock(mu_);
    calling_ = 0;
    cv_.notify_all();
    auto it = downloads_.find(id);
    return !stopping_ && it != downloads_.end() && !it->second.deleted;
  }

  static std::string Progress(int64_t len, int64_t cur, Clock::time_point start) {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double speed = seconds > 0 ? static_cast<double>(cur) / 1024.0 / seconds : 0;
    char buffer[160];
    std::snprintf(buffer, sizeof(buffer), "\"len\":%lld,\"cur_len\":%lld,\"speed\":%.2f",
                  static_cast<long long>(len < 0 ? 0 : len), static_cast<long long>(cur), speed);
    return buffer;
  }

  void Fetch(int id, const Download& job) {
    platform::FileReplacement file;
    platform::ReplaceOptions options;
    options.temp_suffix = ".part";
    // A link at the path is refused, not followed: the package never lands in, or replaces,
    // a file someone else named.
    options.follow_links = false;
    if (!file.Open(job.path, options)) {
      Emit(id, 4,
           "{\"error\":" +
               platform::JsonQuote("cannot write " + job.path + ": " + std::strerror(errno)) + "}");
      return;
    }
    const std::string part = file.temp_path();
    const Clock::time_point start = Clock::now();
    Clock::time_point last_progress = start;
    int64_t len = -1, cur = 0;
    int error_status = 0;
    bool write_failed = false, stopped = false;
    platform::HttpGetHandlers handlers;
    // A package cut off where the server died must not pass for a whole one.
    handlers.require_known_end = true;
    handlers.on_head = [&](int status, int64_t length) {
      len = length;
      // Only a 200 brings the whole package: a 204 has no body, a 206 a part of one.
      if (status != 200) error_status = status;
      return status == 200;
    };
    handlers.on_data = [&](const char* data, size_t size) {
      if (!file.Write(data, size)) {
        write_failed = true;
        return false;
      }
      cur += static_cast<int64_t>(size);
      if (Clock::now() - last_progress >= std::chrono::milliseconds(100)) {
        last_progress = Clock::now();
        if (!Emit(id, 1, "{" + Progress(len, cur, start) + "}")) {
          stopped = true;
          return false;
        }
      }
      return true;
    };
    std::string error;
    bool ok = platform::HttpGet(job.url, handlers, &cancel_, &error);
    if (ok && !file.Commit()) {
      ok = false;
      write_failed = true;
    }
    if (!ok) file.Discard();
    if (stopped) return;
    if (ok) {
      Emit(id, 3,
           "{" + Progress(len < 0 ? cur : len, cur, start) +
               ",\"file\":" + platform::JsonQuote(job.path) + "}");
    } else {
      if (write_failed) error = "cannot write " + part;
      if (error_status) error = "the server answered " + std::to_string(error_status);
      Emit(id, 4, "{\"error\":" + platform::JsonQuote(error) + "}");
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  QdumEventCallback callback_ = nullptr;
  std::map<int, Download> downloads_;
  std::deque<int> queue_;
  int next_id_ = 1, current_ = 0, calling_ = 0;
  bool stopping_ = false;
  platform::HttpCancel cancel_;
  std::thread thread_;  // last: joined by the destructor before the members above go
};

Manager& TheManager() {
  // Made at load time, so it is destroyed (its thread joined) at unload or exit.
  static Manager manager;
  return manager;
}
[[maybe_unused]] Manager& g_made_at_load = TheManager();

}  // namespace

QDUM_EXPORT int qdum_init(QdumEventCallback callback, int) { return TheManager().Init(callback); }

QDUM_EXPORT int qdu_create_download(const char* url, const char* local_path, int, int) {
  return TheManager().Create(url, local_path);
}

QDUM_EXPORT int qdu_delete_download(int download_id) { return TheManager().Delete(download_id); }

QDUM_EXPORT int qdum_destroy(void) { return TheManager().Destroy(); }
