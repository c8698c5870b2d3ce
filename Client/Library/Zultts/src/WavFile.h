#pragma once
// A 16 kHz, 16-bit, mono PCM WAV file written under a temporary name beside its final one
// and renamed into place by Commit, so nobody ever sees a half-written file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_write.h"

namespace zul::tts {

class WavFile {
 public:
  WavFile() = default;
  ~WavFile();  // removes the temporary file unless committed
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  bool Open(const std::string& path);  // creates the temporary file and writes the header
  bool Append(const void* audio, size_t bytes);
  bool Commit();  // writes both sizes, closes and renames over `path`
  uint64_t audio_bytes() const { return audio_bytes_; }

 private:
  platform::FileReplacement file_;
  uint64_t audio_bytes_ = 0;
};

}  // namespace zul::tts
