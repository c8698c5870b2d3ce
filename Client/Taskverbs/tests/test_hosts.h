#pragma once
// Stand-ins around the module's outside tools: a loopback HTTP site, a listener that never
// answers and the page's end of the message hub.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "loopback_http_server.h"

namespace tvtest {

// The shared loopback HTTP site and unanswered listener.
using vtest::LoopbackHttpServer;
using vtest::UnansweredListener;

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
