#include "platform/http_get.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/SHA2Engine.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

namespace platform {

namespace {

// POCO's own chunked reader takes a connection that closes between or inside chunks for the
// end of the body, so a package cut off by a dying server would pass as whole. The body is
// decoded here from the session's buffer instead, and only the final zero-length chunk ends it.
class BodySession : public Poco::Net::HTTPClientSession {
 public:
  using HTTPClientSession::HTTPClientSession;
  int Get() { return get(); }
  int Read(char* buffer, std::streamsize length) { return read(buffer, length); }
};

constexpr size_t kMaxChunkLine = 4096;
constexpr int kMaxTrailerLines = 64;

// One line of the chunk framing without its CR LF.
std::string ReadFramingLine(BodySession& session) {
  std::string line;
  for (;;) {
    int c = session.Get();
    if (c == std::char_traits<char>::eof())
      throw Poco::Exception("the chunked body ended before its last chunk");
    if (c == '\n') break;
    if (line.size() >= kMaxChunkLine) throw Poco::Exception("chunk header too long");
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The size of a chunk line ("1a2b", extensions after ";" ignored).
uint64_t ChunkSize(const std::string& line) {
  std::string digits = line.substr(0, line.find(';'));
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
  if (digits.empty() || digits.size() > 15 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw Poco::Exception("invalid chunked encoding");
  return std::stoull(digits, nullptr, 16);
}

// Hands each piece of a chunked body to `deliver` (false stops); the bytes received.
int64_t ReadChunkedBody(BodySession& session,
                        const std::function<bool(const char*, size_t)>& deliver) {
  int64_t received = 0;
  char buffer[8192];
  for (;;) {
    uint64_t left = ChunkSize(ReadFramingLine(session));
    if (left == 0) break;
    while (left > 0) {
      int n = session.Read(buffer,
                           static_cast<std::streamsize>(std::min<uint64_t>(left, sizeof(buffer))));
      if (n <= 0) throw Poco::Exception("the chunked body ended inside a chunk");
      left -= static_cast<uint64_t>(n);
      received += n;
      if (deliver && !deliver(buffer, static_cast<size_t>(n)))
        throw Poco::Exception("refused by the caller");
    }
    if (!ReadFramingLine(session).empty()) throw Poco::Exception("invalid chunked encoding");
  }
  for (int i = 0;; ++i) {  // trailer fields up to the empty line
    if (i == kMaxTrailerLines) throw Poco::Exception("chunk trailer too long");
    if (ReadFramingLine(session).empty()) break;
  }
  return received;
}

// The SHA-256 digest the answer states for its body ("Repr-Digest: sha-256=:<base64>:", the
// same in Content-Digest, or "Digest: SHA-256=<base64>"), as raw bytes; empty when none.
std::string StatedSha256(const Poco::Net::HTTPResponse& response) {
  for (const char* field : {"Repr-Digest", "Content-Digest", "Digest"}) {
    std::istringstream entries(response.get(field, ""));
    for (std::string entry; std::getline(entries, entry, ',');) {
      const size_t equals = entry.find('=');
      if (equals == std::string::npos) continue;
      std::string name, value;
      for (char c : entry.substr(0, equals))
        if (!std::isspace(static_cast<unsigned char>(c)))
          name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char c : entry.substr(equals + 1))
        if (!std::isspace(static_cast<unsigned char>(c)) && c != ':') value += c;
      if (name != "sha-256") continue;
      try {
        std::istringstream encoded(value);
        Poco::Base64Decoder decoder(encoded);
        std::string bytes((std::istreambuf_iterator<char>(decoder)),
                          std::istreambuf_iterator<char>());
        if (bytes.size() == 32) return bytes;
      } catch (const Poco::Exception&) {
      }
    }
  }
  return std::string();
}

bool HasBody(int status) {
  return status >= 200 && status != Poco::Net::HTTPResponse::HTTP_NO_CONTENT &&
         status != Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED;
}

}  // namespace

bool HttpCancel::Attach(Poco::Net::HTTPClientSession* session) {
  std::lock_guard<std::mutex> lock(mu_);
  if (cancelled_) return false;
  session_ = session;
  return true;
}

void HttpCancel::Detach() {
  std::lock_guard<std::mutex> lock(mu_);
  session_ = nullptr;
}

void HttpCancel::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  cancelled_ = true;
  // Shut down, not closed: the exchange's own thread still owns the descriptor.
  if (session_) {
    try {
      session_->socket().shutdown();
    } catch (...) {
    }
  }
}

void HttpCancel::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  cancelled_ = false;
  session_ = nullptr;
}

bool HttpCancel::cancelled() {
  std::lock_guard<std::mutex> lock(mu_);
  return cancelled_;
}

bool HttpGet(const std::string& url, const HttpGetHandlers& handlers, HttpCancel* cancel,
             std::string* error, int timeout_seconds) {
  std::string why;
  bool ok = false;
  try {
    // Declared before the guard, so the canceller lets go of a session before it goes.
    std::unique_ptr<BodySession> session;
    std::unique_ptr<Poco::Net::HTTPResponse> answer;
    struct Detach {
      HttpCancel* cancel;
      ~Detach() {
        if (cancel) cancel->Detach();
      }
    } detach{cancel};
    std::istream* stream = nullptr;
    std::string address = url;
    for (int hop = 0;; ++hop) {
      Poco::URI uri(address);
      if (uri.getScheme() != "http" || uri.getHost().empty())
        throw Poco::Exception("not an http address: " + address);
      if (cancel) cancel->Detach();
      session = std::make_unique<BodySession>(uri.getHost(), uri.getPort());
      if (timeout_seconds > 0) session->setTimeout(Poco::Timespan(timeout_seconds, 0));
      if (cancel && !cancel->Attach(session.get())) throw Poco::Exception("cancelled");
      std::string target = uri.getPathAndQuery();
      if (target.empty()) target = "/";
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                     Poco::Net::HTTPMessage::HTTP_1_1);
      session->sendRequest(request);
      answer = std::make_unique<Poco::Net::HTTPResponse>();
      stream = &session->receiveResponse(*answer);
      const int status = static_cast<int>(answer->getStatus());
      if (status < 300 || status >= 400 || !answer->has("Location") || handlers.max_redirects <= 0)
        break;
      if (hop >= handlers.max_redirects) throw Poco::Exception("too many redirects");
      address = Poco::URI(uri, answer->get("Location")).toString();
    }
    const Poco::Net::HTTPResponse& response = *answer;
    std::istream& body = *stream;
    const int64_t length = response.hasContentLength() ? response.getContentLength64() : -1;
    if (handlers.on_head && !handlers.on_head(static_cast<int>(response.getStatus()), length))
      throw Poco::Exception("refused by the caller");
    const int status = static_cast<int>(response.getStatus());
    if (response.getChunkedTransferEncoding() && HasBody(status)) {
      ReadChunkedBody(*session, handlers.on_data);
      if (cancel && cancel->cancelled()) throw Poco::Exception("cancelled");
      if (error) error->clear();
      return true;
    }
    // Neither a length nor chunks: only the connection's close ends the body.
    const bool unframed = length < 0 && HasBody(status);
    const std::string stated = unframed && handlers.require_known_end ? StatedSha256(response) : "";
    Poco::SHA2Engine sha256(Poco::SHA2Engine::SHA_256);
    int64_t received = 0;
    char buffer[8192];
    while (body.read(buffer, sizeof(buffer)) || body.gcount() > 0) {
      received += body.gcount();
      if (!stated.empty()) sha256.update(buffer, static_cast<unsigned>(body.gcount()));
      if (handlers.on_data && !handlers.on_data(buffer, static_cast<size_t>(body.gcount())))
        throw Poco::Exception("refused by the caller");
    }
    if (body.bad()) throw Poco::Exception("transfer failed");
    if (cancel && cancel->cancelled()) throw Poco::Exception("cancelled");
    if (length >= 0 && received < length) throw Poco::Exception("short body");
    if (unframed && handlers.require_known_end) {
      if (stated.empty())
        throw Poco::Exception(
            "the body's end cannot be told from a cut: no length, no chunks and no digest");
      const Poco::DigestEngine::Digest& digest = sha256.digest();
      if (std::string(digest.begin(), digest.end()) != stated)
        throw Poco::Exception("the body does not match its digest (cut or changed)");
    }
    ok = true;
  } catch (const Poco::Exception& e) {
    why = cancel && cancel->cancelled() ? "cancelled" : e.displayText();
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (error) *error = why;
  return ok;
}

}  // namespace platform
