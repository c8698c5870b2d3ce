// WAV headers, sample conversions, resampling, normalisation, joins and silence, through the
// built library with the real lame beside it and real files in a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Brenmo.h"
#include "brenmo_audio_fixture.h"
#include "files.h"
#include "platform/text.h"

namespace {

using namespace brenmo_testing;

// ---- headers and samples ------------------------------------------------------------------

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

}  // namespace
