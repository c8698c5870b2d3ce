#include "BusRegistry.h"

#include <chrono>

namespace sendling {

BusRegistry::BusRegistry(BusEventHandler handler) : handler_(std::move(handler)) {}

BusRegistry::~BusRegistry() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lifecycle(lifecycle_lock_);
    closing_ = true;
    UnregisterAll();
    running_ = false;
    {
      std::lock_guard<std::mutex> lock(request_lock_);
      queue_.clear();
    }
    worker = std::move(worker_);
  }
  // Joined without the lifecycle lock, so a callback that calls back in cannot hang unload.
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // unloaded from inside a callback: nothing left to wait for
    } else {
      worker.join();
    }
  }
  std::lock_guard<std::mutex> lock(registry_lock_);
  dropped_.clear();
}

void BusRegistry::SetClientName(const std::string& name) {
  std::lock_guard<std::mutex> lock(registry_lock_);
  client_name_ = name;
}

std::string BusRegistry::client_name() const {
  std::lock_guard<std::mutex> lock(registry_lock_);
  return client_name_;
}

bool BusRegistry::worker_running() const { return running_; }

size_t BusRegistry::queued() const {
  std::lock_guard<std::mutex> lock(request_lock_);
  return queue_.size();
}

bool BusRegistry::Start() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_lock_);
  if (closing_) return false;
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      // Started again from a callback: the calling worker simply keeps going.
      running_ = true;
      return false;
    }
    if (running_) return false;
    worker_.join();  // stopped, but its last pass outlasted Stop's wait
  }
  {
    std::lock_guard<std::mutex> lock(alive_lock_);
    alive_ = true;
  }
  running_ = true;
  worker_ = std::thread(&BusRegistry::Worker, this);
  return true;
}

int BusRegistry::Register(const std::string& key, std::unique_ptr<BusEndpoint>& endpoint) {
  if (!endpoint) return -1;
  std::lock_guard<std::mutex> lock(registry_lock_);
  if (table_.count(key)) return kKeyPresent;
  endpoint->set_client_name(client_name_);
  endpoint->set_event_handler(handler_);
  table_[key] = std::move(endpoint);
  return 0;
}

void BusRegistry::UnregisterAll() {
  std::lock_guard<std::mutex> lock(registry_lock_);
  for (auto& entry : table_) dropped_.push_back(std::move(entry.second));
  table_.clear();
}

int BusRegistry::PostRequest(const std::string& client_name, const std::string& text,
                             const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(registry_lock_);
    if (!table_.count(key)) return kKeyAbsent;
  }
  BusRecord record = MakeDataRecord(key, client_name, text);
  std::lock_guard<std::mutex> lock(request_lock_);
  queue_.push_back(std::move(record));
  return 0;
}

int BusRegistry::Stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_lock_);
  UnregisterAll();
  running_ = false;
  {
    std::lock_guard<std::mutex> lock(request_lock_);
    queue_.clear();
  }
  if (!worker_.joinable()) return 0;
  if (worker_.get_id() == std::this_thread::get_id()) {
    return 258;  // called from a callback: the worker ends after this pass
  }
  bool ended;
  {
    std::unique_lock<std::mutex> lock(alive_lock_);
    ended = alive_changed_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                    [this] { return !alive_; });
  }
  if (!ended) return 258;  // kept to be joined by the next Start or at unload
  worker_.join();
  return 0;
}

std::vector<BusEndpoint*> BusRegistry::Snapshot() {
  std::lock_guard<std::mutex> lock(registry_lock_);
  std::vector<BusEndpoint*> endpoints;
  endpoints.reserve(table_.size());
  for (auto& entry : table_) endpoints.push_back(entry.second.get());
  return endpoints;
}

void BusRegistry::FreeDropped() {
  std::vector<std::unique_ptr<BusEndpoint>> doomed;
  {
    std::lock_guard<std::mutex> lock(registry_lock_);
    doomed.swap(dropped_);
  }
  // Closing sockets and the context may linger; not under the lock.
  doomed.clear();
}

BusEndpoint* BusRegistry::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(registry_lock_);
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : it->second.get();
}

void BusRegistry::Requeue(std::deque<BusRecord>* set_aside) {
  if (set_aside->empty()) return;
  std::lock_guard<std::mutex> lock(request_lock_);
  // Stop clears the flag before it empties the queue: what it dropped must stay dropped.
  if (!running_) return;
  queue_.insert(queue_.begin(), std::make_move_iterator(set_aside->begin()),
                std::make_move_iterator(set_aside->end()));
}

void BusRegistry::Worker() {
  while (running_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs));
    for (BusEndpoint* endpoint : Snapshot()) endpoint->Step();
    FreeDropped();

    std::deque<BusRecord> set_aside;
    for (;;) {
      BusRecord request;
      {
        std::lock_guard<std::mutex> lock(request_lock_);
        if (queue_.empty()) break;
        request = std::move(queue_.front());
        queue_.pop_front();
      }
      // Only this thread destroys endpoints, so the pointer stays good without the lock.
      BusEndpoint* endpoint = Find(request.key);
      bool used_up = false;
      if (endpoint) endpoint->Deliver(request, &used_up);
      if (!used_up) set_aside.push_back(std::move(request));
    }
    Requeue(&set_aside);
  }
  FreeDropped();
  std::lock_guard<std::mutex> lock(alive_lock_);
  alive_ = false;
  alive_changed_.notify_all();
}

}  // namespace sendling
