#pragma once
// The hub's reader of client WebSocket frames, apart from the server so it can be driven alone.
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "PZmcsConnsMgr.h"

namespace PZmc {

constexpr int kMaxControlPayload = 125;
constexpr size_t kReadBuffer = 64 * 1024;  // several frames per read(2) under load

// Reads client frames straight from the descriptor, several per read(2), and holds them to
// RFC 6455: client frames are masked, no extension is agreed so the RSV bits stay clear,
// control frames are whole and at most 125 bytes. The payload limit is the hub's.
class FrameReader {
 public:
  enum Result { kFrame, kNeedMore, kTooBig, kProtocolError };

  explicit FrameReader(int fd) : fd_(fd), buffer_(new char[kReadBuffer]) {}

  // The next whole frame in the buffer: its first byte in *flags, its unmasked payload.
  Result Next(int* flags, const char** payload, int* length, const char** error) {
    const size_t have = end_ - start_;
    if (have < 2) return kNeedMore;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer_.get() + start_);
    const int first = p[0];
    const bool masked = (p[1] & 0x80) != 0;
    uint64_t size = p[1] & 0x7F;
    size_t header = 2;
    if (first & 0x70) return Fail(error, "reserved bits set");
    if (!masked) return Fail(error, "unmasked client frame");
    const int opcode = first & 0x0F;
    if (opcode >= 8 && (size > kMaxControlPayload || (first & 0x80) == 0)) {
      return Fail(error, "control frame fragmented or over 125 bytes");
    }
    if (size == 126) {
      if (have < 4) return kNeedMore;
      size = (static_cast<uint64_t>(p[2]) << 8) | p[3];
      header = 4;
    } else if (size == 127) {
      if (have < 10) return kNeedMore;
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | p[2 + i];
      header = 10;
    }
    if (size > static_cast<uint64_t>(kMaxFramePayload)) return kTooBig;
    if (have < header + 4 + size) return kNeedMore;
    const unsigned char* mask = p + header;
    char* data = buffer_.get() + start_ + header + 4;
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(data[i] ^ mask[i & 3]);
    *flags = first;
    *payload = data;
    *length = static_cast<int>(size);
    start_ += header + 4 + static_cast<size_t>(size);
    return kFrame;
  }

  // One read(2) into the free space: its count, 0 at the end of the stream, -1 on error
  // (EAGAIN when the socket's receive time-out passed without data).
  ssize_t Fill() {
    if (start_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    for (;;) {
      ssize_t n = ::recv(fd_, buffer_.get() + end_, kReadBuffer - end_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) end_ += static_cast<size_t>(n);
      return n;
    }
  }

 private:
  static Result Fail(const char** error, const char* what) {
    *error = what;
    return kProtocolError;
  }

  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace PZmc
