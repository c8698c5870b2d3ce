// The sound server backend against a real PulseAudio server of the test's own: what is
// played arrives at the null sink's monitor as the tone it was (each channel of a stereo sink
// its own), pause and stop act on what is heard, recording takes the default source, and a
// server that goes away, or freezes, ends every stream without holding up its caller.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "missing_tool.h"
#include "platform/audio_codec.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "pulse_server.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

using platform::SoundFormat;

// `ms` of a 440 Hz tone in `format`, every channel alike.
std::string TonePcm(const SoundFormat& format, int ms) {
  const auto tone = vtest::Tone(ms, format.sample_rate, 440);
  std::string pcm;
  for (int16_t sample : tone) {
    for (int c = 0; c < format.channels; ++c) {
      if (format.bits == 8) {
        pcm.push_back(static_cast<char>((sample >> 8) + 128));
      } else {
        pcm.push_back(static_cast<char>(sample & 0xFF));
        pcm.push_back(static_cast<char>((sample >> 8) & 0xFF));
      }
    }
  }
  return pcm;
}

// `ms` of stereo in `format` (two channels): a 440 Hz tone on the left, 1000 Hz on the right.
std::string StereoPcm(const SoundFormat& format, int ms) {
  const auto left = vtest::Tone(ms, format.sample_rate, 440);
  const auto right = vtest::Tone(ms, format.sample_rate, 1000);
  std::string pcm;
  for (size_t i = 0; i < left.size(); ++i) {
    for (int16_t sample : {left[i], right[i]}) {
      if (format.bits == 8) {
        pcm.push_back(static_cast<char>((sample >> 8) + 128));
      } else {
        pcm.push_back(static_cast<char>(sample & 0xFF));
        pcm.push_back(static_cast<char>((sample >> 8) & 0xFF));
      }
    }
  }
  return pcm;
}

// The first channel of `pcm` as 16-bit samples.
std::vector<int16_t> FirstChannel(const SoundFormat& format, const std::string& pcm) {
  std::vector<int16_t> samples;
  const size_t frame = static_cast<size_t>(format.BytesPerFrame());
  for (size_t at = 0; at + frame <= pcm.size(); at += frame) {
    const auto* p = reinterpret_cast<const unsigned char*>(pcm.data() + at);
    samples.push_back(format.bits == 8 ? static_cast<int16_t>((p[0] - 128) * 256)
                                       : static_cast<int16_t>(p[0] | (p[1] << 8)));
  }
  return samples;
}

// Writes `pcm` in 100 ms pieces, as the players do; false when a write is refused.
bool WriteInPieces(platform::SoundOutput& out, const std::string& pcm) {
  const size_t piece = static_cast<size_t>(out.Format().BytesPerSecond() / 10) /
                       out.Format().BytesPerFrame() * out.Format().BytesPerFrame();
  for (size_t at = 0; at < pcm.size(); at += piece)
    if (!out.Write(pcm.data() + at, std::min(piece, pcm.size() - at))) return false;
  return true;
}

class PulseSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vtest::PulseServer::Installed()) VTEST_MISSING_TOOL("pulseaudio (or pactl, parec)");
    server_ = std::make_unique<vtest::PulseServer>(dir_.path());
    ASSERT_TRUE(server_->ok()) << server_->error();
    server_->UseInThisProcess();
  }
  void TearDown() override {
    server_.reset();
    unsetenv("PULSE_SERVER");
    setenv("VANTREL_SOUND", "silent", 1);
  }
  vtest::TempDir dir_{"sound"};
  std::unique_ptr<vtest::PulseServer> server_;
};

