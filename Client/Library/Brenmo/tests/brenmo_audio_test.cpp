// WAV headers, sample conversions, resampling, normalisation, joins and silence, through the
// built library with the real lame beside it and real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Brenmo.h"
#include "brenmo_fixture.h"
#include "files.h"
#include "platform/text.h"

namespace {

using namespace brenmo_testing;

// ---- fixtures -----------------------------------------------------------------------------

void Le16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(std::string& s, uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}
uint32_t At32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}
uint16_t At16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

struct WavSpec {
  uint32_t channels = 1;
  uint32_t rate = 16000;
  uint32_t bits = 16;
  std::string before_data;  // whole chunks between the format and the data chunk
  int64_t data_field = -1;  // the data size the header states; -1: the bytes given
};

WavSpec Spec(uint32_t rate, uint32_t channels, uint32_t bits = 16) {
  WavSpec spec;
  spec.rate = rate;
  spec.channels = channels;
  spec.bits = bits;
  return spec;
}

std::string Wav(const WavSpec& spec, const std::string& data) {
  std::string fmt;
  Le16(fmt, 1);
  Le16(fmt, spec.channels);
  Le32(fmt, spec.rate);
  Le32(fmt, spec.rate * spec.channels * spec.bits / 8);
  Le16(fmt, spec.channels * spec.bits / 8);
  Le16(fmt, spec.bits);
  std::string body = "WAVEfmt ";
  Le32(body, 16);
  body += fmt + spec.before_data + "data";
  Le32(body, spec.data_field < 0 ? static_cast<uint32_t>(data.size())
                                 : static_cast<uint32_t>(spec.data_field));
  body += data;
  std::string out = "RIFF";
  Le32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

std::string Pcm(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// A sine of `freq` Hz, `n` frames, the same on every channel.
std::vector<int16_t> Tone(double freq, double rate, int n, double amp, int channels = 1) {
  std::vector<int16_t> out;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      out.push_back(static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * i / rate))));
  return out;
}

// A ramp whose samples tell where they came from.
std::vector<int16_t> Ramp(int n, int16_t start) {
  std::vector<int16_t> out(n);
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(start + i % 1000);
  return out;
}

struct Parsed {
  uint32_t channels, rate, bits, data_field;
  std::vector<int16_t> samples;  // after the 44-byte header
};
Parsed Parse(const std::string& wav) {
  Parsed p{};
  if (wav.size() < 44) return p;
  p.channels = At16(wav, 22);
  p.rate = At32(wav, 24);
  p.bits = At16(wav, 34);
  p.data_field = At32(wav, 40);
  p.samples = Samples(wav.substr(44));
  return p;
}

double Rms(const std::vector<int16_t>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

int Crossings(const std::vector<int16_t>& x, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to; ++i) n += (x[i - 1] < 0) != (x[i] < 0);
  return n;
}

class BrenmoAudioTest : public BrenmoTest {
 protected:
  void SetUp() override {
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
    std::string cmd = std::string(LAME_PATH) + " --quiet " + options + " '" + in.string() + "' '" +
                      out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::remove(in);
    return out;
  }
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
      if (s.r == 0) s.bytes = vtest::ReadFile(s.name);
      s.temp_files = TempFiles();
      MakeTmp(".wav", true);
    });
    return s;
  }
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
  size_t TempFiles() {
    size_t n = 0;
    if (fs::exists(dll_ / "temp"))
      for (auto& e : fs::directory_iterator(dll_ / "temp")) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  fs::path data_;
};

// ---- headers and samples ------------------------------------------------------------------

// A file of one of the four header kinds: a format chunk long enough to put "data" at
// `data_at`, 16 kHz mono 16-bit fields.
std::string Kind(int data_at, uint32_t data_len) {
  std::string h = Wav({}, "").substr(0, 36);
  h[16] = static_cast<char>(data_at - 20);
  h.resize(static_cast<size_t>(data_at), '\0');
  h += "data";
  Le32(h, data_len);
  return h + std::string(data_len, '\x01');
}

TEST_F(BrenmoAudioTest, HeaderRecognition) {
  VerboseConfig();
  Load(true);
  std::string list = "LIST";
  Le32(list, 26);
  list += std::string(26, 'i');
  WavSpec rate0;
  rate0.rate = 0;
  WavSpec past_end;
  past_end.data_field = 100000;
  WavSpec with_list;
  with_list.rate = 22050;
  with_list.before_data = list;
  const WavSpec stereo8k = Spec(8000, 2);
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    int64_t rate, channels, bits, header_len, data_len;
    double duration;
  };
  const Case cases[] = {
      {"44-byte file", Wav({}, ""), 0, 16000, 1, 16, 44, 0, 0},
      {"pcm kind", Wav(stereo8k, std::string(1000, '\0')), 0, 8000, 2, 16, 44, 1000,
       (1000 - 44) / 32.0},
      {"a-law kind", Kind(50, 3200), 0, 16000, 1, 16, 58, 3200, (3200 - 58) / 32.0},
      {"gsm kind", Kind(52, 3200), 0, 16000, 1, 16, 60, 3200, (3200 - 60) / 32.0},
      {"adpcm kind", Kind(82, 3200), 0, 16000, 1, 16, 90, 3200, (3200 - 90) / 32.0},
      {"LIST before the data", Wav(with_list, std::string(4410, '\0')), 0, 22050, 1, 16, 78, 4410,
       (4410 - 78) / 44.0},
      {"data past the end", Wav(past_end, std::string(2000, '\0')), 0, 16000, 1, 16, 44, 2000,
       (2000 - 44) / 32.0},
      {"shorter than its header: stops at 0", Wav({}, std::string(20, '\0')), 0, 16000, 1, 16, 44,
       20, 0},
      {"rate 0", Wav(rate0, std::string(100, '\0')), BRENMO_FAILED, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Info info = MusicInfo(File("h.wav", c.bytes));
    EXPECT_EQ(info.result, c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(info.type, 1);
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bits_or_rate, c.bits);
    EXPECT_EQ(info.header_len, c.header_len);
    EXPECT_EQ(info.data_len, c.data_len);
    EXPECT_NEAR(info.duration, c.duration, 0.01);
  }
}

