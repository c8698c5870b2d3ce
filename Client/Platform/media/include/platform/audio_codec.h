#pragma once
// Sound files in place of the Windows audio codecs: PCM WAV read and written, MP3 encoded by
// LAME and decoded by its hip decoder. One codec for every part of the suite that reads or
// writes sound, so a fix to a header rule reaches all of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Interleaved 16-bit PCM.
struct PcmSound {
  int sample_rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;
  size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
  int64_t LengthMs() const {
    return sample_rate > 0 ? static_cast<int64_t>(Frames()) * 1000 / sample_rate : 0;
  }
};

// A PCM WAV's format and the raw bytes of its data chunk, as stored (8 or 16 bits).
struct WavData {
  int format_tag = 0;  // 1 for PCM
  int channels = 0;
  int sample_rate = 0;
  int bits = 0;
  std::string data;
};

// Largest sound file read (a WAV of about 17 hours at 16 kHz mono): outside files are capped.
constexpr size_t kMaxSoundFileBytes = size_t{2} << 30;

// Walks the RIFF chunks; a data chunk longer than the file is cut to what is there.
// False (with `error`) for anything but PCM of 8 or 16 bits, 1 to 8 channels, 1000 Hz or more.
bool ParseWav(const std::string& bytes, WavData* wav, std::string* error = nullptr);
// The canonical 44-byte header followed by `data`.
std::string BuildWav(int sample_rate, int channels, int bits, const std::string& data);

bool DecodeWav(const std::string& bytes, PcmSound* pcm, std::string* error = nullptr);
bool DecodeMp3(const std::string& bytes, PcmSound* pcm, std::string* error = nullptr);
// A WAV by its RIFF header, else MP3. `path` may use "\" separators; only a regular file up
// to kMaxSoundFileBytes is read.
bool DecodeSoundFile(const std::string& path, PcmSound* pcm, std::string* error = nullptr);

std::string EncodeWav(const PcmSound& pcm);
// MP3 at `kbit_per_s` (LAME's constant bit rate); mono stays mono.
bool EncodeMp3(const PcmSound& pcm, int kbit_per_s, std::string* out, std::string* error = nullptr);

// Writes through a temporary file beside `path` and a rename, so a reader never meets half a
// file. False (with `error`) when the folder cannot be written.
bool WriteSoundFile(const std::string& path, const std::string& bytes,
                    std::string* error = nullptr);

}  // namespace platform
