// The null sound device keeps the time of what it plays and records.
#include "platform/sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::SoundFormat;

TEST(SoundOutputTest, PlaysEverythingWrittenAndReportsItsLength) {
  SoundFormat format{8000, 2, 16};
  auto out = platform::OpenSoundOutput(format);
  ASSERT_NE(out, nullptr);
  // 8000 frames of 4 bytes make 32000 bytes a second, so this holds 8000 bytes, or 2000 whole
  // frames.
  std::vector<char> pcm(format.BytesPerSecond() / 4);  // 250 ms
  EXPECT_TRUE(out->Write(pcm.data(), pcm.size()));
  EXPECT_LE(out->PositionMs(), 250u);
  EXPECT_TRUE(out->Drain());
  EXPECT_EQ(out->PositionMs(), 250u);
  EXPECT_FALSE(out->Write(pcm.data(), 3)) << "a partial frame";
}

TEST(SoundOutputTest, PauseFreezesThePositionAndStopWakesAWriter) {
  SoundFormat format{8000, 1, 8};
  auto out = platform::OpenSoundOutput(format);
  ASSERT_NE(out, nullptr);
  // A full second is offered to a device that is already paused, so the writer cannot finish by
  // playing it out.
  std::vector<char> second(format.BytesPerSecond());
  out->Pause();
  // Starts as true, so the false expected below can come only from Write.
  std::atomic<bool> result{true};
  std::thread writer([&] { result = out->Write(second.data(), second.size()); });
  const uint64_t frozen = out->PositionMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(out->PositionMs(), frozen);
  // Stop has to come before the join: a writer held up by the pause would otherwise keep join
  // waiting.
  out->Stop();
  writer.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(out->Drain());
}

TEST(SoundInputTest, DeliversSilenceUntilStopped) {
  SoundFormat format{16000, 1, 16};
  auto in = platform::OpenSoundInput(format);
  ASSERT_NE(in, nullptr);
  // 32000 bytes a second over 20 gives 1600 bytes; the 'x' filling shows that Read itself stored
  // the zeros.
  std::vector<char> buffer(format.BytesPerSecond() / 20, 'x');  // 50 ms
  ASSERT_EQ(in->Read(buffer.data(), buffer.size()), buffer.size());
  EXPECT_EQ(std::vector<char>(buffer.size(), 0), buffer);
  EXPECT_EQ(in->PositionMs(), 50u);
  in->Stop();
  EXPECT_EQ(in->Read(buffer.data(), buffer.size()), 0u);
}

TEST(SoundDeviceTest, RefusesInvalidFormats) {
  std::string error;
  // One field is wrong at a time: no rate, no channels, then a sample size of 24 bits.
  for (SoundFormat bad :
       {SoundFormat{0, 1, 16}, SoundFormat{8000, 0, 16}, SoundFormat{8000, 1, 24}}) {
    EXPECT_EQ(platform::OpenSoundOutput(bad, &error), nullptr);
    EXPECT_EQ(platform::OpenSoundInput(bad, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
