#include "RefWebSocket.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "PZmcsLog.h"

namespace PZmc {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWriterTickMs = 200;

// Frames written by this thread under a connection's outgoing lock, logged once it let go:
// a log line never holds a lock that routing or writing needs.
struct SentFrame {
  int length;
  int flags;
};
thread_local std::vector<SentFrame> t_sent;

void LogSent(const std::string& peer) {
  for (const SentFrame& sent : t_sent) {
    if (sent.flags ==
        (Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CLOSE)) {
      LogInformation(Fmt("Frame send (length=4, flags=0x88) [%s].", peer.c_str()));
    } else {
      LogInformation(Fmt("Frame send (length=%d, flags=0x%x) [%s].", sent.length,
                         static_cast<unsigned>(sent.flags), peer.c_str()));
    }
  }
  t_sent.clear();
}

}  // namespace

EncodedFrame EncodeFrame(const void* data, size_t length, int flags) {
  auto frame = std::make_shared<std::string>();
  frame->reserve(length + 10);
  frame->push_back(static_cast<char>(flags));
  if (length < 126) {
    frame->push_back(static_cast<char>(length));
  } else if (length < 65536) {
    frame->push_back(static_cast<char>(126));
    frame->push_back(static_cast<char>((length >> 8) & 0xFF));
    frame->push_back(static_cast<char>(length & 0xFF));
  } else {
    frame->push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame->push_back(static_cast<char>((static_cast<uint64_t>(length) >> shift) & 0xFF));
    }
  }
  if (length > 0) frame->append(static_cast<const char*>(data), length);
  return frame;
}

// --- PZmcsWriter ---

PZmcsWriter::PZmcsWriter() : epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

PZmcsWriter::~PZmcsWriter() {
  Stop();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

void PZmcsWriter::Start() {
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] { Run(); });
}

void PZmcsWriter::Stop() {
  if (running_.exchange(false) && thread_.joinable()) thread_.join();
  std::set<RefWebSocket*> left;
  {
    platform::MutexLock lock(lock_);
    left.swap(watched_);
  }
  for (RefWebSocket* c : left) {
    {
      platform::MutexLock out(c->out_lock_);
      c->watched_ = false;
    }
    c->release();
  }
}

bool PZmcsWriter::Watch(RefWebSocket* c) {
  {
    // Stop empties the set under this lock after clearing the flag: a watch begun after
    // that would hold its reference for ever.
    platform::MutexLock lock(lock_);
    if (!running_.load()) return false;
    c->duplicate();
    watched_.insert(c);
  }
  epoll_event event{};
  event.events = EPOLLOUT | EPOLLONESHOT;
  event.data.ptr = c;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd(), &event) != 0) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd(), &event);
  }
  return true;
}

void PZmcsWriter::Run() {
  epoll_event events[64];
  auto next_check = Clock::now();
  while (running_.load()) {
    int n = ::epoll_wait(epoll_fd_, events, 64, kWriterTickMs);
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<RefWebSocket*>(events[i].data.ptr);
      bool done;
      {
        platform::MutexLock out(c->out_lock_);
        done = !c->WritePending() || c->out_.empty();
        if (done) {
          // Under the outgoing lock, like Watch: a frame queued right after this starts a
          // new watch of its own.
          c->watched_ = false;
          platform::MutexLock lock(lock_);
          watched_.erase(c);
        } else {
          epoll_event again{};
          again.events = EPOLLOUT | EPOLLONESHOT;
          again.data.ptr = c;
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd(), &again);
        }
      }
      LogSent(c->Peer());
      if (done) c->release();  // the watch's reference; only this thread ends a watch
    }
    if (Clock::now() >= next_check) {
      CutStalled();
      next_check = Clock::now() + std::chrono::milliseconds(kWriterTickMs);
    }
  }
}

void PZmcsWriter::CutStalled() {
  std::vector<Poco::AutoPtr<RefWebSocket>> watched;
  {
    platform::MutexLock lock(lock_);
    for (RefWebSocket* c : watched_) watched.emplace_back(c, true);
  }
  const auto now = Clock::now();
  for (auto& c : watched) {
    bool over;
    {
      platform::MutexLock out(c->out_lock_);
      over = !c->broken_ && !c->cut_ && c->PeerStalled(now);
    }
    if (over) c->CutStalled("it took nothing for too long");
  }
}

