// WAV by hand (the chunk walk the suite's readers share), MP3 through LAME.
#include "platform/audio_codec.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_write.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Reads the n bytes at `at` as a little-endian number, n at most 4, going from the last byte down:
// 44 AC 00 00 gives 0xAC44 = 44100. The cast to uint8_t keeps a byte of 0x80 or more from being
// sign-extended over the bits already gathered. There is no bounds check, so the caller must know
// that at + n lies within b.
uint32_t Le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

void PutLe(std::string& s, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

// Walks the chunks until the first "data" that follows a usable "fmt ", and returns there. A
// "data" chunk that comes before the format is skipped like an unknown one, since its frame size
// is not known yet. The length in the RIFF header is not consulted; the size of `bytes` sets the
// limit.
bool ParseWav(const std::string& bytes, WavData* wav, std::string* error) {
  *wav = WavData();
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    SetError(error, "not a WAV file");
    return false;
  }
  size_t pos = 12;
  bool have_fmt = false;
  while (pos + 8 <= bytes.size()) {
    const std::string id = bytes.substr(pos, 4);
    const uint64_t size = Le(bytes, pos + 4, 4);
    const size_t body = pos + 8;
    // A chunk may claim more than the file holds, as in a truncated recording, so only the bytes
    // present are counted.
    const size_t avail = static_cast<size_t>(std::min<uint64_t>(size, bytes.size() - body));
    if (id == "fmt " && avail >= 16) {
      wav->format_tag = static_cast<int>(Le(bytes, body, 2));
      wav->channels = static_cast<int>(Le(bytes, body + 2, 2));
      wav->sample_rate = static_cast<int>(Le(bytes, body + 4, 4));
      wav->bits = static_cast<int>(Le(bytes, body + 14, 2));
      have_fmt = true;
    } else if (id == "data" && have_fmt) {
      // Tag 1 is plain PCM. These limits also keep `frame` below from being zero, and a sample
      // rate too large for int turns negative and is refused here.
      if (wav->format_tag != 1 || (wav->bits != 8 && wav->bits != 16) || wav->channels < 1 ||
          wav->channels > 8 || wav->sample_rate < 1000) {
        SetError(error, "unsupported WAV format");
        return false;
      }
      const size_t frame = static_cast<size_t>(wav->bits / 8 * wav->channels);
      // Cuts a partial last frame: 10 bytes of 16-bit stereo have frame = 4 and keep 8.
      wav->data = bytes.substr(body, avail / frame * frame);
      return true;
    }
    // RIFF chunks start on even offsets, so a size of 5 advances by 6. The step is capped at the
    // file size; a pos past the end just ends the loop.
    pos = body + static_cast<size_t>(std::min<uint64_t>(size + (size & 1), bytes.size()));
  }
  SetError(error, "no WAV data");
  return false;
}

// Writes the 44-byte PCM header followed by the samples. The RIFF length leaves out its own first
// 8 bytes, hence 36 + data. `data` must already be little-endian, in whole frames.
std::string BuildWav(int sample_rate, int channels, int bits, const std::string& data) {
  const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
  std::string wav = "RIFF";
  PutLe(wav, static_cast<uint32_t>(36 + data.size()), 4);
  wav += "WAVEfmt ";
  PutLe(wav, 16, 4);
  PutLe(wav, 1, 2);
  PutLe(wav, static_cast<uint32_t>(channels), 2);
  PutLe(wav, static_cast<uint32_t>(sample_rate), 4);
  PutLe(wav, static_cast<uint32_t>(sample_rate) * block, 4);
  PutLe(wav, block, 2);
  PutLe(wav, static_cast<uint32_t>(bits), 2);
  wav += "data";
  PutLe(wav, static_cast<uint32_t>(data.size()), 4);
  wav += data;
  return wav;
}

// Converts to 16-bit samples, interleaved as in the file. 8-bit WAV is unsigned around 128, so 0
// becomes -32768, 128 becomes 0 and 255 becomes 32512. When parsing fails, `pcm` is left as it
// was.
bool DecodeWav(const std::string& bytes, PcmSound* pcm, std::string* error) {
  WavData wav;
  if (!ParseWav(bytes, &wav, error)) return false;
  *pcm = PcmSound();
  pcm->sample_rate = wav.sample_rate;
  pcm->channels = wav.channels;
  const size_t count = wav.data.size() / static_cast<size_t>(wav.bits / 8);
  pcm->samples.resize(count);
  for (size_t i = 0; i < count; ++i) {
    pcm->samples[i] = wav.bits == 16
                          ? static_cast<int16_t>(Le(wav.data, 2 * i, 2))
                          : static_cast<int16_t>((static_cast<uint8_t>(wav.data[i]) - 128) * 256);
  }
  return true;
}

