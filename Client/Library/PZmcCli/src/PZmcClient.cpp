// PZmcCli: one WebSocket connection to the hub, a receive thread that hands whole messages to
// the caller's callback, and frame-limited sending.
#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/URI.h>
#include <pthread.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "PZmcCli/PZmcCli.h"
#include "platform/json_depth.h"

namespace PZmcc {
namespace {

using Poco::Net::WebSocket;

constexpr int kMaxFramePayload = 16384;  // the hub drops a connection for more
constexpr int kMaxMessageFrames = 16;
constexpr int kMaxIncomingMessage = 4 * 1024 * 1024;
const Poco::Timespan kConnectTimeout(5, 0);
// The handshake's answer: a hub that accepts but never answers (frozen, or out of threads)
// must not hold the caller.
const Poco::Timespan kHandshakeTimeout(5, 0);
const Poco::Timespan kSendTimeout(10, 0);
constexpr auto kCloseWait = std::chrono::seconds(3);

const char kDisconnected[] = "{\"event\":\"disconnected\"}";

// Writing to a socket the peer has closed raises SIGPIPE, which would end the host program.
// A library must not change the process's handlers, so the signal is held back on this
// thread for the write and swallowed if the write raised it.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// One masked client frame, written straight to the descriptor with MSG_NOSIGNAL: a hub that
// went away costs a return code, never a SIGPIPE in the host program.
bool SendMaskedFrame(int fd, int first_byte, const char* data, size_t length, uint32_t* seed) {
  std::string frame;
  frame.reserve(length + 14);
  frame.push_back(static_cast<char>(first_byte));
  if (length < 126) {
    frame.push_back(static_cast<char>(0x80 | length));
  } else if (length < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>((length >> 8) & 0xFF));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((static_cast<uint64_t>(length) >> shift) & 0xFF));
    }
  }
  // xorshift32: the mask only has to vary, it guards proxies, not secrets.
  uint32_t x = *seed;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *seed = x;
  const char mask[4] = {static_cast<char>(x >> 24), static_cast<char>(x >> 16),
                        static_cast<char>(x >> 8), static_cast<char>(x)};
  frame.append(mask, 4);
  for (size_t i = 0; i < length; ++i) frame.push_back(static_cast<char>(data[i] ^ mask[i & 3]));

  size_t at = 0;
  while (at < frame.size()) {
    ssize_t n = ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // broken, or the send time-out passed
    at += static_cast<size_t>(n);
  }
  return true;
}

// The message text; false when a text the caller gave is not valid UTF-8 (the hub would
// drop the connection over it).
bool JsonText(const rapidjson::Value& value, std::string* text) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                    rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>
      writer(out);
  if (!value.Accept(writer)) return false;
  text->assign(out.GetString(), out.GetSize());
  return true;
}

// Outside JSON: refused before parsing when it nests deeper than any message does, since
// the parser recurses once per level.
void ParseOutside(rapidjson::Document& doc, const char* text, size_t length) {
  if (!platform::JsonNestingWithin(std::string_view(text, length))) {
    doc.SetNull();
    return;
  }
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(text, length);
}

}  // namespace

class PZmcClient::Impl {
 public:
  Impl(PZmcCallback on_receive, PZmcCallback on_status) {
    if (on_receive != nullptr) on_receive_ = on_receive;
    if (on_status != nullptr) on_status_ = on_status;
  }
  void SetHandlers(PZmcClient::Handler on_receive, PZmcClient::Handler on_status) {
    std::lock_guard<std::mutex> call(call_lock_);
    on_receive_ = std::move(on_receive);
    on_status_ = std::move(on_status);
  }
  ~Impl() { Close(); }

  int Open(const char* url);
  int Register(const char* name, int pid);
  int Send(const char* action, const char* to, const char* data);
  void Close();
  bool IsOpen() const { return open_.load(); }

 private:
  int SendText(const std::string& text);
  void SendClose();
  void ReceiveLoop();
  void Deliver(const char* text, size_t length);
  void Finished();

  PZmcClient::Handler on_receive_;
  PZmcClient::Handler on_status_;

  // One Open or Close at a time. Sending takes only send_lock_, so a callback may send while
  // another thread closes.
  std::mutex call_lock_;
  std::mutex send_lock_;  // frames of one message stay together; guards ws_ against Close
  std::unique_ptr<Poco::Net::HTTPClientSession> session_;
  std::unique_ptr<WebSocket> ws_;
  std::thread receiver_;
  std::atomic<bool> open_{false};
  uint32_t mask_seed_ = 0x9E3779B9u;  // guarded by send_lock_
  std::atomic<bool> closing_{false};