// --- RefWebSocket ---

RefWebSocket::RefWebSocket(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response, PZmcsWriter* writer)
    : Poco::Net::WebSocket(request, response),
      peer_(request.clientAddress().toString()),
      fd_(::dup(impl()->sockfd())),
      writer_(writer) {
  // Our own descriptor of the connection: the HTTP server closes its one when the receive
  // thread returns, while the manager and the writer may still send (a close frame's echo),
  // and a number closed under them could by then name another peer's connection.
  if (fd_ < 0) throw Poco::IOException("Cannot duplicate the socket", std::strerror(errno));
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kSocketSendBuffer, sizeof kSocketSendBuffer);
  // A silent peer may stay as long as it likes; one whose machine side vanished (half-open)
  // is found by TCP keep-alive within about two minutes and its connection ends.
  const int idle = 60, interval = 10, count = 5;
  ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

RefWebSocket::~RefWebSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void RefWebSocket::FrameTaken(int resume_at) {
  const int left = queued_frames_.fetch_sub(1) - 1;
  if (left <= resume_at && backlog_waiting_.load() && backlog_waiting_.exchange(false)) {
    std::lock_guard<std::mutex> lock(backlog_lock_);
    backlog_room_.notify_all();
  }
}

bool RefWebSocket::WaitForRoom(int resume_at, std::chrono::milliseconds step) {
  std::unique_lock<std::mutex> lock(backlog_lock_);
  backlog_waiting_.store(true);
  const bool room =
      backlog_room_.wait_for(lock, step, [&] { return queued_frames_.load() <= resume_at; });
  backlog_waiting_.store(false);
  return room;
}

void RefWebSocket::SetName(const std::string& name) {
  platform::MutexLock lock(name_lock_);
  name_ = name;
}

std::string RefWebSocket::Name() const {
  platform::MutexLock lock(name_lock_);
  return name_;
}

bool RefWebSocket::HubBehind(Clock::time_point now) {
  pollfd p{fd_, POLLOUT, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
    last_progress_ = now;
    return true;
  }
  return false;
}

bool RefWebSocket::OverBound(Clock::time_point now) {
  if (out_bytes_ > kMaxOutgoingHardBytes) return true;
  return out_bytes_ > kMaxOutgoingBytes && now - last_progress_ > kMaxOutgoingBytesStall &&
         !HubBehind(now);
}

bool RefWebSocket::PeerStalled(Clock::time_point now) {
  if (out_.empty()) return false;
  // The peer is to blame only for what it does not read. A socket with room means the hub
  // itself has not written yet (busy, or descheduled); a send queue that shrank means the
  // peer took bytes since the last look.
  if (HubBehind(now)) return false;
  int unread = 0;
  if (::ioctl(fd_, SIOCOUTQ, &unread) == 0) {
    if (unread < last_unread_) last_progress_ = now;
    last_unread_ = unread;
  }
  return now - last_progress_ > kMaxOutgoingStall || OverBound(now);
}

bool RefWebSocket::WritePending() {
  // Everything queued goes in one system call, up to this many frames.
  constexpr size_t kMaxFramesPerWrite = 64;
  iovec parts[kMaxFramesPerWrite];
  while (!out_.empty()) {
    size_t count = 0, asked = 0;
    for (auto it = out_.begin(); it != out_.end() && count < kMaxFramesPerWrite; ++it, ++count) {
      const size_t skip = count == 0 ? out_offset_ : 0;
      parts[count].iov_base = const_cast<char*>(it->frame->data()) + skip;
      parts[count].iov_len = it->frame->size() - skip;
      asked += parts[count].iov_len;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t n = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      broken_ = true;
      out_.clear();
      out_bytes_ = 0;
      out_offset_ = 0;
      return false;
    }
    out_bytes_ -= static_cast<size_t>(n);
    last_progress_ = Clock::now();
    last_unread_ = INT_MAX;  // the send queue grew: the next look takes its new size
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      const Pending& sent = out_.front();
      const size_t rest = sent.frame->size() - out_offset_;
      if (left < rest) {
        out_offset_ += left;
        break;
      }
      left -= rest;
      t_sent.push_back(SentFrame{sent.length, sent.flags});
      out_.pop_front();
      out_offset_ = 0;
    }
    if (static_cast<size_t>(n) < asked) return true;  // the socket is full for now
  }
  return true;
}