TEST_F(BrenmoAudioTest, SampleConversions) {
  VerboseConfig();
  Load(true);
  auto to_mono = Fn<int64_t (*)(unsigned char*, int64_t, int)>("BrenmoSeam_StereoToMono");
  auto widen = Fn<int (*)(const unsigned char*, int64_t, int16_t*)>("BrenmoSeam_8To16");
  struct Case {
    const char* what;
    int bits;
    std::vector<int> in, out;
  };
  const Case cases[] = {
      {"8-bit frame averages unsigned", 8, {127, 129, 0, 255}, {128, 127}},
      {"16-bit frame truncates toward zero", 16, {-3, 0, 32767, 32767}, {-1, 32767}},
      {"16-bit negative extremes", 16, {-32768, -32767}, {-32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    for (int v : c.in)
      c.bits == 8 ? bytes.push_back(static_cast<char>(v)) : Le16(bytes, v & 0xFFFF);
    int64_t frames = to_mono(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), c.bits);
    ASSERT_EQ(frames, static_cast<int64_t>(c.out.size()));
    for (size_t i = 0; i < c.out.size(); ++i) {
      int got = c.bits == 8 ? static_cast<unsigned char>(bytes[i])
                            : static_cast<int16_t>(At16(bytes, 2 * i));
      EXPECT_EQ(got, c.out[i]) << i;
    }
  }
  EXPECT_EQ(to_mono(nullptr, 0, 24), -1);
  const unsigned char eight[] = {0, 128, 255};
  int16_t sixteen[3];
  ASSERT_EQ(widen(eight, 3, sixteen), 1);
  EXPECT_EQ(sixteen[0], -32768);
  EXPECT_EQ(sixteen[1], 0);
  EXPECT_EQ(sixteen[2], 32512);
}

TEST_F(BrenmoAudioTest, ResamplerCountsBlocksAndKeepsTheSignal) {
  VerboseConfig();
  Load(true);
  struct Count {
    uint32_t rate;
    int n;
    int64_t low, high;
  };
  const Count counts[] = {
      {32000, 54 + 49 * 10 + 1, 11 * 24, 11 * 25},  // 11 blocks, 24 or 25 outputs each
      {8000, 54 + 49 * 10 + 1, 11 * 97, 11 * 99},   // about 98 per block
      {32000, 54, 24, 25},                          // 54 to 103 samples: one block
      {32000, 103, 24, 25},
      {32000, 104, 48, 50},
      {32000, 10, 24, 25},  // shorter than the window
  };
  for (const Count& c : counts) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.n) + " samples");
    std::vector<int16_t> out = Resample(c.rate, Tone(440, c.rate, c.n, 1000));
    EXPECT_GE(static_cast<int64_t>(out.size()), c.low);
    EXPECT_LE(static_cast<int64_t>(out.size()), c.high);
  }

  struct Tonecase {
    uint32_t rate;
    double freq;
  };
  for (const Tonecase& t : {Tonecase{44100, 1000}, Tonecase{6000, 500}, Tonecase{8000, 1000}}) {
    SCOPED_TRACE(std::to_string(t.rate) + " Hz source");
    const int n = static_cast<int>(t.rate);  // one second
    std::vector<int16_t> in = Tone(t.freq, t.rate, n, 10000);
    std::vector<int16_t> out = Resample(t.rate, in);
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 16000.0 * 54 / t.rate + 2);
    // Away from the ends: the frequency within 1 %, the level within 1 dB.
    size_t from = 400, to = out.size() - 400;
    double seconds = double(to - from) / 16000;
    double freq = Crossings(out, from, to) / 2.0 / seconds;
    EXPECT_NEAR(freq, t.freq, t.freq * 0.01);
    double db = 20 * std::log10(Rms(out, from, to) / Rms(in, 100, in.size() - 100));
    EXPECT_LT(std::fabs(db), 1.0) << db;
  }

  // A full-scale square: the ringing at its edges saturates instead of wrapping, so away
  // from an edge every output has the sign of the input level.
  const int half = 200;
  std::vector<int16_t> square(44100);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / half) % 2 ? -32767 : 32767;
  std::vector<int16_t> out = Resample(44100, square);
  int wrong = 0;
  for (size_t j = 0; j < out.size(); ++j) {
    double at = j / 16000.0 * 44100;  // in input samples
    double edge_dist = std::fabs(std::fmod(at + 0.5, half) - 0.0);
    edge_dist = std::min(edge_dist, half - edge_dist);
    if (edge_dist < 1.7) continue;  // on the ramp itself
    bool positive = (static_cast<size_t>(std::floor(at + 0.5)) / half) % 2 == 0;
    if ((out[j] > 0) != positive) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// ---- normalisation ------------------------------------------------------------------------

TEST_F(BrenmoAudioTest, NormalisationToTheStandardFormat) {
  VerboseConfig();
  WithLame();
  Load(true);
  const WavSpec cd = Spec(44100, 2);
  const WavSpec wide = Spec(16000, 2), bytes8 = Spec(8000, 1, 8);

  // 44.1 kHz stereo: mono 16 kHz, as long as the input but for at most 54 input samples.
  fs::path in = File("cd.wav", Wav(cd, Pcm(Tone(1000, 44100, 44100, 8000, 2))));
  Std st = Standard(in);
  ASSERT_EQ(st.r, 0);
  EXPECT_EQ(fs::path(st.name).parent_path(), dll_ / "temp");
  Parsed p = Parse(st.bytes);
  EXPECT_EQ(p.channels, 1u);
  EXPECT_EQ(p.rate, 16000u);
  EXPECT_EQ(p.bits, 16u);
  EXPECT_EQ(p.data_field, p.samples.size() * 2);
  EXPECT_NEAR(p.samples.size() * 44100.0 / 16000, 44100.0, 54);

  // 44.1 kHz 16-bit mono, longer than one read block: each sample read once, the tone kept.
  const WavSpec mono = Spec(44100, 1);
  st = Standard(File("mono.wav", Wav(mono, Pcm(Tone(1000, 44100, 44100, 8000)))));
  ASSERT_EQ(st.r, 0);
  p = Parse(st.bytes);
  EXPECT_EQ(p.channels, 1u);
  EXPECT_NEAR(static_cast<double>(p.samples.size()), 16000.0, 54);
  EXPECT_NEAR(Rms(p.samples, 500, 15500), 8000 / std::sqrt(2.0), 400);

  // 16 kHz stereo: half the data; the samples are the channels' mean.
  std::vector<int16_t> frames;
  for (int i = 0; i < 1000; ++i) {
    frames.push_back(static_cast<int16_t>(i));
    frames.push_back(static_cast<int16_t>(-i + 100));
  }
  st = Standard(File("wide.wav", Wav(wide, Pcm(frames))));
  ASSERT_EQ(st.r, 0);
  p = Parse(st.bytes);
  ASSERT_EQ(p.samples.size(), 1000u);
  EXPECT_EQ(p.samples[0], 50);
  EXPECT_EQ(p.samples[999], 50);

  // 8-bit 8 kHz: widened and upsampled.
  std::string eight(8000, '\0');
  for (size_t i = 0; i < eight.size(); ++i)
    eight[i] = static_cast<char>(128 + 60 * std::sin(i * 0.3));
  st = Standard(File("eight.wav", Wav(bytes8, eight)));
  ASSERT_EQ(st.r, 0);
  p = Parse(st.bytes);
  EXPECT_NEAR(static_cast<double>(p.samples.size()), 16000.0, 120);
  EXPECT_GT(Rms(p.samples, 500, 15000), 60 * 256 * 0.6);

  // Already standard: the input itself, nothing written or registered.
  ASSERT_EQ(TempFiles(), 0u);
  fs::path standard = File("standard.wav", Wav({}, Pcm(Ramp(3200, 0))));
  st = Standard(standard);
  EXPECT_EQ(st.r, 0);
  EXPECT_EQ(st.name, standard.string());
  EXPECT_EQ(st.temp_files, 0u);

  // MP3 behind a 10 KB ID3v2 tag, decoded by lame.
  fs::path mp3 = Mp3("plain.mp3", Wav(cd, Pcm(Tone(440, 44100, 44100, 8000, 2))), "-b 128");
  std::string tag = "ID3\x03";
  tag += std::string("\0\0", 2);
  tag += std::string("\x00\x00\x50\x00", 4);  // 10240 as a syncsafe size
  tag += std::string(10240, '\0');
  fs::path tagged = File("tagged.mp3", tag + vtest::ReadFile(mp3));
  Info info = MusicInfo(tagged);
  EXPECT_EQ(info.result, 0);
  EXPECT_EQ(info.type, 0);
  EXPECT_EQ(info.bits_or_rate, 128);
  EXPECT_EQ(info.rate, 44100);
  st = Standard(tagged);
  ASSERT_EQ(st.r, 0);
  p = Parse(st.bytes);
  EXPECT_EQ(p.rate, 16000u);
  EXPECT_EQ(p.channels, 1u);
  EXPECT_NEAR(static_cast<double>(p.samples.size()), 16000.0, 1600);

  // Refused with their lines.
  const WavSpec deep = Spec(16000, 1, 24), six = Spec(16000, 6);
  struct Refused {
    const char* what;
    fs::path file;
    const char* line;
  };
  const Refused refused[] = {
      {"24-bit", File("deep.wav", Wav(deep, std::string(4800, '\0'))), "bit_rate must be 8 or 16."},
      {"6 channels", File("six.wav", Wav(six, std::string(4800, '\0'))),
       "channels must be Mono or Stereo."},
      {"text", File("text.wav", std::string(5000, 'x')), "can't decide"},
      // Below a 49th of 16 kHz every input sample would make more than 49 outputs: 32 KB at
      // 1 Hz would be a gigabyte.
      {"1 Hz", File("one.wav", Wav(Spec(1, 1), std::string(32768, '\x11'))),
       "sample_rate 1 not supported."},
      {"325 Hz", File("low.wav", Wav(Spec(325, 1), std::string(650, '\x11'))),
       "sample_rate 325 not supported."},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Standard(c.file).r, BRENMO_FAILED);
    EXPECT_NE(Log().find(c.line), std::string::npos);
  }
  fs::remove(dll_ / "lame");
  EXPECT_EQ(Standard(tagged).r, BRENMO_FAILED) << "no lame, no MP3";
}

