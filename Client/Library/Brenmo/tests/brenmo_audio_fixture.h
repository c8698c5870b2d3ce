/*
 * Builds WAV files as byte strings, hands them to the built library and parses what it writes
 * back. A test describes a header with WavSpec, turns it into bytes with Wav, stores them through
 * File and calls a wrapper method, which looks the library function up by name and runs it through
 * OnThread. Results come back as plain structs or codes, and output files are read again with
 * Parse. The edit fixture adds its own wrappers on top of the audio fixture and shares its data
 * folder.
 */
#pragma once
// WAV files built and read back byte by byte, and the fixtures that load the built library
// with a data folder beside it: BrenmoAudioTest for headers, samples, joins and silence,
// BrenmoEditTest for the edit exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Brenmo.h"
#include "brenmo_fixture.h"
#include "files.h"

namespace brenmo_testing {

// Bits above the low 16 are dropped, which lets callers pass wider values; the low byte goes
// first, so 0x1234 is stored as 34 12.
inline void Le16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Le32(std::string& s, uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}
// Starts at the highest byte and shifts down to the lowest. The cast to unsigned char matters
// where char is signed: a byte such as 0x80 would otherwise extend its sign over the upper bits.
// The caller must make sure that four bytes exist at `at`.
inline uint32_t At32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}
inline uint16_t At16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

// The defaults are the library's standard format, so Wav({}, data) gives a file that needs no
// conversion.
struct WavSpec {
  uint32_t channels = 1;
  uint32_t rate = 16000;
  uint32_t bits = 16;
  std::string before_data;  // whole chunks between the format and the data chunk
  int64_t data_field = -1;  // the data size the header states; -1: the bytes given
};

inline WavSpec Spec(uint32_t rate, uint32_t channels, uint32_t bits = 16) {
  WavSpec spec;
  spec.rate = rate;
  spec.channels = channels;
  spec.bits = bits;
  return spec;
}

// With no extra chunks the samples start at 12 + 8 + 16 + 8 = 44, the offset Parse relies on.
inline std::string Wav(const WavSpec& spec, const std::string& data) {
  std::string fmt;
  Le16(fmt, 1);
  Le16(fmt, spec.channels);
  Le32(fmt, spec.rate);
  // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
  Le32(fmt, spec.rate * spec.channels * spec.bits / 8);
  Le16(fmt, spec.channels * spec.bits / 8);
  Le16(fmt, spec.bits);
  std::string body = "WAVEfmt ";
  Le32(body, 16);
  // The extra chunks go in unchanged, so they must carry their own tag and size. A LIST chunk with
  // 26 bytes of content takes 34 bytes and moves the samples from 44 to 78.
  body += fmt + spec.before_data + "data";
  Le32(body, spec.data_field < 0 ? static_cast<uint32_t>(data.size())
                                 : static_cast<uint32_t>(spec.data_field));
  body += data;
  std::string out = "RIFF";
  // Counts the bytes really present after this field, even when data_field makes the data chunk
  // claim another length.
  Le32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// Copies the samples in the host's byte order, which matches the WAV layout on a little-endian
// machine.
inline std::string Pcm(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// An odd last byte is dropped.
inline std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// A sine of `freq` Hz, `n` frames, the same on every channel.
inline std::vector<int16_t> Tone(double freq, double rate, int n, double amp, int channels = 1) {
  std::vector<int16_t> out;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      out.push_back(static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * i / rate))));
  return out;
}

// A ramp whose samples tell where they came from.
inline std::vector<int16_t> Ramp(int n, int16_t start) {
  // The values repeat after 1000 samples, so a sample tells its position only within its thousand.
  std::vector<int16_t> out(n);
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(start + i % 1000);
  return out;
}

struct Parsed {
  uint32_t channels, rate, bits, data_field;
  std::vector<int16_t> samples;  // after the 44-byte header
};
// Reads fixed offsets and walks no chunks, so it suits only files with the canonical header.
// Anything shorter than 44 bytes gives zeros and no samples.
inline Parsed Parse(const std::string& wav) {
  Parsed p{};
  if (wav.size() < 44) return p;
  p.channels = At16(wav, 22);
  p.rate = At32(wav, 24);
  p.bits = At16(wav, 34);
  p.data_field = At32(wav, 40);
  p.samples = Samples(wav.substr(44));
  return p;
}

