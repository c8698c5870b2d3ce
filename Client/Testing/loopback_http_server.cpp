/*
 * Serves canned HTTP answers over real loopback sockets and records what clients send. The
 * server's constructor hands a Factory the shared state, the factory makes a Handler per request,
 * and the handler looks up the answer in that state and frames it as the stored reply asks. Test
 * thread and handlers meet in this one State, so its mutex guards the maps, the records and the
 * release flag. A raw-socket listener that leaves handshakes unanswered and a digest helper stand
 * apart from the server.
 */
#include "loopback_http_server.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/PartHandler.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StreamCopier.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vtest {
namespace {

using State = LoopbackHttpServer::State;
using Reply = LoopbackHttpServer::Reply;

// HTMLForm calls handlePart while it parses. A further file part replaces the earlier one, and a
// form without a file leaves `file` empty.
class UploadedFile : public Poco::Net::PartHandler {
 public:
  void handlePart(const Poco::Net::MessageHeader&, std::istream& stream) override {
    std::ostringstream body;
    Poco::StreamCopier::copyStream(stream, body);
    file = body.str();
  }
  std::string file;
};

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    // Without a '?' find gives npos and substr keeps the whole target; "/a?x=1" gives "/a".
    const std::string path = request.getURI().substr(0, request.getURI().find('?'));
    {
      // Recorded before the answer goes out, so a client that has its answer finds its target
      // listed. The lock ends here, ahead of the sleeps and sends below.
      std::lock_guard<std::mutex> lock(state_->mu);
      state_->targets.push_back(request.getURI());
    }
    if (path == "/late") {  // any method: {"ok":1} after the query's "ms=N" milliseconds
      // stoi stops at the first non-digit, so "ms=250&x=1" waits 250 ms; text that starts with no
      // number makes it throw.
      const size_t ms = request.getURI().find("ms=");
      std::this_thread::sleep_for(std::chrono::milliseconds(
          ms == std::string::npos ? 0 : std::stoi(request.getURI().substr(ms + 3))));
      response.setContentType("application/json; charset=utf-8");
      response.send() << "{\"ok\":1}";
      return;
    }
    if (request.getMethod() == "POST") {
      UploadedFile upload;
      // Building the form reads the request body and fills `upload`, so it comes before the lock:
      // a slow sender holds up no other request.
      Poco::Net::HTMLForm form(request, request.stream(), upload);
      std::string fields;
      for (const auto& [k, v] : form) fields += k + "=" + v + ";";
      std::lock_guard<std::mutex> lock(state_->mu);
      state_->posted.push_back(fields + "|" + upload.file);
      response.send() << "ok";
      return;
    }
    if (path == "/slow") {
      response.setContentLength(1000);
      std::ostream& out = response.send();
      // The flush pushes the first half onto the wire; otherwise it could sit in the stream's
      // buffer during the wait.
      out << std::string(500, 'x') << std::flush;
      std::unique_lock<std::mutex> lock(state_->mu);
      // Waiting gives up the mutex, so other requests and Release can proceed. The predicate also
      // covers a Release that came first.
      state_->cv.wait_for(lock, std::chrono::seconds(60), [&] { return state_->released; });
      return;
    }
    Reply reply;
    {
      // The reply is copied under the lock and sent without it, so a later SetReply cannot change
      // an answer under way.
      std::lock_guard<std::mutex> lock(state_->mu);
      auto r = state_->replies.find(path);
      auto b = state_->bodies.find(path);
      if (r != state_->replies.end()) {
        reply = r->second;
      } else if (b != state_->bodies.end()) {
        reply.body = b->second;
      } else {
        response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.send();
        return;
      }
    }
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    if (!reply.content_type.empty()) response.setContentType(reply.content_type);
    // set replaces a field of the same name: a Content-Type here overrides the one above.
    for (const auto& field : reply.headers) response.set(field.first, field.second);
    if (reply.framing == LoopbackHttpServer::Framing::kUntilClose) {
      response.setKeepAlive(false);  // no length, no chunks: the close ends the body
      response.send() << reply.body;
      return;
    }
    if (reply.framing != LoopbackHttpServer::Framing::kLength) {
      SendChunked(request, response, reply);
      return;
    }
    const size_t length = reply.announced_length ? reply.announced_length : reply.body.size();
    response.setContentLength(static_cast<std::streamsize>(length));
    // With 10 body bytes and 50 announced, a connection kept open would leave the client waiting
    // for the other 40.
    if (length != reply.body.size()) response.setKeepAlive(false);
    response.send() << reply.body;
  }

 private:
  // The body in chunks of at most 4096 bytes; a cut reply ends the connection before the final
  // zero-length chunk.
  static void SendChunked(Poco::Net::HTTPServerRequest& request,
                          Poco::Net::HTTPServerResponse& response, const Reply& reply) {
    response.setChunkedTransferEncoding(true);
    const bool cut = reply.framing != LoopbackHttpServer::Framing::kChunked;
    if (cut) response.setKeepAlive(false);
    std::ostream& out = response.send();
    // A 10000-byte body goes out in pieces of 4096, 4096 and 1808 bytes, each flushed so that none
    // is still buffered when the raw socket is used below.
    for (size_t at = 0; at < reply.body.size(); at += 4096)
      out << reply.body.substr(at, 4096) << std::flush;
    if (!cut) return;
    Poco::Net::StreamSocket& socket =
        dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
    if (reply.framing == LoopbackHttpServer::Framing::kChunkedCutInside) {
      // Chunk sizes are hexadecimal: 1000 announces 4096 bytes, of which 100 follow.
      const std::string half = "1000\r\n" + std::string(100, 'z');
      socket.sendBytes(half.data(), static_cast<int>(half.size()));
    }
    socket.shutdown();  // what the stream writes at its end goes nowhere
  }

  std::shared_ptr<State> state_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    // Poco's server deletes the handler after the request.
    return new Handler(state_);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : state_(std::make_shared<State>()) {
  // Port 0 lets the system choose, so the port is read back from the bound socket.
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  port_ = socket.address().port();
  server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(state_), socket,
                                                    new Poco::Net::HTTPServerParams);
  server_->start();
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Handlers in "/slow" wait on the condition variable, not their socket, so aborting connections
  // alone would not wake them.
  Release();
  server_->stopAll(true);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::Release() {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Stays set, so later "/slow" requests do not wait.
  state_->released = true;
  state_->cv.notify_all();
}

void LoopbackHttpServer::SetBody(const std::string& path, const std::string& body) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Has no visible effect while a reply is stored for the same path.
  state_->bodies[path] = body;
}

void LoopbackHttpServer::SetReply(const std::string& path, const Reply& reply) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->replies[path] = reply;
}

std::vector<std::string> LoopbackHttpServer::Targets() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->targets;
}

UnansweredListener::UnansweredListener() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 0) != 0)
    throw std::runtime_error("UnansweredListener: cannot listen");
  // Fetches the port bind chose; the connect below needs it in `address`.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes this handshake without an accept, so the queue is taken once connect
  // returns.
  if (connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0)
    throw std::runtime_error("UnansweredListener: cannot fill the queue");
}

UnansweredListener::~UnansweredListener() {
  close(filler_);
  close(listener_);
}

std::string Sha256Base64(const std::string& bytes) {
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  engine.update(bytes);
  const auto& digest = engine.digest();
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder.write(reinterpret_cast<const char*>(digest.data()),
                static_cast<std::streamsize>(digest.size()));
  // Writes the last, padded group: 32 digest bytes leave 2 over after ten groups of 3, and str()
  // would miss them before this.
  encoder.close();
  return out.str();
}

}  // namespace vtest
