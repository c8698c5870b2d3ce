// The suite's one sound codec: WAV chunks as other programs write them, MP3 through LAME,
// and the sound-device count.
#include "platform/audio_codec.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "files.h"
#include "platform/sound.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace platform {
namespace {

// Builds WAV bytes by hand and feeds them, with generated samples, to the codec's parsers,
// encoders and file calls, checking results and error texts. Le emits an integer's low bytes,
// lowest first; Fmt uses it for a 24-byte format chunk and Riff for the outer header, so a case
// can join chunks no normal writer would produce. The later tests go through files in a temporary
// folder and through environment variables that pick the sound device.
std::string Le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// The byte rate and frame size are derived from the arguments: 16000 Hz, mono, 16 bits gives 32000
// and 2. With 4 bits the frame size comes out as 0, which the compressed case below puts in front
// of the parser.
std::string Fmt(int tag, int channels, int rate, int bits) {
  return "fmt " + Le(16, 4) + Le(tag, 2) + Le(channels, 2) + Le(rate, 4) +
         Le(rate * channels * bits / 8, 4) + Le(channels * bits / 8, 2) + Le(bits, 2);
}

// The RIFF size counts what follows it, so the 4 bytes of "WAVE" are added to the chunks.
std::string Riff(const std::string& chunks) {
  return "RIFF" + Le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

TEST(AudioCodecTest, WavChunksAsOtherWritersLeaveThem) {
  const std::string data = std::string("\x01\x02\x03\x04\x05\x06", 6);
  struct Case {
    const char* name;
    std::string file;
    bool ok;
    std::string data;
  };
  // The odd LIST chunk carries a pad byte its size of 3 leaves out. The overlong data holds 7
  // bytes, of which three 2-byte frames stay. The huge chunk's body starts at offset 44; adding
  // 0xFFFFFFF0 in 32 bits would wrap to 28, back inside the fmt chunk.
  const Case cases[] = {
      {"canonical", BuildWav(16000, 1, 16, data), true, data},
      {"a LIST chunk of odd size before the data",
       Riff(Fmt(1, 1, 16000, 16) + "LIST" + Le(3, 4) + "abc" + std::string(1, '\0') + "data" +
            Le(6, 4) + data),
       true, data},
      {"data longer than the file is cut to whole frames",
       Riff(Fmt(1, 1, 16000, 16) + "data" + Le(1000, 4) + data + "\x07"), true, data},
      {"a huge chunk size does not wrap", Riff(Fmt(1, 1, 16000, 16) + "junk" + Le(0xFFFFFFF0u, 4)),
       false, ""},
      {"no fmt before data", Riff("data" + Le(6, 4) + data), false, ""},
      {"compressed", Riff(Fmt(2, 1, 16000, 4) + "data" + Le(6, 4) + data), false, ""},
      {"24-bit", Riff(Fmt(1, 1, 16000, 24) + "data" + Le(6, 4) + data), false, ""},
      {"no RIFF", "RIFX" + BuildWav(16000, 1, 16, data).substr(4), false, ""},
      {"short", "RIFF", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavData wav;
    std::string error;
    EXPECT_EQ(ParseWav(c.file, &wav, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(wav.data, c.data);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(AudioCodecTest, EightBitSamplesWidenAroundTheMiddle) {
  PcmSound pcm;
  // The explicit length 3 keeps the zero byte, at which a plain literal would end. Eight-bit
  // samples are unsigned around 128, so 0xFF becomes (255 - 128) * 256.
  ASSERT_TRUE(DecodeWav(BuildWav(8000, 1, 8, std::string("\x80\xFF\x00", 3)), &pcm));
  EXPECT_EQ(pcm.sample_rate, 8000);
  EXPECT_EQ(pcm.samples, (std::vector<int16_t>{0, 127 * 256, -128 * 256}));
}

TEST(AudioCodecTest, WavEncodingRoundTrips) {
  PcmSound pcm;
  pcm.sample_rate = 22050;
  pcm.channels = 2;
  // The values run from -18000 to 18963, within int16_t, so the cast loses nothing.
  for (int i = 0; i < 1000; ++i) pcm.samples.push_back(static_cast<int16_t>(i * 37 - 18000));
  PcmSound back;
  ASSERT_TRUE(DecodeWav(EncodeWav(pcm), &back));
  EXPECT_EQ(back.sample_rate, 22050);
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.samples, pcm.samples);
}

TEST(AudioCodecTest, Mp3KeepsRateChannelsAndLength) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    PcmSound pcm;
    pcm.sample_rate = 16000;
    pcm.channels = channels;
    // Two seconds of a square wave with a period of 50 frames; dividing by the channel count gives
    // both channels of a frame the same value.
    for (int i = 0; i < 16000 * 2 * channels; ++i)
      pcm.samples.push_back(static_cast<int16_t>((i / channels) % 50 < 25 ? 6000 : -6000));
    std::string mp3, error;
    ASSERT_TRUE(EncodeMp3(pcm, 64, &mp3, &error)) << error;
    PcmSound back;
    ASSERT_TRUE(DecodeMp3(mp3, &back, &error)) << error;
    EXPECT_EQ(back.sample_rate, 16000);
    EXPECT_EQ(back.channels, channels);
    // MP3 holds whole frames and the encoder adds padding, so the length is only near 2000 ms.
    EXPECT_NEAR(back.LengthMs(), 2000, 150);
  }
}

TEST(AudioCodecTest, BytesThatAreNoSoundAreRefused) {
  PcmSound pcm;
  std::string error;
  EXPECT_FALSE(DecodeMp3(std::string(5000, 'x'), &pcm, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(DecodeMp3("", &pcm));
  EXPECT_FALSE(DecodeSoundFile("/no/such/sound.wav", &pcm, &error));
  // A FIFO would block a plain read for ever.
  vtest::TempDir dir("codec_test");
  const std::string fifo = dir / "pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(DecodeSoundFile(fifo, &pcm, &error));
}

TEST(AudioCodecTest, WrittenFilesAppearWhole) {
  vtest::TempDir dir("codec_test");
  const std::string path = dir / "out.wav";
  ASSERT_TRUE(WriteSoundFile(path, "first"));
  ASSERT_TRUE(WriteSoundFile(path, "second"));
  EXPECT_EQ(vtest::ReadFile(path), "second");
  std::string error;
  EXPECT_FALSE(WriteSoundFile(dir / "no/folder.wav", "x", &error));
  EXPECT_FALSE(error.empty());
}

// The silent device, asked for, counts; with no server answering there is no device, also by
// default.
TEST(SoundDeviceTest, TheNullDeviceCountsAndNoServerMeansNoDevice) {
  {
    vtest::ScopedEnv env("VANTREL_SOUND", "silent");
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
  }
  for (const char* sound : {"pulse", ""}) {  // "": unset
    SCOPED_TRACE(sound);
    vtest::ScopedEnv env({{"VANTREL_SOUND", sound}, {"PULSE_SERVER", "unix:/nonexistent/pulse"}});
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
  }
}

}  // namespace
}  // namespace platform
