#include "platform/http_get.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/SHA2Engine.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// A digest the answer states for its body: the algorithm and the raw bytes, empty when the
// value cannot be read (it then matches no body).
struct StatedDigest {
  Poco::SHA2Engine::ALGORITHM algorithm;
  std::string bytes;
};

// The SHA-256 and SHA-512 digests the answer states for its body ("Repr-Digest:
// sha-256=:<base64>:", the same in Content-Digest, or "Digest: SHA-256=<base64>"). Other
// algorithms are not known here and go unchecked.
std::vector<StatedDigest> StatedDigests(const Poco::Net::HTTPResponse& response) {
  std::vector<StatedDigest> stated;
  for (const auto& [field, text] : response) {
    if (Poco::icompare(field, "Repr-Digest") != 0 && Poco::icompare(field, "Content-Digest") != 0 &&
        Poco::icompare(field, "Digest") != 0)
      continue;
    std::istringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ',');) {
      const size_t equals = entry.find('=');
      if (equals == std::string::npos) continue;
      std::string name, value;
      for (char c : entry.substr(0, equals))
        if (!std::isspace(static_cast<unsigned char>(c)))
          name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char c : entry.substr(equals + 1))
        if (!std::isspace(static_cast<unsigned char>(c)) && c != ':') value += c;
      StatedDigest digest;
      if (name == "sha-256")
        digest.algorithm = Poco::SHA2Engine::SHA_256;
      else if (name == "sha-512")
        digest.algorithm = Poco::SHA2Engine::SHA_512;
      else
        continue;
      try {
        std::istringstream encoded(value);
        Poco::Base64Decoder decoder(encoded);
        digest.bytes.assign(std::istreambuf_iterator<char>(decoder),
                            std::istreambuf_iterator<char>());
      } catch (const Poco::Exception&) {
        digest.bytes.clear();
      }
      if (digest.bytes.size() != static_cast<size_t>(digest.algorithm) / 8) digest.bytes.clear();
      stated.push_back(std::move(digest));
    }
  }
  return stated;
}

// Hashes a body with each algorithm its stated digests use, and tells whether every one of
// them matches.
class BodyDigests {
 public:
  explicit BodyDigests(std::vector<StatedDigest> stated) : stated_(std::move(stated)) {
    for (const StatedDigest& digest : stated_)
      if (!engines_.count(digest.algorithm))
        engines_.emplace(digest.algorithm, std::make_unique<Poco::SHA2Engine>(digest.algorithm));
  }
  bool stated() const { return !stated_.empty(); }
  void Update(const char* data, size_t size) {
    for (auto& engine : engines_) engine.second->update(data, static_cast<unsigned>(size));
  }
  bool Match() {
    std::map<Poco::SHA2Engine::ALGORITHM, std::string> computed;
    for (auto& [algorithm, engine] : engines_) {
      const Poco::DigestEngine::Digest& digest = engine->digest();
      computed[algorithm].assign(digest.begin(), digest.end());
    }
    for (const StatedDigest& digest : stated_)
      if (digest.bytes.empty() || digest.bytes != computed[digest.algorithm]) return false;
    return true;
  }

 private:
  std::vector<StatedDigest> stated_;
  std::map<Poco::SHA2Engine::ALGORITHM, std::unique_ptr<Poco::SHA2Engine>> engines_;
};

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
    // A stated digest is checked whatever frames the body: one that does not match fails it.
    BodyDigests digests(HasBody(status) ? StatedDigests(response) : std::vector<StatedDigest>());
    auto deliver = [&](const char* data, size_t size) {
      digests.Update(data, size);
      return !handlers.on_data || handlers.on_data(data, size);
    };
    // Neither a length nor chunks: only the connection's close ends the body.
    const bool chunked = response.getChunkedTransferEncoding() && HasBody(status);
    const bool unframed = !chunked && length < 0 && HasBody(status);
    if (unframed && handlers.require_known_end && !digests.stated())
      throw Poco::Exception(
          "the body's end cannot be told from a cut: no length, no chunks and no digest");
    if (chunked) {
      ReadChunkedBody(*session, deliver);
    } else {
      int64_t received = 0;
      char buffer[8192];
      while (body.read(buffer, sizeof(buffer)) || body.gcount() > 0) {
        received += body.gcount();
        if (!deliver(buffer, static_cast<size_t>(body.gcount())))
          throw Poco::Exception("refused by the caller");
      }
      if (body.bad()) throw Poco::Exception("transfer failed");
      if (cancel && cancel->cancelled()) throw Poco::Exception("cancelled");
      if (length >= 0 && received < length) throw Poco::Exception("short body");
    }
    if (cancel && cancel->cancelled()) throw Poco::Exception("cancelled");
    if (!digests.Match())
      throw Poco::Exception(unframed ? "the body does not match its digest (cut or changed)"
                                     : "the body does not match its stated digest");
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
