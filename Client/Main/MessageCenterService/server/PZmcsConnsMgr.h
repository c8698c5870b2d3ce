#pragma once
// The connection manager: it owns the connection and name tables, joins fragments, routes
// messages and does all sending. One routing lock serialises all of it. A receive thread
// whose frame finds the routing lock free and nothing queued routes that frame itself, so a
// message on a quiet hub costs no hand-over between threads and no wake-up. Anything else
// (a frame that meets a backlog or a busy router, and every connection's opening and end)
// is queued for the manager's own thread, which routes the queue under the same lock; so
// nothing overtakes what waits before it, every sender's messages keep their order, and the
// bound on waiting frames counts exactly the frames that wait. While anything waits or the
// manager's thread works, the routing lock is the manager's alone: receive threads queue
// without touching it.
#include <Poco/AutoPtr.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "PZmcMessage.h"
#include "RefWebSocket.h"
#include "platform/mutex.h"

namespace PZmc {

// Protocol limits.
constexpr int kMaxFramePayload = 16384;
constexpr int kMaxMessageFrames = 16;
constexpr int kMaxQueuedFrames = 300;
// A reader held back by a full backlog reads on once this few of its frames wait: it is
// woken once per batch instead of once per frame.
constexpr int kResumeQueuedFrames = kMaxQueuedFrames / 2;
// Presence ("list" and "online") goes out at most once per interval: a change after a quiet
// spell goes at once, changes in a burst are gathered into one broadcast at the interval's end.
constexpr std::chrono::milliseconds kPresenceInterval(100);

struct ConnEvent {
  // kProtocolError: the receive thread met a frame that RFC 6455 forbids and stopped reading.
  enum Kind { kFrame = 0, kOpened = 1, kClosed = 2, kProtocolError = 3 };

  int kind = kFrame;
  Poco::AutoPtr<RefWebSocket> connection;
  std::unique_ptr<char[]> payload;  // NUL-terminated copy; none when the payload is empty
  int payload_length = 0;
  int flags = 0;         // the frame's first byte: FIN 0x80, opcode in the low four bits
  int total_length = 0;  // over a fragment chain
  int frame_count = 1;
  std::unique_ptr<ConnEvent> next;  // next fragment of the same message

  static std::unique_ptr<ConnEvent> Frame(RefWebSocket* connection, const char* data, int length,
                                          int flags);
  static std::unique_ptr<ConnEvent> Of(int kind, RefWebSocket* connection);
};

struct ConnInfo {
  Poco::AutoPtr<RefWebSocket> connection;
  std::string name;
  int pid = 0;
  std::unique_ptr<ConnEvent> pending;
};

class PZmcsConnsMgr : public Poco::Runnable {
 public:
  PZmcsConnsMgr();
  ~PZmcsConnsMgr() override;
  PZmcsConnsMgr(const PZmcsConnsMgr&) = delete;
  PZmcsConnsMgr& operator=(const PZmcsConnsMgr&) = delete;

  void run() override;

  // Any thread. Events are kept only while accepting; otherwise they are freed at once. A
  // frame may be routed before this returns, on the caller's thread (see above).
  void PushEvent(std::unique_ptr<ConnEvent> event) EXCLUDES(route_lock_, queue_lock_);

  void SetAccepting(bool accepting) EXCLUDES(queue_lock_);
  void Start()
      EXCLUDES(queue_lock_);  // sets the running flag and starts the thread (and the writer)
  void Stop() EXCLUDES(queue_lock_);  // clears it and joins the thread; open connections are cut

  PZmcsWriter& Writer() { return writer_; }

  // Events routed so far: it moves while the router works, whoever's frames it takes.
  uint64_t Handled() const { return handled_.load(std::memory_order_relaxed); }
  // True from the moment the manager's thread takes up queued work until it goes back to
  // sleep: it is behind, not stopped, while it waits for the routing lock, routes, writes or
  // gets no time from the machine. False only while it sleeps, or has not woken for what was
  // queued since.
  bool Routing() const { return routing_.load(std::memory_order_relaxed); }

