#include "PZmcsServer.h"

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "FrameReader.h"
#include "PZmcCli/PZmcCli.h"
#include "PZmcsLog.h"
#include "platform/paths.h"

namespace PZmc {
namespace {

// A connection holds a pool thread for its whole life. The spare threads beyond the limit
// answer the connections that come over it with 503, so that nobody waits unanswered.
constexpr int kMaxConnections = 1024;
constexpr int kSpareThreads = 64;
constexpr int kPoolThreads = kMaxConnections + kSpareThreads;
constexpr int kPoolStackSize = 512 * 1024;  // a receive thread needs little
constexpr int kListenBacklog = 64;
const Poco::Timespan kDay(86400, 0);
// A request (the handshake) must come whole within this; a peer that holds a socket open
// without one frees its thread then.
const Poco::Timespan kHandshakeLimit(5, 0);
constexpr std::chrono::milliseconds kHandshakeLimitMs(5000);
// Silence between frames is fine; the receive thread looks at the open flag each second.
const Poco::Timespan kReceiveWait(1, 0);

}  // namespace

uint16_t ServicePort() { return static_cast<uint16_t>(PZmcClientPort()); }

bool IsForeignWebOrigin(const std::string& origin) {
  if (origin.empty()) return false;
  try {
    Poco::URI uri(origin);
    std::string scheme = Poco::toLower(uri.getScheme());
    if (scheme != "http" && scheme != "https") return false;
    std::string host = Poco::toLower(uri.getHost());
    return !(host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]");
  } catch (const Poco::Exception&) {
    // Unreadable: only a web page sends an Origin that a browser would write as http(s).
    std::string lower = Poco::toLower(origin);
    return lower.compare(0, 5, "http:") == 0 || lower.compare(0, 6, "https:") == 0;
  }
}

PZmcsServer::PZmcsServer(const std::string& exe_dir)
    : port_(ServicePort()), manager_(new PZmcsConnsMgr), guard_(kHandshakeLimitMs) {
  std::string folder = exe_dir.empty() ? std::string("./") : exe_dir;
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  // The log's channel makes its folder, never through a link at the folder's name.
  SetupLogger(folder + "logs/PZmcServer.log");
  const char* asked = std::getenv("PZMC_PORT");
  if (PZmcClientPortFrom(asked) == 0) {
    Log().warning(Fmt("PZMC_PORT=%s is no port for the hub (1 to %d), using %u.", asked,
                      65535 - kSecondPortOffset, port_));
  }
}

PZmcsServer::~PZmcsServer() {
  Stop();
  StopServers();
  manager_->Stop();
}

void PZmcsServer::StopServers() {
  for (int slot = 0; slot < 2; ++slot) {
    if (servers_[slot]) {
      try {
        servers_[slot]->stop();
        // As the HTTP server's stopAll(true) does: connections still opening are cut.
        static_cast<PZmcsRequestHandlerFactory*>(factories_[slot].get())
            ->ServerStopped(servers_[slot].get(), true);
      } catch (...) {
      }
      servers_[slot].reset();
      factories_[slot] = nullptr;
    }
  }
  guard_.Stop();
}

int PZmcsServer::Start() {
  if (started_) return -1;
  try {
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setThreadIdleTime(kDay);
    params->setMaxThreads(kPoolThreads);
    params->setTimeout(kHandshakeLimit);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(kHandshakeLimit);
    if (!pool_) {
      pool_.reset(new Poco::ThreadPool("PZmcs", 2, kPoolThreads, 60, kPoolStackSize));
    }

    manager_->SetAccepting(true);
    guard_.Start();
    bool any = false;
    for (int slot = 0; slot < 2; ++slot) {
      unsigned port = port_ + (slot == 0 ? 0u : kSecondPortOffset);
      servers_[slot].reset();
      try {
        Poco::Net::ServerSocket socket;
        // Reuse lets a restarted hub bind while old connections linger in TIME_WAIT. Port
        // reuse stays off: with it a second listener could share the port and take clients.
        socket.bind(Poco::Net::SocketAddress("127.0.0.1", static_cast<uint16_t>(port)), true,
                    false);
        socket.listen(kListenBacklog);
        Poco::Net::HTTPRequestHandlerFactory::Ptr factory(new PZmcsRequestHandlerFactory(this));
        std::unique_ptr<Poco::Net::TCPServer> server(new Poco::Net::TCPServer(
            new GuardedConnectionFactory(params, factory, &guard_), *pool_, socket, params));
        server->start();
        servers_[slot] = std::move(server);
        factories_[slot] = factory;
        any = true;
        Log().information(Fmt("Begin to listen localhost:%u", port));
      } catch (const Poco::Exception& e) {
        servers_[slot].reset();
        Log().warning(
            Fmt("Failed to listen localhost:%u, msg: %s .", port, e.displayText().c_str()));
      }
    }
    if (any) {
      manager_->Start();
      started_ = true;
      Log().information("PZ Message Center Service start.");
      return 0;
    }
    manager_->Stop();
    manager_->SetAccepting(false);
    guard_.Stop();
    Log().error("Failed to start PZ Message Center Service.");
    return -2;
  } catch (...) {
    StopServers();
    manager_->Stop();
    Log().error("Catch unknown exception.");
    return -1;
  }
}

PZmcsRequestHandlerFactory::PZmcsRequestHandlerFactory(PZmcsServer* server)
    : server_(server, true) {}

Poco::Net::HTTPRequestHandler* PZmcsRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
  Log().information("Request from " + request.clientAddress().toString() + ": " +
                    request.getMethod() + " " + request.getURI() + " " + request.getVersion());
  if (Log().debug()) {
    for (const auto& header : request) Log().debug(header.first + ": " + header.second);
  }
  return new PZmcsRequestHandler(server_.get());
}

