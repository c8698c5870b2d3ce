#pragma once
// The uploader: one thread that sends the stored records in batches after the saved
// position and moves the position when the service has accepted a batch.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "LogAccess.h"
#include "UploadClient.h"

namespace eventwell {

class Config;

class UpLoader {
 public:
  // store_kind 0: the file store (it loads the position); 1 ("db"): no store.
  // `record_prefix` names this application's record files ("<app>."), the only ones
  // the store may delete.
  UpLoader(int store_kind, const std::string& host, int port, const std::string& path,
           Config* config, const std::string& record_prefix,
           UploadTimeouts timeouts = UploadTimeouts());

  // The thread body; returns once Stop was called.
  void Run();
  // Wakes the thread from any wait and ends a call in progress; Run returns soon after.
  void Stop();

  std::shared_ptr<LogAccess> access;
  Config* config;
  std::unique_ptr<UploadClient> client;

 private:
  // False when stopped during the wait.
  bool WaitFor(std::chrono::milliseconds duration);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace eventwell