 private:
  void HandleEvent(std::unique_ptr<ConnEvent> event) REQUIRES(route_lock_);
  void HandleNow(std::unique_ptr<ConnEvent> event) REQUIRES(route_lock_);  // swallows errors
  // Lets go of the routing lock, then writes what the routing left to write.
  void KickAfter(platform::MutexLock& route) RELEASE(route_lock_);
  // Tells the manager's thread when gathered presence is due.
  void SchedulePresence() REQUIRES(route_lock_);
  void OnOpened(RefWebSocket* c) REQUIRES(route_lock_);
  void OnClosed(RefWebSocket* c) REQUIRES(route_lock_);
  std::unique_ptr<ConnEvent> AssembleFrame(std::unique_ptr<ConnEvent> event) REQUIRES(route_lock_);
  void DispatchFrame(std::unique_ptr<ConnEvent> message) REQUIRES(route_lock_);
  void RouteMessage(RefWebSocket* c, ConnInfo& info, PZmcMessage& message) REQUIRES(route_lock_);
  void SendReply(RefWebSocket* c, PZmcMessage& message, int code) REQUIRES(route_lock_);
  void SendText(RefWebSocket* c, const std::string& text) REQUIRES(route_lock_);
  void OnProtocolError(RefWebSocket* c) REQUIRES(route_lock_);
  void BroadcastPresence() REQUIRES(route_lock_);
  // The names changed: broadcast now, or gather with the changes that follow (see above).
  void PresenceChanged() REQUIRES(route_lock_);
  // Sends gathered presence now: before anything else goes to a peer that receives presence,
  // so that what follows a change reaches every peer after the change's presence.
  void FlushPresence() REQUIRES(route_lock_);
  void FlushPresenceFor(RefWebSocket* c) REQUIRES(route_lock_);
  std::map<std::string, int> NamesWithPids() const REQUIRES(route_lock_);
  void ClearConnections() REQUIRES(route_lock_);
  void DrainEvents() EXCLUDES(queue_lock_);
  // Queues an event for the manager's thread (which the caller wakes).
  void Enqueue(std::unique_ptr<ConnEvent> event) REQUIRES(queue_lock_);

  PZmcsWriter writer_;  // before the tables: connections leave them before it stops
  std::atomic<uint64_t> handled_{0};
  std::atomic<bool> routing_{false};
  // Nothing queued and the manager's thread does not want the routing lock: only then may a
  // receive thread try it for its own frame. Cleared with each queued event and when the
  // manager wakes for work, set when the manager took the last of the queue; all under the
  // queue lock.
  std::atomic<bool> direct_open_{true};
  bool running_ GUARDED_BY(queue_lock_) = false;
  bool accepting_ GUARDED_BY(queue_lock_) = false;
  Poco::Thread thread_;

  // Held by whoever routes: the manager's thread for what was queued, or a receive thread
  // for its own frame (see PushEvent). Taken before the queue lock. Everything below up to
  // the queue lock is touched only under it.
  platform::Mutex route_lock_;
  std::map<RefWebSocket*, ConnInfo> connections_ GUARDED_BY(route_lock_);
  std::map<std::string, RefWebSocket*> names_ GUARDED_BY(route_lock_);
  bool presence_pending_ GUARDED_BY(route_lock_) = false;
  // The earliest time of the next broadcast.
  std::chrono::steady_clock::time_point next_presence_ GUARDED_BY(route_lock_);
  // Connections given frames that are written once the routing lock is free.
  KickList kick_ GUARDED_BY(route_lock_);

  platform::Mutex queue_lock_ ACQUIRED_AFTER(route_lock_);
  // When gathered presence must go out (max: none); the manager's thread sleeps no longer.
  std::chrono::steady_clock::time_point presence_due_ GUARDED_BY(queue_lock_) =
      std::chrono::steady_clock::time_point::max();
  platform::CondVar queue_ready_;
  std::deque<std::unique_ptr<ConnEvent>> queue_ GUARDED_BY(queue_lock_);
};

// Joins a complete fragment chain into one payload.
void JoinFragments(ConnEvent& message);

}  // namespace PZmc
