#pragma once
// Stand-in for the local upload service on the upload bus. It answers upload requests with a
// result (accepted with a task id, or refused), then "uploads" the file by copying it into
// its destination folder and publishes the task's statuses to the requesting client:
//   7 started, 6 progress with "persent" (25, 50, 75, 100), 4 done with "data" = the copy's
//   path, or 5 failed with "data" = the reason.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BusEndpoint.h"
#include "BusRegistry.h"

namespace upload_service {

struct Options {
  std::string dest_dir;  // where uploaded files are copied
  std::string service_name = "KelmBook2_Upload_EF4D72D0";
  uint16_t base_port = 1627;
  // A client subscribes just before it sends its first request, so the first status waits
  // a little for the subscription to reach the publish socket.
  int first_status_delay_ms = 200;
};

// Environment variable naming the destination folder when no --dest is given.
extern const char kDestEnv[];  // "KELM_UPLOAD_DIR"

class UploadService {
 public:
  explicit UploadService(Options options);
  ~UploadService();  // stops
  UploadService(const UploadService&) = delete;
  UploadService& operator=(const UploadService&) = delete;

  bool Start();
  void Stop();

 private:
  struct Job {
    uint32_t id;
    std::string client;
    std::string source;
  };

  void OnBusEvent(const sendling::BusEvent& event);
  void JobLoop();
  void RunJob(const Job& job);
  void Publish(const std::string& client, uint32_t id, int stat, const std::string* persent,
               const std::string* data);
  std::string DestinationFor(uint32_t id, const std::string& source) const;
  bool WaitOrStop(int ms);

  const Options options_;
  sendling::BusRegistry registry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  uint32_t next_id_ = 1;
  std::thread job_thread_;
};

}  // namespace upload_service
