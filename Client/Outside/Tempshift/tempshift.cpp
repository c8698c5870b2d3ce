// tempshift "source" "target" factor rate bits
// Reads a WAV file, or header-less mono PCM of `rate` and `bits` (8 or 16), plays it `factor`
// times as fast with the pitch kept, and writes a PCM WAV with a 44-byte header to `target`.
// Exit codes: 0 written, 1 bad command line, 2 source unreadable, 3 target not written.
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio_codec.h"
#include "platform/paths.h"

namespace {

// "1.5" or "1,5" (the writer's decimal separator); false for anything else.
bool ParseFactor(std::string text, double* factor) {
  // Both separators end up as a point, so "1,5" and "1.5" parse to the same 1.5.
  std::replace(text.begin(), text.end(), ',', '.');
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Empty text needs its own test because strtod then stops at the terminator, just as after a
  // full parse. A "nan" would pass both range comparisons, so isfinite has to catch it.
  if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 0.1 || v > 10) return false;
  *factor = v;
  return true;
}

bool ParseInt(const std::string& text, long low, long high, long* value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // A number too big for long comes back from strtol as LONG_MAX or LONG_MIN, which the callers'
  // ranges refuse.
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double factor = 1;
  long rate = 0, bits = 0;
  // The count is tested first so that argv[3] to argv[5] exist when parsed. The range 8 to 16
  // still lets 9 to 15 through, hence the last test. Rate and bits must be valid even for a WAV,
  // whose own header then decides.
  if (argc != 6 || !ParseFactor(argv[3], &factor) || !ParseInt(argv[4], 1000, 192000, &rate) ||
      !ParseInt(argv[5], 8, 16, &bits) || (bits != 8 && bits != 16)) {
    std::fprintf(stderr, "usage: tempshift \"source\" \"target\" factor rate bits\n");
    return 1;
  }
  const std::string source = platform::NativeName(argv[1]);
  const std::string target = platform::NativeName(argv[2]);
  std::string bytes, error;
  if (!platform::ReadRegularFile(source, platform::kMaxSoundFileBytes, &bytes, &error)) {
    std::fprintf(stderr, "tempshift: %s\n", error.c_str());
    return 2;
  }
  platform::PcmSound pcm;
  if (bytes.compare(0, 4, "RIFF") == 0) {
    if (!platform::DecodeWav(bytes, &pcm, &error)) {
      std::fprintf(stderr, "tempshift: %s\n", error.c_str());
      return 2;
    }
  } else {
    pcm.sample_rate = static_cast<int>(rate);
    pcm.channels = 1;
    if (bits == 16) {
      // Low byte first: 0x34 0x12 becomes 0x1234. An odd last byte is dropped.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        pcm.samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                                   (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    } else {
      // 8-bit PCM is unsigned with silence at 128: 128 becomes 0, 0 becomes -32768 and 255 becomes
      // 32512.
      for (char c : bytes)
        pcm.samples.push_back(static_cast<int16_t>((static_cast<uint8_t>(c) - 128) << 8));
    }
  }
  bytes.clear();
  bytes.shrink_to_fit();

  soundtouch::SoundTouch touch;
  touch.setSampleRate(static_cast<unsigned>(pcm.sample_rate));
  touch.setChannels(static_cast<unsigned>(pcm.channels));
  touch.setTempo(factor);
  const size_t frames = pcm.Frames();
  const size_t block = 4096;
  // SoundTouch counts frames, the vectors count samples: a stereo block of 4096 frames needs 8192
  // elements.
  std::vector<soundtouch::SAMPLETYPE> in(block * pcm.channels), out(block * pcm.channels);
  platform::PcmSound result;
  result.sample_rate = pcm.sample_rate;
  result.channels = pcm.channels;
  auto drain = [&] {
    for (;;) {
      const unsigned got = touch.receiveSamples(out.data(), static_cast<unsigned>(block));
      if (got == 0) break;
      for (size_t i = 0; i < got * static_cast<size_t>(pcm.channels); ++i) {
#ifdef SOUNDTOUCH_INTEGER_SAMPLES
        result.samples.push_back(out[i]);
#else
        // Full scale 1.0 gives 32768, one more than int16_t holds, so the value is clamped before
        // rounding.
        const float v = std::clamp(out[i] * 32768.0f, -32768.0f, 32767.0f);
        result.samples.push_back(static_cast<int16_t>(std::lround(v)));
#endif
      }
    }
  };
  for (size_t pos = 0; pos < frames; pos += block) {
    // The last block may be short: 10000 frames go in as 4096, 4096 and 1808.
    const size_t n = std::min(block, frames - pos);
    for (size_t i = 0; i < n * static_cast<size_t>(pcm.channels); ++i) {
      const int16_t s = pcm.samples[pos * pcm.channels + i];
#ifdef SOUNDTOUCH_INTEGER_SAMPLES
      in[i] = s;
#else
      in[i] = static_cast<float>(s) / 32768.0f;
#endif
    }
    touch.putSamples(in.data(), static_cast<unsigned>(n));
    drain();
  }
  // SoundTouch holds back the tail until it is flushed; without this and the second drain the end
  // of the sound would be lost.
  touch.flush();
  drain();
  if (!platform::WriteSoundFile(target, platform::EncodeWav(result), &error)) {
    std::fprintf(stderr, "tempshift: %s\n", error.c_str());
    return 3;
  }
  return 0;
}
