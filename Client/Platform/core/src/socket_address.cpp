// The address of a Unix socket at a path of any length.
#include "socket_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace internal {

// A path that fits sun_path with its ending zero is used as it is. A longer one goes through a
// descriptor of its folder: with descriptor 7, /long/folder/app.sock becomes
// /proc/self/fd/7/app.sock. On failure error_ holds the reason.
SocketAddress::SocketAddress(const std::string& path) {
  addr_.sun_family = AF_UNIX;
  std::string reachable = path;
  if (path.size() >= sizeof addr_.sun_path) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
      folder_fd_ = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
      error_ = "socket path of " + std::to_string(path.size()) + " bytes, more than the " +
               std::to_string(sizeof addr_.sun_path - 1) + " an address holds, and its folder " +
               "cannot be opened (" + std::strerror(errno) + "): " + path;
      return;
    }
    reachable = "/proc/self/fd/" + std::to_string(folder_fd_) + path.substr(slash);
  }
  if (reachable.size() >= sizeof addr_.sun_path) {
    error_ = "socket name too long for an address: " + path;
    return;
  }
  std::memcpy(addr_.sun_path, reachable.c_str(), reachable.size() + 1);
}

// The /proc name leads through folder_fd_, so this object must outlive each use of such an
// address.
SocketAddress::~SocketAddress() {
  if (folder_fd_ >= 0) close(folder_fd_);
}

}  // namespace internal
}  // namespace platform
