/*
 * Turns a whole sound file, read into memory, into interleaved 16-bit samples with their rate and
 * channel count. DecodeFile picks the decoder from the first 12 bytes: RIFF/WAVE goes to the chunk
 * walker, anything else to LAME's hip decoder. Both fill the caller's Pcm, which is reset first,
 * and report failure by false plus a text if the caller passed an error string.
 */
#include "AudioFile.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tonekit {

namespace {

// Builds the value from the highest byte down: 0x80 0x3E gives 0x3E80, 16000. The caller must make
// sure that n bytes exist at `at`.
uint32_t Le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

bool DecodeWav(const std::string& bytes, Pcm& pcm, std::string* error) {
  size_t pos = 12;
  int format = 0, bits = 0;
  bool have_fmt = false;
  while (pos + 8 <= bytes.size()) {
    const std::string id = bytes.substr(pos, 4);
    const uint32_t size = Le(bytes, pos + 4, 4);
    const size_t body = pos + 8;
    // A chunk that claims more than the file holds is cut to what is there, so a truncated
    // recording still plays.
    const size_t avail = std::min<size_t>(size, bytes.size() - body);
    if (id == "fmt " && avail >= 16) {
      format = static_cast<int>(Le(bytes, body, 2));
      pcm.channels = static_cast<int>(Le(bytes, body + 2, 2));
      pcm.sample_rate = static_cast<int>(Le(bytes, body + 4, 4));
      bits = static_cast<int>(Le(bytes, body + 14, 2));
      have_fmt = true;
    } else if (id == "data" && have_fmt) {
      // Also keeps the frame size below from being zero, as it divides.
      if (format != 1 || (bits != 8 && bits != 16) || pcm.channels < 1 || pcm.channels > 8 ||
          pcm.sample_rate < 1000) {
        if (error) *error = "unsupported WAV format";
        return false;
      }
      const size_t width = static_cast<size_t>(bits / 8);
      const size_t frame = width * static_cast<size_t>(pcm.channels);
      // Whole frames only: 10 bytes of 16-bit stereo make 2 frames, 4 samples.
      const size_t count = avail / frame * pcm.channels;
      pcm.samples.resize(count);
      for (size_t i = 0; i < count; ++i) {
        pcm.samples[i] =
            bits == 16 ? static_cast<int16_t>(Le(bytes, body + 2 * i, 2))
                       : static_cast<int16_t>((static_cast<uint8_t>(bytes[body + i]) - 128) << 8);
      }
      return true;
    }
    // Chunks are padded to an even length: a size of 5 takes up 6 bytes.
    pos = body + size + (size & 1);
  }
  if (error) *error = "no WAV data";
  return false;
}

bool DecodeMp3(const std::string& bytes, Pcm& pcm, std::string* error) {
  hip_t hip = hip_decode_init();
  if (!hip) {
    if (error) *error = "MP3 decoder unavailable";
    return false;
  }
  std::vector<short> left(1152 * 2), right(1152 * 2);
  mp3data_struct info;
  std::memset(&info, 0, sizeof info);
  auto take = [&](int n) {
    if (n <= 0 || !info.header_parsed) return;
    // The first decoded frame fixes channels and rate for the whole file; this relies on channels
    // starting at 0.
    if (pcm.channels == 0) {
      pcm.channels = info.stereo == 2 ? 2 : 1;
      pcm.sample_rate = info.samplerate;
    }
    for (int i = 0; i < n; ++i) {
      pcm.samples.push_back(left[i]);
      if (pcm.channels == 2) pcm.samples.push_back(right[i]);
    }
  };
  const size_t kChunk = 1024;
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    const size_t len = std::min(kChunk, bytes.size() - pos);
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data() + pos));
    // One call yields at most one frame, so the loop below calls again with no new input until 0
    // says more data is needed.
    int n = hip_decode1_headers(hip, data, len, left.data(), right.data(), &info);
    while (n != 0) {
      if (n < 0) break;
      take(n);
      n = hip_decode1_headers(hip, data, 0, left.data(), right.data(), &info);
    }
    // A decoding error ends the reading but keeps the samples gained so far, which still count as
    // success.
    if (n < 0) break;
  }
  hip_decode_exit(hip);
  if (pcm.samples.empty() || pcm.sample_rate < 1000) {
    if (error) *error = "no MP3 frames";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeFile(const std::string& path, Pcm& pcm, std::string* error) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  std::ifstream in(native, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + native;
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pcm = Pcm();
  if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0)
    return DecodeWav(bytes, pcm, error);
  return DecodeMp3(bytes, pcm, error);
}

}  // namespace tonekit
