#include "PZmcsConnsMgr.h"

#include <Poco/Exception.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstring>

#include "PZmcsLog.h"

namespace PZmc {
namespace {

constexpr int kOpcodeMask = 0x0F;
constexpr int kFinBit = 0x80;
constexpr int kTextFrame = 0x81;
constexpr int kPongFrame = 0x8A;
constexpr int kCloseProtocolError = 1002;

const char kConn[] = "conn";
const char kLogic[] = "logic";
const char kAll[] = "all";
constexpr size_t kMaxBatch = 256;

}  // namespace

std::unique_ptr<ConnEvent> ConnEvent::Frame(RefWebSocket* connection, const char* data, int length,
                                            int flags) {
  auto event = Of(kFrame, connection);
  if (length > 0) {
    event->payload.reset(new char[static_cast<size_t>(length) + 1]);
    std::memcpy(event->payload.get(), data, static_cast<size_t>(length));
    event->payload[static_cast<size_t>(length)] = '\0';
  }
  event->payload_length = length;
  event->total_length = length;
  event->flags = flags;
  return event;
}

std::unique_ptr<ConnEvent> ConnEvent::Of(int kind, RefWebSocket* connection) {
  std::unique_ptr<ConnEvent> event(new ConnEvent);
  event->kind = kind;
  event->connection = Poco::AutoPtr<RefWebSocket>(connection, true);
  return event;
}

void JoinFragments(ConnEvent& message) {
  if (message.total_length <= message.payload_length) return;
  std::unique_ptr<char[]> joined(new char[static_cast<size_t>(message.total_length) + 1]);
  size_t at = 0;
  for (const ConnEvent* part = &message; part != nullptr; part = part->next.get()) {
    if (part->payload_length > 0) {
      std::memcpy(joined.get() + at, part->payload.get(),
                  static_cast<size_t>(part->payload_length));
      at += static_cast<size_t>(part->payload_length);
    }
  }
  joined[at] = '\0';
  message.payload = std::move(joined);
  message.payload_length = message.total_length;
  message.next.reset();
}

PZmcsConnsMgr::PZmcsConnsMgr() : thread_("PZmcsConnsMgr") {}

PZmcsConnsMgr::~PZmcsConnsMgr() {
  Stop();
  platform::MutexLock route(route_lock_);
  ClearConnections();
  DrainEvents();
}

void PZmcsConnsMgr::SetAccepting(bool accepting) {
  platform::MutexLock lock(queue_lock_);
  accepting_ = accepting;
}

void PZmcsConnsMgr::Start() {
  {
    platform::MutexLock lock(queue_lock_);
    if (running_) return;
    running_ = true;
  }
  writer_.Start();
  thread_.start(*this);
}

void PZmcsConnsMgr::Stop() {
  {
    platform::MutexLock lock(queue_lock_);
    if (!running_) return;
    running_ = false;
  }
  queue_ready_.NotifyAll();
  thread_.join();
  writer_.Stop();
}

void PZmcsConnsMgr::PushEvent(std::unique_ptr<ConnEvent> event) {
  // A frame is routed here, on its receive thread, when nobody routes and nothing waits:
  // it can overtake nothing then. Openings and ends are rare and always queued. Once anything
  // waits, the routing lock is left to the manager: receive threads that took it only to find
  // a queue would keep the manager from it, a few hundred of them for seconds, and the
  // frames that wait would wait for nothing.
  if (event->kind == ConnEvent::kFrame && direct_open_.load(std::memory_order_relaxed) &&
      route_lock_.TryLock()) {
    platform::MutexLock route(route_lock_, std::adopt_lock);
    {
      platform::MutexLock lock(queue_lock_);
      if (!accepting_) return;  // freed here, with its reference
      if (!running_ || !queue_.empty()) Enqueue(std::move(event));
    }
    if (event) {
      HandleNow(std::move(event));
      KickAfter(route);
      return;
    }
    route.Unlock();  // before the wake-up: the manager takes it next
  } else {
    platform::MutexLock lock(queue_lock_);
    if (!accepting_) return;  // freed here, with its reference
    Enqueue(std::move(event));
  }
  queue_ready_.NotifyOne();
}

void PZmcsConnsMgr::Enqueue(std::unique_ptr<ConnEvent> event) {
  queue_.push_back(std::move(event));
  direct_open_.store(false, std::memory_order_relaxed);
}

// Unchecked inside: the analysis cannot tie `route` to route_lock_. The declaration tells the
// callers that the lock is let go here.
void PZmcsConnsMgr::KickAfter(platform::MutexLock& route) NO_THREAD_SAFETY_ANALYSIS {
  // Each routing thread keeps its own list, so that its capacity is reused.
  thread_local KickList kicks;
  kicks.swap(kick_);
  route.Unlock();
  // Newest first: a message's forwards before its sender's reply. Each connection's own queue
  // keeps its order whatever the order of the writes, and the reply is queued before anything
  // the forward can cause; but the forward is what the receiver waits for, and a peer that
  // holds both ends finds the reply waiting once it wakes for the forward, instead of waking
  // once for each.
  for (auto it = kicks.rbegin(); it != kicks.rend(); ++it) (*it)->Kick();
  kicks.clear();
}

void PZmcsConnsMgr::HandleNow(std::unique_ptr<ConnEvent> event) {
  handled_.fetch_add(1, std::memory_order_relaxed);
  try {
    HandleEvent(std::move(event));
  } catch (const Poco::Exception&) {
    // Costs this event only.
  }
}

void PZmcsConnsMgr::run() {
  // Named, so that a look at the process's threads finds the one that routes.
  prctl(PR_SET_NAME, "PZmcsConnsMgr", 0, 0, 0);
  std::deque<std::unique_ptr<ConnEvent>> batch;
  for (;;) {
    {
      platform::MutexLock lock(queue_lock_);
      // A push, a stop and a presence deadline each wake the thread (all under this lock or
      // after changing what it guards): an idle hub does not wake at all.
      if (queue_.empty() && running_) {
        routing_.store(false, std::memory_order_relaxed);
        if (presence_due_ == std::chrono::steady_clock::time_point::max()) {
          queue_ready_.Wait(queue_lock_);
        } else {
          queue_ready_.WaitUntil(queue_lock_, presence_due_);
        }
      }
      if (!running_) break;
      if (queue_.empty() && std::chrono::steady_clock::now() < presence_due_) continue;
      // Awake with work: the routing lock is for this thread now, and senders whose frames
      // wait see the router working, whatever it waits for until it routes them.
      routing_.store(true, std::memory_order_relaxed);
      direct_open_.store(false, std::memory_order_relaxed);
    }
    // Taken before the queue: nothing is routed directly until what is queued now is done.
    platform::MutexLock route(route_lock_);
    {
      // A bounded batch: what it routed is written before the next one, so a long queue
      // costs nobody's frames a wait for the whole queue, and writing keeps pace.
      platform::MutexLock lock(queue_lock_);
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      // Nothing left behind the batch: a frame that comes once the batch is routed may be
      // routed on its own thread again, while this one writes.
      if (queue_.empty()) direct_open_.store(true, std::memory_order_relaxed);
    }
    while (!batch.empty()) {
      std::unique_ptr<ConnEvent> event = std::move(batch.front());
      batch.pop_front();
      HandleNow(std::move(event));
    }
    if (presence_pending_ && std::chrono::steady_clock::now() >= next_presence_) {
      FlushPresence();
    }
    {
      platform::MutexLock lock(queue_lock_);
      presence_due_ =
          presence_pending_ ? next_presence_ : std::chrono::steady_clock::time_point::max();
    }
    KickAfter(route);
  }
  SetAccepting(false);
  // Waits for a frame being routed directly; none follows, since nothing is accepted now.
  platform::MutexLock route(route_lock_);
  // The receive threads see their connections end and finish; their last events are dropped.
  for (auto& entry : connections_) entry.first->Abort();
  ClearConnections();
  DrainEvents();
}

void PZmcsConnsMgr::HandleEvent(std::unique_ptr<ConnEvent> event) {
  RefWebSocket* c = event->connection.get();
  if (c == nullptr) return;
  switch (event->kind) {
    case ConnEvent::kFrame: {
      c->FrameTaken(kResumeQueuedFrames);
      auto message = AssembleFrame(std::move(event));
      if (message) DispatchFrame(std::move(message));
      break;
    }
    case ConnEvent::kOpened:
      OnOpened(c);
      break;
    case ConnEvent::kClosed:
      OnClosed(c);
      break;
    case ConnEvent::kProtocolError:
      OnProtocolError(c);
      break;
  }
}

void PZmcsConnsMgr::OnOpened(RefWebSocket* c) {
  if (connections_.count(c) != 0) return;
  ConnInfo& info = connections_[c];
  info.connection = Poco::AutoPtr<RefWebSocket>(c, true);
}

void PZmcsConnsMgr::OnClosed(RefWebSocket* c) {
  auto it = connections_.find(c);
  if (it == connections_.end()) return;
  ConnInfo info = std::move(it->second);  // keeps the reference until the broadcast is done
  connections_.erase(it);
  if (!info.name.empty()) {
    auto name = names_.find(info.name);
    if (name != names_.end() && name->second == c) {
      names_.erase(name);
      PresenceChanged();
    }
  }
}

void PZmcsConnsMgr::OnProtocolError(RefWebSocket* c) {
  if (connections_.count(c) == 0) return;
  Poco::AutoPtr<RefWebSocket> keep(c, true);
  c->Close(kCloseProtocolError, &kick_);
  OnClosed(c);
}

std::unique_ptr<ConnEvent> PZmcsConnsMgr::AssembleFrame(std::unique_ptr<ConnEvent> event) {
  RefWebSocket* c = event->connection.get();
  auto it = connections_.find(c);
  if (it == connections_.end()) return nullptr;
  if ((event->flags & kOpcodeMask) >= 8) return event;  // control frames stand alone

  ConnInfo& info = it->second;
  std::unique_ptr<ConnEvent> message;
  if (info.pending) {
    message = std::move(info.pending);
    ConnEvent* last = message.get();
    while (last->next) last = last->next.get();
    message->flags |= event->flags;
    message->total_length += event->payload_length;
    message->frame_count += 1;
    last->next = std::move(event);
  } else {
    message = std::move(event);
  }

  if (message->frame_count > kMaxMessageFrames) {
    Log().warning(Fmt("Too many message [%s].", c->Peer().c_str()));
    Poco::AutoPtr<RefWebSocket> keep(c, true);
    c->Close(1000, &kick_);
    OnClosed(c);
    return nullptr;
  }
  if (message->flags & kFinBit) {
    JoinFragments(*message);
    return message;
  }
  info.pending = std::move(message);
  return nullptr;
}

void PZmcsConnsMgr::DispatchFrame(std::unique_ptr<ConnEvent> message) {
  RefWebSocket* c = message->connection.get();
  auto it = connections_.find(c);
  if (it == connections_.end()) return;
  switch (message->flags & kOpcodeMask) {
    case 1:
    case 2: {
      PZmcMessage parsed;
      if (message->payload &&
          parsed.Parse(message->payload.get(), static_cast<size_t>(message->payload_length))) {
        RouteMessage(c, it->second, parsed);
      } else {
        Log().warning(Fmt("Invalid message format [%s].", c->Peer().c_str()));
        c->Close(1000, &kick_);
        OnClosed(c);
      }
      break;
    }
    case 8:
      c->Close(1000, &kick_);  // the peer asked; removal follows with its Closed event
      break;
    case 9:
      c->SendFrame(message->payload.get(), message->payload_length, kPongFrame, &kick_);
      break;
    default:
      break;
  }
}

void PZmcsConnsMgr::SendText(RefWebSocket* c, const std::string& text) {
  if (text.empty()) return;
  FlushPresenceFor(c);
  c->SendFrame(text.data(), static_cast<int>(text.size()), kTextFrame, &kick_);
}

namespace {

// One encoded frame for many receivers.
void SendToNames(const std::map<std::string, RefWebSocket*>& names, const std::string& text,
                 KickList* later) {
  if (text.empty() || names.empty()) return;
  EncodedFrame frame = EncodeFrame(text.data(), text.size(), kTextFrame);
  for (const auto& entry : names) {
    entry.second->SendEncoded(frame, static_cast<int>(text.size()), kTextFrame, later);
  }
}

}  // namespace

void PZmcsConnsMgr::SendReply(RefWebSocket* c, PZmcMessage& message, int code) {
  SendText(c, message.ToReplyText(code, ReturnText(code)));
}

void PZmcsConnsMgr::RouteMessage(RefWebSocket* c, ConnInfo& info, PZmcMessage& m) {
  const std::string& n = info.name;

  // 1. Nobody may register-route in another's name; a named connection may not speak as
  //    another name at all (the unnamed one-shot senders keep the looser rule).
  if (m.type() != kConn && m.from() != n &&
      (m.action() == "register" || (m.type() == kLogic && !n.empty()))) {
    SendReply(c, m, kReturnFromMismatch);
    return;
  }

  // 2. Application messages. A connection without a name speaks as nobody: whatever "from"
  //    it wrote, receivers must not take it for a registered peer.
  if (m.type() == kLogic) {
    if (n.empty() && !m.from().empty()) m.SetFrom(n);
    SendReply(c, m, kReturnOk);
    if (m.to() == kAll) {
      if (!names_.empty()) {
        FlushPresence();
        SendToNames(names_, m.ToForwardText(), &kick_);
      }
    } else {
      auto target = names_.find(m.to());
      if (target != names_.end()) SendText(target->second, m.ToForwardText());
    }
    return;
  }

  // 3.
  if (m.type() != kConn) {
    SendReply(c, m, kReturnUnknownType);
    return;
  }

  // 4. Requests to the hub itself.
  const std::string& action = m.action();
  if (action == "register") {
    if (m.from().empty()) {
      SendReply(c, m, kReturnNameEmpty);
    } else if (m.from() == kAll || names_.count(m.from()) != 0) {
      SendReply(c, m, kReturnNameRegistered);
    } else {
      // The answer goes before the name is taken: a connection new to presence has no
      // gathered change to receive first, so a run of registrations stays gathered.
      SendReply(c, m, kReturnOk);
      if (!info.name.empty()) names_.erase(info.name);
      info.name = m.from();
      info.pid = m.GetDataPid();
      names_[info.name] = c;
      c->SetName(info.name);
      PresenceChanged();
    }
  } else if (action == "quit") {
    // A "from" held by another connection changes nothing: names stay with their holders.
    if (!info.name.empty() && m.from() == info.name) {
      names_.erase(info.name);
      info.name.clear();
      info.pid = 0;
      c->SetName(info.name);
      PresenceChanged();
    }
    SendReply(c, m, kReturnOk);
  } else if (action == "list" || action == "online") {
    SendReply(c, m, kReturnOk);
    auto names = NamesWithPids();
    SendText(c, MakeListText(names));
    SendText(c, MakeOnlineText(names));
  } else {
    SendReply(c, m, kReturnUnknownAction);
  }
}

std::map<std::string, int> PZmcsConnsMgr::NamesWithPids() const {
  std::map<std::string, int> names;
  for (const auto& entry : names_) {
    auto conn = connections_.find(entry.second);
    names.emplace_hint(names.end(), entry.first, conn != connections_.end() ? conn->second.pid : 0);
  }
  return names;
}

void PZmcsConnsMgr::BroadcastPresence() {
  auto names = NamesWithPids();
  if (names_.empty()) return;
  const std::string list = MakeListText(names);
  const std::string online = MakeOnlineText(names);
  EncodedFrame list_frame = EncodeFrame(list.data(), list.size(), kTextFrame);
  EncodedFrame online_frame = EncodeFrame(online.data(), online.size(), kTextFrame);
  for (const auto& entry : names_) {
    entry.second->SendPresence(list_frame, static_cast<int>(list.size()), online_frame,
                               static_cast<int>(online.size()));
  }
}

void PZmcsConnsMgr::PresenceChanged() {
  presence_pending_ = true;
  if (std::chrono::steady_clock::now() >= next_presence_) {
    FlushPresence();
  } else {
    SchedulePresence();
  }
}

void PZmcsConnsMgr::SchedulePresence() {
  {
    platform::MutexLock lock(queue_lock_);
    if (presence_due_ == next_presence_) return;  // the rest of a burst: known already
    presence_due_ = next_presence_;
  }
  queue_ready_.NotifyOne();
}

void PZmcsConnsMgr::FlushPresence() {
  if (!presence_pending_) return;
  presence_pending_ = false;
  next_presence_ = std::chrono::steady_clock::now() + kPresenceInterval;
  BroadcastPresence();
}

void PZmcsConnsMgr::FlushPresenceFor(RefWebSocket* c) {
  if (!presence_pending_) return;
  auto it = connections_.find(c);
  if (it != connections_.end() && !it->second.name.empty()) FlushPresence();
}

void PZmcsConnsMgr::ClearConnections() {
  kick_.clear();
  names_.clear();
  connections_.clear();
}

void PZmcsConnsMgr::DrainEvents() {
  std::deque<std::unique_ptr<ConnEvent>> drained;
  {
    platform::MutexLock lock(queue_lock_);
    drained.swap(queue_);
  }
}

}  // namespace PZmc