bool DecodeMp3(const std::string& bytes, PcmSound* pcm, std::string* error) {
  *pcm = PcmSound();
  std::unique_ptr<hip_global_flags, int (*)(hip_t)> hip(hip_decode_init(), hip_decode_exit);
  if (!hip) {
    SetError(error, "MP3 decoder unavailable");
    return false;
  }
  // hip_decode1 hands out at most one frame (1152 samples per channel) per call.
  std::vector<short> left(1152 * 2), right(1152 * 2);
  mp3data_struct info;
  std::memset(&info, 0, sizeof info);
  // Appends n samples per channel, interleaved. The first decoded frame fixes the channel count
  // and rate for the whole sound; channels == 0 means none has been seen yet.
  auto take = [&](int n) {
    if (n <= 0 || !info.header_parsed) return;
    if (pcm->channels == 0) {
      pcm->channels = info.stereo == 2 ? 2 : 1;
      pcm->sample_rate = info.samplerate;
    }
    for (int i = 0; i < n; ++i) {
      pcm->samples.push_back(left[i]);
      if (pcm->channels == 2) pcm->samples.push_back(right[i]);
    }
  };
  const size_t kChunk = 1024;
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    const size_t len = std::min(kChunk, bytes.size() - pos);
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data() + pos));
    int n = hip_decode1_headers(hip.get(), data, len, left.data(), right.data(), &info);
    // A call with length 0 feeds nothing and only fetches frames the decoder still holds. Without
    // this loop they would lag behind the input and the last ones would be lost. A result of 0
    // means more input is needed.
    while (n > 0) {
      take(n);
      n = hip_decode1_headers(hip.get(), data, 0, left.data(), right.data(), &info);
    }
    // A decoding error ends the loop but keeps the samples gathered so far; the sound counts as
    // failed only if there are none.
    if (n < 0) break;
  }
  if (pcm->samples.empty() || pcm->sample_rate < 1000) {
    SetError(error, "no MP3 frames");
    return false;
  }
  return true;
}

// Chooses the decoder by content, not by file extension: a RIFF/WAVE header goes to DecodeWav,
// anything else is tried as MP3. Backslashes in the path are accepted as separators.
bool DecodeSoundFile(const std::string& path, PcmSound* pcm, std::string* error) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  std::string bytes;
  if (!ReadRegularFile(native, kMaxSoundFileBytes, &bytes, error)) return false;
  if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0)
    return DecodeWav(bytes, pcm, error);
  return DecodeMp3(bytes, pcm, error);
}

std::string EncodeWav(const PcmSound& pcm) {
  std::string data;
  data.reserve(pcm.samples.size() * 2);
  for (int16_t s : pcm.samples) PutLe(data, static_cast<uint16_t>(s), 2);
  return BuildWav(pcm.sample_rate, pcm.channels, 16, data);
}

bool EncodeMp3(const PcmSound& pcm, int kbit_per_s, std::string* out, std::string* error) {
  out->clear();
  if (pcm.channels < 1 || pcm.channels > 2 || pcm.sample_rate < 1000) {
    SetError(error, "MP3 holds one or two channels");
    return false;
  }
  std::unique_ptr<lame_global_flags, int (*)(lame_t)> lame(lame_init(), lame_close);
  if (!lame) {
    SetError(error, "MP3 encoder unavailable");
    return false;
  }
  lame_set_num_channels(lame.get(), pcm.channels);
  lame_set_in_samplerate(lame.get(), pcm.sample_rate);
  lame_set_mode(lame.get(), pcm.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame.get(), kbit_per_s);
  // Has to follow the settings above and precede the encoding; LAME checks the combination of
  // rate, channels and bitrate here.
  if (lame_init_params(lame.get()) < 0) {
    SetError(error, "MP3 encoder refused the format");
    return false;
  }
  const size_t frames = pcm.Frames();
  // LAME's own bound for its output buffer: 1.25 x samples + 7200.
  std::vector<unsigned char> buffer(frames * 5 / 4 + 7200);
  // LAME counts samples per channel, so both calls get `frames`, not samples.size(). The mono call
  // still takes a left and a right pointer and is given the same samples for both.
  const int n = pcm.channels == 1
                    ? lame_encode_buffer(lame.get(), pcm.samples.data(), pcm.samples.data(),
                                         static_cast<int>(frames), buffer.data(),
                                         static_cast<int>(buffer.size()))
                    : lame_encode_buffer_interleaved(
                          lame.get(), const_cast<short*>(pcm.samples.data()),
                          static_cast<int>(frames), buffer.data(), static_cast<int>(buffer.size()));
  if (n < 0) {
    SetError(error, "MP3 encoding failed");
    return false;
  }
  out->assign(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
  // LAME holds back samples until a frame is full; the flush writes that remainder. The buffer can
  // be reused because its contents were already copied to `out`, and its fixed 7200 bytes leave
  // room for the flush even when there are few frames.
  const int tail = lame_encode_flush(lame.get(), buffer.data(), static_cast<int>(buffer.size()));
  if (tail < 0) {
    SetError(error, "MP3 encoding failed");
    return false;
  }
  out->append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(tail));
  return true;
}

bool WriteSoundFile(const std::string& path, const std::string& bytes, std::string* error) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  ReplaceOptions options;
  options.mode = 0644;
  options.exact_mode = true;
  if (!ReplaceFile(native, bytes, options)) {
    SetError(error, "cannot write " + native);
    return false;
  }
  return true;
}

}  // namespace platform
