#pragma once
// A server-side WebSocket shared by its receive thread, the connection manager and the
// outgoing writer: counted references keep it alive while queued events or pending output
// name it.
//
// Sending never waits on the peer: a frame is written as far as the socket takes it at once
// and the rest waits in the connection's own outgoing queue, which the writer thread drains
// when the socket can take more. A peer whose queue passes its bound (bytes or age) is cut,
// so one peer that stops reading can delay nobody else. The router may only queue a frame
// and write it once it let go of the routing lock (see KickList), so that the system calls
// of one message's sends never hold up the routing of the next.
#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/RefCountedObject.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace PZmc {

class RefWebSocket;

// Bounds of one connection's outgoing queue: its size once the peer took nothing for a while
// (a reading peer may fall behind a burst, up to the hard size), and how long it may wait
// with the peer taking nothing at all.
constexpr size_t kMaxOutgoingBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kMaxOutgoingBytesStall(1000);
constexpr size_t kMaxOutgoingHardBytes = 32 * 1024 * 1024;
constexpr std::chrono::milliseconds kMaxOutgoingStall(3000);
// Kernel buffer for what the peer has not read yet; fixed, so a thousand connections
// cannot tie up gigabytes of kernel memory, and the hub's own queue sees the backlog.
constexpr int kSocketSendBuffer = 64 * 1024;

// A frame encoded once (header and payload), shared by every connection it goes to.
using EncodedFrame = std::shared_ptr<const std::string>;
// Server frames are unmasked: first byte, length, payload.
EncodedFrame EncodeFrame(const void* data, size_t length, int flags);

// Connections whose queue was empty and took a frame that nobody writes yet: whoever filled
// the list calls Kick on each, outside the routing lock. Each entry holds a reference.
using KickList = std::vector<Poco::AutoPtr<RefWebSocket>>;

// Drains the queues that the socket could not take at once, and cuts a connection whose
// peer took nothing for too long. One thread, joined by Stop.
class PZmcsWriter {
 public:
  PZmcsWriter();
  ~PZmcsWriter();
  PZmcsWriter(const PZmcsWriter&) = delete;
  PZmcsWriter& operator=(const PZmcsWriter&) = delete;

  void Start();
  void Stop();  // joins; frames still queued are dropped

  // Called with the connection's outgoing lock held: watch it until its queue is empty.
  // False once stopped: nobody drains the queue then.
  bool Watch(RefWebSocket* c);

 private:
  void Run();
  void CutStalled();

  int epoll_fd_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
  platform::Mutex lock_;
  std::set<RefWebSocket*> watched_ GUARDED_BY(lock_);  // each holds one reference

  friend class RefWebSocket;
};

class RefWebSocket : public Poco::Net::WebSocket, public Poco::RefCountedObject {
 public:
  // The server handshake; throws Poco::Net::WebSocketException when the request is none.
  RefWebSocket(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
               PZmcsWriter* writer);

  // Queues one frame (logged once written); false when the connection is going (closed before, or
  // its queue passed the bound just now, which cuts it). With `later`, a frame that would be
  // written at once is left for Kick, and the connection is added to `later`.
  bool SendFrame(const void* data, int length, int flags, KickList* later = nullptr);
  bool SendEncoded(const EncodedFrame& frame, int length, int flags, KickList* later = nullptr);
  // Writes what the socket takes now of frames left for it; the rest goes to the writer.
  void Kick() EXCLUDES(out_lock_);
  // The "list" and "online" texts (text frames). They describe the present: when earlier
  // ones still wait unsent, the new pair takes their place, so a peer that reads slowly
  // gets the latest state instead of every step to it. They always go out from the writer,
  // which gives newer pairs the chance to replace them.
  bool SendPresence(const EncodedFrame& list, int list_length, const EncodedFrame& online,
                    int online_length);
  // Close frame with `status` (1000 normal, 1002 protocol error); clears the open flag. With
  // `later`, as for SendFrame: the router writes nothing while it holds the routing lock.
  void Close(int status = 1000, KickList* later = nullptr) EXCLUDES(out_lock_);
  // Ends the TCP connection at once, without a close frame: the receive thread sees the end.
  void Abort();