TEST_F(PulseSoundTest, EachFormatArrivesAsTheToneItHolds) {
  const SoundFormat formats[] = {
      {8000, 1, 8}, {11025, 1, 16}, {16000, 1, 16}, {22050, 2, 16}, {44100, 2, 8}};
  for (const SoundFormat& format : formats) {
    const std::string name = std::to_string(format.sample_rate) + "-" +
                             std::to_string(format.channels) + "-" + std::to_string(format.bits);
    SCOPED_TRACE(name);
    vtest::MonitorRecorder monitor(*server_, name);
    ASSERT_TRUE(monitor.ok());
    std::string error;
    auto out = platform::OpenSoundOutput(format, &error);
    ASSERT_NE(out, nullptr) << error;
    ASSERT_TRUE(WriteInPieces(*out, TonePcm(format, 600)));
    EXPECT_TRUE(out->Drain());
    EXPECT_NEAR(static_cast<double>(out->PositionMs()), 600, 25);
    ASSERT_TRUE(monitor.WaitForMore(monitor.Samples().size(), 100));
    monitor.Stop();
    const auto heard = monitor.Samples();
    EXPECT_NEAR(vtest::StrongestFrequency(heard, vtest::MonitorRecorder::kRate), 440, 10);
    EXPECT_NEAR(static_cast<double>(vtest::SoundingMs(heard, vtest::MonitorRecorder::kRate)), 600,
                30);
  }
}

// A drained tone is heard from its first sample to its last even when Stop follows the drain
// at once, as the players stop a device when its play has ended: the drain waits until the
// sink has played the end, so the stop has nothing left to take back.
TEST_F(PulseSoundTest, ADrainedToneIsHeardWholeThoughStoppedAtOnce) {
  const SoundFormat formats[] = {{16000, 1, 16}, {48000, 2, 16}};
  for (const SoundFormat& format : formats) {
    SCOPED_TRACE(std::to_string(format.sample_rate) + "-" + std::to_string(format.channels));
    vtest::MonitorRecorder monitor(*server_, "whole-" + std::to_string(format.sample_rate));
    ASSERT_TRUE(monitor.ok());
    auto out = platform::OpenSoundOutput(format);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(WriteInPieces(*out, TonePcm(format, 1000)));
    EXPECT_TRUE(out->Drain());
    out->Stop();
    ASSERT_TRUE(monitor.WaitForMore(monitor.Samples().size(), 200));
    monitor.Stop();
    const int rate = vtest::MonitorRecorder::kRate;
    EXPECT_NEAR(static_cast<double>(vtest::ToneFrames(monitor.Samples())), rate, rate / 200);
  }
}

// The sink settings a played sound must arrive whole on, beside paplay's: alone on its sink
// (which then renders up to 2 s ahead, in one go), and beside a stream holding the sink at
// 10 ms and at 100 ms. (Frames changed inside are counted on the held sinks: see
// InsideIsAsPlayed.)
constexpr int kHeldAtMs[] = {0, 10, 100};

// A 3 s 48 kHz stereo tone written as the players write it arrives frame for frame, from the
// first sample the sink's monitor hears of it to its last, beginning as paplay's does; the
// drain does not return before all of it can have been heard.
TEST_F(PulseSoundTest, ATonePlayedOnAnIdleOrHeldSinkArrivesFrameForFrameAsPaplays) {
  if (vtest::FindOnPath("paplay").empty()) VTEST_MISSING_TOOL("paplay");
  const SoundFormat format{48000, 2, 16};
  const auto sent = vtest::MarkedTone(3000, format.sample_rate, format.channels);
  const std::string pcm(reinterpret_cast<const char*>(sent.data()), sent.size() * 2);
  const std::string wav = dir_ / "tone.wav";
  std::ofstream(wav, std::ios::binary) << platform::BuildWav(48000, 2, 16, pcm);
  for (const int held_at : kHeldAtMs) {
    SCOPED_TRACE("sink held at " + std::to_string(held_at) + " ms");
    const std::string folder = dir_ / ("held" + std::to_string(held_at));
    mkdir(folder.c_str(), 0700);
    // From the first Write to the end of the drain.
    std::chrono::steady_clock::duration played{};
    auto play = [&](const vtest::PulseServer&) {
      auto out = platform::OpenSoundOutput(format);
      const auto start = std::chrono::steady_clock::now();
      if (!out || !WriteInPieces(*out, pcm) || !out->Drain()) return false;
      played = std::chrono::steady_clock::now() - start;
      out->Stop();
      return true;
    };
    const auto heard = vtest::PlayBesidePaplay(
        folder, {format.sample_rate, format.channels, held_at}, sent, wav, play);
    ASSERT_EQ(heard.error, "");
    EXPECT_GT(heard.paplay.exact, 0u);
    EXPECT_GT(heard.ours.exact, 0u) << "nothing of the tone was heard";
    EXPECT_EQ(heard.ours.tail_lost, 0u);
    if (heard.InsideIsAsPlayed())
      EXPECT_EQ(heard.ours.differing, heard.ours.head_lost) << "frames lost or changed inside";
    EXPECT_LE(heard.ours.head_lost, heard.HeadLostAtMost());
    EXPECT_GE(played, std::chrono::milliseconds(3000)) << "drained before it was heard";
  }
}

