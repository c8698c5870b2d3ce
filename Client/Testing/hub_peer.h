#pragma once
// A peer of a real hub through PZmcCli that keeps every text it receives.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PZmcCli/PZmcCli.h"

namespace vtest {

class HubPeer {
 public:
  explicit HubPeer(uint16_t port);
  ~HubPeer();
  HubPeer(const HubPeer&) = delete;
  HubPeer& operator=(const HubPeer&) = delete;

  bool Open();
  bool Register(const std::string& name);
  // Registers and sends at once, without waiting for the answer in between, as a peer that
  // speaks as soon as it named itself; true once the registration was answered.
  bool RegisterAndSend(const std::string& name, const std::string& action, const std::string& to,
                       const std::string& data);
  int Send(const std::string& action, const std::string& to, const std::string& data);
  void Close();
  std::vector<std::string> Received();
  // Waits for a received text that holds every one of `parts`; returns it ("" on time-out).
  std::string WaitForText(const std::vector<std::string>& parts, uint32_t timeout_ms = 15000);
  bool Disconnected();

 private:
  std::string url_;
  std::unique_ptr<PZmcc::PZmcClient> client_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  bool disconnected_ = false;
};

}  // namespace vtest
