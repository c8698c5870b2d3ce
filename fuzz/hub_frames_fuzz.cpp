// The hub's frame reader and message parser, fed the bytes a client sends after the handshake:
// the input goes through a socket pair in pieces, as recv(2) would hand it over, and every
// text or binary frame's payload is read as a hub message.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FrameReader.h"
#include "PZmcMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The socket's buffer is larger than any input the targets are given (-max_len).
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::send(fds[1], data + written, size - written, MSG_NOSIGNAL);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  PZmc::FrameReader reader(fds[0]);
  for (;;) {
    int flags = 0, length = 0;
    const char* payload = nullptr;
    const char* error = nullptr;
    PZmc::FrameReader::Result got = reader.Next(&flags, &payload, &length, &error);
    if (got == PZmc::FrameReader::kFrame) {
      const int opcode = flags & 0x0F;
      if (opcode == 1 || opcode == 2) {
        PZmc::PZmcMessage message;
        if (message.Parse(payload, static_cast<size_t>(length))) {
          message.GetDataPid();
          message.SetFrom("fuzz");
        }
      }
      continue;
    }
    if (got != PZmc::FrameReader::kNeedMore || reader.Fill() <= 0) break;
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
