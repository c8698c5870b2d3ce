#pragma once
// Zip archives written byte by byte for tests of hostile input: several central directory
// records that all point at one local entry, so the entries share its data (the trick of zip
// bombs that unpack a small file into gigabytes).
#include <cstdint>
#include <string>

namespace vtest {

inline uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// `entries` stored entries "f0", "f1", ..., each holding `text`, all read from one copy of it.
inline std::string SharedDataZip(int entries, const std::string& text) {
  auto put = [](std::string* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const uint32_t crc = Crc32(text), size = static_cast<uint32_t>(text.size());
  std::string zip;
  put(&zip, 0x04034b50, 4);
  for (uint32_t field : {20u, 0u, 0u, 0u, 0u}) put(&zip, field, 2);  // version .. date
  put(&zip, crc, 4);
  put(&zip, size, 4);
  put(&zip, size, 4);
  put(&zip, 2, 2);  // name length
  put(&zip, 0, 2);
  zip += "f0" + text;
  const uint32_t directory_at = static_cast<uint32_t>(zip.size());
  for (int i = 0; i < entries; ++i) {
    const std::string name = "f" + std::to_string(i);
    put(&zip, 0x02014b50, 4);
    for (uint32_t field : {20u, 20u, 0u, 0u, 0u, 0u}) put(&zip, field, 2);  // made by .. date
    put(&zip, crc, 4);
    put(&zip, size, 4);
    put(&zip, size, 4);
    put(&zip, static_cast<uint32_t>(name.size()), 2);
    for (int field = 0; field < 4; ++field) put(&zip, 0, 2);  // extra, comment, disk, internal
    put(&zip, 0, 4);                                          // external attributes
    put(&zip, 0, 4);  // every record names the one local entry at offset 0
    zip += name;
  }
  const uint32_t directory_size = static_cast<uint32_t>(zip.size()) - directory_at;
  put(&zip, 0x06054b50, 4);
  put(&zip, 0, 2);
  put(&zip, 0, 2);
  put(&zip, static_cast<uint32_t>(entries), 2);
  put(&zip, static_cast<uint32_t>(entries), 2);
  put(&zip, directory_size, 4);
  put(&zip, directory_at, 4);
  put(&zip, 0, 2);
  return zip;
}

}  // namespace vtest
