#include "platform/http_get.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <istream>

namespace platform {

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
    Poco::URI uri(url);
    if (uri.getScheme() != "http" || uri.getHost().empty())
      throw Poco::Exception("not an http address: " + url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    if (timeout_seconds > 0) session.setTimeout(Poco::Timespan(timeout_seconds, 0));
    if (cancel && !cancel->Attach(&session)) throw Poco::Exception("cancelled");
    struct Detach {
      HttpCancel* cancel;
      ~Detach() {
        if (cancel) cancel->Detach();
      }
    } detach{cancel};
    std::string target = uri.getPathAndQuery();
    if (target.empty()) target = "/";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    const int64_t length = response.hasContentLength() ? response.getContentLength64() : -1;
    if (handlers.on_head && !handlers.on_head(static_cast<int>(response.getStatus()), length))
      throw Poco::Exception("refused by the caller");
    int64_t received = 0;
    char buffer[8192];
    while (body.read(buffer, sizeof(buffer)) || body.gcount() > 0) {
      received += body.gcount();
      if (handlers.on_data && !handlers.on_data(buffer, static_cast<size_t>(body.gcount())))
        throw Poco::Exception("refused by the caller");
    }
    if (body.bad()) throw Poco::Exception("transfer failed");
    if (cancel && cancel->cancelled()) throw Poco::Exception("cancelled");
    if (length >= 0 && received < length) throw Poco::Exception("short body");
    ok = true;
  } catch (const Poco::Exception& e) {
    why = e.displayText();
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (error) *error = why;
  return ok;
}

}  // namespace platform
