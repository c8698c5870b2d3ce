// The mixer of the codec stand-in, loaded as the audio library loads it.
#include "wavoc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/library.h"

namespace {

// Loads the codec library at run time, takes its two entry points by name and checks the mixer
// through the object's virtual table. SetUp creates and initialises one codec for each test, and
// TearDown undoes that in reverse order while `lib_` still holds the library.
class WavocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    lib_ = platform::Library::Load(WAVOC_PATH, "", &error);
    ASSERT_TRUE(lib_) << error;
    auto create = lib_->Function<CreateWavocFn>("CreateWavoc");
    destroy_ = lib_->Function<DestroyWavocFn>("DestroyWavoc");
    ASSERT_TRUE(create && destroy_);
    ASSERT_EQ(create(&codec_), 0);
    ASSERT_EQ(codec_->initialize(), 0);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, so `codec_` may still be null
    // here.
    if (codec_) {
      codec_->uninitialize();
      destroy_(codec_);
    }
  }
  std::unique_ptr<platform::Library> lib_;
  DestroyWavocFn destroy_ = nullptr;
  Wavoc* codec_ = nullptr;
};

TEST_F(WavocTest, MixesInputsTimesGainSaturatedIntoTheFirst) {
  struct Case {
    const char* what;
    std::vector<int16_t> first, second;
    float gain;
    std::vector<int16_t> expected;
  };
  // In the 0.5 case the second sample is -200 + 51 * 0.5 = -174.5, and the tie rounds to the even
  // -174. In the last case -32768 - 49150.5 lies far below the range and stops at -32768.
  const Case cases[] = {
      {"gain 1 sums", {100, -200, 0}, {50, 50, -7}, 1.0f, {150, -150, -7}},
      {"gain 0.5 halves the second", {100, -200, 0}, {50, 51, -8}, 0.5f, {125, -174, -4}},
      {"negative gain subtracts", {100, -200, 0}, {50, 50, 20}, -0.5f, {75, -225, -10}},
      {"saturates upwards", {30000, 32767}, {10000, 1}, 1.0f, {32767, 32767}},
      {"saturates downwards", {-30000, -32768}, {-10000, -1}, 1.0f, {-32768, -32768}},
      {"negative gain saturates", {-32768}, {32767}, -1.5f, {-32768}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> a = c.first, b = c.second;
    MixInput inputs[2] = {{a.data(), 1.0f}, {b.data(), c.gain}};
    codec_->process(2, inputs, static_cast<int>(a.size()), 0, 16);
    EXPECT_EQ(a, c.expected) << c.what;
    EXPECT_EQ(b, c.second) << c.what << ": the second input stays";
  }
}

TEST_F(WavocTest, OtherOperationsAreNotSupported) {
  EXPECT_EQ(static_cast<unsigned>(codec_->op3()), 0x80000000u);
  EXPECT_EQ(static_cast<unsigned>(codec_->op14()), 0x80000000u);
  int16_t s = 1;
  MixInput in{&s, 1.0f};
  // Only `bits` is wrong here (8, not 16); the refusal must come before anything is written, so
  // `s` keeps its 1.
  EXPECT_EQ(static_cast<unsigned>(codec_->process(1, &in, 1, 0, 8)), 0x80000000u);
  EXPECT_EQ(s, 1);
}

}  // namespace
