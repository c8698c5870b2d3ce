#pragma once
// The whole opening of a connection, up to the answered WebSocket handshake, must come within
// one bound. The HTTP layer bounds each read only, so a peer that sends a byte now and then
// could hold a connection and its thread for as long as it likes.
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace PZmc {

class HandshakeGuard {
 public:
  explicit HandshakeGuard(std::chrono::milliseconds limit) : limit_(limit) {}
  ~HandshakeGuard() { Stop(); }
  HandshakeGuard(const HandshakeGuard&) = delete;
  HandshakeGuard& operator=(const HandshakeGuard&) = delete;

  void Start();
  void Stop();  // ends the connections still opening and joins its thread

  // From the connection's own thread: `fd` must be through its handshake within the limit,
  // else it is shut down (its reads end). Disarm before the descriptor is closed.
  void Arm(int fd, const std::string& peer);
  void Disarm(int fd);

 private:
  void Run();

  const std::chrono::milliseconds limit_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool running_ = false;
  struct Entry {
    std::chrono::steady_clock::time_point deadline;
    std::string peer;
  };
  std::map<int, Entry> armed_;
  std::thread thread_;
};

// Makes HTTP connections whose handshake the guard bounds.
class GuardedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  GuardedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params,
                           Poco::Net::HTTPRequestHandlerFactory::Ptr factory, HandshakeGuard* guard)
      : params_(std::move(params)), factory_(std::move(factory)), guard_(guard) {}
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
  HandshakeGuard* guard_;
};

}  // namespace PZmc
