#pragma once
// Stand-ins around the module's outside tools: a loopback HTTP site and the page's end of
// the message hub.
#include <Poco/Net/HTTPServer.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PZmcCli/PZmcCli.h"

namespace tvtest {

// GET answers the body stored for the path (query ignored; 404 when there is none), except
// "/slow", which sends half of a 1000-byte body and then waits for Release. POSTed multipart
// forms are recorded. "/late?ms=N" answers any method with {"ok":1} after N milliseconds.
class LoopbackHttpServer {
 public:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::map<std::string, std::string> bodies;
    std::vector<std::string> posted;  // "<fields as k=v;>|<file body>"
  };

  LoopbackHttpServer();   // listens on 127.0.0.1 at a free port
  ~LoopbackHttpServer();  // releases "/slow" and stops

  std::string Url(const std::string& path) const;
  State& state() { return *state_; }
  void Release();

 private:
  std::shared_ptr<State> state_;
  uint16_t port_ = 0;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

// A listener on 127.0.0.1 whose one-place queue is taken by a connection nobody accepts:
// the handshake of every further connection goes unanswered.
class UnansweredListener {
 public:
  UnansweredListener();
  ~UnansweredListener();
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1, filler_ = -1;
  uint16_t port_ = 0;
};

// The page's end of a hub: a client registered as "eb" that keeps every message it receives.
class PagePeer {
 public:
  ~PagePeer() { Close(); }
  // Opens at `hub_url`, registers and waits for the hub's first message; false on failure.
  bool Start(const std::string& hub_url);
  void Close();
  std::vector<std::string> Texts();  // the messages so far, oldest first

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
  std::unique_ptr<PZmcc::PZmcClient> client_;
};

}  // namespace tvtest
