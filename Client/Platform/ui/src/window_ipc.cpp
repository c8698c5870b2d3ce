// Windows across processes, the receiving side: handles, the listening sockets of this
// process's windows, and the I/O thread that hands their messages to the windows' threads.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/paths.h"
#include "window_internal.h"
#include "window_ipc_wire.h"

namespace platform {
namespace internal {
namespace {

using namespace ipc;

class Server {
 public:
  static Server& Get() {
    static Server* server = new Server;  // lives as long as the process
    std::lock_guard<std::mutex> lock(server->mu_);
    if (server->pid_ != getpid()) server->ResetAfterFork();
    return *server;
  }

  void Add(HWND hwnd, int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    if (exiting_) {  // the process is ending: nothing is reachable any more
      close(fd);
      return;
    }
    listeners_[hwnd] = fd;
    if (!thread_) thread_ = new std::thread([this, run = generation_] { Run(run); });
    Wake();
  }

  // The last window going ends the I/O thread, joined here: a program whose windows are gone
  // has no thread of this left when it exits, so nothing of it runs while exit handlers
  // and static destructors do.
  void Remove(HWND hwnd) {
    std::thread* ending = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = listeners_.find(hwnd);
      if (it == listeners_.end()) return;
      if (thread_) {
        to_close_.push_back(it->second);  // the I/O thread may be polling it; it closes it
      } else {
        close(it->second);
      }
      listeners_.erase(it);
      if (listeners_.empty() && thread_) {
        ++generation_;
        std::swap(ending, thread_);
      }
      Wake();
    }
    Join(ending);
  }

  // At exit, for windows never destroyed: none of them is reachable any more, and the I/O
  // thread ends before the code it runs goes away.
  void Shutdown() {
    std::thread* ending = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (pid_ != getpid()) return;
      for (auto& [hwnd, fd] : listeners_) RemoveFiles(hwnd);
      exiting_ = true;
      ++generation_;
      std::swap(ending, thread_);
      Wake();
    }
    Join(ending);
  }

 private:
  // A connection still bringing its message.
  struct Incoming {
    HWND listener = nullptr;
    int fd = -1;
    uint64_t deadline = 0;
    Frame frame{};
    size_t frame_have = 0;
    std::vector<uint8_t> payload;
    size_t payload_have = 0;
  };

  Server() : pid_(getpid()), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::atexit([] { Server::Get().Shutdown(); });
  }

  void ResetAfterFork() {
    // The parent's I/O thread does not exist here (its object is left alone); its
    // listeners are not ours.
    pid_ = getpid();
    listeners_.clear();
    to_close_.clear();
    thread_ = nullptr;
    exiting_ = false;
  }

  static void Join(std::thread* thread) {
    if (!thread) return;
    thread->join();
    delete thread;
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }

