#include "Lorestash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_write.h"
#include "platform/text.h"

namespace {

std::string Native(const char16_t* path) {
  std::string s = path ? platform::Utf16ToUtf8(path) : std::string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

uint32_t Le32(const char* b) {
  return static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 |
         static_cast<uint8_t>(b[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
}

// All `size` bytes at `offset`; false when the file ends before them or a read fails.
bool ReadAt(int fd, char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr size_t kEntrySize = 20;

}  // namespace

// Only the header, the entry table (a block at a time) and the entry's bytes are read: a store
// of gigabytes costs no more memory than a small one.
extern "C" unsigned char ExtractMp3(const char16_t* source, const char16_t* out_dir, int32_t first,
                                    int32_t second, int32_t third) {
  // Only a regular file: O_NONBLOCK lets fstat refuse a FIFO before any writer is waited for.
  Fd store(::open(Native(source).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (store.get() < 0 || ::fstat(store.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  char header[12];
  if (size < sizeof header || !ReadAt(store.get(), header, sizeof header, 0) ||
      std::memcmp(header, "LSTASH1\0", 8) != 0)
    return 0;
  const uint64_t count = Le32(header + 8);
  if (sizeof header + count * kEntrySize > size) return 0;
  uint64_t offset = 0, length = 0;
  bool found = false;
  std::vector<char> block(4096 * kEntrySize);
  for (uint64_t i = 0; i < count && !found;) {
    const uint64_t n = std::min<uint64_t>(count - i, block.size() / kEntrySize);
    if (!ReadAt(store.get(), block.data(), n * kEntrySize, sizeof header + i * kEntrySize))
      return 0;
    for (uint64_t k = 0; k < n && !found; ++k) {
      const char* entry = block.data() + k * kEntrySize;
      if (static_cast<int32_t>(Le32(entry)) != first ||
          static_cast<int32_t>(Le32(entry + 4)) != second ||
          static_cast<int32_t>(Le32(entry + 8)) != third)
        continue;
      offset = Le32(entry + 12);
      length = Le32(entry + 16);
      found = true;
    }
    i += n;
  }
  if (!found || offset + length > size) return 0;
  std::string dir = Native(out_dir);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = dir + std::to_string(first) + "_" + std::to_string(second) + ".mp3";
  // The piece replaces the output whole or not at all. The folder is the caller's own: a link
  // standing at the output is refused, not followed, so no file someone else named is written.
  platform::ReplaceOptions options;
  options.follow_links = false;
  platform::FileReplacement out;
  if (!out.Open(path, options)) return 0;
  std::vector<char> buffer(std::min<uint64_t>(length, 1 << 20));
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
    // A store cut short while it is read fails the piece; the output stays as it was.
    if (!ReadAt(store.get(), buffer.data(), n, offset + done) || !out.Write(buffer.data(), n))
      return 0;
    done += n;
  }
  return out.Commit() ? 1 : 0;
}
