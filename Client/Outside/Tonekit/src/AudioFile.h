#pragma once
// Decoding of the files Tonekit plays: WAV (PCM 8/16-bit) and MP3 (LAME's hip decoder), to
// interleaved 16-bit PCM.
#include <cstdint>
#include <string>
#include <vector>

namespace tonekit {

struct Pcm {
  int sample_rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
  size_t Frames() const { return channels ? samples.size() / channels : 0; }
  int64_t LengthMs() const {
    return sample_rate ? static_cast<int64_t>(Frames()) * 1000 / sample_rate : 0;
  }
};

// The file's path as the caller wrote it ("\" or "/" separators), UTF-8.
bool DecodeFile(const std::string& path, Pcm& pcm, std::string* error);

}  // namespace tonekit
