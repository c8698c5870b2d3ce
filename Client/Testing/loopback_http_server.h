#pragma once
// A real HTTP server on 127.0.0.1 at a free port for the tests of every component that talks
// HTTP: it answers from bodies the test stores, records what it was asked, and can stall or
// cut an answer short on purpose.
#include <Poco/Net/HTTPServer.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vtest {

// GET answers the reply stored for the path (query ignored): `replies` first, then `bodies`
// (status 200); 404 with an empty body when there is none. "/slow" sends half of a 1000-byte
// body and then waits for Release. POSTed multipart forms are recorded. "/late?ms=N" answers
// any method with {"ok":1} after N milliseconds. Every request's target (path and query) is
// kept in `targets`, oldest first.
class LoopbackHttpServer {
 public:
  // How the body is framed: by its length, or in chunks, whole or cut off as by a server that
  // dies (the connection closes after the last full chunk, or halfway into a chunk), or by
  // nothing: no length, no chunks, the body ends where the connection closes.
  enum class Framing { kLength, kChunked, kChunkedCutBetween, kChunkedCutInside, kUntilClose };
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type;
    // Content-Length announced; when above the body's size the connection closes after
    // the body, so the answer arrives short. 0: the body's size.
    size_t announced_length = 0;
    Framing framing = Framing::kLength;
    // Further header fields of the answer.
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::map<std::string, std::string> bodies;
    std::map<std::string, Reply> replies;
    std::vector<std::string> posted;   // "<fields as k=v;>|<file body>"
    std::vector<std::string> targets;  // "/path?query" of each request
  };

  LoopbackHttpServer();   // listens on 127.0.0.1 at a free port
  ~LoopbackHttpServer();  // releases "/slow" and stops

  std::string Url(const std::string& path) const;
  uint16_t port() const { return port_; }
  State& state() { return *state_; }
  void Release();
  // Locked helpers for the common cases.
  void SetBody(const std::string& path, const std::string& body);
  void SetReply(const std::string& path, const Reply& reply);
  std::vector<std::string> Targets();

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

// The base64 SHA-256 of `bytes`, as a digest header names a body.
std::string Sha256Base64(const std::string& bytes);

}  // namespace vtest
