/*
 * Runs one end of a ZeroMQ message bus on the loopback address: a service binds a reply and a
 * publish socket, a client looks for them and connects. Step advances a small state machine by one
 * non-blocking pass, so the owner has to keep calling it; Deliver sends outgoing records and needs
 * the ready state that Step reaches. A client asks one candidate port after another for the
 * service's publish port, subscribes there, then moves between ready and waiting for a reply. From
 * the failed state the next Step closes both sockets and starts over at the base port. Events
 * reach the owner through the handler, from inside these calls.
 */
#include "BusEndpoint.h"

#include <zmq.h>

#include <algorithm>
#include <cerrno>

#include "BusEnvelope.h"
#include "platform/debug.h"

namespace sendling {

std::string BusAddress(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

BusEndpoint::BusEndpoint(int role, std::string service_name, uint16_t base_port)
    : role_(role),
      service_name_(std::move(service_name)),
      base_port_(base_port),
      request_port_(base_port),
      publish_port_(static_cast<uint16_t>(base_port + 1)) {}

BusEndpoint::~BusEndpoint() {
  // Sockets go before the context: zmq_ctx_term blocks until every socket of the context is
  // closed.
  CloseSocket(&request_socket_);
  CloseSocket(&publish_socket_);
  if (context_) zmq_ctx_term(context_);
}

// Looks at the request socket alone; a publication waiting on a client's subscription does not
// show here.
bool BusEndpoint::HasInput() const {
  if (!request_socket_) return false;
  int events = 0;
  size_t size = sizeof(events);
  return zmq_getsockopt(request_socket_, ZMQ_EVENTS, &events, &size) == 0 &&
         (events & ZMQ_POLLIN) != 0;
}

void BusEndpoint::Step() {
  if (role_ == kRoleService) {
    StepService();
  } else {
    StepClient();
  }
}

// The event only borrows the text, so the handler must copy what it wants to keep. A null text
// leaves the event's text fields at their defaults, which differs from an empty string.
void BusEndpoint::Emit(int code, const std::string* text) {
  if (!handler_) return;
  BusEvent event;
  event.code = code;
  if (text) {
    event.text = text->data();
    event.length = text->size();
  }
  handler_(event);
}

void BusEndpoint::Fail() {
  // Set before the handler runs, so that a handler looking at or using the endpoint already meets
  // the failed state.
  state_ = kStateFailed;
  Emit(kEventFailed, nullptr);
}

bool BusEndpoint::EnsureContext() {
  if (context_) return true;
  context_ = zmq_ctx_new();
  if (!context_) return false;
  // The thread count takes effect only if set before the context's first socket is created, so it
  // belongs here.
  zmq_ctx_set(context_, ZMQ_IO_THREADS, role_ == kRoleService ? 2 : 1);
  return true;
}

void* BusEndpoint::OpenSocket(int type) {
  if (!EnsureContext()) return nullptr;
  void* socket = zmq_socket(context_, type);
  if (!socket) return nullptr;
  // A short linger, so closing a socket with an unanswered query never holds up a restart.
  int linger = kLingerMs;
  zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
  return socket;
}

void BusEndpoint::CloseSocket(void** socket) {
  if (*socket) {
    zmq_close(*socket);
    *socket = nullptr;
  }
}

// Keeps the context, which is reused by the next sockets, and forgets the ports found so far.
void BusEndpoint::Reset() {
  CloseSocket(&request_socket_);
  CloseSocket(&publish_socket_);
  state_ = kStateIdle;
  request_port_ = base_port_;
  publish_port_ = static_cast<uint16_t>(base_port_ + 1);
  tries_ = 0;
}

// Returns 1 with a message, 0 when none is waiting and -1 on an error. errno is put back after the
// close, as callers tell EFSM from other errors by it.
int BusEndpoint::Receive(void* socket, std::string* message) {
  zmq_msg_t msg;
  zmq_msg_init(&msg);
  const int n = zmq_msg_recv(&msg, socket, ZMQ_DONTWAIT);
  if (n < 0) {
    const int error = zmq_errno();
    zmq_msg_close(&msg);
    errno = error;
    return error == EAGAIN ? 0 : -1;
  }
  message->assign(static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
  zmq_msg_close(&msg);
  return 1;
}

bool BusEndpoint::Send(void* socket, const std::string& message, bool blocking) {
  zmq_msg_t msg;
  if (zmq_msg_init_size(&msg, message.size()) != 0) return false;
  if (!message.empty())
    std::copy(message.begin(), message.end(), static_cast<char*>(zmq_msg_data(&msg)));
  if (zmq_msg_send(&msg, socket, blocking ? 0 : ZMQ_DONTWAIT) < 0) {
    const int error = zmq_errno();
    zmq_msg_close(&msg);
    errno = error;
    return false;
  }
  // After a successful send the library owns the message, so it is closed only on the failure
  // path.
  return true;
}

bool BusEndpoint::SendPortQuery() {
  std::string wire;
  MakeRecord(kRecordControl, std::string(), service_name_, kQueryPort).Serialize(&wire);
  return request_socket_ && Send(request_socket_, wire, false);
}

bool BusEndpoint::ConnectRequestSocket() {
  // A REQ socket whose query went unanswered cannot send another one; a new socket clears that
  // state.
  CloseSocket(&request_socket_);
  request_socket_ = OpenSocket(ZMQ_REQ);
  if (!request_socket_) return false;
  if (zmq_connect(request_socket_, BusAddress(request_port_).c_str()) != 0) {
    CloseSocket(&request_socket_);
    return false;
  }
  return true;
}

void BusEndpoint::AskPort() {
  if (!ConnectRequestSocket()) {
    Fail();
    return;
  }
  // The result is not needed here: if nothing was sent, the next receive on this REQ socket fails
  // with EFSM, and StepClient turns that into a failure.
  SendPortQuery();
  state_ = kStateWaitPort;
  tries_ = 0;
}

void BusEndpoint::NextPort() {
  // Computed as int, so a step past 65535 is seen by the check and does not wrap to a low port.
  const int next = request_port_ + kPortStep;
  if (next < base_port_ + kPortSpan && next <= 65535) {
    request_port_ = static_cast<uint16_t>(next);
    AskPort();
    return;
  }
  // Every port tried in vain; the next pass starts over at the base port.
  Fail();
}

void BusEndpoint::StepClient() {
  switch (state_) {
    case kStateWaitPort: {
      std::string message;
      const int got = Receive(request_socket_, &message);
      if (got > 0) {
        BusRecord reply;
        uint32_t port = 0;
        if (reply.Parse(message.data(), message.size()) && reply.kind == kRecordControl) {
          port = TextToInt(reply.text);
        }
        // Port 0 also stands for a reply that did not parse or was not a control record: whatever
        // answered there is not taken for the service.
        if (port == 0 || port > 65535) {
          NextPort();
          return;
        }
        CloseSocket(&publish_socket_);
        publish_socket_ = OpenSocket(ZMQ_SUB);
        if (!publish_socket_) {
          Fail();
          return;
        }
        for (const std::string& prefix : SubscriptionPrefixes(client_name_, service_name_)) {
          zmq_setsockopt(publish_socket_, ZMQ_SUBSCRIBE, prefix.data(), prefix.size());
        }
        if (zmq_connect(publish_socket_, BusAddress(static_cast<int>(port)).c_str()) != 0) {
          CloseSocket(&publish_socket_);
          Fail();
          return;
        }
        publish_port_ = static_cast<uint16_t>(port);
        state_ = kStateReady;
        tries_ = 0;
        Emit(kEventReady, nullptr);
        return;
      }
      if (got < 0 && errno == EFSM) {
        Fail();
        return;
      }
      // Counts passes, not time: the pass after kMaxEmptyPolls empty ones gives this port up.
      if (++tries_ > kMaxEmptyPolls) NextPort();
      return;
    }
    case kStateReady:
      StepClientReady();
      return;
    case kStateWaitReply: {
      std::string message;
      const int got = Receive(request_socket_, &message);
      if (got > 0) {
        // Ready again before the handler runs, since the REQ socket may send once its reply is in.
        // A handler that delivers a request from there moves the state back to waiting, hence the
        // check further down.
        state_ = kStateReady;
        tries_ = 0;
        BusRecord reply;
        if (reply.Parse(message.data(), message.size())) {
          if (reply.kind == kRecordData) {
            Emit(kEventReply, &reply.text);
          } else if (reply.kind == kRecordControl && reply.text == kDefaultReply) {
            Emit(kEventReply, nullptr);
          }
        }
        // The callback may have run for a while; keep the subscription flowing this pass.
        if (state_ == kStateReady) StepClientReady();
        return;
      }
      // Without its reply the REQ socket cannot send again, so a reply that stays out costs the
      // whole connection.
      if ((got < 0 && errno == EFSM) || ++tries_ > kMaxEmptyPolls) {
        Fail();
        return;
      }
      StepClientReady();
      return;
    }
    default: {  // not started, failed: start (again) from the base port
      Reset();
      AskPort();
      return;
    }
  }
}

// Takes at most one publication per pass; a message of another kind, or one that does not parse,
// is dropped and still uses up the pass.
void BusEndpoint::StepClientReady() {
  if (!publish_socket_) return;
  std::string message;
  const int got = Receive(publish_socket_, &message);
  if (got > 0) {
    BusRecord record;
    if (record.Parse(message.data(), message.size()) &&
        (record.kind == kRecordData || record.kind == kRecordPublication)) {
      Emit(kEventData, &record.text);
    }
    return;
  }
  if (got < 0 && errno == EFSM) Fail();
}

// A pass that is not ready only binds and announces; requests are served from the following pass
// on, one each.
void BusEndpoint::StepService() {
  if (state_ != kStateReady) {
    Reset();
    request_socket_ = OpenSocket(ZMQ_REP);
    publish_socket_ = OpenSocket(ZMQ_PUB);
    if (!request_socket_ || !publish_socket_) {
      Reset();
      return;
    }
    bool bound = false;
    for (int i = 0; i < kPortSpan / kPortStep && !bound; ++i) {
      const int port = base_port_ + i * kPortStep;
      if (port > 65535) break;
      if (zmq_bind(request_socket_, BusAddress(port).c_str()) == 0) {
        request_port_ = static_cast<uint16_t>(port);
        bound = true;
      }
    }
    if (bound) {
      bound = false;
      // Searched independently of the request port: if only base + 1 is taken, requests stay at
      // the base port and publications move to base + 1 + kPortStep. Clients learn the result
      // through the port query.
      for (int i = 0; i < kPortSpan / kPortStep && !bound; ++i) {
        const int port = base_port_ + 1 + i * kPortStep;
        if (port > 65535) break;
        if (zmq_bind(publish_socket_, BusAddress(port).c_str()) == 0) {
          publish_port_ = static_cast<uint16_t>(port);
          bound = true;
        }
      }
    }
    if (!bound) {
      // Let go of whatever did bind; the next pass tries again.
      Reset();
      return;
    }
    state_ = kStateReady;
    Emit(kEventReady, nullptr);
    return;
  }

  std::string message;
  const int got = Receive(request_socket_, &message);
  if (got == 0) return;
  if (got < 0) {
    Fail();
    return;
  }
  BusRecord request;
  std::string reply;
  if (request.Parse(message.data(), message.size())) {
    if (request.kind == kRecordData) {
      if (reply_buffer_.empty()) reply_buffer_.resize(kReplyBufferSize);
      // In: the room in the buffer. Out: the bytes the handler wrote, so a handler must set it, to
      // 0 for no answer of its own.
      size_t reply_length = reply_buffer_.size();
      if (handler_) {
        BusEvent event;
        event.code = kEventData;
        event.text = request.text.data();
        event.length = request.text.size();
        event.name = request.name;
        event.reply = reply_buffer_.data();
        event.reply_length = &reply_length;
        handler_(event);
      } else {
        reply_length = 0;
      }
      // Keeps a length larger than the buffer from reading past its end.
      reply_length = std::min(reply_length, reply_buffer_.size());
      BusRecord answer =
          reply_length > 0 ? MakeRecord(kRecordData, std::string(), request.name,
                                        std::string(reply_buffer_.data(), reply_length))
                           : MakeRecord(kRecordControl, std::string(), request.name, kDefaultReply);
      answer.Serialize(&reply);
    } else if (request.kind == kRecordControl && request.name == service_name_) {
      if (request.text == kQueryPort) {
        MakeRecord(kRecordControl, std::string(), service_name_, std::to_string(publish_port_))
            .Serialize(&reply);
      } else if (request.text == kTopicBroadcast) {
        MakeRecord(kRecordControl, std::string(), service_name_, kTopicBroadcast).Serialize(&reply);
        // Subscribers get the same bytes that go back to the asker as the reply.
        Send(publish_socket_, reply, false);
      }
    }
  }
  // REP owes exactly one answer per request; anything unknown gets an empty one.
  if (!Send(request_socket_, reply, false)) {
    platform::OutputDebugString("upload bus: reply not sent, errno " + std::to_string(errno));
  }
}

// used_up tells the caller whether the record is finished with (sent, expired or not
// serializable); while it is false the record may be delivered again later. A return of 0 alone
// does not mean that it was sent.
int BusEndpoint::Deliver(BusRecord& request, bool* used_up) {
  *used_up = false;
  // Checked before the state, so requests also run out while there is no connection.
  if (request.Expired()) {
    *used_up = true;
    Emit(kEventRequestFailed, &request.text);
    return 0;
  }
  if (state_ != kStateReady) return 0;

  std::string wire;
  if (role_ == kRoleClient) {
    request.name = client_name_;
    if (!request.Serialize(&wire)) {
      *used_up = true;
      state_ = kStateFailed;
      Emit(kEventRequestFailed, &request.text);
      return -1;
    }
    // Blocking: REQ is ready to send in this state, so this only waits on a full queue.
    if (!Send(request_socket_, wire, true)) return -4;
    *used_up = true;
    state_ = kStateWaitReply;
    tries_ = 0;
    return 0;
  }

  // A record without a name becomes a publication under the service's own name; a named one keeps
  // its kind. The change stays in the record, and a second attempt after a failed send produces
  // the same kind and name.
  if (request.name.empty()) {
    request.kind = kRecordPublication;
    request.name = service_name_;
  }
  if (!request.Serialize(&wire)) {
    *used_up = true;
    state_ = kStateFailed;
    Emit(kEventRequestFailed, &request.text);
    return -1;
  }
  if (!Send(publish_socket_, wire, false)) {
    state_ = kStateFailed;
    return -4;
  }
  *used_up = true;
  return 0;
}

}  // namespace sendling
