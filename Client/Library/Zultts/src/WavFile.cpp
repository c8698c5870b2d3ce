#include "WavFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_write.h"

namespace zul::tts {
namespace {

constexpr uint32_t kSampleRate = 16000;
constexpr uint16_t kChannels = 1;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
constexpr size_t kHeaderSize = 44;
// The RIFF size field holds the audio plus the 36 header bytes after it.
constexpr uint64_t kMaxAudioBytes = 0xFFFFFFFFull - 36;

void Put16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

WavFile::~WavFile() { Discard(); }

void WavFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

bool WavFile::Open(const std::string& path) {
  Discard();
  if (path.empty()) return false;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string candidate =
        path + ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_path_ = candidate;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  if (fd_ < 0) return false;
  path_ = path;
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
  if (!platform::WriteAll(fd_, header, sizeof header)) {
    Discard();
    return false;
  }
  return true;
}

bool WavFile::Append(const void* audio, size_t bytes) {
  if (fd_ < 0) return false;
  if (bytes == 0) return true;
  if (!audio || audio_bytes_ + bytes > kMaxAudioBytes || !platform::WriteAll(fd_, audio, bytes)) {
    Discard();
    return false;
  }
  audio_bytes_ += bytes;
  return true;
}

bool WavFile::Commit() {
  if (fd_ < 0) return false;
  unsigned char riff_size[4];
  unsigned char data_size[4];
  Put32(riff_size, static_cast<uint32_t>(audio_bytes_ + 36));
  Put32(data_size, static_cast<uint32_t>(audio_bytes_));
  bool ok = platform::WriteAllAt(fd_, riff_size, 4, 4) && platform::WriteAllAt(fd_, data_size, 4, 40);
  ok = (::close(fd_) == 0) && ok;
  fd_ = -1;
  if (!ok || std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    Discard();
    return false;
  }
  temp_path_.clear();
  return true;
}

}  // namespace zul::tts
