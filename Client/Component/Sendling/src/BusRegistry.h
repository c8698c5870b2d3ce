#pragma once
// BusRegistry: the endpoints by key, the queue of posted requests and the worker thread that
// drives them. Requests are posted on any thread; everything that touches ZeroMQ happens on
// the worker. The registry lock and the request lock are never held together, and neither is
// held during a step, a delivery or a callback.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BusEndpoint.h"
#include "BusRecord.h"

namespace sendling {

class BusRegistry {
 public:
  static constexpr int kPassMs = 20;
  static constexpr uint32_t kStopWaitMs = 200;
  static constexpr int kKeyPresent = -5;
  static constexpr int kKeyAbsent = -5;

  // `handler` becomes the event handler of every endpoint registered here.
  explicit BusRegistry(BusEventHandler handler);
  // Stops the worker and waits for it, so it never outlives the registry (library unload).
  ~BusRegistry();
  BusRegistry(const BusRegistry&) = delete;
  BusRegistry& operator=(const BusRegistry&) = delete;

  void SetClientName(const std::string& name);
  std::string client_name() const;

  // Sets the running flag and starts the worker. One worker only: while one runs (and was
  // not stopped) this starts nothing and returns false. A worker that was stopped but is
  // still finishing its pass is waited for first.
  bool Start();

  // 0, or -5 when the key is taken (then `endpoint` stays with the caller).
  int Register(const std::string& key, std::unique_ptr<BusEndpoint>& endpoint);
  void UnregisterAll();
  // 0, or -5 (nothing queued) when no endpoint has that key.
  int PostRequest(const std::string& client_name, const std::string& text, const std::string& key);
  // Unregisters everything, clears the running flag, drops the queue and waits up to
  // 200 ms for the worker: 0 when it ended or none ran, 258 when it still runs.
  int Stop();

  bool worker_running() const;
  size_t queued() const;

 private:
  void Worker();
  std::vector<BusEndpoint*> Snapshot();
  void FreeDropped();
  BusEndpoint* Find(const std::string& key);
  void Requeue(std::deque<BusRecord>* set_aside);

  const BusEventHandler handler_;

  mutable std::mutex registry_lock_;  // table, drop list, client name
  std::string client_name_;
  std::map<std::string, std::unique_ptr<BusEndpoint>> table_;
  std::vector<std::unique_ptr<BusEndpoint>> dropped_;

  mutable std::mutex request_lock_;  // queue
  std::deque<BusRecord> queue_;

  std::atomic<bool> running_{false};
  std::mutex lifecycle_lock_;  // Start / Stop / destruction
  std::thread worker_;
  bool closing_ = false;  // being destroyed: no new worker
  std::mutex alive_lock_;
  std::condition_variable alive_changed_;
  bool alive_ = false;
};

}  // namespace sendling