  bool IsOpen() const { return open_.load(); }
  std::atomic<int>& QueuedFrames() { return queued_frames_; }
  // The router took one of its frames; a receive thread waiting for room is woken once no
  // more than `resume_at` wait.
  void FrameTaken(int resume_at);
  // The receive thread: waits up to `step` until no more than `resume_at` frames wait. No
  // polling: FrameTaken wakes it.
  bool WaitForRoom(int resume_at, std::chrono::milliseconds step);
  const std::string& Peer() const { return peer_; }
  int fd() const { return fd_; }

  // The registered name, kept by the manager for the log lines of other threads.
  void SetName(const std::string& name);
  std::string Name() const;

 protected:
  ~RefWebSocket() override;

 private:
  friend class PZmcsWriter;
  struct Pending {
    EncodedFrame frame;
    int length;  // payload bytes and first byte, for the log line once it went out
    int flags;
    bool presence;
  };

  bool Enqueue(const Pending* frames, size_t count, KickList* later) EXCLUDES(out_lock_);
  // Writes what the socket takes now. Outgoing lock held. False when the socket broke.
  bool WritePending() REQUIRES(out_lock_);
  // Outgoing lock held, after a write: what is left goes to the writer. True when the queue
  // passed its bound; the caller cuts the connection once it let go of the lock.
  bool HandOver() REQUIRES(out_lock_);
  // Lock held: the queue passed its size bound (see above).
  bool OverBound(std::chrono::steady_clock::time_point now) REQUIRES(out_lock_);
  // Lock held: true when the socket has room, so the hub, not the peer, is behind; then the
  // peer counts as progressing now.
  bool HubBehind(std::chrono::steady_clock::time_point now) REQUIRES(out_lock_);
  // Lock held: frames wait and the peer took none of the bytes the socket holds for too
  // long (the writer's periodic look).
  bool PeerStalled(std::chrono::steady_clock::time_point now) REQUIRES(out_lock_);
  // Cuts the connection once: its queue goes, later frames are refused, one log line.
  void CutStalled(const char* why) EXCLUDES(out_lock_);

  std::atomic<bool> open_{true};
  std::atomic<int> queued_frames_{0};
  std::atomic<bool> backlog_waiting_{false};
  std::mutex backlog_lock_;
  std::condition_variable backlog_room_;
  std::string peer_;
  int fd_ = -1;
  PZmcsWriter* writer_;

  // Taken before the writer's lock.
  platform::Mutex out_lock_;
  std::deque<Pending> out_ GUARDED_BY(out_lock_);
  size_t out_offset_ GUARDED_BY(out_lock_) = 0;  // bytes of out_.front() already written
  size_t out_bytes_ GUARDED_BY(out_lock_) = 0;
  // When the peer last took bytes (or the queue last began): a peer that takes nothing for
  // too long has stopped reading.
  std::chrono::steady_clock::time_point last_progress_ GUARDED_BY(out_lock_);
  // Bytes in the socket's send queue at the last look.
  int last_unread_ GUARDED_BY(out_lock_) = 0;
  bool watched_ GUARDED_BY(out_lock_) = false;
  // Frames wait for a Kick: nobody else needs to start writing.
  bool kick_pending_ GUARDED_BY(out_lock_) = false;
  bool broken_ GUARDED_BY(out_lock_) = false;
  bool closed_ GUARDED_BY(out_lock_) = false;  // the close frame is queued
  bool cut_ GUARDED_BY(out_lock_) = false;     // cut for not reading: nothing more is queued

  mutable platform::Mutex name_lock_;
  std::string name_ GUARDED_BY(name_lock_);
};

}  // namespace PZmc
