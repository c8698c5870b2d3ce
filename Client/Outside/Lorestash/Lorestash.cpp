#include "Lorestash.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

std::string Native(const char16_t* path) {
  std::string s = path ? platform::Utf16ToUtf8(path) : std::string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

}  // namespace

extern "C" unsigned char ExtractMp3(const char16_t* source, const char16_t* out_dir, int32_t first,
                                    int32_t second, int32_t third) {
  // No entry reaches past two 32-bit numbers; a FIFO or device is not waited on.
  constexpr std::size_t kLargestStore = 2 * static_cast<std::size_t>(UINT32_MAX);
  std::string store;
  if (!platform::ReadRegularFile(Native(source), kLargestStore, &store)) return 0;
  if (store.size() < 12 || store.compare(0, 8, std::string("LSTASH1\0", 8)) != 0) return 0;
  const uint64_t count = Le32(store, 8);
  if (12 + count * 20 > store.size()) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = 12 + i * 20;
    if (static_cast<int32_t>(Le32(store, at)) != first ||
        static_cast<int32_t>(Le32(store, at + 4)) != second ||
        static_cast<int32_t>(Le32(store, at + 8)) != third)
      continue;
    const uint64_t offset = Le32(store, at + 12), length = Le32(store, at + 16);
    if (offset + length > store.size()) return 0;
    std::string dir = Native(out_dir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = dir + std::to_string(first) + "_" + std::to_string(second) + ".mp3";
    // The piece replaces the output whole or not at all. The folder is the caller's own: a link
    // standing at the output is refused, not followed, so no file someone else named is written.
    platform::ReplaceOptions options;
    options.follow_links = false;
    return platform::ReplaceFile(path, store.substr(offset, length), options) ? 1 : 0;
  }
  return 0;
}