TEST_F(BrenmoAudioTest, ProbesOnEightThreadsAtOnce) {
  VerboseConfig();
  WithLame();
  Load(true);
  const WavSpec cd = Spec(44100, 1);
  fs::path mp3 = Mp3("a.mp3", Wav(cd, Pcm(Tone(440, 44100, 44100, 8000))), "-b 96");
  auto info = Fn<int (*)(const char*, int64_t*, double*)>("BrenmoSeam_MusicInfo");
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        int64_t fields[7];
        double duration = 0;
        if (info(mp3.c_str(), fields, &duration) != 0 || fields[1] != 96 || fields[2] != 44100)
          ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
}

// ---- joins and silence --------------------------------------------------------------------

TEST_F(BrenmoAudioTest, JoinsAndSilence) {
  VerboseConfig();
  WithLame();
  Load(true);
  const std::string a = File("a.wav", Wav({}, Pcm(Ramp(8000, 1000)))).string();   // 0.5 s
  const std::string b = File("b.wav", Wav({}, Pcm(Ramp(4000, -5000)))).string();  // 0.25 s
  const size_t sa = fs::file_size(a), sb = fs::file_size(b);
  auto out = [&](const char* n) { return (data_ / n).string(); };

  // Byte for byte into a WAV: sizes repaired, the second header zeroed.
  ASSERT_EQ(Combin(a, b, out("ab.wav"), 0, 1), 0);
  std::string ab = vtest::ReadFile(out("ab.wav"));
  ASSERT_EQ(ab.size(), sa + sb);
  EXPECT_EQ(At32(ab, 4), sa + sb - 8);
  EXPECT_EQ(At32(ab, 40), sa + sb - 44);
  EXPECT_EQ(ab.substr(sa, 44), std::string(44, '\0'));
  EXPECT_EQ(ab.substr(sa + 44), vtest::ReadFile(b).substr(44));

  // Byte for byte into another name: the plain concatenation.
  ASSERT_EQ(Combin(a, b, out("ab.mp3"), 0, 1), 0);
  EXPECT_EQ(vtest::ReadFile(out("ab.mp3")), vtest::ReadFile(a) + vtest::ReadFile(b));

  // A first header without "data" where the forms have it: refused, the concatenation stays.
  std::string list = "LIST";
  Le32(list, 30);
  list += std::string(30, 'i');
  WavSpec listed;
  listed.before_data = list;
  const std::string l = File("l.wav", Wav(listed, Pcm(Ramp(100, 0)))).string();
  EXPECT_EQ(Combin(l, b, out("lb.wav"), 0, 1), BRENMO_FAILED);
  EXPECT_EQ(vtest::ReadFile(out("lb.wav")), vtest::ReadFile(l) + vtest::ReadFile(b));
  // The normalising join reads that file through its chunks: its samples are kept.
  ASSERT_EQ(Combin(l, b, out("lb2.wav"), 0, 0), 0);
  EXPECT_EQ(vtest::ReadFile(out("lb2.wav")).substr(44),
            Pcm(Ramp(100, 0)) + vtest::ReadFile(b).substr(44));

  // Byte for byte with a missing input or a folder: 769, nothing written.
  EXPECT_EQ(Combin(out("none.wav"), b, out("x.wav"), 0, 1), BRENMO_OPEN_FAILED);
  EXPECT_EQ(Combin(a, data_.string(), out("x.wav"), 0, 1), BRENMO_OPEN_FAILED);
  EXPECT_FALSE(fs::exists(out("x.wav")));

  // Normalising join of a 44.1 kHz stereo WAV and an MP3: the two standard copies in a row.
  const WavSpec cd = Spec(44100, 2);
  const std::string w = File("cd.wav", Wav(cd, Pcm(Tone(1000, 44100, 22050, 8000, 2)))).string();
  const std::string m = Mp3("m.mp3", Wav({}, Pcm(Tone(300, 16000, 16000, 6000))), "-b 64").string();
  const std::string copy_w = Standard(w).bytes.substr(44);
  const std::string copy_m = Standard(m).bytes.substr(44);
  ASSERT_FALSE(copy_w.empty());
  ASSERT_FALSE(copy_m.empty());
  ASSERT_EQ(Combin(w, m, out("wm.wav"), 0, 0), 0);
  std::string wm = vtest::ReadFile(out("wm.wav"));
  Parsed pw = Parse(wm);
  EXPECT_EQ(pw.rate, 16000u);
  EXPECT_EQ(pw.channels, 1u);
  EXPECT_EQ(pw.data_field, copy_w.size() + copy_m.size());
  EXPECT_TRUE(wm.substr(44) == copy_w + copy_m);

  // Into an MP3 name: lame encodes the join.
  ASSERT_EQ(Combin(a, b, out("ab2.mp3"), 0, 0), 0);
  Info mp3 = MusicInfo(out("ab2.mp3"));
  EXPECT_EQ(mp3.type, 0);
  EXPECT_EQ(mp3.bits_or_rate, 64) << "the kernel's mp3_rate";

  // The new name equal to the first input: replaced through a temporary file; only the
  // second input is deleted.
  const std::string a2 = File("a2.wav", vtest::ReadFile(a)).string();
  const std::string b2 = File("b2.wav", vtest::ReadFile(b)).string();
  ASSERT_EQ(Combin(a2, b2, a2, 1, 0), 0);
  EXPECT_EQ(vtest::ReadFile(a2).substr(44),
            vtest::ReadFile(a).substr(44) + vtest::ReadFile(b).substr(44));
  EXPECT_FALSE(fs::exists(b2));

  // Another extension writes nothing.
  EXPECT_EQ(Combin(a, b, out("ab.ogg"), 0, 0), BRENMO_FAILED);
  EXPECT_FALSE(fs::exists(out("ab.ogg")));

  // Silence: none, 1000 ms of small noise pairs, and a negative length.
  ASSERT_EQ(Silence(a, 0, out("s0.wav")), 0);
  EXPECT_EQ(vtest::ReadFile(out("s0.wav")), vtest::ReadFile(a));
  ASSERT_EQ(Silence(a, 1000, out("s1.wav")), 0);
  Parsed s1 = Parse(vtest::ReadFile(out("s1.wav")));
  ASSERT_EQ(s1.samples.size(), 8000u + 16000u);
  EXPECT_EQ(std::vector<int16_t>(s1.samples.begin(), s1.samples.begin() + 8000), Ramp(8000, 1000));
  bool any_noise = false;
  for (size_t i = 8000; i < s1.samples.size(); i += 2) {
    EXPECT_TRUE(s1.samples[i] >= 0 && s1.samples[i] <= 9) << i;
    EXPECT_TRUE(s1.samples[i + 1] >= -9 && s1.samples[i + 1] <= 0) << i;
    any_noise |= s1.samples[i] != 0;
  }
  EXPECT_TRUE(any_noise);
  EXPECT_EQ(Silence(a, -5, out("s5.wav")), BRENMO_INVALID_PARAM);
  EXPECT_FALSE(fs::exists(out("s5.wav")));

  // Interleaving in 10 parts: whole even blocks of each, 48000 bytes.
  const std::string big = File("big.wav", Wav({}, std::string(32002, '\x02'))).string();
  const std::string small = File("small.wav", Wav({}, std::string(16000, '\x03'))).string();
  int r = -1;
  OnThread([&] {
    r = Fn<int (*)(const char*, const char*, const char*, int)>("BrenmoSeam_TwoWavs")(
        big.c_str(), small.c_str(), out("parts.wav").c_str(), 10);
  });
  ASSERT_EQ(r, 0);
  std::string parts = vtest::ReadFile(out("parts.wav"));
  ASSERT_EQ(parts.size(), 44u + 48000u);
  EXPECT_EQ(At32(parts, 40), 48000u);
  EXPECT_EQ(parts.substr(44, 3200), std::string(3200, '\x02'));
  EXPECT_EQ(parts.substr(44 + 3200, 1600), std::string(1600, '\x03'));

  // A Chinese name in the ANSI code page.
  const fs::path zh = data_ / "录音 一.wav";
  vtest::WriteFile(zh, vtest::ReadFile(a));
  const std::string zh_out = platform::Utf8ToAnsi((data_ / "合并.wav").string());
  ASSERT_EQ(Combin(platform::Utf8ToAnsi(zh.string()), b, zh_out, 0, 0), 0);
  EXPECT_TRUE(fs::exists(data_ / "合并.wav"));

  // Every call's temporary files are gone.
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(BrenmoAudioTest, SilenceBoundsAndSizes) {
  VerboseConfig("sil_lbound_val = 0\nsil_ubound_val = 3\n");
  Load(true);
  const std::string a = File("a.wav", Wav({}, Pcm(Ramp(160, 7)))).string();
  ASSERT_EQ(Silence(a, 10, (data_ / "s.wav").string()), 0);
  Parsed s = Parse(vtest::ReadFile(data_ / "s.wav"));
  ASSERT_EQ(s.samples.size(), 160u + 160u);
  for (size_t i = 160; i < s.samples.size(); i += 2) {
    EXPECT_TRUE(s.samples[i] >= 0 && s.samples[i] <= 2);
    EXPECT_EQ(s.samples[i + 1], 0) << "a bound of 0 gives 0 on its side";
  }
  // A length whose file would pass the 32-bit RIFF size: 6, no file, nothing allocated.
  EXPECT_EQ(Silence(a, 140000000, (data_ / "long.wav").string()), BRENMO_INVALID_PARAM);
  EXPECT_FALSE(fs::exists(data_ / "long.wav"));
  // Null paths: 516.
  int r = 0;
  OnThread([&] {
    r = Fn<int (*)(const char*, int32_t, const char*, int)>("CombinSilence")(nullptr, 1, "x.wav",
                                                                             0);
  });
  EXPECT_EQ(r, BRENMO_NULL_NAME);
}

// ---- cutting, mixing and placing ------------------------------------------------------------

// `ms` milliseconds of 16 kHz mono whose every sample is its own millisecond plus `base`.
std::vector<int16_t> Clock(int ms, int base = 0) {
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

TEST_F(BrenmoEditTest, CutKeepsTheChosenShare) {
  VerboseConfig();
  Load(true);
  const fs::path four = File("four.wav", Wav({}, Pcm(Clock(4000))));
  const fs::path ten = File("ten.wav", Wav({}, Pcm(Clock(10000))));
  const fs::path hundred = File("hundred.wav", Wav({}, Pcm(std::vector<int16_t>(100, 5))));
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    fs::path in;
    int method;
    float value;
    bool relative;
    int result;
    std::vector<std::pair<int, int>> pieces;  // (first millisecond, milliseconds) in order
  };
  const Case cases[] = {
      {"first quarter", four, 0, 25, true, 0, {{0, 1000}}},
      {"middle half", four, 1, 50, true, 0, {{1000, 2000}}},
      {"last quarter", four, 2, 25, true, 0, {{3000, 1000}}},
      {"spread half in 10",
       ten,
       3,
       50,
       true,
       0,
       {{0, 500},
        {1000, 500},
        {2000, 500},
        {3000, 500},
        {4000, 500},
        {5000, 500},
        {6000, 500},
        {7000, 500},
        {8000, 500},
        {9000, 500}}},
      {"relative false", four, 0, 25, false, 0, {}},
      {"method 4", four, 4, 25, true, 0, {}},
      {"value 0", four, 0, 0, true, 0, {}},
      {"value 100", four, 0, 100, true, 0, {{0, 4000}}},
      {"value 150", four, 0, 150, true, BRENMO_INVALID_PARAM, {}},
      {"value below 0", four, 0, -1, true, BRENMO_INVALID_PARAM, {}},
      {"value NaN", four, 0, nan, true, BRENMO_INVALID_PARAM, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = data_ / "cut.wav";
    fs::remove(out);
    ASSERT_EQ(Cut(c.in, out, c.method, c.value, c.relative), c.result);
    if (c.result != 0) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    std::vector<int16_t> expected;
    for (auto [from, ms] : c.pieces) {
      std::vector<int16_t> piece = Clock(ms, from);
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    Parsed p = Parse(vtest::ReadFile(out));
    EXPECT_EQ(p.rate, 16000u);
    EXPECT_EQ(p.data_field, expected.size() * 2);
    EXPECT_TRUE(p.samples == expected);
  }
  // An odd byte count (1.5 % of 200 bytes is 3) keeps the whole sample before it.
  ASSERT_EQ(Cut(hundred, data_ / "odd.wav", 0, 1.5f, true), 0);
  EXPECT_EQ(Out(data_ / "odd.wav").size(), 1u);
  // Into an MP3 name.
  ASSERT_EQ(Cut(four, data_ / "cut.ogg", 0, 25, true), BRENMO_FAILED);
  EXPECT_FALSE(fs::exists(data_ / "cut.ogg"));
}

TEST_F(BrenmoEditTest, MixLaysTheBackgroundUnderTheForeground) {
  VerboseConfig();
  Load(true);
  // The foreground is loud at its start, so foreground plus background saturates there.
  std::vector<int16_t> fg10(160000), bg3(48000), bg10(160000);
  for (size_t i = 0; i < fg10.size(); ++i)
    fg10[i] = static_cast<int16_t>(i < 4000 ? 31000 : 1000 + i % 777);
  for (size_t i = 0; i < bg3.size(); ++i)
    bg3[i] = static_cast<int16_t>(i % 5000 - 2500 + (i < 4000 ? 8000 : 0));
  for (size_t i = 0; i < bg10.size(); ++i) bg10[i] = static_cast<int16_t>(-(int(i) % 3001));
  const fs::path f10 = File("f10.wav", Wav({}, Pcm(fg10)));
  const fs::path b3 = File("b3.wav", Wav({}, Pcm(bg3)));
  const fs::path b10 = File("b10.wav", Wav({}, Pcm(bg10)));
  const fs::path f3 =
      File("f3.wav", Wav({}, Pcm(std::vector<int16_t>(fg10.begin(), fg10.begin() + 48000))));
  struct Case {
    const char* what;
    fs::path fg, bg;
    int percent;
    const std::vector<int16_t>* fg_samples;
    const std::vector<int16_t>* bg_samples;
    size_t length;
  };
  const Case cases[] = {
      {"10 s over 3 s: looped 3 times and 1 s", f10, b3, 50, &fg10, &bg3, 160000},
      {"3 s over 10 s: its first 3 s", f3, b10, 50, &fg10, &bg10, 48000},
      {"percent 0: the foreground alone", f10, b3, 0, &fg10, &bg3, 160000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = data_ / "mix.wav";
    ASSERT_EQ(Mix(c.fg, c.bg, out, c.percent), 0);
    std::vector<int16_t> got = Out(out);
    ASSERT_EQ(got.size(), c.length);
    int off = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      double want =
          (*c.fg_samples)[i] + c.percent / 100.0 * (*c.bg_samples)[i % c.bg_samples->size()];
      want = std::min(32767.0, std::max(-32768.0, want));
      off += std::fabs(got[i] - want) > 1;
    }
    EXPECT_EQ(off, 0);
  }
  // Without background samples, or without the codec, an existing output stays as it was.
  const fs::path empty = File("empty.wav", Wav({}, ""));
  const fs::path keep = File("keep.wav", "keep me");
  EXPECT_EQ(Mix(f10, empty, keep, 50), BRENMO_FAILED);
  EXPECT_EQ(vtest::ReadFile(keep), "keep me");
  Unload();
  fs::remove(dll_ / "libwavoc.so");
  Load(true);
  EXPECT_EQ(Mix(f10, b3, keep, 50), BRENMO_FAILED);
  EXPECT_EQ(vtest::ReadFile(keep), "keep me");
}

TEST_F(BrenmoEditTest, CommixPlacesTheSecondRecording) {
  VerboseConfig("divied_part = 10\n");
  Load(true);
  const std::vector<int16_t> a = Clock(2000), b = Clock(1000, -3000);
  const fs::path fa = File("a.wav", Wav({}, Pcm(a))), fb = File("b.wav", Wav({}, Pcm(b)));
  auto join = [](std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::vector<int16_t> slices;
  for (int k = 0; k < 10; ++k)
    slices = join({slices, Clock(200, 200 * k), Clock(100, -3000 + 100 * k)});
  struct Case {
    int method;
    std::vector<int16_t> expected;
  };
  const Case cases[] = {
      {0, join({b, a})},
      {1, join({Clock(1000), b, Clock(1000, 1000)})},
      {2, join({a, b})},
      {3, slices},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const fs::path out = data_ / "commix.wav";
    ASSERT_EQ(Commix(fa, fb, out, c.method), 0);
    EXPECT_TRUE(Out(out) == c.expected);
  }
  EXPECT_EQ(Commix(fa, fb, data_ / "seven.wav", 7), BRENMO_INVALID_PARAM);
  EXPECT_FALSE(fs::exists(data_ / "seven.wav"));
  EXPECT_NE(Log().find("::CommixAudio() | iCommixMethod 7"), std::string::npos);

  // A set part count serves the spread cut and the interleaving alike.
  ASSERT_EQ(SetKnl("divied_part", "4"), 0);
  ASSERT_EQ(Cut(fa, data_ / "four.wav", 3, 50, true), 0);
  EXPECT_TRUE(Out(data_ / "four.wav") ==
              join({Clock(250, 0), Clock(250, 500), Clock(250, 1000), Clock(250, 1500)}));
  ASSERT_EQ(Commix(fa, fb, data_ / "four.wav", 3), 0);
  std::vector<int16_t> four = Out(data_ / "four.wav");
  ASSERT_EQ(four.size(), a.size() + b.size());
  EXPECT_TRUE(std::vector<int16_t>(four.begin() + 8000, four.begin() + 12000) == Clock(250, -3000));
  // A large part count costs nothing per empty slot.
  ASSERT_EQ(SetKnl("divied_part", "2000000000"), 0);
  ASSERT_EQ(Cut(fa, data_ / "none.wav", 3, 50, true), 0);
  EXPECT_TRUE(Out(data_ / "none.wav").empty());
  ASSERT_EQ(Commix(fa, fb, data_ / "none.wav", 3), 0);
  EXPECT_TRUE(Out(data_ / "none.wav").empty());
}

TEST_F(BrenmoEditTest, VolumeChangesNothing) {
  VerboseConfig();
  Load(true);
  const fs::path in = File("in.wav", Wav({}, Pcm(Clock(500))));
  FileMethod m{0, 50, 1};
  int r = -1;
  OnThread([&] {
    r = Fn<int (*)(const char*, const char*, const FileMethod*)>("ChangeAudioVol")(
        in.c_str(), (data_ / "vol.wav").c_str(), &m);
  });
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(fs::exists(data_ / "vol.wav"));
  EXPECT_NE(Log().find("::ChangeAudioVol() | no volume change was made"), std::string::npos);
  OnThread([&] {
    r = Fn<int (*)(const char*, const char*, const FileMethod*)>("ChangeAudioVol")(
        (data_ / "none.wav").c_str(), (data_ / "vol.wav").c_str(), &m);
  });
  EXPECT_EQ(r, BRENMO_OPEN_FAILED);
}

// ---- questions and the PCM header -----------------------------------------------------------

TEST_F(BrenmoEditTest, AudioParameters) {
  VerboseConfig();
  WithLame();
  Load(true);
  const WavSpec cd = Spec(44100, 2);
  const fs::path wav = File("cd.wav", Wav(cd, Pcm(Tone(440, 44100, 44100, 8000, 2))));
  const fs::path second = File("second.wav", Wav({}, Pcm(Clock(1000))));
  const fs::path mp3 = Mp3("a.mp3", Wav(cd, Pcm(Tone(440, 44100, 44100 * 3, 8000, 2))), "-b 128");
  const fs::path bare =
      Mp3("bare.mp3", Wav(cd, Pcm(Tone(440, 44100, 44100 * 3, 8000, 2))), "-t -b 128");
  struct Case {
    const char* what;
    fs::path file;
    const char* param;
    int result;
    const char* answer;  // null: checked below
  };
  const Case cases[] = {
      {"rate of a WAV", wav, "sample_rate", 0, "44100"},
      {"channels", wav, "channels", 0, "2"},
      {"bits of a WAV", wav, "bit_rate", 0, "16"},
      {"bit rate of an MP3", mp3, "bit_rate", 0, "128"},
      {"WAV length, six decimals", second, "audio_len_mini_second", 0, "998.625000"},
      {"names are case-sensitive", wav, "Channels", BRENMO_INVALID_PARAM, "untouched"},
      {"missing file", data_ / "none.wav", "channels", BRENMO_OPEN_FAILED, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [r, text] = AudioParam(c.file, c.param);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(text, c.answer);
  }
  // Without its Info frame the MP3's length comes from lame's copy: within 5 % of 3 s.
  auto [r, text] = AudioParam(bare, "audio_len_mini_second");
  ASSERT_EQ(r, 0);
  EXPECT_NEAR(std::stod(text), 3000.0, 150.0);
  // Too small a buffer: 6, the length needed, nothing copied.
  char buf[8] = "zz";
  int cap = 5;
  OnThread([&] {
    r = Fn<int (*)(const char*, const char*, char*, int*)>("GetAutioParam")(
        wav.c_str(), "sample_rate", buf, &cap);
  });
  EXPECT_EQ(r, BRENMO_INVALID_PARAM);
  EXPECT_EQ(cap, 5);
  EXPECT_STREQ(buf, "zz");
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(BrenmoEditTest, PcmHeader) {
  VerboseConfig();
  Load(true);
  auto add = [&](const fs::path& from, const fs::path& to) {
    int r = 0;
    OnThread([&] {
      r = Fn<int (*)(const char*, const char*, int, int, int)>("AddPcmHeader")(
          from.c_str(), to.c_str(), 1, 16000, 16);
    });
    return r;
  };
  const std::string raw = Pcm(Clock(1000));
  const fs::path in = File("raw.pcm", raw);
  ASSERT_EQ(add(in, data_ / "one.wav"), 0);
  std::string wav = vtest::ReadFile(data_ / "one.wav");
  ASSERT_EQ(wav.size(), 32044u);
  EXPECT_EQ(wav.substr(0, 44), Wav({}, raw).substr(0, 44));
  EXPECT_EQ(wav.substr(44), raw);
  EXPECT_EQ(AudioParam(data_ / "one.wav", "sample_rate").second, "16000");
  // Equal names: rewritten in place.
  ASSERT_EQ(add(in, in), 0);
  EXPECT_EQ(vtest::ReadFile(in), wav);
  // A missing raw file leaves the output as it was.
  const fs::path keep = File("keep.wav", "keep");
  EXPECT_EQ(add(data_ / "none.pcm", keep), BRENMO_OPEN_FAILED);
  EXPECT_EQ(vtest::ReadFile(keep), "keep");
}

TEST_F(BrenmoEditTest, NullArgumentsTouchNothing) {
  VerboseConfig();
  Load(true);
  const fs::path a = File("a.wav", Wav({}, Pcm(Clock(100))));
  const char* p = a.c_str();
  const fs::path keep = File("keep.wav", "keep");
  const char* k = keep.c_str();
  FileMethod m{0, 50, 1};
  char buf[16] = "zz";
  int cap = 16;
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
  };
  const std::vector<Case> cases = {
      {"CombinAutio",
       [&] {
         return Fn<int (*)(const char*, const char*, const char*, int, int)>("CombinAutio")(
             p, nullptr, k, 0, 0);
       },
       BRENMO_NULL_NAME},
      {"CombinSilence",
       [&] {
         return Fn<int (*)(const char*, int32_t, const char*, int)>("CombinSilence")(p, 10, nullptr,
                                                                                     0);
       },
       BRENMO_NULL_NAME},
      {"MixtureAutio",
       [&] {
         return Fn<int (*)(const char*, const char*, const char*, int, int)>("MixtureAutio")(
             nullptr, p, k, 50, 0);
       },
       BRENMO_NULL_NAME},
      {"CommixAudio",
       [&] {
         return Fn<int (*)(const char*, const char*, const char*, int)>("CommixAudio")(p, p,
                                                                                       nullptr, 2);
       },
       BRENMO_NULL_NAME},
      {"CutAudio path",
       [&] {
         return Fn<int (*)(const char*, const char*, const FileMethod*)>("CutAudio")(nullptr, k,
                                                                                     &m);
       },
       BRENMO_NULL_NAME},
      {"CutAudio method",
       [&] {
         return Fn<int (*)(const char*, const char*, const FileMethod*)>("CutAudio")(p, k, nullptr);
       },
       BRENMO_INVALID_PARAM},
      {"ChangeAudioVol method",
       [&] {
         return Fn<int (*)(const char*, const char*, const FileMethod*)>("ChangeAudioVol")(p, k,
                                                                                           nullptr);
       },
       BRENMO_INVALID_PARAM},
      {"GetAutioParam path",
       [&] {
         return Fn<int (*)(const char*, const char*, char*, int*)>("GetAutioParam")(
             nullptr, "channels", buf, &cap);
       },
       BRENMO_NULL_NAME},
      {"GetAutioParam param",
       [&] {
         return Fn<int (*)(const char*, const char*, char*, int*)>("GetAutioParam")(p, nullptr, buf,
                                                                                    &cap);
       },
       BRENMO_INVALID_PARAM},
      {"GetAutioParam buffer",
       [&] {
         return Fn<int (*)(const char*, const char*, char*, int*)>("GetAutioParam")(p, "channels",
                                                                                    nullptr, &cap);
       },
       BRENMO_INVALID_PARAM},
      {"GetAutioParam capacity",
       [&] {
         return Fn<int (*)(const char*, const char*, char*, int*)>("GetAutioParam")(p, "channels",
                                                                                    buf, nullptr);
       },
       BRENMO_INVALID_PARAM},
      {"GetKnlParam buffer",
       [&] {
         return Fn<int (*)(const char*, char*, int*)>("GetKnlParam")("mp3_rate", nullptr, &cap);
       },
       BRENMO_INVALID_PARAM},
      {"GetKnlParam name",
       [&] { return Fn<int (*)(const char*, char*, int*)>("GetKnlParam")(nullptr, buf, &cap); },
       BRENMO_INVALID_PARAM},
      {"SetKnlParam value",
       [&] { return Fn<int (*)(const char*, const char*)>("SetKnlParam")("mp3_rate", nullptr); },
       BRENMO_INVALID_PARAM},
      {"AddPcmHeader",
       [&] {
         return Fn<int (*)(const char*, const char*, int, int, int)>("AddPcmHeader")(p, nullptr, 1,
                                                                                     16000, 16);
       },
       BRENMO_NULL_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int r = 0;
    OnThread([&] { r = c.call(); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(vtest::ReadFile(keep), "keep");
    EXPECT_STREQ(buf, "zz");
    EXPECT_EQ(cap, 16);
  }
}

TEST_F(BrenmoEditTest, TenExportsOnEightThreads) {
  VerboseConfig();
  WithLame();
  Load(true);
  const WavSpec cd = Spec(44100, 2);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::mutex lines_lock;
  std::vector<std::string> lines;
  for (int t = 0; t < 8; ++t) {
    const fs::path dir = data_ / std::to_string(t);
    fs::create_directories(dir);
    vtest::WriteFile(dir / "a.wav", Wav(cd, Pcm(Tone(500 + t, 44100, 22050, 6000, 2))));
    vtest::WriteFile(dir / "b.wav", Wav({}, Pcm(Clock(700, t))));
    vtest::WriteFile(dir / "raw.pcm", Pcm(Clock(300)));
    threads.emplace_back([&, dir, t] {
      auto check = [&](const char* what, int r) {
        if (r == 0) return;
        ++failures;
        std::lock_guard<std::mutex> guard(lines_lock);
        lines.push_back(std::to_string(t) + " " + what + " " + std::to_string(r));
      };
      std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string();
      std::string raw = (dir / "raw.pcm").string();
      auto o = [&](const char* n) { return (dir / n).string(); };
      FileMethod m{1, 40, 1};
      char text[32];
      int cap = sizeof text;
      check("AddPcmHeader", Fn<int (*)(const char*, const char*, int, int, int)>("AddPcmHeader")(
                                raw.c_str(), raw.c_str(), 1, 16000, 16));
      check("CombinAutio", Fn<int (*)(const char*, const char*, const char*, int, int)>(
                               "CombinAutio")(a.c_str(), b.c_str(), o("j.mp3").c_str(), 0, 0));
      check("CombinSilence", Fn<int (*)(const char*, int32_t, const char*, int)>("CombinSilence")(
                                 a.c_str(), 200, o("s.wav").c_str(), 0));
      check("MixtureAutio", Fn<int (*)(const char*, const char*, const char*, int, int)>(
                                "MixtureAutio")(a.c_str(), b.c_str(), o("m.wav").c_str(), 50, 0));
      check("CommixAudio", Fn<int (*)(const char*, const char*, const char*, int)>("CommixAudio")(
                               a.c_str(), b.c_str(), o("c.wav").c_str(), 1));
      check("CutAudio", Fn<int (*)(const char*, const char*, const FileMethod*)>("CutAudio")(
                            a.c_str(), o("cut.wav").c_str(), &m));
      check("ChangeAudioVol", Fn<int (*)(const char*, const char*, const FileMethod*)>(
                                  "ChangeAudioVol")(a.c_str(), o("v.wav").c_str(), &m));
      check("GetAutioParam", Fn<int (*)(const char*, const char*, char*, int*)>("GetAutioParam")(
                                 o("j.mp3").c_str(), "audio_len_mini_second", text, &cap));
      cap = sizeof text;
      check("GetKnlParam",
            Fn<int (*)(const char*, char*, int*)>("GetKnlParam")("divied_part", text, &cap));
      check("SetKnlParam", Fn<int (*)(const char*, const char*)>("SetKnlParam")("mp3_rate", "64"));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(TempFiles(), 0u);
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(fs::file_size(data_ / std::to_string(t) / "raw.pcm"), 44u + 9600u);
    EXPECT_NEAR(Parse(vtest::ReadFile(data_ / std::to_string(t) / "m.wav")).samples.size(),
                Parse(vtest::ReadFile(data_ / std::to_string(t) / "cut.wav")).samples.size() * 2.5,
                3);
  }
}

// ---- outputs that lead to an input, or to no regular file ------------------------------------

// Every operation that writes an output, its output named as one of its inputs (by its own name,
// another spelling, a symbolic or hard link) or as something that is no regular file (a FIFO, a
// device, a link to one). The first kind gets the output a fresh name gets, with 0; the second
// is refused, and the inputs and what the name leads to stay as they were.
TEST_F(BrenmoEditTest, OutputsThatLeadToAnInputOrToNoFile) {
  VerboseConfig("sil_lbound_val = 0\nsil_ubound_val = 0\n");  // silence of zeros
  Load(true);
  const std::string a = Wav({}, Pcm(Clock(250))), b = Wav({}, Pcm(Clock(125, -3000)));
  const FileMethod half{0, 50, 1};
  using Call = std::function<int(const std::string&, const std::string&, const std::string&)>;
  struct Op {
    const char* what;
    std::string first, second;  // the inputs' bytes; no second for an operation of one input
    Call call;
  };
  auto commix = [&](int method) -> Call {
    return [&, method](const std::string& x, const std::string& y, const std::string& o) {
      return Fn<int (*)(const char*, const char*, const char*, int)>("CommixAudio")(
          x.c_str(), y.c_str(), o.c_str(), method);
    };
  };
  auto combin = [&](int same) -> Call {
    return [&, same](const std::string& x, const std::string& y, const std::string& o) {
      return Fn<int (*)(const char*, const char*, const char*, int, int)>("CombinAutio")(
          x.c_str(), y.c_str(), o.c_str(), 0, same);
    };
  };
  const std::vector<Op> ops = {
      {"CutAudio", a, "",
       [&](const std::string& x, const std::string&, const std::string& o) {
         return Fn<int (*)(const char*, const char*, const FileMethod*)>("CutAudio")(
             x.c_str(), o.c_str(), &half);
       }},
      {"MixtureAutio", a, b,
       [&](const std::string& x, const std::string& y, const std::string& o) {
         return Fn<int (*)(const char*, const char*, const char*, int, int)>("MixtureAutio")(
             x.c_str(), y.c_str(), o.c_str(), 50, 0);
       }},
      {"CommixAudio 0", a, b, commix(0)},
      {"CommixAudio 1", a, b, commix(1)},
      {"CommixAudio 3", a, b, commix(3)},
      {"CombinAutio", a, b, combin(0)},
      // A first header longer than the second's: the join zeroes the second's header only.
      {"CombinAutio byte for byte", Kind(50, 4000), b, combin(1)},
      {"CombinSilence", a, "",
       [&](const std::string& x, const std::string&, const std::string& o) {
         return Fn<int (*)(const char*, int32_t, const char*, int)>("CombinSilence")(x.c_str(), 100,
                                                                                     o.c_str(), 0);
       }},
      {"AddPcmHeader", Pcm(Clock(100)), "",
       [&](const std::string& x, const std::string&, const std::string& o) {
         return Fn<int (*)(const char*, const char*, int, int, int)>("AddPcmHeader")(
             x.c_str(), o.c_str(), 1, 16000, 16);
       }},
      {"byte copy", "first", "-second",
       [&](const std::string& x, const std::string& y, const std::string& o) {
         return Fn<int (*)(const char*, const char*, const char*)>("BrenmoSeam_CopyBinary")(
             x.c_str(), y.c_str(), o.c_str());
       }},
  };
  // A device node of our own (as root); where none can be made, a link to the system's.
  auto device = [](const fs::path& p, unsigned minor, const char* system) {
    if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) fs::create_symlink(system, p);
  };
  struct Kind {
    const char* what;
    int input;  // the input the name leads to; -1: no regular file
    std::function<fs::path(const fs::path&)> make;
  };
  const std::vector<Kind> kinds = {
      {"the first input's own name", 0, [](const fs::path& d) { return d / "a.wav"; }},
      {"the first input as sub/../a.wav", 0,
       [](const fs::path& d) { return d / "sub" / ".." / "a.wav"; }},
      {"the first input as ./a.wav", 0, [](const fs::path& d) { return d / "." / "a.wav"; }},
      {"a symbolic link to the first input", 0,
       [](const fs::path& d) {
         fs::create_symlink("a.wav", d / "link.wav");
         return d / "link.wav";
       }},
      {"a hard link to the first input", 0,
       [](const fs::path& d) {
         fs::create_hard_link(d / "a.wav", d / "hard.wav");
         return d / "hard.wav";
       }},
      {"the second input's own name", 1, [](const fs::path& d) { return d / "b.wav"; }},
      {"the second input as sub/../b.wav", 1,
       [](const fs::path& d) { return d / "sub" / ".." / "b.wav"; }},
      {"a FIFO", -1,
       [](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "fifo.wav").c_str(), 0600), 0);
         return d / "fifo.wav";
       }},
      {"a device as /dev/full", -1,
       [&](const fs::path& d) {
         device(d / "full.wav", 7, "/dev/full");
         return d / "full.wav";
       }},
      {"a device as /dev/null", -1,
       [&](const fs::path& d) {
         device(d / "null.wav", 3, "/dev/null");
         return d / "null.wav";
       }},
      {"a link to /dev/null", -1,
       [](const fs::path& d) {
         fs::create_symlink("/dev/null", d / "devnull.wav");
         return d / "devnull.wav";
       }},
  };
  auto lay = [&](const Op& op, const fs::path& dir) {
    fs::create_directories(dir / "sub");
    vtest::WriteFile(dir / "a.wav", op.first);
    if (!op.second.empty()) vtest::WriteFile(dir / "b.wav", op.second);
    return std::pair<std::string, std::string>{(dir / "a.wav").string(), (dir / "b.wav").string()};
  };
  auto run = [&](const Op& op, const std::string& x, const std::string& y, const fs::path& out) {
    int r = -1;
    OnThread([&] { r = op.call(x, y, out.string()); });
    return r;
  };
  // What the name itself is: its kind, device number and link text, none of which may change.
  auto node = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::error_code ec;
    return std::to_string(st.st_mode & S_IFMT) + "/" + std::to_string(st.st_rdev) + "/" +
           fs::read_symlink(p, ec).string();
  };
  int n = 0;
  for (const Op& op : ops) {
    SCOPED_TRACE(op.what);
    const fs::path fresh = data_ / (std::to_string(n++) + "_fresh");
    auto [fx, fy] = lay(op, fresh);
    ASSERT_EQ(run(op, fx, fy, fresh / "out.wav"), 0);
    const std::string expected = vtest::ReadFile(fresh / "out.wav");
    const std::string inputs[2] = {op.first, op.second};
    for (const Kind& kind : kinds) {
      if (kind.input == 1 && op.second.empty()) continue;
      SCOPED_TRACE(kind.what);
      const fs::path dir = data_ / std::to_string(n++);
      auto [x, y] = lay(op, dir);
      const fs::path out = kind.make(dir);
      const std::string before = node(out);
      // A reader holds the FIFO open, so a writer that opens it does not wait.
      const int reader = ::open((dir / "fifo.wav").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const int r = run(op, x, y, out);
      EXPECT_EQ(node(out), before) << "what the output name is was replaced";
      if (kind.input >= 0) {
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(vtest::ReadFile(out) == expected) << "not the output a fresh name gets";
      } else {
        EXPECT_NE(r, 0);
      }
      for (int i = 0; i < 2; ++i) {
        if (i == kind.input || inputs[i].empty()) continue;
        EXPECT_TRUE(vtest::ReadFile(dir / (i == 0 ? "a.wav" : "b.wav")) == inputs[i])
            << "input " << i;
      }
      if (reader >= 0) {
        char c;
        EXPECT_LE(::read(reader, &c, 1), 0) << "written into the FIFO";
        ::close(reader);
      }
    }
  }
  // Deleting the inputs afterwards spares the one the output is, by whatever name.
  {
    SCOPED_TRACE("bDeleteOldFile");
    const fs::path dir = data_ / "delete";
    auto [x, y] = lay(ops[5], dir);
    ASSERT_EQ(Combin(x, y, (dir / "sub" / ".." / "a.wav").string(), 1, 0), 0);
    EXPECT_FALSE(fs::exists(y));
    const std::string joined = vtest::ReadFile(x);
    EXPECT_EQ(Parse(joined).samples.size(), Parse(a).samples.size() + Parse(b).samples.size());
    vtest::WriteFile(y, b);
    fs::create_symlink("a.wav", dir / "link.wav");
    int r = -1;
    OnThread([&] {
      r = Fn<int (*)(const char*, const char*, const char*, int, int)>("MixtureAutio")(
          x.c_str(), y.c_str(), (dir / "link.wav").c_str(), 50, 1);
    });
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(fs::exists(y));
    EXPECT_EQ(Parse(vtest::ReadFile(x)).samples.size(), Parse(joined).samples.size());
  }
  Unload();  // AddPcmHeader's work files wait for it
  EXPECT_EQ(TempFiles(), 0u);
}

// A full disk under every writer: the output's folder is a 64 KiB tmpfs (mounted in a mount
// namespace of a forked child, so it goes with the child) that holds an older sound; each
// writer's result is larger than the room left. The call answers an error, the older sound is
// there whole and nothing is left beside it.
TEST_F(BrenmoEditTest, AFullDiskLeavesTheOldOutputWhole) {
  VerboseConfig();
  WithLame();
  Load(true);
  ASSERT_EQ(SetKnl("mp3_rate", "128"), 0);  // 5 s of MP3 pass the room too
  const std::string a = File("a.wav", Wav({}, Pcm(Clock(5000)))).string();
  const std::string b =
      File("b.wav", Wav(Spec(8000, 2), Pcm(Tone(440, 8000, 40000, 8000, 2)))).string();
  const std::string raw = File("raw.pcm", Pcm(Clock(5000))).string();
  const fs::path full = data_ / "full";
  fs::create_directories(full);
  const std::string old = Wav({}, Pcm(Clock(200, 7)));
  const FileMethod whole{0, 100, 1};
  auto cut = [&](const std::string& out) {
    return Fn<int (*)(const char*, const char*, const FileMethod*)>("CutAudio")(
        a.c_str(), out.c_str(), &whole);
  };
  auto combin = [&](const std::string& second, int same) {
    return [&, second, same](const std::string& out) {
      return Fn<int (*)(const char*, const char*, const char*, int, int)>("CombinAutio")(
          a.c_str(), second.c_str(), out.c_str(), 0, same);
    };
  };
  const struct {
    const char* what;
    const char* out;
    std::function<int(const std::string&)> call;
  } rows[] = {
      {"CutAudio", "out.wav", cut},
      {"CutAudio into an MP3", "out.mp3", cut},
      {"CombinAutio byte for byte", "out.wav", combin(a, 1)},
      {"CombinAutio of two formats", "out.wav", combin(b, 0)},
      {"CombinSilence", "out.wav",
       [&](const std::string& out) {
         return Fn<int (*)(const char*, int32_t, const char*, int)>("CombinSilence")(
             a.c_str(), 3000, out.c_str(), 0);
       }},
      {"MixtureAutio", "out.wav",
       [&](const std::string& out) {
         return Fn<int (*)(const char*, const char*, const char*, int, int)>("MixtureAutio")(
             a.c_str(), b.c_str(), out.c_str(), 50, 0);
       }},
      {"CommixAudio 3", "out.wav",
       [&](const std::string& out) {
         return Fn<int (*)(const char*, const char*, const char*, int)>("CommixAudio")(
             a.c_str(), b.c_str(), out.c_str(), 3);
       }},
      {"AddPcmHeader", "out.wav",
       [&](const std::string& out) {
         return Fn<int (*)(const char*, const char*, int, int, int)>("AddPcmHeader")(
             raw.c_str(), out.c_str(), 1, 16000, 16);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // "result|kept or changed|what else is there", or "-" without a file system of our own.
      std::string report = "-";
      if (::unshare(CLONE_NEWNS) == 0 &&
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") == 0) {
        const fs::path out = full / row.out;
        vtest::WriteFile(out, old);
        int r = 0;
        std::thread([&] { r = row.call(out.string()); }).join();
        report = std::to_string(r) + "|" + (vtest::ReadFile(out) == old ? "kept" : "changed") + "|";
        for (const auto& entry : fs::directory_iterator(full))
          if (entry.path() != out) report += entry.path().filename().string() + " ";
      }
      const ssize_t put = ::write(fds[1], report.data(), report.size());
      ::_exit(put == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    pollfd p{fds[0], POLLIN, 0};
    for (ssize_t n = 1; n > 0 && ::poll(&p, 1, 120000) == 1;) {
      n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) report.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    ::kill(child, SIGKILL);  // gone already, unless it hung
    ::waitpid(child, nullptr, 0);
    if (report == "-") GTEST_SKIP() << "no mount namespace here for a small file system";
    const size_t bar = report.find('|');
    ASSERT_NE(bar, std::string::npos) << report;
    EXPECT_NE(std::stoi(report.substr(0, bar)), 0) << "a failed write answered success";
    EXPECT_EQ(report.substr(bar + 1), "kept|") << "the older sound torn, or a work file left";
  }
}

}  // namespace
