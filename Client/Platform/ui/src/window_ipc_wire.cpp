// Windows across processes: the runtime folder's files, and reading and writing without
// blocking on a peer.
#include "window_ipc_wire.h"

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
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "window_internal.h"

namespace platform {
namespace internal {
namespace ipc {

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

bool WriteInfo(HWND hwnd, const std::string& class_name, const std::string& title) {
  std::string path = InfoPath(hwnd);
  if (path.empty()) return false;
  std::ostringstream text;
  text << getpid() << ' ' << class_name.size() << ' ' << title.size() << '\n'
       << class_name << title;
  // Readers see the old title or the new one. The temporary has a fixed name, so the files of
  // a writer killed half way go with its window's (RemoveFiles).
  ReplaceOptions options;
  options.mode = 0600;
  options.follow_links = false;
  options.temp_suffix = ".tmp";
  return ReplaceFile(path, text.str(), options);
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

}  // namespace ipc

}  // namespace internal
}  // namespace platform
