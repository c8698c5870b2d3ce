/*
 * Performs blocking HTTP exchanges through Poco and builds the page commands on them. HttpPostForm
 * and HttpGetText prepare a request and pass it to Exchange, which opens a session, sends, and
 * turns a 2xx body into UTF-16 text; every other outcome is an exception. Commands that answer
 * through a script event start a worker thread and return empty text at once, while the others
 * work on the calling thread and return the result itself.
 */
#include "uHttpPostMgr.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"
#include "uCommUtil.h"
#include "uJsonUtil.h"
#include "uLogger.h"
#include "uNetUtil.h"
#include "uScriptEvent.h"
#include "uWorkerThreads.h"

namespace taskverbs {

namespace {

// Milliseconds. The limit applies to the connection and to each read, so a server that keeps
// sending slowly can take longer in total.
constexpr int kPostTimeoutMs = 5000;

// TLS for https: the system's certificate authorities, certificates checked, an invalid one
// refused (never asked about: nobody may be there to answer).
Poco::Net::Context::Ptr ClientContext() {
  // Worker threads and the calling thread may make their first https request together: call_once
  // lets one of them set up TLS while the others wait. If the setup throws, the flag stays unset
  // and the next request tries again.
  static std::once_flag once;
  static Poco::Net::Context::Ptr context;
  std::call_once(once, [] {
    Poco::Net::initializeSSL();
    // The 9 limits the depth of the certificate chain, and true loads the default certificate
    // authorities.
    context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                                     Poco::Net::Context::VERIFY_RELAXED, 9, true);
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> reject =
        new Poco::Net::RejectCertificateHandler(false);
    Poco::Net::SSLManager::instance().initializeClient(nullptr, reject, context);
  });
  return context;
}

// Creating a session does not connect yet; that happens when the request is sent. So the host
// check further down still comes before any network traffic. Without a port in the URL, getPort
// gives the scheme's usual one, 80 or 443.
std::unique_ptr<Poco::Net::HTTPClientSession> OpenSession(const Poco::URI& uri, int timeout_ms) {
  std::unique_ptr<Poco::Net::HTTPClientSession> session;
  if (uri.getScheme() == "https")
    session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(),
                                                              ClientContext());
  else if (uri.getScheme() == "http")
    session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
  else
    throw std::invalid_argument("unsupported URL \"" + uri.toString() + "\"");
  if (uri.getHost().empty()) throw std::invalid_argument("URL without a host");
  // Timespan counts microseconds: 5000 ms become 5,000,000.
  session->setTimeout(Poco::Timespan(static_cast<long>(timeout_ms) * 1000));
  return session;
}

std::u16string BodyText(const Poco::Net::HTTPResponse& response, std::string body) {
  // The mark goes first, whatever the charset, so that it cannot turn into a stray character at
  // the start of the text.
  if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  const std::string type = platform::ToLowerAscii(response.getContentType());
  const size_t charset = type.find("charset=");
  if (charset != std::string::npos) {
    // Skips the 8 characters of "charset=". The tests below look only at the start of the name, so
    // "gbk", "gb2312" and "gb18030" are all decoded as GBK.
    const std::string name = type.substr(charset + 8);
    if (name.rfind("utf-8", 0) == 0 || name.rfind("\"utf-8", 0) == 0) return FromUtf8(body);
    if (name.rfind("gb", 0) == 0) return platform::MultiByteToWideChar(platform::CP_GBK, body);
  }
  // Without a charset handled above, the bytes decide: valid UTF-8 is taken as such, everything
  // else goes through BytesToText.
  return platform::IsUtf8(body) ? FromUtf8(body) : BytesToText(body);
}

std::u16string Exchange(const Poco::URI& uri, Poco::Net::HTTPRequest& request,
                        Poco::Net::HTMLForm* form, int timeout_ms) {
  auto session = OpenSession(uri, timeout_ms);
  if (form) {
    // prepareSubmit puts the form's content headers into the request, so it must run before
    // sendRequest, which writes the headers out. The form body then goes to the stream sendRequest
    // returns.
    form->prepareSubmit(request);
    form->write(session->sendRequest(request));
  } else {
    session->sendRequest(request);
  }
  Poco::Net::HTTPResponse response;
  std::istream& in = session->receiveResponse(response);
  std::string body;
  Poco::StreamCopier::copyToString(in, body);
  const int status = static_cast<int>(response.getStatus());
  // Redirects count as failures too: a 302 throws just as a 404 does, and the body already read is
  // dropped.
  if (status < 200 || status > 299)
    throw std::runtime_error("HTTP/1.1 " + std::to_string(status) + " " + response.getReason());
  return BodyText(response, body);
}