  // Serves until the generation it was started in is over (a later thread may already be
  // serving the next one's windows).
  void Run(uint64_t run) {
    std::list<Incoming> incoming;
    for (;;) {
      std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
      std::vector<HWND> owners;
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : to_close_) close(fd);
        to_close_.clear();
        if (generation_ != run) break;
        if (incoming.size() < kMaxIncoming) {
          for (auto& [hwnd, fd] : listeners_) {
            fds.push_back(pollfd{fd, POLLIN, 0});
            owners.push_back(hwnd);
          }
        }
      }
      const size_t first_incoming = fds.size();
      uint64_t next_deadline = UINT64_MAX;
      for (const Incoming& in : incoming) {
        fds.push_back(pollfd{in.fd, POLLIN, 0});
        next_deadline = std::min(next_deadline, in.deadline);
      }
      int budget = next_deadline == UINT64_MAX ? -1 : Budget(next_deadline, UINT64_MAX);
      if (poll(fds.data(), fds.size(), budget) < 0 && errno != EINTR) continue;
      if (fds[0].revents) {
        uint64_t value;
        ssize_t ignored = read(wake_fd_, &value, sizeof value);
        (void)ignored;
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (generation_ != run) break;  // its listeners may be closed already
      }
      // Connections first, so the new ones join the next round.
      size_t index = first_incoming;
      const uint64_t now = RealMs();
      for (auto it = incoming.begin(); it != incoming.end(); ++index) {
        int state = fds[index].revents ? Read(*it) : 0;
        if (state == 0 && now >= it->deadline) {
          OutputDebugString("window: dropped a connection that brought no whole message in time");
          state = -1;
        }
        if (state == 0) {
          ++it;
          continue;
        }
        if (state > 0) {
          Serve(*it);  // takes the descriptor
        } else {
          close(it->fd);
        }
        it = incoming.erase(it);
      }
      for (size_t i = 1; i < first_incoming; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        {
          std::lock_guard<std::mutex> lock(mu_);
          auto it = listeners_.find(owners[i - 1]);
          if (it == listeners_.end() || it->second != fds[i].fd) continue;  // removed meanwhile
        }
        // One per listener and round: a flood on one window cannot starve another.
        int conn = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn < 0) continue;
        incoming.emplace_back();
        Incoming& in = incoming.back();
        in.listener = owners[i - 1];
        in.fd = conn;
        in.deadline = RealMs() + kFrameTimeoutMs;
        int state = Read(in);  // most messages are there already
        if (state > 0) Serve(in);
        if (state < 0) close(in.fd);
        if (state != 0) incoming.pop_back();
      }
    }
    for (Incoming& in : incoming) close(in.fd);
    Wake();  // a wake this thread took may have been meant for the next one
  }

  // 1 when the message is complete, 0 while more is to come, -1 to drop the connection.
  static int Read(Incoming& in) {
    if (in.frame_have < sizeof in.frame) {
      int state = ReadSome(in.fd, &in.frame, sizeof in.frame, &in.frame_have);
      if (state <= 0) return state;
      if (in.frame.magic != kMagic) return -1;
      if (in.frame.size > kMaxPayload || (in.frame.kind != kPost && in.frame.kind != kSend)) {
        SendReply(in.fd, kRefused, 0);
        return -1;
      }
    }
    // The buffer grows with what arrives: the announced size alone commits no memory.
    while (in.payload_have < in.frame.size) {
      if (in.payload.size() == in.payload_have)
        in.payload.resize(
            std::min<size_t>(in.frame.size, std::max<size_t>(65536, in.payload_have * 2)));
      int state = ReadSome(in.fd, in.payload.data(), in.payload.size(), &in.payload_have);
      if (state < 0) return -1;
      if (state == 0) return 0;
    }
    return 1;
  }

  // Hands a whole message to its window; owns `in.fd` from here.
  static void Serve(Incoming& in) {
    auto conn = std::make_shared<Connection>(in.fd);
    const Frame& frame = in.frame;
    HWND hwnd = reinterpret_cast<HWND>(static_cast<intptr_t>(frame.hwnd));
    WindowInfo info;
    if (hwnd != in.listener || !LocalWindow(hwnd, &info)) {
      SendReply(conn->fd, kNoWindow, 0);
      return;
    }
    if (frame.kind == kPost) {
      if (frame.has_copydata) {
        SendReply(conn->fd, kRefused, 0);
        return;
      }
      bool accepts;
      {
        MutexLock lock(info.queue->mu);
        accepts = info.queue->alive;
      }
      // Answer first: the message may end the receiving process (WM_CLOSE) before this
      // thread would get to answer after queueing it. A sender that is no longer there to
      // take the answer counts the post as failed, so it is not delivered either.
      if (!SendReply(conn->fd, accepts ? kOk : kNoWindow, 0) || !accepts) return;
      POINT pt;
      if (frame.message >= WM_MOUSEMOVE && frame.message < WM_MOUSEWHEEL) {
        // Client-point mouse input posted from another process moves this process's cursor
        // first, as real input does, so the receiver reads the point it was given.
        pt = POINT{GET_X_LPARAM(static_cast<LPARAM>(frame.lparam)),
                   GET_Y_LPARAM(static_cast<LPARAM>(frame.lparam))};
        if (ClientToScreen(hwnd, &pt)) SetCursorPos(pt.x, pt.y);
      }
      GetCursorPos(&pt);
      PostToQueue(info.queue, MSG{hwnd, frame.message, static_cast<WPARAM>(frame.wparam),
                                  static_cast<LPARAM>(frame.lparam), GetTickCount(), pt});
      return;
    }
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = frame.message;
    sent->wparam = static_cast<WPARAM>(frame.wparam);
    sent->lparam = static_cast<LPARAM>(frame.lparam);
    sent->has_copydata = frame.has_copydata != 0;
    sent->copy_data = frame.copy_data;
    in.payload.resize(in.payload_have);
    sent->payload = std::move(in.payload);
    sent->reply = [conn](LRESULT result, bool delivered) {
      SendReply(conn->fd, delivered ? kOk : kNoWindow, result);
    };
    PushSent(info.queue, std::move(sent));  // on failure the reply says so
  }

  std::mutex mu_;
  int pid_;
  int wake_fd_;
  std::thread* thread_ = nullptr;
  uint64_t generation_ = 0;  // a new one each time the I/O thread is told to end
  bool exiting_ = false;
  std::map<HWND, int> listeners_;
  std::vector<int> to_close_;
};

}  // namespace