  std::mutex done_lock_;
  std::condition_variable done_cv_;
  bool receiver_done_ = true;

  // The name this connection sends as. Set when a register goes out, so that a Send right
  // behind it already carries it; put back when the hub refuses the register.
  std::mutex name_lock_;
  std::string name_;
  std::string confirmed_name_;
  int registers_pending_ = 0;
};

int PZmcClient::Impl::Open(const char* url) {
  Close();
  std::lock_guard<std::mutex> call(call_lock_);
  std::string target = (url == nullptr || *url == '\0') ? PZmcClientDefaultUrl() : url;
  try {
    Poco::URI uri(target);
    std::string scheme = uri.getScheme();
    if (scheme != "ws" && scheme != "http") return PZMC_ERR_CONNECT;
    uint16_t port = uri.getPort() != 0 ? uri.getPort() : 80;
    std::unique_ptr<Poco::Net::HTTPClientSession> session(
        new Poco::Net::HTTPClientSession(uri.getHost(), port));
    session->setTimeout(kConnectTimeout, kSendTimeout, kHandshakeTimeout);
    std::string path = uri.getPathAndQuery();
    if (path.empty()) path = "/";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    std::unique_ptr<WebSocket> ws;
    {
      SigpipeGuard guard;
      ws.reset(new WebSocket(*session, request, response));
    }
    ws->setMaxPayloadSize(kMaxIncomingMessage);
    ws->setSendTimeout(kSendTimeout);
    ws->setReceiveTimeout(Poco::Timespan(0));  // the receiver waits for as long as it takes
    std::lock_guard<std::mutex> lock(send_lock_);
    session_ = std::move(session);
    ws_ = std::move(ws);
  } catch (...) {
    return PZMC_ERR_CONNECT;
  }
  {
    std::lock_guard<std::mutex> lock(name_lock_);
    name_.clear();
    confirmed_name_.clear();
    registers_pending_ = 0;
  }
  closing_ = false;
  open_ = true;
  {
    std::lock_guard<std::mutex> lock(done_lock_);
    receiver_done_ = false;
  }
  mask_seed_ ^= static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  if (mask_seed_ == 0) mask_seed_ = 1;
  receiver_ = std::thread([this] { ReceiveLoop(); });
  return PZMC_OK;
}

int PZmcClient::Impl::SendText(const std::string& text) {
  const size_t frames = (text.size() + kMaxFramePayload - 1) / kMaxFramePayload;
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!open_ || !ws_) return PZMC_ERR_NOT_OPEN;
  if (frames > static_cast<size_t>(kMaxMessageFrames)) return PZMC_ERR_TOO_LONG;
  const int fd = ws_->impl()->sockfd();
  for (size_t i = 0; i < std::max<size_t>(frames, 1); ++i) {
    size_t at = i * kMaxFramePayload;
    size_t length = std::min<size_t>(kMaxFramePayload, text.size() - at);
    int flags = (i == 0 ? WebSocket::FRAME_OP_TEXT : WebSocket::FRAME_OP_CONT) |
                (i + 1 >= frames ? WebSocket::FRAME_FLAG_FIN : 0);
    if (!SendMaskedFrame(fd, flags, text.data() + at, length, &mask_seed_)) {
      open_ = false;
      return PZMC_ERR_SEND;
    }
  }
  return PZMC_OK;
}

int PZmcClient::Impl::Register(const char* name, int pid) {
  if (name == nullptr) return PZMC_ERR_HANDLE;
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& a = doc.GetAllocator();
  doc.AddMember("type", "conn", a);
  doc.AddMember("action", "register", a);
  doc.AddMember("from", rapidjson::Value(name, a), a);
  doc.AddMember("to", "", a);
  doc.AddMember("id", 0, a);
  rapidjson::Value data(rapidjson::kObjectType);
  data.AddMember("pid", pid, a);
  doc.AddMember("data", data, a);
  std::string previous;
  {
    std::lock_guard<std::mutex> lock(name_lock_);
    previous = name_;
    name_ = name;
    ++registers_pending_;
  }
  std::string text;
  int result = JsonText(doc, &text) ? SendText(text) : PZMC_ERR_TEXT;
  if (result != PZMC_OK) {
    std::lock_guard<std::mutex> lock(name_lock_);
    name_ = previous;
    --registers_pending_;
  }
  return result;
}