// The range is half open and must not be empty, since the sum is divided by its length. A sine of
// amplitude 8000 gives about 5657.
inline double Rms(const std::vector<int16_t>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

// Zero counts as positive. A full cycle changes sign twice, so the frequency is half this count
// per second.
inline int Crossings(const std::vector<int16_t>& x, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to; ++i) n += (x[i - 1] < 0) != (x[i] < 0);
  return n;
}

class BrenmoAudioTest : public BrenmoTest {
 protected:
  void SetUp() override {
    // The base must run first, because data_ is built from root_.
    BrenmoTest::SetUp();
    data_ = root_ / "data";
    fs::create_directories(data_);
  }
  void WithLame() { fs::create_symlink(LAME_PATH, dll_ / "lame"); }
  fs::path File(const std::string& name, const std::string& bytes) {
    vtest::WriteFile(data_ / name, bytes);
    return data_ / name;
  }
  // An MP3 made by the real lame from a WAV; `options` before the names.
  fs::path Mp3(const std::string& name, const std::string& wav, const std::string& options) {
    fs::path in = File(name + ".src.wav", wav);
    fs::path out = data_ / name;
    // The quotes keep paths with spaces whole; `options` stays unquoted so that the shell splits
    // it into separate arguments.
    std::string cmd = std::string(LAME_PATH) + " --quiet " + options + " '" + in.string() + "' '" +
                      out.string() + "'";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns a path.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::remove(in);
    return out;
  }
  // `type` is 1 for WAV and 0 for MP3; bits_or_rate is then the sample depth or the bit rate in
  // kbit/s, such as 16 or 128.
  struct Info {
    int result;
    int64_t type, bits_or_rate, rate, channels, header_len, data_len, nsamp;
    double duration;
  };
  Info MusicInfo(const fs::path& file) {
    Info info{};
    int64_t fields[7] = {};
    OnThread([&] {
      info.result = Fn<int (*)(const char*, int64_t*, double*)>("BrenmoSeam_MusicInfo")(
          file.c_str(), fields, &info.duration);
    });
    info.type = fields[0];
    info.bits_or_rate = fields[1];
    info.rate = fields[2];
    info.channels = fields[3];
    info.header_len = fields[4];
    info.data_len = fields[5];
    info.nsamp = fields[6];
    return info;
  }
  std::vector<int16_t> Resample(uint32_t rate, const std::vector<int16_t>& in) {
    // Room for the expected output at 16 kHz plus 4096 spare samples: 44100 samples at 44100 Hz
    // get 20096 places. `rate` must not be 0.
    std::vector<int16_t> out(in.size() * 16000 / rate + 4096);
    int64_t n = Fn<int64_t (*)(uint32_t, const int16_t*, int64_t, int16_t*, int64_t)>(
        "BrenmoSeam_Resample")(rate, in.data(), static_cast<int64_t>(in.size()), out.data(),
                               static_cast<int64_t>(out.size()));
    EXPECT_LE(n, static_cast<int64_t>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
  }
  // The standard copy of `input` with a new name: the result, the name, its bytes and the
  // files in the temporary folder; then a cleaning call of the same thread removes them.
  struct Std {
    int r;
    std::string name, bytes;
    size_t temp_files;
  };
  Std Standard(const fs::path& input) {
    char out[4096] = {};
    Std s{};
    OnThread([&] {
      s.r = Fn<int (*)(const char*, int, char*, int)>("BrenmoSeam_Standard")(input.c_str(), 1, out,
                                                                             sizeof out);
      s.name = out;
      // The copy and the file count have to be taken before MakeTmp below, which removes the
      // temporary files. After a failure `bytes` stays empty.
      if (s.r == 0) s.bytes = vtest::ReadFile(s.name);
      s.temp_files = TempFiles();
      MakeTmp(".wav", true);
    });
    return s;
  }
  // `same` 1 joins byte for byte, 0 normalises both inputs first; `del` 1 asks for the inputs to
  // be deleted afterwards.
  int Combin(const std::string& a, const std::string& b, const std::string& out, int del,
             int same) {
    int r = 0;
    OnThread([&] {
      r = Fn<int (*)(const char*, const char*, const char*, int, int)>("CombinAutio")(
          a.c_str(), b.c_str(), out.c_str(), del, same);
    });
    return r;
  }
  int Silence(const std::string& a, int32_t ms, const std::string& out) {
    int r = 0;
    OnThread([&] {
      r = Fn<int (*)(const char*, int32_t, const char*, int)>("CombinSilence")(a.c_str(), ms,
                                                                               out.c_str(), 0);
    });
    return r;
  }
  // Looks only at the folder's own entries, not into subfolders; a folder that does not exist
  // counts as 0.
  size_t TempFiles() {
    size_t n = 0;
    if (fs::exists(dll_ / "temp"))
      for (auto& e : fs::directory_iterator(dll_ / "temp")) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  fs::path data_;
};

// A file of one of the four header kinds: a format chunk long enough to put "data" at
// `data_at`, 16 kHz mono 16-bit fields.
inline std::string Kind(int data_at, uint32_t data_len) {
  // Keeps the RIFF start and the 16-byte format chunk, and drops the "data" tag and its size.
  std::string h = Wav({}, "").substr(0, 36);
  // The format content begins at 20, so a tag at 50 needs a chunk size of 30 and puts the samples
  // at 58. Only the low size byte is set, so data_at - 20 must stay below 256.
  h[16] = static_cast<char>(data_at - 20);
  h.resize(static_cast<size_t>(data_at), '\0');
  h += "data";
  Le32(h, data_len);
  return h + std::string(data_len, '\x01');
}

// `ms` milliseconds of 16 kHz mono whose every sample is its own millisecond plus `base`.
inline std::vector<int16_t> Clock(int ms, int base = 0) {
  // 16 samples make one millisecond at 16 kHz: sample 16000 holds base + 1000. `base` plus `ms`
  // has to stay within 16 bits for the values to be readable as times.
  std::vector<int16_t> out(static_cast<size_t>(ms) * 16);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(base + i / 16);
  return out;
}

class BrenmoEditTest : public BrenmoAudioTest {
 protected:
  int Cut(const fs::path& in, const fs::path& out, int method, float value, bool relative) {
    FileMethod m{method, value, static_cast<uint8_t>(relative ? 1 : 0)};
    int r = 0;
    OnThread([&] {
      r = Fn<int (*)(const char*, const char*, const FileMethod*)>("CutAudio")(in.c_str(),
                                                                               out.c_str(), &m);
    });
    return r;
  }
  int Mix(const fs::path& fg, const fs::path& bg, const fs::path& out, int percent) {
    int r = 0;
    OnThread([&] {
      r = Fn<int (*)(const char*, const char*, const char*, int, int)>("MixtureAutio")(
          fg.c_str(), bg.c_str(), out.c_str(), percent, 0);
    });
    return r;
  }
  int Commix(const fs::path& a, const fs::path& b, const fs::path& out, int method) {
    int r = 0;
    OnThread([&] {
      r = Fn<int (*)(const char*, const char*, const char*, int)>("CommixAudio")(
          a.c_str(), b.c_str(), out.c_str(), method);
    });
    return r;
  }
  int SetKnl(const char* name, const char* value) {
    int r = 0;
    OnThread([&] { r = Fn<int (*)(const char*, const char*)>("SetKnlParam")(name, value); });
    return r;
  }
  std::pair<int, std::string> AudioParam(const fs::path& file, const char* param, int cap = 64) {
    // The preset text shows a test whether the call wrote anything. `cap` may be lowered to try a
    // small buffer but must not exceed the 64 bytes here.
    char text[64] = "untouched";
    int r = 0;
    OnThread([&] {
      r = Fn<int (*)(const char*, const char*, char*, int*)>("GetAutioParam")(file.c_str(), param,
                                                                              text, &cap);
    });
    return {r, text};
  }
  std::vector<int16_t> Out(const fs::path& file) { return Parse(vtest::ReadFile(file)).samples; }
};

}  // namespace brenmo_testing
