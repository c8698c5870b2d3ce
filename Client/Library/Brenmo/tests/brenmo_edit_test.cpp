// Cutting, mixing and placing, the questions about a sound and the PCM header, through the
// built library with the real lame beside it and real files in a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Brenmo.h"
#include "brenmo_audio_fixture.h"
#include "files.h"

namespace {

using namespace brenmo_testing;

// ---- cutting, mixing and placing ------------------------------------------------------------

TEST_F(BrenmoEditTest, CutKeepsTheChosenShare) {
  VerboseConfig();
  // The library is loaded after Brenmo.cfg is in place beside it. The seam build is copied into
  // dll/ only if no libBrenmo.so is there yet, so a later Load in the same test reuses that copy.
  Load(true);
  const fs::path four = File("four.wav", Wav({}, Pcm(Clock(4000))));
  const fs::path ten = File("ten.wav", Wav({}, Pcm(Clock(10000))));
  const fs::path hundred = File("hundred.wav", Wav({}, Pcm(std::vector<int16_t>(100, 5))));
  // NaN makes both value < 0 and value > 100 false, so a check written with those two comparisons
  // would let it through. It gets its own row for that reason.
  const float nan = std::nanf("");
  // A row with result 0 and no pieces expects a WAV without samples, not a missing file. A row
  // with another result expects no file at all.
  struct Case {
    const char* what;
    fs::path in;
    int method;
    float value;
    bool relative;
    int result;
    std::vector<std::pair<int, int>> pieces;  // (first millisecond, milliseconds) in order
  };
  // Pieces are worked out from the length: the middle half of 4000 ms is 2000 ms and starts at
  // (4000 - 2000) / 2 = 1000, the last quarter starts at 4000 - 1000 = 3000. The spread cut takes
  // the front share of equal parts: 10000 ms in ten parts gives 1000 ms each, of which 50 % is 500
  // ms. No part count is configured here, so the row also holds the library to ten by default.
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
    // All rows write the same name. Without this removal a refused cut would find the file of the
    // row before, and a cut that wrote nothing could pass on old samples.
    fs::remove(out);
    ASSERT_EQ(Cut(c.in, out, c.method, c.value, c.relative), c.result);
    if (c.result != 0) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    std::vector<int16_t> expected;
    for (auto [from, ms] : c.pieces) {
      // A Clock that starts at `from` has to equal the same stretch of the longer Clock in the
      // input. That lets the expected sound be built piece by piece and compared sample for
      // sample.
      std::vector<int16_t> piece = Clock(ms, from);
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    Parsed p = Parse(vtest::ReadFile(out));
    EXPECT_EQ(p.rate, 16000u);
    // Two bytes a sample: the first quarter is 1000 ms at 16 samples a millisecond, so 16000
    // samples and 32000 bytes. For a row without pieces the field must be 0.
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
  // The first 4000 samples are 250 ms at 31000. The background there runs from 5500 to 9499, so
  // even its lowest value at 50 % gives 31000 + 2750 = 33750, which is above 32767.
  for (size_t i = 0; i < fg10.size(); ++i)
    fg10[i] = static_cast<int16_t>(i < 4000 ? 31000 : 1000 + i % 777);
  // i is unsigned, so the subtraction wraps where the result is below zero, and the narrowing to
  // int16_t brings the negative value back: i = 5000 gives -2500.
  for (size_t i = 0; i < bg3.size(); ++i)
    bg3[i] = static_cast<int16_t>(i % 5000 - 2500 + (i < 4000 ? 8000 : 0));
  // i is made an int before the sign is turned, which gives 0 down to -3000.
  for (size_t i = 0; i < bg10.size(); ++i) bg10[i] = static_cast<int16_t>(-(int(i) % 3001));
  const fs::path f10 = File("f10.wav", Wav({}, Pcm(fg10)));
  const fs::path b3 = File("b3.wav", Wav({}, Pcm(bg3)));
  const fs::path b10 = File("b10.wav", Wav({}, Pcm(bg10)));
  // This is the front of fg10, so the row that uses it can point at fg10 for its expected samples
  // and simply stop after 48000.
  const fs::path f3 =
      File("f3.wav", Wav({}, Pcm(std::vector<int16_t>(fg10.begin(), fg10.begin() + 48000))));
  struct Case {
    const char* what;
    fs::path fg, bg;
    int percent;
    // The rows point at the vectors above instead of copying them, so those vectors must not be
    // resized or go away while the rows are in use.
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
      // The modulo repeats a short background: sample 48000 takes background sample 0 again, and
      // 160000 samples are three rounds of 48000 plus 16000. With the 10 s background and the 3 s
      // foreground the index does not reach the end, so nothing repeats.
      double want =
          (*c.fg_samples)[i] + c.percent / 100.0 * (*c.bg_samples)[i % c.bg_samples->size()];
      // The sum must stop at the 16-bit limits. Sample 0 of the first row is 31000 + 0.5 * 5500 =
      // 33750 and has to come out as 32767; wrapped round it would be a loud negative value.
      want = std::min(32767.0, std::max(-32768.0, want));
      // A difference of one is allowed, so the mixer may round or truncate. Misses are counted,
      // and a broken mix gives one failure instead of up to 160000.
      off += std::fabs(got[i] - want) > 1;
    }
    EXPECT_EQ(off, 0);
  }
  // Without background samples, or without the codec, an existing output stays as it was.
  const fs::path empty = File("empty.wav", Wav({}, ""));
  // The old output is plain text, not a sound, so a truncated or half-written file cannot be
  // mistaken for it.
  const fs::path keep = File("keep.wav", "keep me");
  EXPECT_EQ(Mix(f10, empty, keep, 50), BRENMO_FAILED);
  EXPECT_EQ(vtest::ReadFile(keep), "keep me");
  // The codec is removed between an unload and a new load, so the second load starts without it.
  // Load does not bring it back, since only SetUp copies it into dll/.
  Unload();
  fs::remove(dll_ / "libwavoc.so");
  Load(true);
  EXPECT_EQ(Mix(f10, b3, keep, 50), BRENMO_FAILED);
  EXPECT_EQ(vtest::ReadFile(keep), "keep me");
}

TEST_F(BrenmoEditTest, CommixPlacesTheSecondRecording) {
  VerboseConfig("divied_part = 10\n");
  Load(true);
  // a runs from 0 to 2000 and b from -3000 to -2000. The ranges do not meet, so a slice from the
  // wrong recording or the wrong place shows in its samples, not just in the length.
  const std::vector<int16_t> a = Clock(2000), b = Clock(1000, -3000);
  const fs::path fa = File("a.wav", Wav({}, Pcm(a))), fb = File("b.wav", Wav({}, Pcm(b)));
  auto join = [](std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::vector<int16_t> slices;
  // Each recording is divided into ten parts of its own length, 200 ms of a and 100 ms of b, laid
  // in turns. For k = 3 that is a from 600 ms, then b from -2700. join returns a new vector, so
  // slices can be both its first part and its target.
  for (int k = 0; k < 10; ++k)
    slices = join({slices, Clock(200, 200 * k), Clock(100, -3000 + 100 * k)});
  struct Case {
    int method;
    std::vector<int16_t> expected;
  };
  // Method 0 puts b before a, 1 puts it into the middle of a (1000 of 2000 ms), 2 after a, and 3
  // interleaves the two.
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
  // An unknown method is an error here and leaves no file, unlike the cut, where method 4 answers
  // 0 with an empty sound.
  EXPECT_EQ(Commix(fa, fb, data_ / "seven.wav", 7), BRENMO_INVALID_PARAM);
  EXPECT_FALSE(fs::exists(data_ / "seven.wav"));
  EXPECT_NE(Log().find("::CommixAudio() | iCommixMethod 7"), std::string::npos);

  // A set part count serves the spread cut and the interleaving alike.
  ASSERT_EQ(SetKnl("divied_part", "4"), 0);
  // Four parts of 2000 ms are 500 ms each, and half of each is kept: 250 ms from 0, 500, 1000 and
  // 1500.
  ASSERT_EQ(Cut(fa, data_ / "four.wav", 3, 50, true), 0);
  EXPECT_TRUE(Out(data_ / "four.wav") ==
              join({Clock(250, 0), Clock(250, 500), Clock(250, 1000), Clock(250, 1500)}));
  ASSERT_EQ(Commix(fa, fb, data_ / "four.wav", 3), 0);
  std::vector<int16_t> four = Out(data_ / "four.wav");
  // This has to stop the test on a wrong length, because the iterators below would otherwise run
  // past the end.
  ASSERT_EQ(four.size(), a.size() + b.size());
  // With four parts, a gives 500 ms or 8000 samples first, then b gives 250 ms or 4000 samples, so
  // b's first slice lies at 8000 to 12000.
  EXPECT_TRUE(std::vector<int16_t>(four.begin() + 8000, four.begin() + 12000) == Clock(250, -3000));
  // A large part count costs nothing per empty slot.
  ASSERT_EQ(SetKnl("divied_part", "2000000000"), 0);
  // 32000 samples spread over 2000000000 parts leave no whole sample in a part. The result is
  // still success, with an empty sound.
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
  // Starts at a value that is not the expected one, so the check for 0 cannot pass unless the call
  // has set it.
  int r = -1;
  OnThread([&] {
    // dlsym gives an untyped address, so the signature is written out by hand at each call. One
    // that differs from the export still compiles, and calling through it is undefined behaviour.
    r = Fn<int (*)(const char*, const char*, const FileMethod*)>("ChangeAudioVol")(
        in.c_str(), (data_ / "vol.wav").c_str(), &m);
  });
  EXPECT_EQ(r, 0);
  // Success comes without an output file, so a caller cannot take 0 to mean that one was written.
  EXPECT_FALSE(fs::exists(data_ / "vol.wav"));
  EXPECT_NE(Log().find("::ChangeAudioVol() | no volume change was made"), std::string::npos);
  OnThread([&] {
    r = Fn<int (*)(const char*, const char*, const FileMethod*)>("ChangeAudioVol")(
        (data_ / "none.wav").c_str(), (data_ / "vol.wav").c_str(), &m);
  });
  // The input is still looked at although nothing is changed: a missing one is an error, not the 0
  // of the call before.
  EXPECT_EQ(r, BRENMO_OPEN_FAILED);
}

// ---- questions and the PCM header -----------------------------------------------------------

TEST_F(BrenmoEditTest, AudioParameters) {
  VerboseConfig();
  WithLame();
  Load(true);
  const WavSpec cd = Spec(44100, 2);
  const fs::path wav = File("cd.wav", Wav(cd, Pcm(Tone(440, 44100, 44100, 8000, 2))));
  // One second of sound is 32000 bytes at 32 bytes a millisecond, yet the answer expected below is
  // 998.625 ms, which is 31956 bytes or 44 fewer. A change to how the length is computed will show
  // in that row.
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
  // bit_rate answers two different things: bits per sample for a WAV (16) and kilobits per second
  // for an MP3 (128). The rows that fail expect the text to stay "untouched".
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
  // "44100" is five characters and needs a sixth byte for its terminator, so 5 is one short. buf
  // itself has eight bytes, so a write past the stated capacity stays inside it and shows in the
  // comparison.
  int cap = 5;
  // r is a structured binding, and capturing one in a lambda is standard only from C++20 on.
  OnThread([&] {
    r = Fn<int (*)(const char*, const char*, char*, int*)>("GetAutioParam")(
        wav.c_str(), "sample_rate", buf, &cap);
  });
  EXPECT_EQ(r, BRENMO_INVALID_PARAM);
  EXPECT_EQ(cap, 5);
  EXPECT_STREQ(buf, "zz");
  // The work copy made to measure an MP3 must be gone once the call returns; the library is still
  // loaded here.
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
  // 1000 ms are 16000 samples or 32000 bytes, plus the 44 of the header. The assertion also guards
  // substr(44), which throws on a shorter string.
  ASSERT_EQ(wav.size(), 32044u);
  EXPECT_EQ(wav.substr(0, 44), Wav({}, raw).substr(0, 44));
  EXPECT_EQ(wav.substr(44), raw);
  EXPECT_EQ(AudioParam(data_ / "one.wav", "sample_rate").second, "16000");
  // Equal names: rewritten in place.
  ASSERT_EQ(add(in, in), 0);
  // With one name for both, the raw bytes must survive until they stand behind the new header.
  // Truncating the output first would leave a header without sound.
  EXPECT_EQ(vtest::ReadFile(in), wav);
  // A missing raw file leaves the output as it was.
  const fs::path keep = File("keep.wav", "keep");
  // The input has to be opened before the output is touched, or a mistyped raw name would cost the
  // caller an existing file.
  EXPECT_EQ(add(data_ / "none.pcm", keep), BRENMO_OPEN_FAILED);
  EXPECT_EQ(vtest::ReadFile(keep), "keep");
}

TEST_F(BrenmoEditTest, NullArgumentsTouchNothing) {
  VerboseConfig();
  Load(true);
  const fs::path a = File("a.wav", Wav({}, Pcm(Clock(100))));
  // p and k point into the paths a and keep, which must stay unchanged while the rows use them.
  const char* p = a.c_str();
  const fs::path keep = File("keep.wav", "keep");
  const char* k = keep.c_str();
  FileMethod m{0, 50, 1};
  char buf[16] = "zz";
  int cap = 16;
  struct Case {
    const char* what;
    // The exports have different signatures, so each row wraps its call in a closure that takes
    // nothing and returns the result.
    std::function<int()> call;
    int result;
  };
  // A null file name gives BRENMO_NULL_NAME; a null method, parameter name, value, buffer or
  // capacity gives BRENMO_INVALID_PARAM. Each row has one null and otherwise usable arguments, so
  // the result can come only from that one. A new export's row should follow the same split.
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
    // buf and cap are shared by the rows through reference captures, so they are checked after
    // each call to pin a stray write to its row.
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
    // Each thread works in its own folder, so the threads meet only inside the library and in its
    // settings, not in their files.
    const fs::path dir = data_ / std::to_string(t);
    fs::create_directories(dir);
    // a.wav is 0.5 s of 44100 Hz stereo and b.wav is 700 ms of 16000 Hz mono, so the calls that
    // take both must bring two formats together.
    vtest::WriteFile(dir / "a.wav", Wav(cd, Pcm(Tone(500 + t, 44100, 22050, 6000, 2))));
    vtest::WriteFile(dir / "b.wav", Wav({}, Pcm(Clock(700, t))));
    vtest::WriteFile(dir / "raw.pcm", Pcm(Clock(300)));
    // dir and t are copied because they change or end with each turn of the loop. The rest is
    // captured by reference and lives until the joins below.
    threads.emplace_back([&, dir, t] {
      // Failures are gathered with the thread number, export and result, and reported by one check
      // at the end. The counter is atomic, but the vector needs the lock.
      auto check = [&](const char* what, int r) {
        if (r == 0) return;
        ++failures;
        std::lock_guard<std::mutex> guard(lines_lock);
        lines.push_back(std::to_string(t) + " " + what + " " + std::to_string(r));
      };
      std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string();
      std::string raw = (dir / "raw.pcm").string();
      // The string returned is a temporary. Its c_str() holds until the end of the full
      // expression, so it must be used within the call and not stored.
      auto o = [&](const char* n) { return (dir / n).string(); };
      FileMethod m{1, 40, 1};
      char text[32];
      int cap = sizeof text;
      // Input and output are the same file, so raw.pcm grows by one header. A second call would
      // add another and break the size check at the end.
      check("AddPcmHeader", Fn<int (*)(const char*, const char*, int, int, int)>("AddPcmHeader")(
                                raw.c_str(), raw.c_str(), 1, 16000, 16));
      // This must come before GetAutioParam below, which reads the j.mp3 written here.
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
      // The call before may have stored a length in cap, so the full size is set again.
      cap = sizeof text;
      check("GetKnlParam",
            Fn<int (*)(const char*, char*, int*)>("GetKnlParam")("divied_part", text, &cap));
      // Other threads may still be encoding while this setting is stored. All eight store the same
      // value, so their order does not matter.
      check("SetKnlParam", Fn<int (*)(const char*, const char*)>("SetKnlParam")("mp3_rate", "64"));
    });
  }
  // The joins come before lines is read without its lock, and before TearDown unloads the code the
  // threads run in.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(TempFiles(), 0u);
  for (int t = 0; t < 8; ++t) {
    // 300 ms at 32 bytes a millisecond are 9600 bytes, with exactly one header of 44 before them.
    EXPECT_EQ(fs::file_size(data_ / std::to_string(t) / "raw.pcm"), 44u + 9600u);
    // The mix is as long as its foreground a.wav, and the cut keeps 40 % of the same file, so the
    // mix is 1 / 0.4 = 2.5 times the cut: 8000 samples against 3200, for example. One sample lost
    // in rounding the cut counts 2.5 here, hence the tolerance of 3.
    EXPECT_NEAR(Parse(vtest::ReadFile(data_ / std::to_string(t) / "m.wav")).samples.size(),
                Parse(vtest::ReadFile(data_ / std::to_string(t) / "cut.wav")).samples.size() * 2.5,
                3);
  }
}

}  // namespace
