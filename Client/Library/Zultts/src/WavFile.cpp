/*
 * Builds the WAV file in three steps that must come in order: Open writes a 44-byte header with
 * both sizes zero, Append adds audio and counts it, and Commit fills in the sizes from that count
 * before the file takes its final name. A failed write discards the temporary file, and Append and
 * Commit refuse to work without an open one.
 */
#include "WavFile.h"

#include <cstring>

#include "platform/file_write.h"

namespace zul::tts {
namespace {

constexpr uint32_t kSampleRate = 16000;
constexpr uint16_t kChannels = 1;
constexpr uint16_t kBitsPerSample = 16;
// 1 channel * 16 bits / 8 = 2 bytes per sample, which makes the byte rate in the header 32000.
constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
constexpr size_t kHeaderSize = 44;
// The RIFF size field holds the audio plus the 36 header bytes after it.
constexpr uint64_t kMaxAudioBytes = 0xFFFFFFFFull - 36;

// WAV numbers are little-endian whatever the host's order: 16000 is 0x3E80 and is stored as 80 3E.
void Put16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

WavFile::~WavFile() = default;

bool WavFile::Open(const std::string& path) {
  file_.Discard();
  if (path.empty() || !file_.Open(path)) return false;
  audio_bytes_ = 0;

  unsigned char header[kHeaderSize] = {};
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, 0);  // sizes are written once the audio is complete
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  Put32(header + 16, 16);
  Put16(header + 20, 1);  // PCM
  Put16(header + 22, kChannels);
  Put32(header + 24, kSampleRate);
  Put32(header + 28, kSampleRate * kBlockAlign);
  Put16(header + 32, kBlockAlign);
  Put16(header + 34, kBitsPerSample);
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, 0);
  if (!file_.Write(header, sizeof header)) {
    file_.Discard();
    return false;
  }
  return true;
}

bool WavFile::Append(const void* audio, size_t bytes) {
  if (!file_.is_open()) return false;
  if (bytes == 0) return true;
  // The limit is tested before writing, so the total always fits the 32-bit casts in Commit.
  if (!audio || audio_bytes_ + bytes > kMaxAudioBytes || !file_.Write(audio, bytes)) {
    file_.Discard();
    return false;
  }
  audio_bytes_ += bytes;
  return true;
}

bool WavFile::Commit() {
  if (!file_.is_open()) return false;
  unsigned char riff_size[4];
  unsigned char data_size[4];
  Put32(riff_size, static_cast<uint32_t>(audio_bytes_ + 36));
  Put32(data_size, static_cast<uint32_t>(audio_bytes_));
  // For 64000 audio bytes, offset 4 receives 64036 and offset 40 receives 64000.
  if (!platform::WriteAllAt(file_.fd(), riff_size, 4, 4) ||
      !platform::WriteAllAt(file_.fd(), data_size, 4, 40)) {
    file_.Discard();
    return false;
  }
  return file_.Commit();
}

}  // namespace zul::tts
