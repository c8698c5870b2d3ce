// Windows across processes. Each top-level window with a class name listens on
// RuntimeDir()/windows/<handle>.sock; <handle>.info holds its pid, class and title for
// FindWindow. One I/O thread per process accepts connections and puts what arrives into
// the window's thread queue; a sent message's reply goes back on the same connection.
//
// Wire format (native byte order: both ends are on this machine): a Frame, then `size`
// payload bytes (WM_COPYDATA only); the answer is a Reply.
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
#include <fstream>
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
constexpr int kIoTimeoutMs = 5000;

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

std::string Dir() { return JoinPath(RuntimeDir(), "windows"); }
std::string SocketPath(HWND hwnd) {
  return JoinPath(Dir(), std::to_string(HandleToLong(hwnd)) + ".sock");
}
std::string InfoPath(HWND hwnd) {
  return JoinPath(Dir(), std::to_string(HandleToLong(hwnd)) + ".info");
}

bool PidAlive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool WriteAll(int fd, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size) {
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void SetIoTimeouts(int fd) {
  timeval tv{kIoTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void SendReply(int fd, uint32_t status, LRESULT result) {
  Reply reply{kMagic, status, static_cast<int64_t>(result)};
  WriteAll(fd, &reply, sizeof reply);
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
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << getpid() << ' ' << class_name.size() << ' ' << title.size() << '\n'
        << class_name << title;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool ReadInfo(const std::string& path, RemoteWindow* info) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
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
  unlink(SocketPath(hwnd).c_str());
  unlink(InfoPath(hwnd).c_str());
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
    listeners_[hwnd] = fd;
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    Wake();
  }

  void Remove(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = listeners_.find(hwnd);
    if (it == listeners_.end()) return;
    to_close_.push_back(it->second);  // the I/O thread may be polling it; it closes it
    listeners_.erase(it);
    Wake();
  }

  // At exit: no window of this process is reachable any more.
  void RemoveAllFiles() {
    std::lock_guard<std::mutex> lock(mu_);
    if (pid_ != getpid()) return;
    for (auto& [hwnd, fd] : listeners_) RemoveFiles(hwnd);
  }

 private:
  Server() : pid_(getpid()), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::atexit([] { Server::Get().RemoveAllFiles(); });
  }

  void ResetAfterFork() {
    // The parent's I/O thread does not exist here; its listeners are not ours.
    pid_ = getpid();
    listeners_.clear();
    to_close_.clear();
    started_ = false;
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
      std::vector<HWND> owners{nullptr};
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : to_close_) close(fd);
        to_close_.clear();
        for (auto& [hwnd, fd] : listeners_) {
          fds.push_back(pollfd{fd, POLLIN, 0});
          owners.push_back(hwnd);
        }
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        uint64_t value;
        ssize_t ignored = read(wake_fd_, &value, sizeof value);
        (void)ignored;
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        {
          std::lock_guard<std::mutex> lock(mu_);
          auto it = listeners_.find(owners[i]);
          if (it == listeners_.end() || it->second != fds[i].fd) continue;  // removed meanwhile
        }
        int conn = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) Serve(owners[i], std::make_shared<Connection>(conn));
      }
    }
  }

  static void Serve(HWND listener, const std::shared_ptr<Connection>& conn) {
    SetIoTimeouts(conn->fd);
    Frame frame;
    if (!ReadAll(conn->fd, &frame, sizeof frame) || frame.magic != kMagic) return;
    if (frame.size > kMaxPayload || (frame.kind != kPost && frame.kind != kSend)) {
      SendReply(conn->fd, kRefused, 0);
      return;
    }
    std::vector<uint8_t> payload(frame.size);
    if (frame.size && !ReadAll(conn->fd, payload.data(), payload.size())) return;
    HWND hwnd = reinterpret_cast<HWND>(static_cast<intptr_t>(frame.hwnd));
    WindowInfo info;
    if (hwnd != listener || !LocalWindow(hwnd, &info)) {
      SendReply(conn->fd, kNoWindow, 0);
      return;
    }
    if (frame.kind == kPost) {
      if (frame.has_copydata) {
        SendReply(conn->fd, kRefused, 0);
        return;
      }
      // Answer first: the message may end the receiving process (WM_CLOSE) before this
      // thread would get to write an answer after queueing it.
      bool accepts;
      {
        std::lock_guard<std::mutex> lock(info.queue->mu);
        accepts = info.queue->alive;
      }
      SendReply(conn->fd, accepts ? kOk : kNoWindow, 0);
      if (!accepts) return;
      POINT pt;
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
    sent->payload = std::move(payload);
    sent->reply = [conn](LRESULT result, bool delivered) {
      SendReply(conn->fd, delivered ? kOk : kNoWindow, result);
    };
    PushSent(info.queue, std::move(sent));  // on failure the reply says so
  }

  std::mutex mu_;
  int pid_;
  int wake_fd_;
  bool started_ = false;
  std::map<HWND, int> listeners_;
  std::vector<int> to_close_;
};