TEST_F(PulseSoundTest, AStereoSinkHearsLeftOnTheLeftAndRightOnTheRight) {
  ASSERT_EQ(server_->Ctl({"load-module", "module-null-sink", "sink_name=stereo", "rate=16000",
                          "channels=2", "channel_map=front-left,front-right"}),
            0);
  ASSERT_EQ(server_->Ctl({"set-default-sink", "stereo"}), 0);
  const SoundFormat formats[] = {{16000, 2, 16}, {44100, 2, 16}, {22050, 2, 8}};
  for (const SoundFormat& format : formats) {
    const std::string name =
        "stereo-" + std::to_string(format.sample_rate) + "-" + std::to_string(format.bits);
    SCOPED_TRACE(name);
    vtest::MonitorRecorder monitor(*server_, name, "stereo.monitor", 2);
    ASSERT_TRUE(monitor.ok());
    auto out = platform::OpenSoundOutput(format);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(WriteInPieces(*out, StereoPcm(format, 600)));
    EXPECT_TRUE(out->Drain());
    ASSERT_TRUE(monitor.WaitForMore(monitor.Samples().size(), 100));
    monitor.Stop();
    const int rate = vtest::MonitorRecorder::kRate;
    const auto left = monitor.Channel(0), right = monitor.Channel(1);
    EXPECT_NEAR(vtest::StrongestFrequency(left, rate), 440, 10);
    EXPECT_NEAR(vtest::StrongestFrequency(right, rate), 1000, 10);
    // Neither tone leaks into the other side.
    EXPECT_LT(vtest::TonePower(left, rate, 1000), vtest::TonePower(left, rate, 440) / 1000);
    EXPECT_LT(vtest::TonePower(right, rate, 440), vtest::TonePower(right, rate, 1000) / 1000);
    EXPECT_NEAR(static_cast<double>(vtest::SoundingMs(left, rate)), 600, 30);
  }
}

// A writer playing `ms` of tone on its own thread, as the players do; stopped and joined
// at the latest when it goes.
struct Player {
  Player(platform::SoundOutput& out, int ms)
      : out(out),
        pcm(TonePcm(out.Format(), ms)),
        done(std::async(std::launch::async, [this] { return WriteInPieces(this->out, pcm); })) {}
  ~Player() {
    out.Stop();
    if (done.valid()) done.wait();
  }
  platform::SoundOutput& out;
  std::string pcm;
  std::future<bool> done;
};

