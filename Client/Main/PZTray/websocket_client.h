#pragma once
// The tray's one connection to the message center (WebSocket++ over Boost.Asio, no TLS),
// and the C exports over it.
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "platform/mutex.h"

extern "C" {
typedef void (*ws_on_open_t)();
typedef void (*ws_on_message_t)(const char* text, int length);
typedef void (*ws_on_close_t)();
typedef void (*ws_on_error_t)();

__attribute__((visibility("default"))) void web_socket_init(ws_on_open_t on_open,
                                                            ws_on_message_t on_message,
                                                            ws_on_close_t on_close,
                                                            ws_on_error_t on_error);
// Makes one attempt and returns when that connection has closed or failed.
__attribute__((visibility("default"))) void web_socket_connect(const char* url);
// 0 sent, 1 not connected, 2 the library reported an error.
__attribute__((visibility("default"))) int web_socket_send(const char* text);
__attribute__((visibility("default"))) void web_socket_close();
}

namespace gantrel {

class Client {
 public:
  enum SendResult { kSent = 0, kNotConnected = 1, kSendError = 2 };

  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetCallbacks(ws_on_open_t on_open, ws_on_message_t on_message, ws_on_close_t on_close,
                    ws_on_error_t on_error);
  void Connect(const std::string& url) EXCLUDES(attempts_mutex_);
  int Send(const std::string& text) EXCLUDES(attempts_mutex_);
  void Close() EXCLUDES(attempts_mutex_);
  // Stops every attempt still running (used only when the tray ends).
  void AbortAll() EXCLUDES(attempts_mutex_);
  bool connected() const { return connected_; }

 private:
  struct Attempt;
  void OnOpen(const std::shared_ptr<Attempt>& attempt) EXCLUDES(lock_, attempts_mutex_);
  void OnClose(const std::shared_ptr<Attempt>& attempt) EXCLUDES(lock_, attempts_mutex_);
  void OnFail(const std::shared_ptr<Attempt>& attempt) EXCLUDES(lock_, attempts_mutex_);
  std::shared_ptr<Attempt> Current() EXCLUDES(attempts_mutex_);

  // Held while a handler changes `connected_` and calls the tray back.
  platform::Mutex lock_ ACQUIRED_BEFORE(attempts_mutex_);
  std::atomic<bool> connected_{false};
  platform::Mutex attempts_mutex_;
  std::shared_ptr<Attempt> current_ GUARDED_BY(attempts_mutex_);  // the open connection
  // Attempts whose I/O still runs.
  std::set<std::shared_ptr<Attempt>> live_ GUARDED_BY(attempts_mutex_);
  std::atomic<ws_on_open_t> on_open_{nullptr};
  std::atomic<ws_on_message_t> on_message_{nullptr};
  std::atomic<ws_on_close_t> on_close_{nullptr};
  std::atomic<ws_on_error_t> on_error_{nullptr};
  FILE* log_file_ = nullptr;
};

// The one client of the process.
Client& TrayClient();

}  // namespace gantrel
