#pragma once
// The client of the upload service UploadSvc: Thrift's binary protocol in HTTP POST
// requests to "<service path>/upload_log", one TCP connection per call.
#include <chrono>
#include <mutex>
#include <string>

namespace eventwell {

struct UploadTimeouts {
  int connect_ms = 5000;
  int send_ms = 30000;
  int receive_ms = 30000;  // a server that accepts and stays silent cannot hold the uploader
};

class UploadClient {
 public:
  UploadClient(std::string host, int port, std::string service_path,
               UploadTimeouts timeouts = UploadTimeouts());

  // True when the service answers test_connect with a non-empty text.
  bool TestConnect();
  // True when the service answers upload_log with "success".
  bool Upload(std::string batch);

  // Ends a call in progress (from another thread) and fails every later one.
  void Interrupt();

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& path() const { return path_; }

 private:
  enum class Call { kTestConnect, kUpload };
  bool Perform(Call call, const std::string& batch, std::string* answer);
  // A connected socket within the connect time-out (registered as the active one), or -1.
  int Connect();

  std::string host_;
  int port_;
  std::string path_;
  UploadTimeouts timeouts_;

  std::mutex mutex_;
  int active_socket_ = -1;
  bool interrupted_ = false;
};

}  // namespace eventwell
