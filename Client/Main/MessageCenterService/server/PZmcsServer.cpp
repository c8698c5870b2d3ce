#include "PZmcsServer.h"

#include <poll.h>

#include <cstdlib>

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "PZmcsLog.h"
#include "platform/paths.h"

namespace PZmc {
namespace {

constexpr int kPoolThreads = 1024;
constexpr int kPoolStackSize = 512 * 1024;  // a receive thread needs little
constexpr int kListenBacklog = 64;
const Poco::Timespan kDay(86400, 0);
// Silence between frames is fine; the receive thread looks at the open flag each second.
constexpr int kPollIntervalMs = 1000;
// Inside a frame, and for a peer that stops reading what the hub writes: all sending is done
// by one thread, so a stalled peer must not hold it for long.
const Poco::Timespan kStallLimit(5, 0);

// One poll(2) on the descriptor (POCO's Socket::poll sets up an epoll set per call).
bool WaitReadable(Poco::Net::WebSocket& ws) {
  pollfd p{ws.impl()->sockfd(), POLLIN, 0};
  return ::poll(&p, 1, kPollIntervalMs) > 0;
}

}  // namespace

uint16_t ServicePort() {
  const char* text = std::getenv("PZMC_PORT");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    long port = std::strtol(text, &end, 10);
    if (*end == '\0' && port > 0 && port <= 65535 - kSecondPortOffset) {
      return static_cast<uint16_t>(port);
    }
  }
  return kDefaultPort;
}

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
    : port_(ServicePort()), manager_(new PZmcsConnsMgr) {
  std::string folder = exe_dir.empty() ? std::string("./") : exe_dir;
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  std::string log_dir = folder + "logs";
  platform::CreateDirectories(log_dir);
  SetupLogger(log_dir + "/PZmcServer.log");
}

PZmcsServer::~PZmcsServer() {
  StopServers();
  manager_->Stop();
}

void PZmcsServer::StopServers() {
  for (auto& server : servers_) {
    if (server) {
      try {
        server->stopAll(true);
      } catch (...) {
      }
      server.reset();
    }
  }
}

int PZmcsServer::Start() {
  if (started_) return -1;
  try {
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setThreadIdleTime(kDay);
    params->setMaxThreads(kPoolThreads);
    params->setTimeout(kDay);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(kDay);
    if (!pool_) {
      pool_.reset(new Poco::ThreadPool("PZmcs", 2, kPoolThreads, 60, kPoolStackSize));
    }

    manager_->SetAccepting(true);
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
        std::unique_ptr<Poco::Net::HTTPServer> server(new Poco::Net::HTTPServer(
            new PZmcsRequestHandlerFactory(this), *pool_, socket, params));
        server->start();
        servers_[slot] = std::move(server);
        any = true;
        Log().information(Fmt("Begin to listen localhost:%u", port));
      } catch (const Poco::Exception& e) {
        servers_[slot].reset();
        Log().warning(Fmt("Failed to listen localhost:%u, msg: %s .", port, e.displayText().c_str()));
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

void PZmcsRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response) {
  std::unique_ptr<char[]> buffer(new char[kMaxFramePayload]);
  std::string peer = request.clientAddress().toString();
  PZmcsConnsMgr& manager = server_->Manager();
  Poco::AutoPtr<RefWebSocket> ws;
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

    ws = new RefWebSocket(request, response);
    Log().information(Fmt("WebSocket connection established [%s].", peer.c_str()));
    ws->setReceiveTimeout(kStallLimit);
    ws->setSendTimeout(kStallLimit);
    manager.PushEvent(ConnEvent::Of(ConnEvent::kOpened, ws.get()));

    int flags = 0;
    do {
      // Waiting here rather than in receiveFrame keeps a time-out from ever cutting a frame in
      // half; bytes that came with the handshake are already buffered, hence available().
      if (ws->available() <= 0 && !WaitReadable(*ws)) continue;
      flags = 0;
      int n = ws->receiveFrame(buffer.get(), kMaxFramePayload, flags);
      Log().information(Fmt("Frame received (length=%d, flags=0x%x) [%s].", n,
                            static_cast<unsigned>(flags), peer.c_str()));
      if (n < 1 && flags == 0) break;  // the peer closed the TCP connection
      if (ws->QueuedFrames().fetch_add(1) + 1 > kMaxQueuedFrames) break;
      manager.PushEvent(ConnEvent::Frame(ws.get(), buffer.get(), n, flags));
    } while (ws->IsOpen() && (flags & 0x0F) != Poco::Net::WebSocket::FRAME_OP_CLOSE);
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
