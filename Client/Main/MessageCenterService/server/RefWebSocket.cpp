#include "RefWebSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "PZmcsLog.h"

namespace PZmc {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWriterTickMs = 200;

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
    std::lock_guard<std::mutex> lock(lock_);
    left.swap(watched_);
  }
  for (RefWebSocket* c : left) {
    {
      std::lock_guard<std::mutex> out(c->out_lock_);
      c->watched_ = false;
    }
    c->release();
  }
}

bool PZmcsWriter::Watch(RefWebSocket* c) {
  {
    // Stop empties the set under this lock after clearing the flag: a watch begun after
    // that would hold its reference for ever.
    std::lock_guard<std::mutex> lock(lock_);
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
        std::lock_guard<std::mutex> out(c->out_lock_);
        done = !c->WritePending() || c->out_.empty();
        if (done) {
          // Under the outgoing lock, like Watch: a frame queued right after this starts a
          // new watch of its own.
          c->watched_ = false;
          std::lock_guard<std::mutex> lock(lock_);
          watched_.erase(c);
        } else {
          epoll_event again{};
          again.events = EPOLLOUT | EPOLLONESHOT;
          again.data.ptr = c;
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd(), &again);
        }
      }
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
    std::lock_guard<std::mutex> lock(lock_);
    for (RefWebSocket* c : watched_) watched.emplace_back(c, true);
  }
  const auto now = Clock::now();
  for (auto& c : watched) {
    bool over;
    {
      std::lock_guard<std::mutex> out(c->out_lock_);
      over = !c->broken_ && c->OverBound(now);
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

void RefWebSocket::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(name_lock_);
  name_ = name;
}

std::string RefWebSocket::Name() const {
  std::lock_guard<std::mutex> lock(name_lock_);
  return name_;
}

bool RefWebSocket::OverBound(Clock::time_point now) const {
  return out_bytes_ > kMaxOutgoingBytes ||
         (!out_.empty() && now - last_progress_ > kMaxOutgoingStall);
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
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      const Pending& sent = out_.front();
      const size_t rest = sent.frame->size() - out_offset_;
      if (left < rest) {
        out_offset_ += left;
        break;
      }
      left -= rest;
      if (sent.flags == (FRAME_FLAG_FIN | FRAME_OP_CLOSE)) {
        LogInformation(Fmt("Frame send (length=4, flags=0x88) [%s].", peer_.c_str()));
      } else {
        LogInformation(Fmt("Frame send (length=%d, flags=0x%x) [%s].", sent.length,
                           static_cast<unsigned>(sent.flags), peer_.c_str()));
      }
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
    std::lock_guard<std::mutex> out(out_lock_);
    if (!kick_pending_) return;
    kick_pending_ = false;
    over = WritePending() && HandOver();
  }
  if (over) CutStalled("its outgoing queue passed its bound");
}

bool RefWebSocket::Enqueue(const Pending* frames, size_t count, KickList* later) {
  bool over;
  {
    std::lock_guard<std::mutex> out(out_lock_);
    if (broken_ || closed_) return false;
    if (frames[0].presence) {
      // Stale presence not yet begun goes; a frame half written must be finished.
      for (size_t i = out_offset_ > 0 ? 1 : 0; i < out_.size();) {
        if (out_[i].presence) {
          out_bytes_ -= out_[i].frame->size();
          out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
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
        if (!kick_pending_ && !WritePending()) return false;
      }
    }
    over = HandOver();
  }
  if (over) CutStalled("its outgoing queue passed its bound");
  return !over;
}

void RefWebSocket::CutStalled(const char* why) {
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

void RefWebSocket::Close(int status) {
  if (open_.exchange(false)) {
    const char payload[2] = {static_cast<char>((status >> 8) & 0xFF),
                             static_cast<char>(status & 0xFF)};
    const int flags = FRAME_FLAG_FIN | FRAME_OP_CLOSE;
    const Pending frame{EncodeFrame(payload, 2, flags), 2, flags, false};
    Enqueue(&frame, 1, nullptr);
  }
  // Nothing may follow the close frame.
  std::lock_guard<std::mutex> out(out_lock_);
  closed_ = true;
}

void RefWebSocket::Abort() {
  open_.store(false);
  // Straight to the descriptor: the receive thread and the writer both see the end.
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace PZmc
