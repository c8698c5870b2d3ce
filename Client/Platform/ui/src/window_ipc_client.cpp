// Windows across processes, the sending side: finding another process's windows, posting
// and sending to them.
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
namespace ipc {

// Connects to a window of another process before `deadline`; -1 when it has no socket or
// nobody listens. The descriptor is non-blocking.
int Connect(HWND hwnd, uint64_t deadline) {
  const SocketAddress addr(SocketPath(hwnd));
  if (!addr.ok()) {
    OutputDebugString("window: " + addr.error());
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc;
  for (;;) {
    rc = connect(fd, addr.get(), addr.size());
    if (rc == 0 || (errno != EINTR && errno != EAGAIN)) break;
    if (Budget(deadline, UINT64_MAX) == 0) break;
    usleep(2000);  // a full backlog (EAGAIN) drains quickly: the I/O thread never blocks
  }
  if (rc != 0) {
    OutputDebugString("window: cannot connect to " + SocketPath(hwnd) + ": " +
                      std::strerror(errno));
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
    uint32_t budget =
        deadline == UINT64_MAX ? INFINITE : static_cast<uint32_t>(Budget(deadline, UINT64_MAX));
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

}  // namespace ipc

using namespace ipc;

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
    OutputDebugString("window: post to " + std::to_string(HandleToLong(hwnd)) +
                      " failed: " + (sent ? "no answer: " : "cannot send: ") + std::strerror(err));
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
