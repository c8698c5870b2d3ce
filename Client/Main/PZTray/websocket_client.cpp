/*
 * Keeps the tray's WebSocket connection and offers it to C callers through four exported
 * functions. Connect runs one attempt on the calling thread and returns when that attempt is over;
 * the open, close, fail and message handlers run inside it. Of overlapping attempts, the first to
 * open becomes current_, and Send and Close act on that one from other threads. lock_ keeps a
 * state change and its callback together, while attempts_mutex_ guards current_ and live_. Where
 * both are needed, lock_ is taken first.
 */
#include "websocket_client.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <ostream>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "TrayEnv.h"
#include "TrayLog.h"
#include "platform/paths.h"

namespace gantrel {

namespace {

using Endpoint = websocketpp::client<websocketpp::config::asio_client>;

// The library's own access and error logs are not kept.
std::ostream& NullStream() {
  // A stream without a buffer discards what is written to it. It is static because the endpoints'
  // loggers keep a pointer to it.
  static std::ostream stream(nullptr);
  return stream;
}

}  // namespace

// One connection attempt owns its own endpoint and I/O service, so overlapping attempts
// never share a run loop and a finished attempt leaves nothing behind.
struct Client::Attempt {
  Endpoint endpoint;
  // A weak reference, set by Connect before the I/O runs. Sending and closing name the connection
  // through it.
  websocketpp::connection_hdl handle;
  bool superseded = false;  // opened while another connection was already open
};

Client::Client() {
  std::string path = platform::JoinPath(MakerFolder(), "websocket_client.log");
  log_file_ = OpenLogFile(path);
  if (log_file_)
    Output2FILE::SetStream(log_file_, path);
  else
    FILE_LOG(logWARNING) << "cannot open " << path << ": " << std::strerror(errno);
}

Client::~Client() {
  FILE_LOG(logINFO) << "Client::~Client()";
  Output2FILE::CloseStream(log_file_);
}

// The pointers are stored one by one, not as a group, so set them before connecting. A null
// callback is skipped by the handlers.
void Client::SetCallbacks(ws_on_open_t on_open, ws_on_message_t on_message, ws_on_close_t on_close,
                          ws_on_error_t on_error) {
  on_open_ = on_open;
  on_message_ = on_message;
  on_close_ = on_close;
  on_error_ = on_error;
}

// The copy made under the mutex keeps the attempt alive for the caller, even if it closes and
// leaves current_ right afterwards.
std::shared_ptr<Client::Attempt> Client::Current() {
  platform::MutexLock guard(attempts_mutex_);
  return current_;
}

// Blocks for the life of the connection, so it needs a thread of its own. The check on connected_
// turns away calls made while a connection is open, but two early calls can both pass it; OnOpen
// settles which of them stays.
void Client::Connect(const std::string& url) {
  if (connected_) {
    FILE_LOG(logDEBUG)
        << "Client::Connect() can't connect because connection already, close first!";
    return;
  }
  auto attempt = std::make_shared<Attempt>();
  try {
    Endpoint& endpoint = attempt->endpoint;
    endpoint.get_alog().set_ostream(&NullStream());
    endpoint.get_elog().set_ostream(&NullStream());
    endpoint.clear_access_channels(websocketpp::log::alevel::all);
    endpoint.clear_error_channels(websocketpp::log::elevel::all);
    endpoint.set_access_channels(websocketpp::log::alevel::connect |
                                 websocketpp::log::alevel::disconnect |
                                 websocketpp::log::alevel::app);
    endpoint.init_asio();
    // The endpoint belongs to the attempt and stores these handlers. A shared pointer in them
    // would form a cycle, and the attempt would never be freed.
    std::weak_ptr<Attempt> weak = attempt;
    endpoint.set_open_handler([this, weak](websocketpp::connection_hdl) {
      if (auto a = weak.lock()) OnOpen(a);
    });
    endpoint.set_close_handler([this, weak](websocketpp::connection_hdl) {
      if (auto a = weak.lock()) OnClose(a);
    });
    endpoint.set_fail_handler([this, weak](websocketpp::connection_hdl) {
      if (auto a = weak.lock()) OnFail(a);
    });
    // Runs without lock_. The text belongs to the message and is valid during the callback only,
    // so a receiver that needs it longer must copy it. The length is in bytes.
    endpoint.set_message_handler([this](websocketpp::connection_hdl, Endpoint::message_ptr msg) {
      ws_on_message_t callback = on_message_;
      if (callback) {
        const std::string& payload = msg->get_payload();
        callback(payload.c_str(), static_cast<int>(payload.size()));
      }
    });
    websocketpp::lib::error_code ec;
    Endpoint::connection_ptr connection = endpoint.get_connection(url, ec);
    // A malformed URL, for example, ends here. The attempt is not yet in live_, so there is
    // nothing to remove.
    if (ec) {
      FILE_LOG(logERROR) << "Get Connection Error: " << ec.message();
      endpoint.get_alog().write(websocketpp::log::alevel::app,
                                "Get Connection Error: " + ec.message());
      return;
    }
    attempt->handle = connection->get_handle();
    // Only prepares the connection; the network work and the handlers wait for run().
    endpoint.connect(connection);
    {
      // Registered before run() so that AbortAll can reach it. The block releases the mutex first,
      // because the handlers called from run() take it themselves.
      platform::MutexLock guard(attempts_mutex_);
      live_.insert(attempt);
    }
    endpoint.run();
  } catch (const std::exception& e) {
    FILE_LOG(logERROR) << "Get Connection Error: " << e.what();
  } catch (const websocketpp::lib::error_code& e) {
    FILE_LOG(logERROR) << "Get Connection Error: " << e.message();
  } catch (...) {
    FILE_LOG(logERROR) << "Get Connection Error: "
                       << "other exception";
  }
  // Reached after a normal end and after an exception. current_ is cleared only if it is still
  // this attempt, so another attempt's open connection is left alone.
  platform::MutexLock guard(attempts_mutex_);
  live_.erase(attempt);
  if (current_ == attempt) current_.reset();
}

void Client::OnOpen(const std::shared_ptr<Attempt>& attempt) {
  FILE_LOG(logINFO) << "Connection opened, starting connect!";
  attempt->endpoint.get_alog().write(websocketpp::log::alevel::app,
                                     "Connection opened, starting connect!");
  // Held through the callback, so open, close and error callbacks do not overlap. Send and Close
  // do not take lock_, so the callback may call them.
  platform::MutexLock guard(lock_);
  {
    platform::MutexLock attempts(attempts_mutex_);
    // If A and B start together and A opens first, B finds A in current_, marks itself superseded
    // and closes. The tray hears of neither B's opening nor its close.
    if (connected_ && current_ && current_ != attempt) {
      // An earlier attempt got through first; this one leaves quietly.
      attempt->superseded = true;
      websocketpp::lib::error_code ec;
      attempt->endpoint.close(attempt->handle, websocketpp::close::status::going_away, "", ec);
      return;
    }
    current_ = attempt;
  }
  // Set after current_, so that a Send which sees true finds an attempt to send on.
  connected_ = true;
  if (ws_on_open_t callback = on_open_) callback();
}

void Client::OnClose(const std::shared_ptr<Attempt>& attempt) {
  // The tray was never told that this attempt opened, so it must not be told of a close, and
  // connected_ still describes the other connection.
  if (attempt->superseded) return;
  FILE_LOG(logINFO) << "Client::on_close Connection closed!";
  attempt->endpoint.get_alog().write(websocketpp::log::alevel::app,
                                     "Connection closed, stopping telemetry!");
  platform::MutexLock guard(lock_);
  {
    platform::MutexLock attempts(attempts_mutex_);
    if (current_ == attempt) current_.reset();
  }
  connected_ = false;
  if (ws_on_close_t callback = on_close_) callback();
}

void Client::OnFail(const std::shared_ptr<Attempt>& attempt) {
  FILE_LOG(logINFO) << "Client::on_fail Connection closed!";
  attempt->endpoint.get_alog().write(websocketpp::log::alevel::app,
                                     "Connection closed, stopping telemetry!");
  platform::MutexLock guard(lock_);
  {
    // With no connection open, current_ is empty, neither branch returns, and the error callback
    // runs. With another attempt open, the failure stays in the log and connected_ remains true.
    platform::MutexLock attempts(attempts_mutex_);
    if (current_ == attempt) {
      current_.reset();
    } else if (connected_ && current_) {
      return;  // an overlapping attempt failed while another connection is open
    }
  }
  connected_ = false;
  if (ws_on_error_t callback = on_error_) callback();
}

// Both checks are needed, since the connection can close between them. kSent means that the
// library accepted the text for sending, not that the other side has received it.
int Client::Send(const std::string& text) {
  if (!connected_) return kNotConnected;
  std::shared_ptr<Attempt> attempt = Current();
  if (!attempt) return kNotConnected;
  websocketpp::lib::error_code ec;
  attempt->endpoint.send(attempt->handle, text, websocketpp::frame::opcode::text, ec);
  if (ec) {
    FILE_LOG(logERROR) << "Send Error: " << ec.message();
    attempt->endpoint.get_alog().write(websocketpp::log::alevel::app,
                                       "Send Error: " + ec.message());
    return kSendError;
  }
  return kSent;
}

// Starts the closing handshake and returns. connected_ changes, and the close callback runs, later
// in OnClose on the thread that is inside Connect.
void Client::Close() {
  std::shared_ptr<Attempt> attempt = connected_ ? Current() : nullptr;
  if (!attempt) {
    FILE_LOG(logDEBUG) << "Client::Close() can't close because no connection!";
    return;
  }
  websocketpp::lib::error_code ec;
  attempt->endpoint.close(attempt->handle, websocketpp::close::status::going_away, "", ec);
}

// stop() halts the I/O loop without a closing handshake, so the blocked Connect calls return. They
// remove their attempts from live_ themselves, and need this mutex to do so, which keeps the set
// unchanged during the loop.
void Client::AbortAll() {
  platform::MutexLock guard(attempts_mutex_);
  for (const auto& attempt : live_) attempt->endpoint.stop();
}

Client& TrayClient() {
  // Built on the first call, which also opens the log file. The language guarantees a single
  // construction even when threads arrive together.
  static Client client;
  return client;
}

}  // namespace gantrel

extern "C" {

void web_socket_init(ws_on_open_t on_open, ws_on_message_t on_message, ws_on_close_t on_close,
                     ws_on_error_t on_error) {
  gantrel::TrayClient().SetCallbacks(on_open, on_message, on_close, on_error);
}

void web_socket_connect(const char* url) {
  // Streaming a null char pointer is undefined, so an empty text is logged in its place. Like
  // Connect, this call blocks until the attempt is over.
  FILE_LOG(gantrel::logDEBUG) << "call websocket_client-web_socket_connect()" << (url ? url : "");
  if (!url) return;
  gantrel::TrayClient().Connect(url);
}

int web_socket_send(const char* text) {
  // A null text gives 1, the same answer as having no connection, even while one is open.
  if (!text) return gantrel::Client::kNotConnected;
  return gantrel::TrayClient().Send(text);
}

void web_socket_close() { gantrel::TrayClient().Close(); }

}  // extern "C"