int PZmcClient::Impl::Send(const char* action, const char* to, const char* data) {
  if (action == nullptr || to == nullptr) return PZMC_ERR_HANDLE;
  std::string from;
  {
    std::lock_guard<std::mutex> lock(name_lock_);
    from = name_;
  }
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& a = doc.GetAllocator();
  doc.AddMember("type", "logic", a);
  doc.AddMember("action", rapidjson::Value(action, a), a);
  doc.AddMember("from", rapidjson::Value(from.c_str(), a), a);
  doc.AddMember("to", rapidjson::Value(to, a), a);
  doc.AddMember("id", 0, a);
  rapidjson::Document parsed;
  const char* text = data != nullptr ? data : "";
  ParseOutside(parsed, text, std::strlen(text));
  if (!parsed.HasParseError() && parsed.IsObject()) {
    doc.AddMember("data", rapidjson::Value(parsed, a), a);
  } else {
    doc.AddMember("data", rapidjson::Value(text, a), a);
  }
  std::string message;
  if (!JsonText(doc, &message)) return PZMC_ERR_TEXT;
  return SendText(message);
}

void PZmcClient::Impl::SendClose() {
  static const char kNormalClosure[2] = {0x03, static_cast<char>(0xE8)};
  std::lock_guard<std::mutex> lock(send_lock_);
  if (ws_) {
    SendMaskedFrame(ws_->impl()->sockfd(), WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE,
                    kNormalClosure, 2, &mask_seed_);
  }
}

void PZmcClient::Impl::Close() {
  std::lock_guard<std::mutex> call(call_lock_);
  if (!receiver_.joinable()) return;
  closing_ = true;
  if (receiver_.get_id() == std::this_thread::get_id()) {
    // Called from a callback: the thread cannot wait for itself; the next Open or the
    // destructor of this client finishes the job.
    SendClose();
    open_ = false;
    return;
  }
  if (open_) {
    // The close handshake: the hub answers our close frame after everything sent before it,
    // so the answer tells us that our messages arrived.
    SendClose();
    std::unique_lock<std::mutex> lock(done_lock_);
    done_cv_.wait_for(lock, kCloseWait, [this] { return receiver_done_; });
  }
  open_ = false;
  try {
    ws_->shutdownReceive();
  } catch (...) {
  }
  receiver_.join();
  std::lock_guard<std::mutex> lock(send_lock_);
  try {
    ws_->close();
  } catch (...) {
  }
  ws_.reset();
  session_.reset();
}

void PZmcClient::Impl::Deliver(const char* text, size_t length) {
  {
    std::lock_guard<std::mutex> lock(name_lock_);
    if (registers_pending_ > 0) {
      rapidjson::Document doc;
      ParseOutside(doc, text, length);
      if (!doc.HasParseError() && doc.IsObject()) {
        auto action = doc.FindMember("action");
        auto from = doc.FindMember("from");
        auto ret = doc.FindMember("return");
        if (action != doc.MemberEnd() && action->value.IsString() &&
            std::strcmp(action->value.GetString(), "register") == 0 && ret != doc.MemberEnd() &&
            ret->value.IsObject() && from != doc.MemberEnd() && from->value.IsString()) {
          --registers_pending_;
          auto code = ret->value.FindMember("code");
          if (code != ret->value.MemberEnd() && code->value.IsInt() && code->value.GetInt() == 0) {
            confirmed_name_ = from->value.GetString();
          }
          if (registers_pending_ == 0) name_ = confirmed_name_;
        }
      }
    }
  }
  if (on_receive_) on_receive_(text);
}

void PZmcClient::Impl::Finished() {
  bool lost = !closing_.load();
  open_ = false;
  {
    std::lock_guard<std::mutex> lock(done_lock_);
    receiver_done_ = true;
  }
  done_cv_.notify_all();
  if (lost && on_status_) on_status_(kDisconnected);
}

void PZmcClient::Impl::ReceiveLoop() {
  Poco::Buffer<char> frame(0);
  std::string message;
  bool in_message = false;
  try {
    for (;;) {
      int flags = 0;
      frame.resize(0);
      int n = ws_->receiveFrame(frame, flags);
      if (n <= 0 && flags == 0) break;  // the hub closed the TCP connection
      int opcode = flags & WebSocket::FRAME_OP_BITMASK;
      if (opcode == WebSocket::FRAME_OP_CLOSE) {
        if (!closing_) {
          std::lock_guard<std::mutex> lock(send_lock_);
          SendMaskedFrame(ws_->impl()->sockfd(), WebSocket::FRAME_FLAG_FIN | opcode, frame.begin(),
                          n > 2 ? 2 : static_cast<size_t>(n), &mask_seed_);
        }
        break;
      }
      if (opcode == WebSocket::FRAME_OP_PING) {
        std::lock_guard<std::mutex> lock(send_lock_);
        SendMaskedFrame(ws_->impl()->sockfd(), WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG,
                        frame.begin(), static_cast<size_t>(n), &mask_seed_);
        continue;
      }
      if (opcode == WebSocket::FRAME_OP_TEXT || opcode == WebSocket::FRAME_OP_BINARY) {
        message.assign(frame.begin(), static_cast<size_t>(n));
        in_message = true;
      } else if (opcode == WebSocket::FRAME_OP_CONT && in_message) {
        if (message.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxIncomingMessage)) {
          break;
        }
        message.append(frame.begin(), static_cast<size_t>(n));
      } else {
        continue;
      }
      if (flags & WebSocket::FRAME_FLAG_FIN) {
        in_message = false;
        Deliver(message.c_str(), message.size());
      }
    }
  } catch (...) {
    // A broken connection ends the receiver like a closed one.
  }
  Finished();
}

