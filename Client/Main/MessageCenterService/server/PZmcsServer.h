#pragma once
// The hub's WebSocket servers on 127.0.0.1, port and port + 101, and their request handlers.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/RefCountedObject.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "HandshakeGuard.h"
#include "PZmcsConnsMgr.h"

namespace PZmc {

constexpr uint16_t kSecondPortOffset = 101;

// The hub's port: PZMC_PORT read by the client library's rule, so the hub listens where its
// clients dial (tests run their own hubs).
uint16_t ServicePort();

// True when an Origin header names a web page that is not on this machine. Such a page must
// not reach the hub through the browser; native clients send no Origin, embedded runtimes
// send non-web schemes.
bool IsForeignWebOrigin(const std::string& origin);

class PZmcsRequestHandlerFactory;

class PZmcsServer : public Poco::RefCountedObject {
 public:
  explicit PZmcsServer(const std::string& exe_dir);

  // 0 started, -1 already started or an unexpected failure, -2 no port could be listened on.
  int Start();

  // The orderly end: no new connection, every connection cut, every thread joined.
  void Stop();
  bool Stopping() const { return stopping_.load(); }

  PZmcsConnsMgr& Manager() { return *manager_; }
  uint16_t Port() const { return port_; }

 protected:
  ~PZmcsServer() override;

 private:
  void StopServers();

  friend class PZmcsRequestHandler;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};  // request handlers running
  uint16_t port_;
  std::unique_ptr<Poco::Net::TCPServer> servers_[2];
  Poco::Net::HTTPRequestHandlerFactory::Ptr factories_[2];  // each a PZmcsRequestHandlerFactory
  std::unique_ptr<PZmcsConnsMgr> manager_;
  HandshakeGuard guard_;
  // One pool for both servers; a connection holds a thread for its whole life.
  std::unique_ptr<Poco::ThreadPool> pool_;
};

class PZmcsRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit PZmcsRequestHandlerFactory(PZmcsServer* server);
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest& request) override;
  // What the HTTP server's stopAll tells its connections: with `abort`, cut them now.
  void ServerStopped(const void* server, bool abort) { serverStopped(server, abort); }

 private:
  Poco::AutoPtr<PZmcsServer> server_;
};

class PZmcsRequestHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit PZmcsRequestHandler(PZmcsServer* server);
  // Runs for the whole life of one connection.
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override;

 private:
  Poco::AutoPtr<PZmcsServer> server_;
};

}  // namespace PZmc
