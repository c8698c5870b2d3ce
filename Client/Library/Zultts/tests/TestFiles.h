/*
 * Gives the tests a temporary folder, reads a file back as raw bytes and decodes its little-endian
 * fields, so that a WAV file can be checked against plain numbers. ExpectWavHeader works on bytes
 * already read and records mismatches without stopping the test.
 */
#pragma once
// Temporary folders and WAV headers for the Zultts tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace zultts_test {

class TempDir : public vtest::TempDir {
 public:
  TempDir() : vtest::TempDir("zultts") {
    // A constructor cannot use the fatal ASSERT macros, so the failure is only recorded.
    if (path().empty()) ADD_FAILURE() << "no temporary folder";
  }
  // The order of the names is unspecified; compare whole lists only when at most one file is
  // expected.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path()))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

inline uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
  // The top byte is widened before the shift, since 0x80 or more would run into the sign bit of an
  // int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t Le16(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Checks the fixed header fields of a 16 kHz 16-bit mono PCM file and that both sizes agree
// with the file's length. Returns the audio byte count.
inline uint32_t ExpectWavHeader(const std::vector<unsigned char>& wav) {
  EXPECT_GE(wav.size(), 44u);
  // EXPECT_GE does not stop, so a short file must leave here before the fields are read.
  if (wav.size() < 44) return 0;
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(wav, 16), 16u);
  EXPECT_EQ(Le16(wav, 20), 1u);
  EXPECT_EQ(Le16(wav, 22), 1u);
  EXPECT_EQ(Le32(wav, 24), 16000u);
  EXPECT_EQ(Le32(wav, 28), 32000u);
  EXPECT_EQ(Le16(wav, 32), 2u);
  EXPECT_EQ(Le16(wav, 34), 16u);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  uint32_t data = Le32(wav, 40);
  EXPECT_EQ(Le32(wav, 4), data + 36);
  EXPECT_EQ(wav.size(), data + 44u);
  return data;
}

inline std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Works byte by byte, as a GBK character may have 0x5C, the backslash, as its second byte.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace zultts_test
