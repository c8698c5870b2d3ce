// The sound and recording commands against a real PulseAudio server of the test's own: a
// played file reaches the null sink's monitor as its tone, pause, resume and stop act on what
// is heard, a recording holds what the default source carried, and a server that goes away
// ends the play with its "play_end"; one that freezes holds up no command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "missing_tool.h"
#include "platform/audio_codec.h"
#include "platform/text.h"
#include "pulse_server.h"
#include "test_support.h"
#include "uCmdRecord.h"
#include "uCmdSnd.h"

namespace {

using namespace taskverbs;
using vtest::MonitorRecorder;

constexpr int kRate = MonitorRecorder::kRate;

// The t of a "playing t" event's text, or -1 for another event.
double PlayingSeconds(const std::string& text) {
  const std::string key = R"(playing\",\"data\":\")";
  const size_t data = text.find(key);
  return data == std::string::npos ? -1 : std::stod(text.substr(data + key.size()));
}

// The script events a command raises: waits for one by name.
class Events {
 public:
  TInvokeScriptEvent Hook() {
    return [this](const std::u16string&, const std::u16string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      texts_.push_back(platform::Utf16ToUtf8(text));
      times_.push_back(std::chrono::steady_clock::now());
      cv_.notify_all();
      return std::u16string();
    };
  }
  // Each event's text with the time it came.
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> Timed() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> timed;
    for (size_t i = 0; i < texts_.size(); ++i) timed.emplace_back(texts_[i], times_[i]);
    return timed;
  }
  // Waits for a "playing t" with t at least `seconds_heard`.
  bool WaitForPlaying(double seconds_heard, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      for (const std::string& t : texts_)
        if (PlayingSeconds(t) >= seconds_heard) return true;
      return false;
    });
  }
  bool WaitFor(const std::string& evt, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      for (const std::string& t : texts_)
        if (t.find("\\\"" + evt + "\\\"") != std::string::npos) return true;
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

class SoundServerCommandTest : public tvtest::TempDirTest {
 protected:
  void SetUp() override {
    if (!vtest::PulseServer::Installed()) VTEST_MISSING_TOOL("pulseaudio (or pactl, parec)");
    server_ = std::make_unique<vtest::PulseServer>(server_dir_.path());
    ASSERT_TRUE(server_->ok()) << server_->error();
    server_->UseInThisProcess();
  }
  void TearDown() override {
    if (!server_) return;  // skipped or failed before the server started
    server_->Thaw();
    Run(TCmdSndPlayStop::Class(), "");
    server_.reset();
    unsetenv("PULSE_SERVER");
    setenv("VANTREL_SOUND", "silent", 1);
  }
  std::u16string Run(TCmdClassType cls, const std::string& args) {
    std::unique_ptr<TCmdBase> cmd(cls->Create(platform::Utf8ToUtf16(args)));
    return cmd->Execute();
  }
  // Starts playing a 440 Hz tone of `ms`; the command reports to `events`.
  std::unique_ptr<TCmdBase> Play(int ms, Events& events) {
    const std::string path = dir_ / "tone.wav";
    tvtest::WriteFile(path, tvtest::ToneWav(ms, 16000, 440));
    return Play(path, events);
  }
  std::unique_ptr<TCmdBase> Play(const std::string& path, Events& events) {
    std::unique_ptr<TCmdBase> cmd(TCmdSndPlay::Class()->Create(platform::Utf8ToUtf16(path)));
    cmd->SetOnInvokeScriptEvent(events.Hook());
    cmd->Execute();
    return cmd;
  }
  vtest::TempDir server_dir_{"pulse"};
  std::unique_ptr<vtest::PulseServer> server_;
};

TEST_F(SoundServerCommandTest, APlayedFileArrivesAsItsTone) {
  MonitorRecorder monitor(*server_, "play");
  ASSERT_TRUE(monitor.ok());
  Events events;
  auto cmd = Play(600, events);
  ASSERT_TRUE(events.WaitFor("play_end"));
  ASSERT_TRUE(monitor.WaitForMore(monitor.Samples().size(), 100));
  const auto heard = monitor.Samples();
  EXPECT_NEAR(vtest::StrongestFrequency(heard, kRate), 440, 10);
  EXPECT_NEAR(static_cast<double>(vtest::SoundingMs(heard, kRate)), 600, 30);
}

// A tone played through the command reaches the sink from its first sample to its last, as
// paplay plays the same file beside it, frame for frame; also when a stop follows the moment
// the play reports its end (it must not take back what the sink still had to play). A few
// runs, as a loss may come and go.
TEST_F(SoundServerCommandTest, APlayedToneArrivesWholeAsPaplayPlaysIt) {
  if (vtest::FindOnPath("paplay").empty()) VTEST_MISSING_TOOL("paplay");
  const std::string path = dir_ / "whole.wav";
  tvtest::WriteFile(path, tvtest::ToneWav(1000, 16000, 440));
  const size_t slack = kRate / 200;  // 5 ms: how far the monitor may shift either end
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    MonitorRecorder by_paplay(*server_, "paplay" + std::to_string(run));
    ASSERT_TRUE(by_paplay.ok());
    ASSERT_EQ(server_->Play(path), 0);
    ASSERT_TRUE(by_paplay.WaitForMore(by_paplay.Samples().size(), 200));
    by_paplay.Stop();
    const size_t paplay_frames = vtest::ToneFrames(by_paplay.Samples());
    EXPECT_NEAR(static_cast<double>(paplay_frames), kRate, slack);

    MonitorRecorder by_command(*server_, "command" + std::to_string(run));
    ASSERT_TRUE(by_command.ok());
    Events events;
    auto cmd = Play(path, events);
    ASSERT_TRUE(events.WaitFor("play_end"));
    Run(TCmdSndPlayStop::Class(), "");
    ASSERT_TRUE(by_command.WaitForMore(by_command.Samples().size(), 200));
    by_command.Stop();
    EXPECT_NEAR(static_cast<double>(vtest::ToneFrames(by_command.Samples())),
                static_cast<double>(paplay_frames), slack);
  }
}

