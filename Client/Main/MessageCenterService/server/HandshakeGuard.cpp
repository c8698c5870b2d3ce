#include "HandshakeGuard.h"

#include <Poco/Net/HTTPServerConnection.h>
#include <sys/socket.h>

#include "PZmcsLog.h"

namespace PZmc {
namespace {

class GuardedConnection : public Poco::Net::HTTPServerConnection {
 public:
  GuardedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                    Poco::Net::HTTPRequestHandlerFactory::Ptr factory, HandshakeGuard* guard)
      : HTTPServerConnection(socket, params, factory), guard_(guard) {}

  void run() override {
    const int fd = socket().impl()->sockfd();
    guard_->Arm(fd, socket().peerAddress().toString());
    HTTPServerConnection::run();
    guard_->Disarm(fd);  // before the socket closes and its number can be reused
  }

 private:
  HandshakeGuard* guard_;
};

}  // namespace

Poco::Net::TCPServerConnection* GuardedConnectionFactory::createConnection(
    const Poco::Net::StreamSocket& socket) {
  return new GuardedConnection(socket, params_, factory_, guard_);
}

void HandshakeGuard::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void HandshakeGuard::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Connections still opening end now, so that nobody waits for them.
    for (const auto& entry : armed_) ::shutdown(entry.first, SHUT_RDWR);
    armed_.clear();
    if (!running_) return;
    running_ = false;
  }
  changed_.notify_all();
  thread_.join();
}

void HandshakeGuard::Arm(int fd, const std::string& peer) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!running_) {
    ::shutdown(fd, SHUT_RDWR);  // stopping
    return;
  }
  const bool first = armed_.empty();
  armed_[fd] = Entry{std::chrono::steady_clock::now() + limit_, peer};
  if (first) changed_.notify_all();
}

void HandshakeGuard::Disarm(int fd) {
  std::lock_guard<std::mutex> lock(lock_);
  armed_.erase(fd);
}

void HandshakeGuard::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  while (running_) {
    if (armed_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto next = armed_.begin()->second.deadline;
    for (const auto& entry : armed_) next = std::min(next, entry.second.deadline);
    // Later arms have later deadlines, so only an empty table or a stop needs a wake-up.
    changed_.wait_until(lock, next);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = armed_.begin(); it != armed_.end();) {
      if (it->second.deadline <= now) {
        // Under the lock: Disarm cannot return, nor the socket close, while this runs.
        ::shutdown(it->first, SHUT_RDWR);
        Log().warning(Fmt("No WebSocket handshake within %lld ms, connection dropped [%s].",
                          static_cast<long long>(limit_.count()), it->second.peer.c_str()));
        it = armed_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace PZmc
