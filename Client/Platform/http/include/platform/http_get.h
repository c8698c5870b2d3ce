#pragma once
// HTTP GET over POCO's client, for the programs that fetch from a server named in their
// settings (library `platform_http`, beside the platform). Plain http only; the body is
// handed over in pieces, so a caller caps or stores it as it comes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
}

namespace platform {

// Lets another thread end an exchange under way: its socket is shut down, so a transfer
// waiting on the server returns at once. Once cancelled, no new exchange starts until Reset.
class HttpCancel {
 public:
  bool Attach(Poco::Net::HTTPClientSession* session);  // false when cancelled already
  void Detach();
  void Cancel();
  void Reset();
  bool cancelled();

 private:
  std::mutex mu_;
  Poco::Net::HTTPClientSession* session_ = nullptr;
  bool cancelled_ = false;
};

struct HttpGetHandlers {
  // The answer's status and announced length (-1 when none); false stops the exchange.
  std::function<bool(int status, int64_t length)> on_head;
  // Each piece of the body as it arrives; false stops the exchange.
  std::function<bool(const char* data, size_t size)> on_data;
  // A body with neither a length nor chunking ends where the connection closes, and so does
  // one cut off by a dying server. With `require_known_end` such a body counts as whole only
  // when the answer states a SHA-256 or SHA-512 digest of it (Repr-Digest, Content-Digest or
  // Digest) that matches; otherwise the exchange fails.
  bool require_known_end = false;
  // Redirects (3xx with a Location) followed before the answer counts, to http addresses only;
  // 0 takes the redirect itself as the answer.
  int max_redirects = 0;
};

// True when the whole body arrived (the status is the caller's to judge in on_head: one that
// stores the body takes 200 alone, as a 204 or 206 brings no whole file). False, with `error`,
// for a bad or non-http address, a connection or transfer failure, a body shorter than its
// announced length or a chunked one that ends before its final zero-length chunk, a body that
// does not match a SHA-256 or SHA-512 digest the answer states for it (whatever frames it), an
// unframed body refused by `require_known_end`, a handler's stop or a cancel.
// `timeout_seconds` 0 keeps the library's default.
bool HttpGet(const std::string& url, const HttpGetHandlers& handlers, HttpCancel* cancel = nullptr,
             std::string* error = nullptr, int timeout_seconds = 0);

}  // namespace platform