// A 3 s 48 kHz stereo tone played through the command, alone on its sink (which then renders
// up to 2 s ahead) and beside a stream holding the sink at 10 ms and at 100 ms: it arrives
// frame for frame, beginning as paplay's beside it does; "playing t" never comes before
// t of it can have been heard, nor "play_end" before all of it. (Frames changed inside are
// counted on the held sinks: see InsideIsAsPlayed.)
TEST_F(SoundServerCommandTest, APlayedToneArrivesFrameForFrameAndIsToldAsHeard) {
  if (vtest::FindOnPath("paplay").empty()) VTEST_MISSING_TOOL("paplay");
  const int ms = 3000;
  const auto sent = vtest::MarkedTone(ms, 48000, 2);
  const std::string path = dir_ / "marked.wav";
  tvtest::WriteFile(path, platform::BuildWav(48000, 2, 16,
                                             std::string(reinterpret_cast<const char*>(sent.data()),
                                                         sent.size() * 2)));
  for (const int held_at : {0, 10, 100}) {
    SCOPED_TRACE("sink held at " + std::to_string(held_at) + " ms");
    const std::string folder = server_dir_ / ("held" + std::to_string(held_at));
    std::filesystem::create_directories(folder);
    Events events;
    std::unique_ptr<TCmdBase> cmd;
    const auto heard = vtest::PlayBesidePaplay(folder, {48000, 2, held_at}, sent, path,
                                               [&](const vtest::PulseServer&) {
                                                 cmd = Play(path, events);
                                                 return events.WaitFor("play_end");
                                               });
    ASSERT_EQ(heard.error, "");
    EXPECT_GT(heard.ours.exact, 0u) << "nothing of the tone was heard";
    EXPECT_EQ(heard.ours.tail_lost, 0u);
    if (heard.InsideIsAsPlayed())
      EXPECT_EQ(heard.ours.differing, heard.ours.head_lost) << "frames lost or changed inside";
    EXPECT_LE(heard.ours.head_lost, heard.HeadLostAtMost());

    const auto timed = events.Timed();
    ASSERT_GE(timed.size(), 2u);
    ASSERT_NE(timed.front().first.find("play_start"), std::string::npos);
    ASSERT_NE(timed.back().first.find("play_end"), std::string::npos);
    const auto started = timed.front().second;
    int playing = 0;
    for (const auto& [text, at] : timed) {
      const double seconds = PlayingSeconds(text);
      if (seconds < 0) continue;
      ++playing;
      EXPECT_GE(at - started, std::chrono::milliseconds(static_cast<int>(seconds * 1000)))
          << text << " came before it was heard";
    }
    EXPECT_EQ(playing, ms / 100);
    EXPECT_GE(timed.back().second - started, std::chrono::milliseconds(ms))
        << "play_end came before the tone was heard";
  }
}

