#pragma once
// BusEndpoint: one end of the upload bus on 127.0.0.1. The client asks the service for its
// publishing port, then sends requests over REQ and listens over SUB; the service binds REP
// and PUB. Driven by one thread only (one Step per pass); reports through its event handler.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BusRecord.h"

namespace sendling {

enum BusRole : int { kRoleService = 1, kRoleClient = 2 };

enum BusState : int {
  kStateIdle = 0,
  kStateReady = 1,
  kStateFailed = 2,
  kStateWaitPort = 3,   // client: the port query is out
  kStateWaitReply = 5,  // client: a request is out
};

enum BusEventCode : int {
  kEventData = 1,           // client: a publication; service: a data request
  kEventReply = 2,          // client: the reply to a request (no text for "__DFT_REQ__")
  kEventRequestFailed = 3,  // a queued request expired or could not be written
  kEventReady = 4,
  kEventFailed = 5,
};

struct BusEvent {
  int code = 0;
  const char* text = nullptr;  // nullptr when the event has no text
  size_t length = 0;
  std::string name;                // service, data request: the requesting client's name
  char* reply = nullptr;           // service, data request: the reply buffer
  size_t* reply_length = nullptr;  // in: its capacity; out: bytes to reply (0: default reply)
};
using BusEventHandler = std::function<void(const BusEvent&)>;

class BusEndpoint {
 public:
  static constexpr int kMaxEmptyPolls = 20;
  static constexpr int kPortStep = 500;
  static constexpr int kPortSpan = 5000;  // ten ports from the base
  static constexpr int kLingerMs = 50;
  static constexpr size_t kReplyBufferSize = 4096;

  BusEndpoint(int role, std::string service_name, uint16_t base_port);
  ~BusEndpoint();
  BusEndpoint(const BusEndpoint&) = delete;
  BusEndpoint& operator=(const BusEndpoint&) = delete;

  void set_client_name(const std::string& name) { client_name_ = name; }
  void set_event_handler(BusEventHandler handler) { handler_ = std::move(handler); }

  int role() const { return role_; }
  int state() const { return state_; }
  const std::string& client_name() const { return client_name_; }
  const std::string& service_name() const { return service_name_; }
  uint16_t base_port() const { return base_port_; }
  uint16_t request_port() const { return request_port_; }
  uint16_t publish_port() const { return publish_port_; }

  void Step();
  // 0 when the request is used up (sent or expired) or kept because the endpoint is not
  // ready; -1 after a record that could not be written (used up); -4 after a send error
  // (kept). `used_up` tells the caller whether to drop it.
  int Deliver(BusRecord& request, bool* used_up);
  // Whether an answer waits on the request socket, without taking it (from the stepping
  // thread). A driver that must not spend a client's empty polls before the service had
  // its chance to answer (a loaded machine, a test) waits for this instead.
  bool HasInput() const;

 private:
  void StepService();
  void StepClient();
  void StepClientReady();
  void Reset();
  bool SendPortQuery();
  // Asks the service at `request_port_` for its port, on a fresh request socket.
  void AskPort();
  void NextPort();
  void* OpenSocket(int type);
  bool EnsureContext();
  bool ConnectRequestSocket();
  void CloseSocket(void** socket);
  void Fail();
  void Emit(int code, const std::string* text);
  // Non-blocking receive of one message: 1 got one, 0 nothing there, -1 error (errno kept).
  int Receive(void* socket, std::string* message);
  bool Send(void* socket, const std::string& message, bool blocking);

  const int role_;
  const std::string service_name_;
  const uint16_t base_port_;
  std::string client_name_;
  int state_ = kStateIdle;
  uint16_t request_port_;
  uint16_t publish_port_;
  void* context_ = nullptr;
  void* request_socket_ = nullptr;
  void* publish_socket_ = nullptr;
  BusEventHandler handler_;
  int tries_ = 0;
  std::vector<char> reply_buffer_;
};

// "tcp://127.0.0.1:<port>"
std::string BusAddress(int port);

}  // namespace sendling