PZmcsRequestHandler::PZmcsRequestHandler(PZmcsServer* server) : server_(server, true) {}

namespace {

// Bytes that the HTTP layer read past the handshake. A client must wait for the answer to
// its handshake before it sends frames (RFC 6455, 4.1), so any such byte is its fault.
bool BytesBeforeHandshakeAnswer(Poco::Net::WebSocket& ws) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int before = 0, after = 0;
    ::ioctl(ws.impl()->sockfd(), FIONREAD, &before);
    int all = ws.available();
    ::ioctl(ws.impl()->sockfd(), FIONREAD, &after);
    if (before == after) return all > after;
  }
  return false;  // bytes keep arriving: they came after the answer
}

// A sender ahead of the routing thread by more than the backlog allows: its next frame waits
// here, unread data stays in the socket and TCP holds the sender back. While the router
// works through what waits, the hub is behind and the sender is blamed for nothing: from the
// moment the manager's thread takes up queued work until it sleeps again it counts as
// working, also while it waits for the routing lock or for the machine. Only a router that
// routes nothing and does not take up the work for this long (stopped, not behind) ends the
// connection. Time the machine did not give this thread (it woke late) does not count either.
constexpr auto kBacklogGrace = std::chrono::seconds(2);
constexpr std::chrono::milliseconds kBacklogLook(100);

bool WaitForBacklog(RefWebSocket& ws, PZmcsServer& server) {
  PZmcsConnsMgr& manager = server.Manager();
  std::chrono::steady_clock::duration waited{0};
  auto last = std::chrono::steady_clock::now();
  uint64_t handled = manager.Handled();
  while (!ws.WaitForRoom(kResumeQueuedFrames, kBacklogLook)) {
    if (!ws.IsOpen() || server.Stopping()) return false;
    const auto now = std::chrono::steady_clock::now();
    waited += std::min<std::chrono::steady_clock::duration>(now - last, 2 * kBacklogLook);
    last = now;
    const uint64_t handled_now = manager.Handled();
    if (handled_now != handled || manager.Routing()) {
      handled = handled_now;
      waited = std::chrono::steady_clock::duration::zero();
    } else if (waited >= kBacklogGrace) {
      return false;
    }
  }
  return true;
}

// Counts a connection's thread for as long as the handler runs.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::atomic<int>& count) : count_(count) { taken_ = ++count_; }
  ~ConnectionSlot() { --count_; }
  bool Within(int limit) const { return taken_ <= limit; }

 private:
  std::atomic<int>& count_;
  int taken_;
};

}  // namespace

void PZmcsServer::Stop() {
  if (!started_) return;
  stopping_.store(true);
  for (auto& server : servers_) {
    if (server) {
      try {
        server->stop();
      } catch (...) {
      }
    }
  }
  manager_->Stop();             // cuts every connection in its tables
  guard_.Stop();                // and those still opening
  if (pool_) pool_->joinAll();  // receive threads see the end or the stop flag within a second
  StopServers();
  started_ = false;
  Log().information("PZ Message Center Service stop.");
}

void PZmcsRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response) {
  std::string peer = request.clientAddress().toString();
  PZmcsConnsMgr& manager = server_->Manager();
  Poco::AutoPtr<RefWebSocket> ws;
  ConnectionSlot slot(server_->connections_);
  try {
    std::string origin = request.get("Origin", "");
    if (IsForeignWebOrigin(origin)) {
      Log().warning(Fmt("Refused WebSocket from origin %s [%s].", origin.c_str(), peer.c_str()));
      response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
      response.setContentLength(0);
      response.send();
      Log().information(Fmt("WebSocket connection closed [%s].", peer.c_str()));
      return;
    }
    if (!slot.Within(kMaxConnections) || server_->Stopping()) {
      Log().warning(Fmt("Too many connections, refused [%s].", peer.c_str()));
      response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
      response.setKeepAlive(false);
      response.setContentLength(0);
      response.send();
      Log().information(Fmt("WebSocket connection closed [%s].", peer.c_str()));
      return;
    }

    ws = new RefWebSocket(request, response, &manager.Writer());
    server_->guard_.Disarm(ws->impl()->sockfd());
    Log().information(Fmt("WebSocket connection established [%s].", peer.c_str()));
    manager.PushEvent(ConnEvent::Of(ConnEvent::kOpened, ws.get()));

    // One blocking read per wake-up, which gives up after a quiet second.
    ws->setReceiveTimeout(kReceiveWait);
    FrameReader reader(ws->fd());
    const char* error = nullptr;
    bool reading = true;
    if (BytesBeforeHandshakeAnswer(*ws)) {
      error = "frames sent before the handshake was answered";
      reading = false;
    }
    while (reading && ws->IsOpen() && !server_->Stopping()) {
      int flags = 0, n = 0;
      const char* payload = nullptr;
      FrameReader::Result got = reader.Next(&flags, &payload, &n, &error);
      if (got == FrameReader::kNeedMore) {
        ssize_t read = reader.Fill();
        if (read > 0) continue;
        if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // a quiet second
        if (read < 0) {
          Log().warning(Fmt("Catch exception, code=%d, msg: %s [%s].", errno, std::strerror(errno),
                            peer.c_str()));
          break;
        }
        Log().information(Fmt("Frame received (length=0, flags=0x0) [%s].", peer.c_str()));
        break;  // the peer closed the TCP connection
      }
      if (got == FrameReader::kTooBig) {
        Poco::Net::WebSocketException e("Payload too big",
                                        Poco::Net::WebSocket::WS_ERR_PAYLOAD_TOO_BIG);
        Log().warning(Fmt("Catch exception, code=%d, msg: %s [%s].", e.code(),
                          e.displayText().c_str(), peer.c_str()));
        break;
      }
      if (got == FrameReader::kProtocolError) break;
      LogInformation(Fmt("Frame received (length=%d, flags=0x%x) [%s].", n,
                         static_cast<unsigned>(flags), peer.c_str()));
      if (ws->QueuedFrames().fetch_add(1) + 1 > kMaxQueuedFrames &&
          !WaitForBacklog(*ws, *server_)) {
        std::string name = ws->Name();
        Log().warning(Fmt("Too many frames waiting, connection \"%s\" closed [%s].", name.c_str(),
                          peer.c_str()));
        break;
      }
      manager.PushEvent(ConnEvent::Frame(ws.get(), payload, n, flags));
      if ((flags & 0x0F) == Poco::Net::WebSocket::FRAME_OP_CLOSE) break;
    }
    if (error != nullptr) {
      Log().warning(Fmt("Protocol error: %s [%s].", error, peer.c_str()));
      manager.PushEvent(ConnEvent::Of(ConnEvent::kProtocolError, ws.get()));
    }
  } catch (const Poco::Net::WebSocketException& e) {
    if (!ws) {
      Log().error(e.displayText());
      int code = e.code();
      if (code >= Poco::Net::WebSocket::WS_ERR_NO_HANDSHAKE &&
          code <= Poco::Net::WebSocket::WS_ERR_HANDSHAKE_NO_KEY && !response.sent()) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        response.setContentLength(0);
        if (code == Poco::Net::WebSocket::WS_ERR_HANDSHAKE_UNSUPPORTED_VERSION) {
          response.set("Sec-WebSocket-Version", Poco::Net::WebSocket::WEBSOCKET_VERSION);
        }
        response.send();
      }
    } else {
      Log().warning(Fmt("Catch exception, code=%d, msg: %s [%s].", e.code(),
                        e.displayText().c_str(), peer.c_str()));
    }
  } catch (const Poco::Exception& e) {
    Log().warning(Fmt("Catch exception, code=%d, msg: %s [%s].", e.code(), e.displayText().c_str(),
                      peer.c_str()));
  } catch (...) {
    Log().error(Fmt("Catch unknown exception [%s].", peer.c_str()));
  }
  if (ws) manager.PushEvent(ConnEvent::Of(ConnEvent::kClosed, ws.get()));
  Log().information(Fmt("WebSocket connection closed [%s].", peer.c_str()));
}

}  // namespace PZmc
