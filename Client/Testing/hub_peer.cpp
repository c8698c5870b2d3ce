#include "hub_peer.h"

#include <unistd.h>

#include "wait_for.h"

namespace vtest {

HubPeer::HubPeer(uint16_t port) : url_("ws://127.0.0.1:" + std::to_string(port)) {
  client_.reset(new PZmcc::PZmcClient(nullptr, nullptr));
  client_->SetHandlers(
      [this](const char* text) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(text ? text : "");
      },
      [this](const char*) {
        std::lock_guard<std::mutex> lock(mutex_);
        disconnected_ = true;
      });
}

HubPeer::~HubPeer() { client_->Close(); }

bool HubPeer::Open() { return client_->Open(url_.c_str()) == PZMC_OK; }

bool HubPeer::Register(const std::string& name) {
  if (client_->Register(name.c_str(), static_cast<int>(getpid())) != PZMC_OK) return false;
  return !WaitForText({"\"action\":\"register\"", "\"return\""}, 10000).empty();
}

bool HubPeer::RegisterAndSend(const std::string& name, const std::string& action,
                              const std::string& to, const std::string& data) {
  if (client_->Register(name.c_str(), static_cast<int>(getpid())) != PZMC_OK) return false;
  if (Send(action, to, data) != PZMC_OK) return false;
  return !WaitForText({"\"action\":\"register\"", "\"return\""}, 10000).empty();
}

int HubPeer::Send(const std::string& action, const std::string& to, const std::string& data) {
  return client_->Send(action.c_str(), to.c_str(), data.c_str());
}

void HubPeer::Close() { client_->Close(); }

std::vector<std::string> HubPeer::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::string HubPeer::WaitForText(const std::vector<std::string>& parts, uint32_t timeout_ms) {
  std::string found;
  WaitFor(
      [&] {
        for (const std::string& text : Received()) {
          bool all = true;
          for (const std::string& part : parts) all = all && text.find(part) != std::string::npos;
          if (all) {
            found = text;
            return true;
          }
        }
        return false;
      },
      static_cast<int>(timeout_ms));
  return found;
}

bool HubPeer::Disconnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnected_;
}

}  // namespace vtest
