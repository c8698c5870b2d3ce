/*
 * Sends stored records in batches from a loop that runs until Stop is called. Run reads a batch,
 * checks the connection and uploads, and it moves and saves the position after success, so a
 * failed upload is repeated rather than skipped. A crash between upload and save can send a batch
 * twice. stopping_, guarded by mutex_, ends both the loop and its waits.
 */
#include "UpLoader.h"

#include <glog/logging.h>

#include <algorithm>

#include "Config.h"
#include "UsageKeys.h"

namespace eventwell {

UpLoader::UpLoader(int store_kind, const std::string& host, int port, const std::string& path,
                   Config* configuration, const std::string& record_prefix, UploadTimeouts timeouts)
    : config(configuration), client(std::make_unique<UploadClient>(host, port, path, timeouts)) {
  if (store_kind == 0) {
    auto store = std::make_shared<FileLogAccess>();
    store->SetRecordFilePrefix(record_prefix);
    access = store;
  }
}

void UpLoader::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a thread about to wait in WaitFor cannot miss the notification.
    stopping_ = true;
  }
  wake_.notify_all();
  client->Interrupt();
}

bool UpLoader::WaitFor(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True means the full time passed, false that Stop was called.
  return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void UpLoader::Run() {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // No busy loops: at least one second between idle passes and at least one record a
  // batch; failed uploads back off up to the idle wait.
  const int interval = AtoiSaturated(config->Get(kUploadTimeInterval));
  const int batch_size = std::max(1, AtoiSaturated(config->Get(kUploadLogNumber)));
  const milliseconds idle_wait =
      std::max<milliseconds>(seconds(1), seconds(static_cast<int64_t>(std::max(0, interval)) * 10));
  milliseconds backoff = seconds(1);

  if (!access) {  // "db": no store to read from
    while (WaitFor(idle_wait)) {
    }
    return;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    std::string batch = access->Read(batch_size);
    if (batch.empty()) {
      if (!WaitFor(idle_wait)) return;
      continue;
    }
    if (batch == kNoRecord) {
      bool moved = access->Advance();
      access->Commit();
      // After a move the next file or the following lines may hold records, so the loop goes on
      // without a wait.
      if (!moved && !WaitFor(idle_wait)) return;
      continue;
    }
    if (!client->TestConnect()) {
      if (!WaitFor(idle_wait)) return;
      continue;
    }
    if (client->Upload(batch)) {
      LOG(INFO) << "upload log success";
      access->Advance();
      access->Commit();
      backoff = seconds(1);
    } else {
      if (!WaitFor(backoff)) return;
      // With an interval of 1, idle_wait is 10 seconds and the pauses run 1, 2, 4, 8, 10, 10.
      backoff = std::min(backoff * 2, idle_wait);
    }
  }
}

}  // namespace eventwell