TEST_F(PulseSoundTest, PauseHoldsThePositionAndResumeGoesOn) {
  vtest::MonitorRecorder monitor(*server_, "pause");
  ASSERT_TRUE(monitor.ok());
  auto out = platform::OpenSoundOutput({16000, 1, 16});
  ASSERT_NE(out, nullptr);
  Player player(*out, 5000);
  ASSERT_TRUE(vtest::WaitFor([&] { return out->PositionMs() >= 300; }, 10000));
  out->Pause();
  const uint64_t paused_at = out->PositionMs();
  const size_t heard_before = monitor.Samples().size();
  ASSERT_TRUE(monitor.WaitForMore(heard_before, 400));
  EXPECT_EQ(out->PositionMs(), paused_at);
  // After what was already on its way (50 ms), the sink hears nothing while paused.
  const auto during =
      vtest::SamplesFrom(monitor.Samples(), heard_before + vtest::MonitorRecorder::kRate / 20);
  EXPECT_EQ(vtest::SoundingMs(during, vtest::MonitorRecorder::kRate), 0);
  EXPECT_EQ(player.done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "a paused device takes no more than its buffer";

  out->Resume();
  EXPECT_TRUE(vtest::WaitFor([&] { return out->PositionMs() >= paused_at + 300; }, 10000));
  EXPECT_GT(vtest::SoundingMs(vtest::SamplesFrom(monitor.Samples(), heard_before),
                              vtest::MonitorRecorder::kRate),
            200);
  out->Stop();
  EXPECT_FALSE(player.done.get());
}

TEST_F(PulseSoundTest, StopSilencesWhatIsHeardAtOnce) {
  vtest::MonitorRecorder monitor(*server_, "stop");
  ASSERT_TRUE(monitor.ok());
  auto out = platform::OpenSoundOutput({16000, 1, 16});
  ASSERT_NE(out, nullptr);
  Player player(*out, 5000);
  ASSERT_TRUE(vtest::WaitFor([&] { return out->PositionMs() >= 500; }, 10000));
  out->Stop();
  const uint64_t heard_at_stop = out->PositionMs();
  EXPECT_FALSE(player.done.get()) << "Stop wakes the writer and refuses it";
  EXPECT_FALSE(out->Drain());
  ASSERT_TRUE(monitor.WaitForMore(monitor.Samples().size(), 500));
  monitor.Stop();
  // The sink heard the tone up to the position Stop saw, and at most 50 ms beyond it.
  const int64_t sounding = vtest::SoundingMs(monitor.Samples(), vtest::MonitorRecorder::kRate);
  EXPECT_LE(sounding, static_cast<int64_t>(heard_at_stop) + 50);
  EXPECT_GE(sounding, static_cast<int64_t>(heard_at_stop) - 50);
  EXPECT_EQ(out->PositionMs(), heard_at_stop);
}

TEST_F(PulseSoundTest, RecordsTheDefaultSourceInEachFormat) {
  ASSERT_EQ(server_->Ctl({"load-module", "module-null-sink", "sink_name=mic"}), 0);
  ASSERT_EQ(server_->Ctl({"set-default-source", "mic.monitor"}), 0);
  vtest::TonePlayer microphone(*server_, "mic", 440);
  ASSERT_TRUE(microphone.ok());
  const SoundFormat formats[] = {{16000, 1, 16}, {8000, 2, 8}, {44100, 2, 16}};
  for (const SoundFormat& format : formats) {
    SCOPED_TRACE(std::to_string(format.sample_rate) + " Hz, " + std::to_string(format.channels) +
                 " channels, " + std::to_string(format.bits) + " bits");
    std::string error;
    auto in = platform::OpenSoundInput(format, &error);
    ASSERT_NE(in, nullptr) << error;
    std::string pcm(static_cast<size_t>(format.BytesPerSecond()), '\0');
    ASSERT_EQ(in->Read(&pcm[0], pcm.size()), pcm.size());
    EXPECT_EQ(in->PositionMs(), 1000u);
    const auto samples = FirstChannel(format, pcm);
    EXPECT_NEAR(vtest::StrongestFrequency(vtest::SamplesFrom(samples, samples.size() / 5),
                                          format.sample_rate),
                440, 10);
    in->Stop();
    EXPECT_EQ(in->Read(&pcm[0], pcm.size()), 0u);
  }
}

TEST_F(PulseSoundTest, AServerThatGoesAwayEndsPlaybackAndRecording) {
  auto out = platform::OpenSoundOutput({16000, 1, 16});
  auto in = platform::OpenSoundInput({16000, 1, 16});
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  Player player(*out, 10000);
  auto recording = std::async(std::launch::async, [&] {
    std::string piece(3200, '\0');
    size_t total = 0;
    for (size_t n; (n = in->Read(&piece[0], piece.size())) > 0;) total += n;
    return total;
  });
  const bool started = vtest::WaitFor([&] { return out->PositionMs() >= 200; }, 10000);
  EXPECT_TRUE(started);
  server_->Kill();
  const bool play_ended =
      player.done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool record_ended =
      recording.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  out->Stop();  // so that a hung stream still lets the test end
  in->Stop();
  EXPECT_TRUE(play_ended);
  EXPECT_TRUE(record_ended);
  EXPECT_FALSE(player.done.get());
  EXPECT_GT(recording.get(), 0u);
  EXPECT_FALSE(out->Drain());
}

// A server that stops answering (frozen, as a hung one) is given up as a gone one: Pause and
// Stop return, the writer and the reader end, and the next open gets a clear refusal, by
// default as with the server asked for, instead of waiting.
TEST_F(PulseSoundTest, AFrozenServerIsGivenUpAsAGoneOne) {
  auto out = platform::OpenSoundOutput({16000, 1, 16});
  auto in = platform::OpenSoundInput({16000, 1, 16});
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  Player player(*out, 10000);
  auto recording = std::async(std::launch::async, [&] {
    std::string piece(3200, '\0');
    size_t total = 0;
    for (size_t n; (n = in->Read(&piece[0], piece.size())) > 0;) total += n;
    return total;
  });
  ASSERT_TRUE(vtest::WaitFor([&] { return out->PositionMs() >= 200; }, 10000));
  server_->Freeze();
  // Each wait is bounded by about a second (three for a connection); ten is what the test
  // allows, stretched as the library's bounds are in a slow build.
  const auto within = std::chrono::seconds(10 * platform::kSlowBuildFactor);
  auto paused = std::async(std::launch::async, [&] { out->Pause(); });
  EXPECT_EQ(paused.wait_for(within), std::future_status::ready) << "Pause waits for ever";
  auto resumed = std::async(std::launch::async, [&] { out->Resume(); });
  EXPECT_EQ(resumed.wait_for(within), std::future_status::ready) << "Resume waits for ever";
  EXPECT_EQ(player.done.wait_for(within), std::future_status::ready) << "the writer hangs";
  EXPECT_EQ(recording.wait_for(within), std::future_status::ready) << "the reader hangs";
  auto stopped = std::async(std::launch::async, [&] {
    out->Stop();
    in->Stop();
  });
  EXPECT_EQ(stopped.wait_for(within), std::future_status::ready) << "Stop waits for ever";
  EXPECT_FALSE(player.done.get());
  EXPECT_GT(recording.get(), 0u);
  EXPECT_FALSE(out->Drain());

  struct Case {
    const char* sound;
    bool opens;
    unsigned devices;
  } cases[] = {{nullptr, false, 0}, {"pulse", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sound ? c.sound : "(unset)");
    if (c.sound)
      setenv("VANTREL_SOUND", c.sound, 1);
    else
      unsetenv("VANTREL_SOUND");
    auto next = std::async(std::launch::async, [&] {
      std::string error;
      auto device = platform::OpenSoundOutput({16000, 1, 16}, &error);
      EXPECT_EQ(device != nullptr, c.opens) << error;
      if (device) {
        EXPECT_TRUE(device->Write(TonePcm(device->Format(), 50).data(), 1600));
      }
      EXPECT_EQ(platform::waveOutGetNumDevs(), c.devices);
    });
    EXPECT_EQ(next.wait_for(within), std::future_status::ready) << "the next open waits for ever";
  }
  server_->Thaw();
}

// A server frozen mid-play (3 s into an 8 s tone) has nothing more told as heard than it
// confirmed before it: the position runs on from its last answer by no more than the sink
// holds of the stream (a sink held at 10 or 100 ms), and 100 ms at most (a sink nobody holds
// renders up to 2 s ahead); the writer still ends once the server is given up. The position
// read just before the freeze stands for what was confirmed, give or take 100 ms.
TEST_F(PulseSoundTest, AFrozenServerHasNothingMoreToldAsHeard) {
  for (const int held_at : kHeldAtMs) {
    SCOPED_TRACE("sink held at " + std::to_string(held_at) + " ms");
    const std::string folder = dir_ / ("frozen" + std::to_string(held_at));
    mkdir(folder.c_str(), 0700);
    vtest::PulseServer server(folder, {16000, 1, held_at});
    ASSERT_TRUE(server.ok()) << server.error();
    server.UseInThisProcess();
    auto out = platform::OpenSoundOutput({16000, 1, 16});
    ASSERT_NE(out, nullptr);
    Player player(*out, 8000);
    ASSERT_TRUE(vtest::WaitFor([&] { return out->PositionMs() >= 3000; }, 20000));
    const auto read_at = std::chrono::steady_clock::now();
    const uint64_t told = out->PositionMs();
    server.Freeze();
    const auto since_read = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - read_at);
    uint64_t most = told;
    const bool ended = vtest::WaitFor(
        [&] {
          most = std::max(most, out->PositionMs());
          return player.done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        10000 * platform::kSlowBuildFactor);
    EXPECT_TRUE(ended) << "the writer hangs";
    const uint64_t run_on = held_at > 0 ? std::min(held_at, 100) : 100;
    EXPECT_LE(most, told + static_cast<uint64_t>(since_read.count()) + run_on + 100)
        << "told " << told << " ms before the freeze";
    server.Thaw();
  }
}

// VANTREL_SOUND and whether a server answers decide the backend and the device count: the
// silent device only when asked for, never in place of a server that does not answer.
TEST_F(PulseSoundTest, TheServerIsChosenUnlessTheSilentDeviceIsAskedFor) {
  struct Case {
    const char* sound;  // VANTREL_SOUND, nullptr for unset
    bool server;        // PULSE_SERVER names the running server (else a socket nobody serves)
    bool opens;
    unsigned devices;
  } cases[] = {
      {"pulse", true, true, 1},   {nullptr, true, true, 1},   {"silent", true, true, 1},
      {"null", true, true, 1},    {"pulse", false, false, 0}, {nullptr, false, false, 0},
      {"silent", false, true, 1}, {"null", false, true, 1},   {"other", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sound ? c.sound : "(unset)") + (c.server ? ", server" : ", none"));
    if (c.sound)
      setenv("VANTREL_SOUND", c.sound, 1);
    else
      unsetenv("VANTREL_SOUND");
    setenv("PULSE_SERVER",
           c.server ? server_->address().c_str() : ("unix:" + dir_ / "nobody").c_str(), 1);
    EXPECT_EQ(platform::waveOutGetNumDevs(), c.devices);
    std::string error;
    auto out = platform::OpenSoundOutput({16000, 1, 16}, &error);
    EXPECT_EQ(out != nullptr, c.opens) << error;
    if (!c.opens) {
      EXPECT_NE(error, "");
    }
    EXPECT_EQ(platform::OpenSoundInput({16000, 1, 16}) != nullptr, c.opens);
  }
  setenv("VANTREL_SOUND", "pulse", 1);
  setenv("PULSE_SERVER", server_->address().c_str(), 1);
  ASSERT_EQ(server_->Ctl({"load-module", "module-null-sink", "sink_name=second"}), 0);
  EXPECT_EQ(platform::waveOutGetNumDevs(), 2u);
}

// Unset, with a server answering, sound goes to the server: the monitor hears it.
TEST_F(PulseSoundTest, UnsetPlaysThroughTheServerThatAnswers) {
  unsetenv("VANTREL_SOUND");
  vtest::MonitorRecorder monitor(*server_, "unset");
  ASSERT_TRUE(monitor.ok());
  auto out = platform::OpenSoundOutput({16000, 1, 16});
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(WriteInPieces(*out, TonePcm(out->Format(), 300)));
  ASSERT_TRUE(out->Drain());
  ASSERT_TRUE(monitor.WaitForMore(monitor.Samples().size(), 100));
  EXPECT_NEAR(vtest::StrongestFrequency(monitor.Samples(), vtest::MonitorRecorder::kRate), 440, 10);
}

}  // namespace