// A server frozen 3 s into an 8 s tone (stopped, as a hung one) on a sink held at 10 or
// 100 ms and on one nobody holds (which renders up to 2 s ahead): no "playing t" after the
// freeze tells of more than was heard when it froze, beyond what the sink holds (10 or 100
// ms, 100 ms at most) and 100 ms of give; "play_end" still comes once the server is given up.
TEST_F(SoundServerCommandTest, AFrozenServerHasNothingMoreToldAsPlaying) {
  const std::string path = dir_ / "long.wav";
  tvtest::WriteFile(path, tvtest::ToneWav(8000, 16000, 440));
  for (const int held_at : {0, 10, 100}) {
    SCOPED_TRACE("sink held at " + std::to_string(held_at) + " ms");
    const std::string folder = server_dir_ / ("frozen" + std::to_string(held_at));
    std::filesystem::create_directories(folder);
    vtest::PulseServer server(folder, {kRate, 1, held_at});
    ASSERT_TRUE(server.ok()) << server.error();
    server.UseInThisProcess();
    Events events;
    auto cmd = Play(path, events);
    const bool reached = events.WaitForPlaying(3);
    server.Freeze();
    const auto frozen_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(reached);
    EXPECT_TRUE(events.WaitFor("play_end", 20)) << "the play does not end";
    // The last "playing t" before the freeze, and when it came.
    double told = 0;
    auto told_at = frozen_at;
    double most = 0;
    for (const auto& [text, at] : events.Timed()) {
      const double seconds = PlayingSeconds(text);
      if (seconds < 0) continue;
      if (at <= frozen_at) {
        told = seconds;
        told_at = at;
      } else {
        most = std::max(most, seconds);
      }
    }
    const double since_told = std::chrono::duration<double>(frozen_at - told_at).count();
    const double run_on = held_at > 0 ? std::min(held_at, 100) / 1000.0 : 0.1;
    EXPECT_LE(most, told + since_told + run_on + 0.1 + 1e-9)
        << "\"playing " << told << "\" came " << since_told << " s before the freeze";
    server.Thaw();
    Run(TCmdSndPlayStop::Class(), "");
  }
}

TEST_F(SoundServerCommandTest, PauseHoldsAndResumeGoesOnWithNothingLost) {
  MonitorRecorder monitor(*server_, "pause");
  ASSERT_TRUE(monitor.ok());
  Events events;
  auto cmd = Play(1500, events);
  ASSERT_TRUE(events.WaitFor("play_start"));
  ASSERT_TRUE(monitor.WaitForMore(monitor.Samples().size(), 400));
  Run(TCmdSndPause::Class(), "");
  const size_t paused_at = monitor.Samples().size();
  ASSERT_TRUE(monitor.WaitForMore(paused_at, 500));
  // Once what was on its way has arrived (50 ms), a paused playback is silent.
  EXPECT_EQ(vtest::SoundingMs(vtest::SamplesFrom(monitor.Samples(), paused_at + kRate / 20), kRate),
            0);
  Run(TCmdSndResume::Class(), "");
  ASSERT_TRUE(events.WaitFor("play_end"));
  ASSERT_TRUE(monitor.WaitForMore(monitor.Samples().size(), 100));
  // The whole file was heard, once.
  EXPECT_NEAR(static_cast<double>(vtest::SoundingMs(monitor.Samples(), kRate)), 1500, 40);
}