using namespace ipc;

HWND AllocateHandle() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  static long fallback = 0x40000000 + ((getpid() & 0x3FFF) << 16);
  const std::string dir = Dir();
  int fd = -1;
  if (!dir.empty() && CreateDirectories(dir))
    fd = open(JoinPath(dir, "next-id").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LongToHandle(++fallback);
  long id = 0;
  if (flock(fd, LOCK_EX) == 0) {
    char buffer[32] = {};
    ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    id = n > 0 ? std::strtol(buffer, nullptr, 10) : 0;
    if (id < 0x10000 || id >= 0x3FFFFF00) id = 0x10000;  // fresh, damaged or worn out
    std::string next = std::to_string(id + 1);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, next.data(), next.size(), 0) < 0) id = ++fallback;
  } else {
    id = ++fallback;
  }
  close(fd);  // also releases the lock
  return LongToHandle(id);
}

// A window that cannot listen is out of reach of every other process (FindWindow, posted
// and sent messages): said on the standard error stream, as a program's windows then fail
// quietly in ways that are hard to trace back here.
void IpcRegister(HWND hwnd, const std::string& class_name, const std::string& title) {
  const std::string dir = Dir();
  if (dir.empty() || !CreateDirectories(dir)) return;  // the runtime folder said why
  const std::string path = SocketPath(hwnd);
  const SocketAddress addr(path);
  if (!addr.ok()) {
    ReportWarning("window \"" + title + "\" not reachable from other programs: " + addr.error());
    return;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ReportWarning("window \"" + title +
                  "\" not reachable from other programs: no socket: " + std::strerror(errno));
    return;
  }
  unlink(path.c_str());  // a leftover of an ended process with a reused number
  if (bind(fd, addr.get(), addr.size()) != 0 || listen(fd, 64) != 0) {
    ReportWarning("window \"" + title + "\" not reachable from other programs: cannot listen on " +
                  path + ": " + std::strerror(errno));
    close(fd);
    return;
  }
  Server::Get().Add(hwnd, fd);
  WriteInfo(hwnd, class_name, title);
}

void IpcUpdateTitle(HWND hwnd, const std::string& class_name, const std::string& title) {
  WriteInfo(hwnd, class_name, title);
}

void IpcUnregister(HWND hwnd) {
  RemoveFiles(hwnd);
  Server::Get().Remove(hwnd);
}

}  // namespace internal
}  // namespace platform
