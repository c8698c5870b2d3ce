#pragma once
// The address of a Unix socket at a path of any length, for the platform's own sockets (the
// windows across processes, the HID device sockets); not part of the interface.
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace platform {
namespace internal {

// A path longer than an address holds (a deep TMPDIR or runtime folder) is reached through
// this process's descriptor of its folder, /proc/self/fd/<n>/<name>, which binding and
// connecting follow; the descriptor stays open as long as the address.
class SocketAddress {
 public:
  explicit SocketAddress(const std::string& path);
  ~SocketAddress();
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  // False when the path cannot be reached even so; `error` then says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }

 private:
  sockaddr_un addr_{};
  int folder_fd_ = -1;
  std::string error_;
};

}  // namespace internal
}  // namespace platform
