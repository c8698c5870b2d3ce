#pragma once
// Windows across processes: what the server side (window_ipc.cpp), the client side
// (window_ipc_client.cpp) and the files both read (window_ipc_wire.cpp) share; not part of the
// interface.
// Each top-level window with a class name listens on
// RuntimeDir()/windows/<handle>.sock; <handle>.info holds its pid, class and title for
// FindWindow. One I/O thread per process, while it has such windows, accepts connections and reads
// them without blocking, each into its own buffer, so a silent or slow peer delays no other; a
// whole message goes into the window's thread queue, and a sent message's reply goes back on the
// same connection. A connection that brings no whole message in time is dropped.
//
// Wire format (native byte order: both ends are on this machine): a Frame, then `size`
// payload bytes (WM_COPYDATA only); the answer is a Reply. One message per connection.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "socket_address.h"
#include "window_internal.h"

namespace platform {
namespace internal {
namespace ipc {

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

// Closes the connection when the last holder lets go (the reply of a sent message may run
// on another thread, or never).
struct Connection {
  int fd;
  explicit Connection(int f) : fd(f) {}
  ~Connection() { close(fd); }
};

// Empty, as the paths below, when there is no private runtime folder.
std::string Dir();
std::string FileOf(HWND hwnd, const char* suffix);
std::string SocketPath(HWND hwnd);
std::string InfoPath(HWND hwnd);
bool PidAlive(int pid);
uint64_t DeadlineAfter(uint64_t ms);
// Milliseconds left until `deadline` for poll, at most `cap`; 0 when it has passed.
int Budget(uint64_t deadline, uint64_t cap);
// Writes all of `data` to the non-blocking `fd` before `deadline`; a peer that takes nothing
// for kIoTimeoutMs is given up as well.
bool WriteWithin(int fd, const void* data, size_t size, uint64_t deadline);
// Reads what has arrived on the non-blocking `fd` into [*have, size) of `data`. 1 when
// complete, 0 when more is to come, -1 on end of stream or error.
int ReadSome(int fd, void* data, size_t size, size_t* have);
// Never waits: a reply is the only thing written to a connection, and it fits its empty
// buffer; a peer that has gone simply does not get it. True when all of it was written.
bool SendReply(int fd, uint32_t status, LRESULT result);
bool WriteInfo(HWND hwnd, const std::string& class_name, const std::string& title);
bool ReadInfo(const std::string& path, RemoteWindow* info);
void RemoveFiles(HWND hwnd);
// Connects to a window of another process before `deadline`; -1 when it has no socket or
// nobody listens. The descriptor is non-blocking.
int Connect(HWND hwnd, uint64_t deadline);
bool SendFrame(int fd, HWND hwnd, uint32_t kind, UINT message, WPARAM wparam, LPARAM lparam,
               uint64_t deadline);
// Reads the Reply before `deadline`, handling messages sent to this thread meanwhile when
// `handle_sent` (a peer may send to us before it answers).
bool ReadReply(int fd, uint64_t deadline, bool handle_sent, Reply* reply);

}  // namespace ipc
}  // namespace internal
}  // namespace platform
