// Windows across processes. Each top-level window with a class name listens on
// RuntimeDir()/windows/<handle>.sock; <handle>.info holds its pid, class and title for
// FindWindow. One I/O thread per process, while it has such windows, accepts connections and reads them without
// blocking, each into its own buffer, so a silent or slow peer delays no other; a whole
// message goes into the window's thread queue, and a sent message's reply goes back on the
// same connection. A connection that brings no whole message in time is dropped.
//
// Wire format (native byte order: both ends are on this machine): a Frame, then `size`
// payload bytes (WM_COPYDATA only); the answer is a Reply. One message per connection.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <dirent.h>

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

namespace platform {
namespace internal {
namespace {

constexpr uint32_t kMagic = 0x314D5756;  // "VWM1"
constexpr uint32_t kPost = 1, kSend = 2;
constexpr uint32_t kOk = 0, kNoWindow = 1, kRefused = 2;
constexpr uint32_t kMaxPayload = 64u << 20;
// A post's whole exchange, and the longest a write may make no progress, on either side.
constexpr uint64_t kIoTimeoutMs = 5000;
// How long a peer has to bring its whole message once connected (64 MB fit easily).
constexpr uint64_t kFrameTimeoutMs = 10000;
// Connections still bringing their message; more wait in the listen backlog.
constexpr size_t kMaxIncoming = 256;

struct Frame {
  uint32_t magic;
  uint32_t kind;
  uint64_t hwnd;
  uint32_t message;
  uint32_t has_copydata;
  int64_t wparam;
  int64_t lparam;
  uint64_t copy_data;
  uint32_t size;
  uint32_t reserved;
};

struct Reply {
  uint32_t magic;
  uint32_t status;
  int64_t result;
};

// Empty, as the paths below, when there is no private runtime folder.
std::string Dir() {
  const std::string runtime = RuntimeDir();
  return runtime.empty() ? runtime : JoinPath(runtime, "windows");
}
std::string FileOf(HWND hwnd, const char* suffix) {
  const std::string dir = Dir();
  return dir.empty() ? dir : JoinPath(dir, std::to_string(HandleToLong(hwnd)) + suffix);
}
std::string SocketPath(HWND hwnd) { return FileOf(hwnd, ".sock"); }
std::string InfoPath(HWND hwnd) { return FileOf(hwnd, ".info"); }

bool PidAlive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

uint64_t DeadlineAfter(uint64_t ms) { return ms == INFINITE ? UINT64_MAX : RealMs() + ms; }

// Milliseconds left until `deadline` for poll, at most `cap`; 0 when it has passed.
int Budget(uint64_t deadline, uint64_t cap) {
  uint64_t now = RealMs();
  if (deadline <= now) return 0;
  return static_cast<int>(std::min<uint64_t>({deadline - now, cap, 1u << 30}));
}

// Writes all of `data` to the non-blocking `fd` before `deadline`; a peer that takes nothing
// for kIoTimeoutMs is given up as well.
bool WriteWithin(int fd, const void* data, size_t size, uint64_t deadline) {
  auto* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    int budget = Budget(deadline, kIoTimeoutMs);
    if (budget == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd pfd{fd, POLLOUT, 0};
    int ready = poll(&pfd, 1, budget);
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (ready < 0 && errno != EINTR) return false;
  }
  return true;
}

// Reads what has arrived on the non-blocking `fd` into [*have, size) of `data`. 1 when
// complete, 0 when more is to come, -1 on end of stream or error.
int ReadSome(int fd, void* data, size_t size, size_t* have) {
  auto* p = static_cast<char*>(data);
  while (*have < size) {
    ssize_t n = recv(fd, p + *have, size - *have, MSG_DONTWAIT);
    if (n > 0) {
      *have += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;
    } else {
      return -1;
    }
  }
  return 1;
}

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Never waits: a reply is the only thing written to a connection, and it fits its empty
// buffer; a peer that has gone simply does not get it. True when all of it was written.
bool SendReply(int fd, uint32_t status, LRESULT result) {
  Reply reply{kMagic, status, static_cast<int64_t>(result)};
  ssize_t n;
  do {
    n = send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof reply);
}

// Closes the connection when the last holder lets go (the reply of a sent message may run
// on another thread, or never).
struct Connection {
  int fd;
  explicit Connection(int f) : fd(f) {}
  ~Connection() { close(fd); }
};

bool WriteInfo(HWND hwnd, const std::string& class_name, const std::string& title) {
  std::string path = InfoPath(hwnd);
  if (path.empty()) return false;
  std::string temp = path + ".tmp";
  std::ostringstream text;
  text << getpid() << ' ' << class_name.size() << ' ' << title.size() << '\n'
       << class_name << title;
  const std::string data = text.str();
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = close(fd) == 0 && ok;
  return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

bool ReadInfo(const std::string& path, RemoteWindow* info) {
  std::string data;
  // Written by other processes: a plain file of bounded size, not followed through a link.
  if (!ReadRegularFile(path, 4096 + 65536 + 64, &data, nullptr, false)) return false;
  std::istringstream in(data);
  size_t class_size = 0, title_size = 0;
  int pid = 0;
  if (!(in >> pid >> class_size >> title_size) || in.get() != '\n') return false;
  if (class_size > 4096 || title_size > 65536) return false;
  std::string class_name(class_size, '\0'), title(title_size, '\0');
  if (!in.read(class_name.data(), class_size) || !in.read(title.data(), title_size)) return false;
  info->pid = pid;
  info->class_name = std::move(class_name);
  info->title = std::move(title);
  return true;
}

void RemoveFiles(HWND hwnd) {
  const std::string info = InfoPath(hwnd);
  if (info.empty()) return;
  unlink(SocketPath(hwnd).c_str());
  unlink(info.c_str());
  unlink((info + ".tmp").c_str());  // of a process killed while it wrote the title
}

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
        in.payload.resize(std::min<size_t>(in.frame.size, std::max<size_t>(65536, in.payload_have * 2)));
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
        std::lock_guard<std::mutex> lock(info.queue->mu);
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

// Connects to a window of another process before `deadline`; -1 when it has no socket or
// nobody listens. The descriptor is non-blocking.
int Connect(HWND hwnd, uint64_t deadline) {
  sockaddr_un addr;
  if (!MakeAddress(SocketPath(hwnd), &addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc;
  for (;;) {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0 || (errno != EINTR && errno != EAGAIN)) break;
    if (Budget(deadline, UINT64_MAX) == 0) break;
    usleep(2000);  // a full backlog (EAGAIN) drains quickly: the I/O thread never blocks
  }
  if (rc != 0) {
    OutputDebugString("window: cannot connect to " + SocketPath(hwnd) + ": " + std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

bool SendFrame(int fd, HWND hwnd, uint32_t kind, UINT message, WPARAM wparam, LPARAM lparam,
               uint64_t deadline) {
  Frame frame{};
  frame.magic = kMagic;
  frame.kind = kind;
  frame.hwnd = static_cast<uint64_t>(reinterpret_cast<intptr_t>(hwnd));
  frame.message = message;
  frame.wparam = wparam;
  frame.lparam = lparam;
  const COPYDATASTRUCT* cds = nullptr;
  if (message == WM_COPYDATA) {
    // Only the copied bytes cross; the struct itself is rebuilt on the other side.
    cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    frame.has_copydata = 1;
    frame.copy_data = cds->dwData;
    frame.size = cds->lpData ? cds->cbData : 0;
    frame.lparam = 0;
    if (frame.size > kMaxPayload) return false;
  }
  if (!WriteWithin(fd, &frame, sizeof frame, deadline)) return false;
  return !frame.size || WriteWithin(fd, cds->lpData, frame.size, deadline);
}

// Reads the Reply before `deadline`, handling messages sent to this thread meanwhile when
// `handle_sent` (a peer may send to us before it answers).
bool ReadReply(int fd, uint64_t deadline, bool handle_sent, Reply* reply) {
  size_t have = 0;
  for (;;) {
    int state = ReadSome(fd, reply, sizeof *reply, &have);
    if (state > 0) return reply->magic == kMagic;
    if (state < 0) return false;
    uint32_t budget = deadline == UINT64_MAX ? INFINITE : static_cast<uint32_t>(Budget(deadline, UINT64_MAX));
    if (budget == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (handle_sent) {
      if (!WaitHandlingSent(nullptr, fd, budget)) {
        errno = ETIMEDOUT;
        return false;
      }
    } else {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(budget)) == 0) {
        errno = ETIMEDOUT;
        return false;
      }
    }
  }
}

}  // namespace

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

void IpcRegister(HWND hwnd, const std::string& class_name, const std::string& title) {
  if (Dir().empty() || !CreateDirectories(Dir())) return;
  sockaddr_un addr;
  std::string path = SocketPath(hwnd);
  if (!MakeAddress(path, &addr)) {
    OutputDebugString("window: socket path too long, window not reachable: " + path);
    return;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  unlink(path.c_str());  // a leftover of an ended process with a reused number
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    OutputDebugString("window: cannot listen on " + path + ": " + std::strerror(errno));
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

bool IpcLookup(HWND hwnd, RemoteWindow* info) {
  if (!hwnd) return false;
  RemoteWindow found;
  if (!ReadInfo(InfoPath(hwnd), &found)) return false;
  if (found.pid == getpid()) return false;  // ours would be in the local table
  if (!PidAlive(found.pid)) {
    RemoveFiles(hwnd);  // stale: its process has ended
    return false;
  }
  if (info) *info = found;
  return true;
}

HWND IpcFind(const char* class_name, const char* title) {
  const std::string folder = Dir();
  DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
  if (!dir) return nullptr;
  std::vector<long> ids;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".info") != 0) continue;
    char* end = nullptr;
    long id = std::strtol(name.c_str(), &end, 10);
    if (end && std::string(end) == ".info" && id > 0) ids.push_back(id);
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  for (long id : ids) {
    RemoteWindow info;
    if (!IpcLookup(LongToHandle(id), &info)) continue;
    if (class_name && *class_name && info.class_name != class_name) continue;
    if (title && *title && info.title != title) continue;
    return LongToHandle(id);
  }
  return nullptr;
}

bool IpcPost(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!IpcLookup(hwnd, nullptr)) return false;
  // PostMessage has no time-out of its own; a window that answers nothing in this time
  // is hung or not a window of ours.
  const uint64_t deadline = DeadlineAfter(kIoTimeoutMs);
  int fd = Connect(hwnd, deadline);
  if (fd < 0) return false;
  Reply reply{};
  bool sent = SendFrame(fd, hwnd, kPost, message, wparam, lparam, deadline);
  bool answered = sent && ReadReply(fd, deadline, false, &reply);
  int err = errno;
  close(fd);  // a receiver that answers after this point does not deliver the message
  if (!answered)
    OutputDebugString("window: post to " + std::to_string(HandleToLong(hwnd)) + " failed: " +
                      (sent ? "no answer: " : "cannot send: ") + std::strerror(err));
  return answered && reply.status == kOk;
}

LRESULT IpcSend(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, uint32_t timeout_ms,
                bool* ok) {
  *ok = false;
  if (!IpcLookup(hwnd, nullptr)) return 0;
  // Connecting, writing and the answer all count against the caller's time-out.
  const uint64_t deadline = DeadlineAfter(timeout_ms);
  int fd = Connect(hwnd, deadline);
  if (fd < 0) return 0;
  LRESULT result = 0;
  Reply reply{};
  if (SendFrame(fd, hwnd, kSend, message, wparam, lparam, deadline) &&
      ReadReply(fd, deadline, true, &reply) && reply.status == kOk) {
    *ok = true;
    result = static_cast<LRESULT>(reply.result);
  }
  close(fd);
  return result;
}

}  // namespace internal
}  // namespace platform