// Connects to a window of another process; -1 when it has no socket or nobody listens.
int Connect(HWND hwnd) {
  sockaddr_un addr;
  if (!MakeAddress(SocketPath(hwnd), &addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  for (int attempt = 0; attempt < 50; ++attempt) {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0 || (errno != EINTR && errno != EAGAIN)) break;
    usleep(2000);  // a full backlog (EAGAIN) drains quickly: the I/O thread only queues
  }
  if (rc != 0) {
    OutputDebugString("window: cannot connect to " + SocketPath(hwnd) + ": " + std::strerror(errno));
    close(fd);
    return -1;
  }
  SetIoTimeouts(fd);
  return fd;
}

bool SendFrame(int fd, HWND hwnd, uint32_t kind, UINT message, WPARAM wparam, LPARAM lparam) {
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
  if (!WriteAll(fd, &frame, sizeof frame)) return false;
  return !frame.size || WriteAll(fd, cds->lpData, frame.size);
}

}  // namespace

HWND AllocateHandle() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  static long fallback = 0x40000000 + ((getpid() & 0x3FFF) << 16);
  CreateDirectories(Dir());
  int fd = open(JoinPath(Dir(), "next-id").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
  if (!CreateDirectories(Dir())) return;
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
  DIR* dir = opendir(Dir().c_str());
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
  int fd = Connect(hwnd);
  if (fd < 0) return false;
  Reply reply{};
  bool sent = SendFrame(fd, hwnd, kPost, message, wparam, lparam);
  bool answered = sent && ReadAll(fd, &reply, sizeof reply) && reply.magic == kMagic;
  int err = errno;
  close(fd);
  if (!answered)
    OutputDebugString("window: post to " + std::to_string(HandleToLong(hwnd)) + " failed: " +
                      (sent ? "no answer: " : "cannot send: ") + std::strerror(err));
  return answered && reply.status == kOk;
}

LRESULT IpcSend(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, uint32_t timeout_ms,
                bool* ok) {
  *ok = false;
  if (!IpcLookup(hwnd, nullptr)) return 0;
  int fd = Connect(hwnd);
  if (fd < 0) return 0;
  LRESULT result = 0;
  if (SendFrame(fd, hwnd, kSend, message, wparam, lparam) &&
      WaitHandlingSent(nullptr, fd, timeout_ms)) {
    // The receiver may take long to answer; the wait above honoured the caller's limit.
    timeval tv{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Reply reply{};
    if (ReadAll(fd, &reply, sizeof reply) && reply.magic == kMagic && reply.status == kOk) {
      *ok = true;
      result = static_cast<LRESULT>(reply.result);
    }
  }
  close(fd);
  return result;
}

}  // namespace internal
}  // namespace platform
