#pragma once
// Writing files whole: every byte of a buffer through write().
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// Writes all `size` bytes to `fd`, again after a signal (EINTR) or a short write. False with
// errno set when the descriptor takes no more (a write of nothing counts as ENOSPC).
bool WriteAll(int fd, const void* data, std::size_t size);
inline bool WriteAll(int fd, const std::string& data) {
  return WriteAll(fd, data.data(), data.size());
}
// The same at `offset` (pwrite), leaving the file offset where it was.
bool WriteAllAt(int fd, const void* data, std::size_t size, off_t offset);

}  // namespace platform
