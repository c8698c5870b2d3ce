// Real speech through the suite's SDK stand-in (espeak-ng): the wrapper in the suite folder
// loads libNesk.so beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "Zultts.h"
#include "platform/text.h"

namespace {

using zultts_test::ExpectWavHeader;
using zultts_test::JsonText;
using zultts_test::ReadBytes;
using zultts_test::TempDir;

// `name` ends up in both the test's name and the WAV file's name, so it must stay letters and
// digits. `min_seconds` is a lower bound on the length of the speech.
struct Sentence {
  const char* name;
  const char* utf8_text;
  const char* speed;
  double min_seconds;
};

class SpeechTest : public ::testing::TestWithParam<Sentence> {};

TEST_P(SpeechTest, SpeaksIntoAPlayableWav) {
  const Sentence& s = GetParam();
  TempDir out;
  std::string path = out / (std::string(s.name) + ".wav");
  // Requests arrive in the ANSI code page, as the command module sends them.
  std::string request = "{\"SynthText\":" + JsonText(platform::Utf8ToAnsi(s.utf8_text)) +
                        ",\"VoiceSpeecher\":\"xiaoyan\",\"WordSpeed\":" + JsonText(s.speed) +
                        ",\"AudioPath\":" + JsonText(path) + "}";
  std::string answer = ZULTextToSpeech(request.c_str());
  ASSERT_FALSE(answer.empty()) << "no speech for " << s.name;
  EXPECT_EQ(answer.front(), '[');
  EXPECT_EQ(answer.back(), ']');
  EXPECT_NE(answer.find("ced="), std::string::npos) << answer;

  std::vector<unsigned char> wav = ReadBytes(path);
  uint32_t bytes = ExpectWavHeader(wav);
  // A sample takes two bytes; an odd count would mean one was cut in half.
  ASSERT_EQ(bytes % 2, 0u);
  // One second is 16000 samples of 2 bytes, so a minimum of 1.0 asks for more than 32000 bytes.
  EXPECT_GT(bytes / 32000.0, s.min_seconds);
  double energy = 0;
  int16_t peak = 0;
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    // The low byte comes first, and the cast restores the sign: FF FF becomes -1.
    auto sample = static_cast<int16_t>(wav[i] | (wav[i + 1] << 8));
    energy += static_cast<double>(sample) * sample;
    peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(sample)));
  }
  double rms = std::sqrt(energy / (bytes / 2));
  // A single click could reach the peak, so the mean level over the whole file has to be high
  // enough too.
  EXPECT_GT(peak, 3000) << "silent audio";
  EXPECT_GT(rms, 300) << "silent audio";
}

// The fast case speaks the same sentence at speed 100, hence its lower minimum length.
INSTANTIATE_TEST_SUITE_P(
    Languages, SpeechTest,
    ::testing::Values(Sentence{"Chinese", "你好，世界。今天天气很好。", "50", 1.0},
                      Sentence{"English", "Hello world, this is a speech test.", "50", 1.0},
                      Sentence{"EnglishFast", "Hello world, this is a speech test.", "100", 0.5}),
    [](const ::testing::TestParamInfo<Sentence>& info) { return info.param.name; });

// With UseCSSML "1" the markup steers the voice; without it the SDK reads it out as text.
TEST(SpeechRequestTest, SsmlMarkupIsObeyedOnlyWhenAskedFor) {
  TempDir out;
  // Returns the audio byte count. The requests name no voice or speed, so both go to the SDK as
  // empty values.
  auto speak = [&](const char* name, const char* use_cssml) {
    std::string path = out / name;
    std::string request =
        "{\"SynthText\":\"<speak>Good morning</speak>\",\"UseCSSML\":" + JsonText(use_cssml) +
        ",\"AudioPath\":" + JsonText(path) + "}";
    EXPECT_FALSE(std::string(ZULTextToSpeech(request.c_str())).empty()) << name;
    return ExpectWavHeader(ReadBytes(path));
  };
  uint32_t as_ssml = speak("ssml.wav", "1");
  uint32_t as_text = speak("text.wav", "true");
  // 3200 bytes are a tenth of a second; without this bound an empty SSML result would pass the
  // comparison below.
  EXPECT_GT(as_ssml, 3200u);
  EXPECT_LT(as_ssml, as_text);
}

}  // namespace