PZmcClient::PZmcClient(PZmcCallback on_receive, PZmcCallback on_status)
    : impl_(new Impl(on_receive, on_status)) {}

PZmcClient::~PZmcClient() = default;

void PZmcClient::SetHandlers(Handler on_receive, Handler on_status) {
  impl_->SetHandlers(std::move(on_receive), std::move(on_status));
}
int PZmcClient::Open(const char* url) { return impl_->Open(url); }
int PZmcClient::Register(const char* name, int pid) { return impl_->Register(name, pid); }
int PZmcClient::Send(const char* action, const char* to, const char* data) {
  return impl_->Send(action, to, data);
}
void PZmcClient::Close() { impl_->Close(); }
bool PZmcClient::IsOpen() const { return impl_->IsOpen(); }

}  // namespace PZmcc

namespace {

std::mutex g_clients_lock;
std::map<PZmcHandle, std::shared_ptr<PZmcc::PZmcClient>> g_clients;
PZmcHandle g_next_handle = 1;

std::shared_ptr<PZmcc::PZmcClient> Find(PZmcHandle handle) {
  std::lock_guard<std::mutex> lock(g_clients_lock);
  auto it = g_clients.find(handle);
  return it == g_clients.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

int PZmcClientPortFrom(const char* text) {
  constexpr long kLastPort = 65535 - 101;  // the second listener must be a port too
  if (text == nullptr || *text == '\0') return PZMC_DEFAULT_PORT;
  long value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return 0;
    value = value * 10 + (*at - '0');
    if (value > kLastPort) return 0;
  }
  return value > 0 ? static_cast<int>(value) : 0;
}

int PZmcClientPort(void) {
  const int port = PZmcClientPortFrom(std::getenv("PZMC_PORT"));
  return port > 0 ? port : PZMC_DEFAULT_PORT;
}

const char* PZmcClientDefaultUrl(void) {
  // PZMC_PORT is read each time, as a process pointed at another hub later (a test at its
  // own) must reach that one; each URL is kept for good, so what was returned stays valid.
  static std::mutex mu;
  static auto* urls = new std::set<std::string>;
  std::lock_guard<std::mutex> lock(mu);
  return urls->insert("ws://127.0.0.1:" + std::to_string(PZmcClientPort())).first->c_str();
}

PZmcHandle PZmcClientCreate(PZmcCallback on_receive, PZmcCallback on_status) {
  try {
    auto client = std::make_shared<PZmcc::PZmcClient>(on_receive, on_status);
    std::lock_guard<std::mutex> lock(g_clients_lock);
    PZmcHandle handle = g_next_handle++;
    g_clients.emplace(handle, std::move(client));
    return handle;
  } catch (...) {
    return 0;
  }
}

int PZmcClientOpen(PZmcHandle handle, const char* url) {
  auto client = Find(handle);
  return client ? client->Open(url) : PZMC_ERR_HANDLE;
}

int PZmcClientRegister(PZmcHandle handle, const char* name, int pid) {
  auto client = Find(handle);
  return client ? client->Register(name, pid) : PZMC_ERR_HANDLE;
}

int PZmcClientSend(PZmcHandle handle, const char* action, const char* to, const char* data) {
  auto client = Find(handle);
  return client ? client->Send(action, to, data) : PZMC_ERR_HANDLE;
}

void PZmcClientClose(PZmcHandle handle) {
  auto client = Find(handle);
  if (client) client->Close();
}

void PZmcClientDestroy(PZmcHandle handle) {
  std::shared_ptr<PZmcc::PZmcClient> client;
  {
    std::lock_guard<std::mutex> lock(g_clients_lock);
    auto it = g_clients.find(handle);
    if (it == g_clients.end()) return;
    client = std::move(it->second);
    g_clients.erase(it);
  }
  // Freed here, outside the table's lock: closing waits for the hub.
}

}  // extern "C"