std::string Target(const Poco::URI& uri) {
  std::string target = uri.getPathEtc();
  return target.empty() ? "/" : target;
}

}  // namespace

std::u16string HttpPostForm(const std::u16string& Url, const THttpForm& Form, int timeout_ms) {
  try {
    const Poco::URI uri(ToUtf8(Url));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, Target(uri),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTMLForm form;
    form.setEncoding(Poco::Net::HTMLForm::ENCODING_URL);
    for (const auto& [name, value] : Form) form.add(ToUtf8(name), ToUtf8(value));
    return Exchange(uri, request, &form, timeout_ms);
  } catch (const Poco::Exception& e) {
    // what() of a Poco exception gives only the general name of its kind; displayText adds the
    // details, which the callers then log.
    throw std::runtime_error(e.displayText());
  }
}

std::u16string HttpGetText(const std::u16string& Url, int timeout_ms) {
  try {
    const Poco::URI uri(ToUtf8(Url));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, Target(uri),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    return Exchange(uri, request, nullptr, timeout_ms);
  } catch (const Poco::Exception& e) {
    throw std::runtime_error(e.displayText());
  }
}

// HttpPostForm does not make this check itself, so code that sends credentials must call this
// first.
void RequireCredentialSafeUrl(const std::u16string& Url) {
  Poco::URI uri;
  try {
    uri = Poco::URI(ToUtf8(Url));
  } catch (const Poco::Exception& e) {
    throw std::runtime_error(e.displayText());
  }
  if (uri.getScheme() == "https") return;
  if (uri.getScheme() == "http") {
    const std::string host = platform::ToLowerAscii(uri.getHost());
    if (host == "localhost") return;
    Poco::Net::IPAddress address;
    // Only a literal loopback address passes. A name other than "localhost" is refused without
    // being resolved, even if it would lead to this computer.
    if (Poco::Net::IPAddress::tryParse(host, address) && address.isLoopback()) return;
  }
  throw std::runtime_error("credentials are sent over https only, not to \"" + uri.getScheme() +
                           "://" + uri.getHost() + "\"");
}

// ---- TCmdAsynLogin -------------------------------------------------------------------------

TCmdAsynLogin::TCmdAsynLogin(const std::u16string& CmdArgs)
    : TCmdBase("TCmdAsynLogin", CmdArgs), FParam(CmdArgs) {}

std::u16string TCmdAsynLogin::Execute() {
  TDoneGuard done(FIsInCmd);
  const TInvokeScriptEvent hook = FInvokeScriptEvent;
  const std::u16string param = FParam;
  // The command may be gone by the time the worker ends, so it gets copies of everything.
  StartWorkerThread("Httppost", [hook, param] {
    TJsonDocument doc;
    std::u16string url, evt;
    THttpForm form;
    try {
      ParseJson(param, doc);
      const char16_t* names[] = {u"url", u"evt", u"account", u"pwd", u"version", u"product"};
      // All six members must be present, but their values may be of any JSON type, since GetString
      // turns them into text.
      for (const char16_t* name : names)
        if (!doc.IsObject() || !doc.HasMember(name))
          throw std::runtime_error("log-in parameter without \"" + ToUtf8(name) + "\"");
      url = TJsonUtil::GetString(doc, u"url", u"");
      evt = TJsonUtil::GetString(doc, u"evt", u"");
      // Compares pointers, not text, which works because name is taken from this same array.
      // Leaving out the first two entries, url and evt, gives a form of account, pwd, version and
      // product, in that order.
      for (const char16_t* name : names)
        if (name != names[0] && name != names[1])
          form.emplace_back(name, TJsonUtil::GetString(doc, name, u""));
    } catch (const std::exception& e) {
      LoggerError("Httppost：%s", e.what());
      return;  // no request, no event
    }
    // Asked before the request, because the request may block for the whole timeout.
    if (WorkerThreadsStopping()) return;
    TJsonDocument answer;
    bool have_data = false;
    try {
      // Must stay ahead of the post: once HttpPostForm runs, the password is on its way.
      RequireCredentialSafeUrl(url);
      ParseJson(HttpPostForm(url, form, kPostTimeoutMs), answer);
      if (!answer.IsObject()) throw std::runtime_error("the answer is not a JSON object");
      have_data = true;
    } catch (const std::exception& e) {
      LoggerError("Httppost：%s", e.what());
    }
    // A refused URL, a failed request or an unusable answer still raises the event, only without
    // data, so the page learns that the attempt is over.
    taskverbs::RaiseScriptEvent(
        hook, have_data ? EncodeScriptEvent(evt, answer) : EncodeScriptEvent(evt));
  });
  return u"";
}

