/*
 * Connects a hub client in the page's place and gathers the texts its handler is given. The
 * handler appends under a lock that Texts also takes, and Start blocks until the first text has
 * arrived.
 */
#include "test_hosts.h"

#include <unistd.h>

#include "test_support.h"

namespace tvtest {

bool PagePeer::Start(const std::string& hub_url) {
  client_ = std::make_unique<PZmcc::PZmcClient>(nullptr, nullptr);
  client_->SetHandlers(
      [this](const char* text) {
        std::lock_guard<std::mutex> lock(mu_);
        texts_.emplace_back(text);
      },
      nullptr);
  return client_->Open(hub_url.c_str()) == PZMC_OK &&
         client_->Register("eb", getpid()) == PZMC_OK &&
         WaitUntil([&] { return !Texts().empty(); }, 60);
}

void PagePeer::Close() {
  // Close may run by hand and again from the destructor, so the second call must find nothing to
  // do.
  if (!client_) return;
  client_->Close();
  client_.reset();
}

std::vector<std::string> PagePeer::Texts() {
  std::lock_guard<std::mutex> lock(mu_);
  return texts_;
}

}  // namespace tvtest
