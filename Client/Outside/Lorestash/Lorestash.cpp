#include "Lorestash.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
  std::ifstream in(Native(source), std::ios::binary);
  if (!in) return 0;
  const std::string store((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(store.data() + offset, static_cast<std::streamsize>(length));
    return out.good() ? 1 : 0;
  }
  return 0;
}