// ---- TCmdSychIsNetWorking ------------------------------------------------------------------

TCmdSychIsNetWorking::TCmdSychIsNetWorking(const std::u16string& CmdArgs)
    : TCmdBase("TCmdSychIsNetWorking", CmdArgs), FCheckURL(CmdArgs) {}

// Returns before the check has run. The result arrives later as the event "checknetaccess" with
// the text "true" or "false"; a CheckInternet result of 0 counts as reachable.
std::u16string TCmdSychIsNetWorking::Execute() {
  TDoneGuard done(FIsInCmd);
  const TInvokeScriptEvent hook = FInvokeScriptEvent;
  const std::u16string url = FCheckURL;
  StartWorkerThread("Httppost", [hook, url] {
    const bool reachable = CheckInternet(url) == 0;
    taskverbs::RaiseScriptEvent(
        hook, EncodeScriptEvent(u"checknetaccess", reachable ? u"true" : u"false"));
  });
  return u"";
}

// ---- TCmdHttpPost --------------------------------------------------------------------------

TCmdHttpPost::TCmdHttpPost(const std::u16string& CmdArgs) : TCmdBase("TCmdHttpPost", CmdArgs) {
  TJsonDocument doc;
  ParseJson(CmdArgs, doc);
  // Parsing happens in the constructor, so a bad argument throws while the command is being
  // created and Execute never sees it.
  if (!doc.IsObject()) throw std::runtime_error("TCmdHttpPost: the argument is not a JSON object");
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    const std::u16string name(it->name.GetString(), it->name.GetStringLength());
    // Values that are not strings become text: {"n":5} is later posted as n=5.
    args.emplace_back(name, TJsonUtil::GetString(doc, name, u""));
  }
}

std::u16string TCmdHttpPost::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string url;
  THttpForm form;
  // The url member may stand anywhere in the object; the others keep their order in the form.
  // Without it url stays empty, OpenSession rejects it, and the command logs the error and returns
  // empty text.
  for (const auto& [name, value] : args) {
    if (name == u"url")
      url = value;
    else
      form.emplace_back(name, value);
  }
  try {
    return HttpPostForm(url, form, kPostTimeoutMs);
  } catch (const std::exception& e) {
    LoggerError("Httppost：%s", e.what());
    return u"";
  }
}

// ---- TCmdIsNetWorking, TCmdCheckUrlAccess, TCmdGetBookMap ----------------------------------

TCmdIsNetWorking::TCmdIsNetWorking(const std::u16string& CmdArgs)
    : TCmdBase("TCmdIsNetWorking", CmdArgs) {}

// Runs the check on the calling thread, which waits until CheckInternet returns.
std::u16string TCmdIsNetWorking::Execute() {
  TDoneGuard done(FIsInCmd);
  return CheckInternet(kPortalUrl) == 0 ? u"true" : u"false";
}

TCmdCheckUrlAccess::TCmdCheckUrlAccess(const std::u16string& CmdArgs)
    : TCmdBase("TCmdCheckUrlAccess", CmdArgs), args(CmdArgs) {}

std::u16string TCmdCheckUrlAccess::Execute() {
  TDoneGuard done(FIsInCmd);
  return CheckInternet(args) == 0 ? u"true" : u"false";
}

TCmdGetBookMap::TCmdGetBookMap(const std::u16string& CmdArgs)
    : TCmdBase("TCmdGetBookMap", CmdArgs), args(CmdArgs) {}

// Blocks the caller during the request. Empty text can mean a failure or an empty answer; only the
// log tells them apart.
std::u16string TCmdGetBookMap::Execute() {
  TDoneGuard done(FIsInCmd);
  try {
    return HttpGetText(args, kPostTimeoutMs);
  } catch (const std::exception& e) {
    LoggerError("检查用户绑定状态失败：%s", e.what());
    return u"";
  }
}

}  // namespace taskverbs
