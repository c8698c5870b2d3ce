#pragma once
// Servers on a free loopback port for the upload tests: a real Thrift UploadSvc over
// HTTP, and a raw socket that captures one request and never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/THttpServer.h>
#include <thrift/transport/TServerSocket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UploadSvc.h"

namespace eventwell_test {

using com::vantrel::edu::ekp::logcenter::api::UploadSvcIf;
using com::vantrel::edu::ekp::logcenter::api::UploadSvcProcessor;

class UploadService : public UploadSvcIf {
 public:
  // Answers upload_log; sees the batch and the number of the call (from 1).
  std::function<std::string(const std::string& batch, int call)> on_upload =
      [](const std::string&, int) { return std::string("success"); };
  std::string test_connect_answer = "ok";

  void upload_log(std::string& answer, const std::string& message) override {
    int call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_back(message);
      call = static_cast<int>(batches_.size());
    }
    answer = on_upload(message, call);
    changed_.notify_all();
  }
  void test_connect(std::string& answer) override { answer = test_connect_answer; }
  void get_by_id(std::string&, const std::string&) override {}
  void search_log(std::vector<std::string>&, const std::string&) override {}
  void get_token(std::string&) override {}

  std::vector<std::string> Batches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> batches_;
};

class ThriftTestServer {
 public:
  explicit ThriftTestServer(std::shared_ptr<UploadService> service) {
    using namespace apache::thrift;
    auto socket = std::make_shared<transport::TServerSocket>("127.0.0.1", 0);
    server_ = std::make_shared<server::TSimpleServer>(
        std::make_shared<UploadSvcProcessor>(service), socket,
        std::make_shared<transport::THttpServerTransportFactory>(),
        std::make_shared<protocol::TBinaryProtocolFactory>());
    auto listening = std::make_shared<std::promise<void>>();
    struct Ready : server::TServerEventHandler {
      std::shared_ptr<std::promise<void>> promise;
      void preServe() override { promise->set_value(); }
    };
    auto ready = std::make_shared<Ready>();
    ready->promise = listening;
    server_->setServerEventHandler(ready);
    thread_ = std::thread([this] { server_->serve(); });
    listening->get_future().wait();
    port_ = socket->getPort();
  }
  ~ThriftTestServer() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::shared_ptr<apache::thrift::server::TSimpleServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// A socket listening on a free loopback port with the given backlog; its port in `port`.
inline int ListenOnLoopback(int backlog, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(fd, backlog);
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// Accepts connections, keeps what the first one sent up to the end of its body, and
// never answers.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ListenOnLoopback(8, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int fd : connections_) ::close(fd);
  }
  int port() const { return port_; }

  // The first request, once its header and body have arrived.
  std::string WaitForRequest() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return complete_; });
    return request_;
  }

 private:
  void Serve() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.push_back(fd);
      std::string data;
      char buffer[4096];
      for (;;) {
        size_t header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          size_t at = data.find("Content-Length: ");
          size_t body = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
          if (data.size() >= header_end + 4 + body) break;
        }
        ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        data.append(buffer, static_cast<size_t>(got));
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (!complete_) {
        request_ = data;
        complete_ = true;
        changed_.notify_all();
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> connections_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string request_;
  bool complete_ = false;
};

// A listener whose one-place queue is taken by a connection nobody accepts: the handshake
// of every further connection goes unanswered, so connecting to it waits until the
// connect time-out.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = ListenOnLoopback(0, &port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ~UnansweredListener() {
    ::close(filler_);
    ::close(listener_);
  }
  int port() const { return port_; }

  // True while some socket of this machine waits for this listener's handshake answer.
  bool HasWaitingConnect() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof(wanted), ":%04X", port_);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "02" && remote.size() > 5 && remote.compare(remote.size() - 5, 5, wanted) == 0)
        return true;  // 02: SYN_SENT
    }
    return false;
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// Polls `condition` until it holds or `limit` passes; for waiting on another thread's
// progress, not for measuring it.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace eventwell_test
