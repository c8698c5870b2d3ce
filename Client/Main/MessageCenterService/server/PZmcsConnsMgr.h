#pragma once
// The connection manager: it owns the connection and name tables, joins fragments, routes
// messages and does all sending. One routing lock serialises all of it. A receive thread
// whose frame finds the routing lock free and nothing queued routes that frame itself, so a
// message on a quiet hub costs no hand-over between threads and no wake-up. Anything else
// (a frame that meets a backlog or a busy router, and every connection's opening and end)
// is queued for the manager's own thread, which routes the queue under the same lock; so
// nothing overtakes what waits before it, every sender's messages keep their order, and the
// bound on waiting frames counts exactly the frames that wait.
#include <Poco/AutoPtr.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "PZmcMessage.h"
#include "RefWebSocket.h"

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
  void PushEvent(std::unique_ptr<ConnEvent> event);

  void SetAccepting(bool accepting);
  void Start();  // sets the running flag and starts the thread (and the writer)
  void Stop();   // clears it and joins the thread; open connections are cut

  PZmcsWriter& Writer() { return writer_; }

  // Events routed so far: it moves while the router works, whoever's frames it takes.
  uint64_t Handled() const { return handled_.load(std::memory_order_relaxed); }
  // True while the manager's thread routes or writes a batch: it is behind, not stopped,
  // even when the machine gives it no time for a while.
  bool Routing() const { return routing_.load(std::memory_order_relaxed); }

 private:
  void HandleEvent(std::unique_ptr<ConnEvent> event);  // routing lock held
  void HandleNow(std::unique_ptr<ConnEvent> event);    // routing lock held; swallows errors
  // Lets go of the routing lock, then writes what the routing left to write.
  void KickAfter(std::unique_lock<std::mutex>& route);
  // Routing lock held: tells the manager's thread when gathered presence is due.
  void SchedulePresence();
  void OnOpened(RefWebSocket* c);
  void OnClosed(RefWebSocket* c);
  std::unique_ptr<ConnEvent> AssembleFrame(std::unique_ptr<ConnEvent> event);
  void DispatchFrame(std::unique_ptr<ConnEvent> message);
  void RouteMessage(RefWebSocket* c, ConnInfo& info, PZmcMessage& message);
  void SendReply(RefWebSocket* c, PZmcMessage& message, int code);
  void SendText(RefWebSocket* c, const std::string& text);
  void OnProtocolError(RefWebSocket* c);
  void BroadcastPresence();
  // The names changed: broadcast now, or gather with the changes that follow (see above).
  void PresenceChanged();
  // Sends gathered presence now: before anything else goes to a peer that receives presence,
  // so that what follows a change reaches every peer after the change's presence.
  void FlushPresence();
  void FlushPresenceFor(RefWebSocket* c);
  std::map<std::string, int> NamesWithPids() const;
  void ClearConnections();
  void DrainEvents();

  PZmcsWriter writer_;  // before the tables: connections leave them before it stops
  std::atomic<uint64_t> handled_{0};
  std::atomic<bool> routing_{false};
  bool running_ = false;
  bool accepting_ = false;
  Poco::Thread thread_;

  // Held by whoever routes: the manager's thread for what was queued, or a receive thread
  // for its own frame (see PushEvent). Taken before the queue lock. Everything below up to
  // the queue lock is touched only under it.
  std::mutex route_lock_;
  std::map<RefWebSocket*, ConnInfo> connections_;
  std::map<std::string, RefWebSocket*> names_;
  bool presence_pending_ = false;
  std::chrono::steady_clock::time_point next_presence_;  // earliest time of the next broadcast
  KickList kick_;  // connections given frames that are written once the routing lock is free

  std::mutex queue_lock_;
  // When gathered presence must go out (max: none); the manager's thread sleeps no longer.
  std::chrono::steady_clock::time_point presence_due_ =
      std::chrono::steady_clock::time_point::max();
  std::condition_variable queue_ready_;
  std::deque<std::unique_ptr<ConnEvent>> queue_;
};

// Joins a complete fragment chain into one payload.
void JoinFragments(ConnEvent& message);

}  // namespace PZmc