bool RefWebSocket::HandOver() {
  if (out_.empty()) return false;
  if (OverBound(Clock::now())) return true;
  if (!watched_ && !kick_pending_) watched_ = writer_->Watch(this);
  return false;
}

void RefWebSocket::Kick() {
  bool over;
  {
    platform::MutexLock out(out_lock_);
    if (!kick_pending_) return;
    kick_pending_ = false;
    over = WritePending() && HandOver();
  }
  LogSent(peer_);
  if (over) CutStalled("its outgoing queue passed its bound");
}

bool RefWebSocket::Enqueue(const Pending* frames, size_t count, KickList* later) {
  bool over, broke = false;
  {
    platform::MutexLock out(out_lock_);
    if (broken_ || closed_ || cut_) return false;
    if (frames[0].presence) {
      // Presence still waiting at the tail goes: no frame follows it, so the peer needs it
      // for nothing the new pair does not tell. Presence with frames behind it stays where
      // it is, since those frames may come from a peer that only it names. A frame half
      // written must be finished.
      const size_t begun = out_offset_ > 0 ? 1 : 0;
      while (out_.size() > begun && out_.back().presence) {
        out_bytes_ -= out_.back().frame->size();
        out_.pop_back();
      }
    }
    const bool was_empty = out_.empty();
    for (size_t i = 0; i < count; ++i) {
      out_.push_back(frames[i]);
      out_bytes_ += frames[i].frame->size();
    }
    if (was_empty) {
      last_progress_ = Clock::now();
      // Presence goes out from the writer: while it works through the other peers, newer
      // pairs replace the ones still waiting, so a burst of changes costs each peer a few
      // writes instead of one per change, and the manager never waits on a socket for it.
      if (!frames[0].presence) {
        if (later != nullptr && !kick_pending_) {
          kick_pending_ = true;
          later->emplace_back(this, true);
          return true;
        }
        if (!kick_pending_ && !WritePending()) {
          broke = true;
        }
      }
    }
    over = !broke && HandOver();
  }
  LogSent(peer_);
  if (broke) return false;
  if (over) CutStalled("its outgoing queue passed its bound");
  return !over;
}

void RefWebSocket::CutStalled(const char* why) {
  {
    // Once: later frames for it are refused at once, and what waited for it goes.
    platform::MutexLock out(out_lock_);
    if (cut_ || broken_) return;
    cut_ = true;
    out_.clear();
    out_bytes_ = 0;
    out_offset_ = 0;
  }
  std::string name = Name();
  Log().warning(Fmt("Peer \"%s\" stopped reading (%s), connection closed [%s].", name.c_str(), why,
                    peer_.c_str()));
  Abort();
}

bool RefWebSocket::SendEncoded(const EncodedFrame& frame, int length, int flags, KickList* later) {
  const Pending pending{frame, length, flags, false};
  return Enqueue(&pending, 1, later);
}

bool RefWebSocket::SendPresence(const EncodedFrame& list, int list_length,
                                const EncodedFrame& online, int online_length) {
  const int text = FRAME_FLAG_FIN | FRAME_OP_TEXT;
  const Pending frames[2] = {{list, list_length, text, true}, {online, online_length, text, true}};
  return Enqueue(frames, 2, nullptr);
}

bool RefWebSocket::SendFrame(const void* data, int length, int flags, KickList* later) {
  return SendEncoded(EncodeFrame(data, static_cast<size_t>(length), flags), length, flags, later);
}

void RefWebSocket::Close(int status, KickList* later) {
  if (open_.exchange(false)) {
    const char payload[2] = {static_cast<char>((status >> 8) & 0xFF),
                             static_cast<char>(status & 0xFF)};
    const int flags = FRAME_FLAG_FIN | FRAME_OP_CLOSE;
    const Pending frame{EncodeFrame(payload, 2, flags), 2, flags, false};
    Enqueue(&frame, 1, later);
  }
  // Nothing may follow the close frame.
  platform::MutexLock out(out_lock_);
  closed_ = true;
}

void RefWebSocket::Abort() {
  open_.store(false);
  // Straight to the descriptor: the receive thread and the writer both see the end.
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace PZmc