TEST_F(SoundServerCommandTest, AfterStopNothingMoreArrives) {
  MonitorRecorder monitor(*server_, "stop");
  ASSERT_TRUE(monitor.ok());
  Events events;
  auto cmd = Play(5000, events);
  ASSERT_TRUE(events.WaitFor("play_start"));
  ASSERT_TRUE(monitor.WaitForMore(monitor.Samples().size(), 500));
  Run(TCmdSndPlayStop::Class(), "");
  const size_t stopped_at = monitor.Samples().size();
  ASSERT_TRUE(monitor.WaitForMore(stopped_at, 500));
  EXPECT_GT(vtest::SoundingMs(monitor.Samples(), kRate), 300);
  // What was on its way when Stop returned takes at most 50 ms; nothing follows it.
  EXPECT_EQ(
      vtest::SoundingMs(vtest::SamplesFrom(monitor.Samples(), stopped_at + kRate / 20), kRate), 0);
}

TEST_F(SoundServerCommandTest, ARecordingHoldsWhatTheSourceCarried) {
  ASSERT_EQ(server_->Ctl({"load-module", "module-null-sink", "sink_name=mic"}), 0);
  ASSERT_EQ(server_->Ctl({"set-default-source", "mic.monitor"}), 0);
  vtest::TonePlayer microphone(*server_, "mic", 440);
  ASSERT_TRUE(microphone.ok());
  const std::string path = dir_ / "take.wav";
  ASSERT_EQ(Run(TCmdStartRecord::Class(), path), u"0");
  MonitorRecorder clock(*server_, "clock", "mic.monitor");  // a second listener keeps time
  ASSERT_TRUE(clock.WaitForMore(0, 1000));
  ASSERT_EQ(Run(TCmdStopRecord::Class(), ""), u"0");
  platform::PcmSound pcm;
  ASSERT_TRUE(platform::DecodeSoundFile(path, &pcm));
  ASSERT_GE(pcm.samples.size(), static_cast<size_t>(pcm.sample_rate / 2));
  EXPECT_NEAR(vtest::StrongestFrequency(vtest::SamplesFrom(pcm.samples, pcm.samples.size() / 5),
                                        pcm.sample_rate),
              440, 10);
}

TEST_F(SoundServerCommandTest, AServerThatGoesAwayEndsThePlay) {
  Events events;
  auto cmd = Play(10000, events);
  ASSERT_TRUE(events.WaitFor("play_start"));
  server_->Kill();
  EXPECT_TRUE(events.WaitFor("play_end", 10));
}

// A frozen server (stopped, as a hung one): pause and stop return, the command after them is
// not queued behind a wait, and the next play ends at once with its "play_end".
TEST_F(SoundServerCommandTest, AFrozenServerHoldsUpNoCommand) {
  Events events;
  auto cmd = Play(10000, events);
  ASSERT_TRUE(events.WaitFor("play_start"));
  server_->Freeze();
  const auto within = std::chrono::seconds(10);  // each wait on the server is about a second
  auto in_turn = std::async(std::launch::async, [&] {
    Run(TCmdSndPause::Class(), "");
    Run(TCmdSndResume::Class(), "");
  });
  auto stop = std::async(std::launch::async, [&] { Run(TCmdSndPlayStop::Class(), ""); });
  auto second_stop = std::async(std::launch::async, [&] { Run(TCmdSndPlayStop::Class(), ""); });
  EXPECT_EQ(in_turn.wait_for(within), std::future_status::ready) << "pause or resume hangs";
  EXPECT_EQ(stop.wait_for(within), std::future_status::ready) << "stop hangs";
  EXPECT_EQ(second_stop.wait_for(within), std::future_status::ready) << "stop waits its turn";

  Events next_events;
  auto next = std::async(std::launch::async, [&] { return Play(1000, next_events); });
  EXPECT_EQ(next.wait_for(within), std::future_status::ready) << "the next play hangs";
  EXPECT_TRUE(next_events.WaitFor("play_end", 10));
  auto last_stop = std::async(std::launch::async, [&] { Run(TCmdSndPlayStop::Class(), ""); });
  EXPECT_EQ(last_stop.wait_for(within), std::future_status::ready);
}

}  // namespace
