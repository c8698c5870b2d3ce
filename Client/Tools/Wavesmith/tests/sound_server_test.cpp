// The transport buttons against a real PulseAudio server of the test's own: play reaches the
// null sink's monitor as the tone of the tab, pause and stop act on what is heard, the record
// button takes what the default source carries, and a server that goes away ends the play as
// playing to the end does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "JiaojuForm.h"
#include "missing_tool.h"
#include "platform/audio_codec.h"
#include "platform/message_loop.h"
#include "pulse_server.h"
#include "temp_dir.h"
#include "wavesmith_fixture.h"

namespace wavesmith_test {
namespace {

using vtest::MonitorRecorder;
constexpr int kRate = MonitorRecorder::kRate;

std::string TonePcm(int ms) {
  const auto tone = vtest::Tone(ms, 16000, 440);
  return std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2);
}

class SoundServerTest : public WindowTest {
 protected:
  void SetUp() override {
    if (!vtest::PulseServer::Installed()) VTEST_MISSING_TOOL("pulseaudio (or pactl, parec)");
    server_ = std::make_unique<vtest::PulseServer>(server_dir_.path());
    ASSERT_TRUE(server_->ok()) << server_->error();
    server_->UseInThisProcess();
    WindowTest::SetUp();
  }
  void TearDown() override {
    if (form_) WindowTest::TearDown();
    server_.reset();
    unsetenv("PULSE_SERVER");
    setenv("VANTREL_SOUND", "silent", 1);
  }
  int Status() { return form_->GetJiaoJuPlayer()->CurrentStatus(); }
  // Pumps the window's messages until the monitor has `ms` more than `since` samples.
  bool HearMore(const MonitorRecorder& monitor, size_t since, int ms) {
    return PumpUntil([&] { return monitor.Samples().size() >= since + kRate * ms / 1000; }, 20000);
  }
  vtest::TempDir server_dir_{"pulse"};
  std::unique_ptr<vtest::PulseServer> server_;
};

TEST_F(SoundServerTest, PlayArrivesAsTheToneOfTheTab) {
  MonitorRecorder monitor(*server_, "play");
  ASSERT_TRUE(monitor.ok());
  ASSERT_TRUE(OpenLesson(TonePcm(600)));
  ASSERT_TRUE(form_->Click("RzBtn_Play"));
  ASSERT_TRUE(PumpUntil([&] { return Status() == 1; }, 10000));
  ASSERT_TRUE(PumpUntil([&] { return Status() == 3; }, 20000));
  ASSERT_TRUE(HearMore(monitor, monitor.Samples().size(), 100));
  const auto heard = monitor.Samples();
  EXPECT_NEAR(vtest::StrongestFrequency(heard, kRate), 440, 10);
  EXPECT_NEAR(static_cast<double>(vtest::SoundingMs(heard, kRate)), 600, 30);
}

// The tab's sound played to its end, alone on its sink (which then renders up to 2 s ahead)
// and beside a stream holding the sink at 10 ms and at 100 ms: it arrives frame for frame,
// beginning as paplay's beside it does, and the play ends only once all of it can
// have been heard. (Frames changed inside are counted on the held sinks: see
// InsideIsAsPlayed.)
TEST_F(SoundServerTest, PlayArrivesFrameForFrameAsPaplaysAndEndsOnceHeard) {
  if (vtest::FindOnPath("paplay").empty()) VTEST_MISSING_TOOL("paplay");
  const int ms = 3000;
  const auto sent = vtest::MarkedTone(ms, 16000, 1);
  const std::string pcm(reinterpret_cast<const char*>(sent.data()), sent.size() * 2);
  ASSERT_TRUE(OpenLesson(pcm));
  const std::string wav = server_dir_ / "marked.wav";
  std::ofstream(wav, std::ios::binary) << platform::BuildWav(16000, 1, 16, pcm);
  for (const int held_at : {0, 10, 100}) {
    SCOPED_TRACE("sink held at " + std::to_string(held_at) + " ms");
    const std::string folder = server_dir_ / ("held" + std::to_string(held_at));
    std::filesystem::create_directories(folder);
    std::chrono::steady_clock::duration played{};
    const auto heard =
        vtest::PlayBesidePaplay(folder, {16000, 1, held_at}, sent, wav, [&](const auto&) {
          const auto start = std::chrono::steady_clock::now();
          if (!form_->Click("RzBtn_Play") || !PumpUntil([&] { return Status() == 1; }, 10000) ||
              !PumpUntil([&] { return Status() == 3; }, 20000))
            return false;
          played = std::chrono::steady_clock::now() - start;
          return true;
        });
    ASSERT_EQ(heard.error, "");
    EXPECT_GT(heard.ours.exact, 0u) << "nothing of the tone was heard";
    EXPECT_EQ(heard.ours.tail_lost, 0u);
    if (heard.InsideIsAsPlayed())
      EXPECT_EQ(heard.ours.differing, heard.ours.head_lost) << "frames lost or changed inside";
    EXPECT_LE(heard.ours.head_lost, heard.HeadLostAtMost());
    EXPECT_GE(played, std::chrono::milliseconds(ms)) << "the play ended before it was heard";
  }
}

TEST_F(SoundServerTest, PauseHoldsPlayGoesOnAndStopEndsIt) {
  MonitorRecorder monitor(*server_, "transport");
  ASSERT_TRUE(monitor.ok());
  ASSERT_TRUE(OpenLesson(TonePcm(5000)));
  const size_t before = monitor.Samples().size();
  ASSERT_TRUE(form_->Click("RzBtn_Play"));
  ASSERT_TRUE(PumpUntil([&] { return Status() == 1; }, 10000));
  ASSERT_TRUE(HearMore(monitor, before, 400));

  ASSERT_TRUE(form_->Click("RzBtn_Pause"));
  ASSERT_TRUE(PumpUntil([&] { return Status() == 2; }, 10000));
  const size_t paused_at = monitor.Samples().size();
  ASSERT_TRUE(HearMore(monitor, paused_at, 400));
  // After what was on its way (50 ms), a paused tab is silent.
  EXPECT_EQ(vtest::SoundingMs(vtest::SamplesFrom(monitor.Samples(), paused_at + kRate / 20), kRate),
            0);

  ASSERT_TRUE(form_->Click("RzBtn_Play"));
  ASSERT_TRUE(PumpUntil([&] { return Status() == 1; }, 10000));
  const size_t resumed_at = monitor.Samples().size();
  ASSERT_TRUE(HearMore(monitor, resumed_at, 300));
  EXPECT_GT(vtest::SoundingMs(vtest::SamplesFrom(monitor.Samples(), resumed_at), kRate), 150);

  ASSERT_TRUE(form_->Click("RzBtn_Stop"));
  ASSERT_TRUE(PumpUntil([&] { return Status() == 3; }, 10000));
  const size_t stopped_at = monitor.Samples().size();
  ASSERT_TRUE(HearMore(monitor, stopped_at, 400));
  EXPECT_EQ(
      vtest::SoundingMs(vtest::SamplesFrom(monitor.Samples(), stopped_at + kRate / 20), kRate), 0);
}

TEST_F(SoundServerTest, TheRecordButtonTakesWhatTheSourceCarries) {
  ASSERT_EQ(server_->Ctl({"load-module", "module-null-sink", "sink_name=mic"}), 0);
  ASSERT_EQ(server_->Ctl({"set-default-source", "mic.monitor"}), 0);
  vtest::TonePlayer microphone(*server_, "mic", 440);
  ASSERT_TRUE(microphone.ok());
  MonitorRecorder clock(*server_, "clock", "mic.monitor");  // a second listener keeps time
  ASSERT_TRUE(clock.ok());
  // The tab holds sound (the blank), so the button records in the record-own-voice dialog:
  // its record button, a second of sound, then OK pastes the take into the tab.
  const size_t before = clock.Samples().size();
  wavesmith::SetDialogHook([&](platform::ui::Form& d) {
    d.Click("btnDowLoadWord");
    PumpUntil([&] { return clock.Samples().size() >= before + kRate; }, 20000);
    d.Click("btn3");
  });
  ASSERT_TRUE(form_->Click("RzBtn_Record"));
  ASSERT_TRUE(PumpUntil([&] { return clock.Samples().size() >= before + kRate; }, 20000));
  wavesmith::SetDialogHook(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Status() == 3; }, 10000));
  wavesmith::TSonaX2* control = form_->GetJiaoJuPlayer();
  const int32_t length_ms = static_cast<int32_t>(control->AudioLength() * 1000);
  ASSERT_GE(length_ms, 500);
  int32_t count = length_ms * control->nSamplesPerSec() / 1000 * 2;
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  ASSERT_EQ(control->GetData(0, length_ms, count, bytes.data()), 0);
  std::vector<int16_t> samples(static_cast<size_t>(count) / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  EXPECT_NEAR(vtest::StrongestFrequency(vtest::SamplesFrom(samples, samples.size() / 5),
                                        control->nSamplesPerSec()),
              440, 10);
}

TEST_F(SoundServerTest, AServerThatGoesAwayEndsThePlayAsItsEndDoes) {
  ASSERT_TRUE(OpenLesson(TonePcm(10000)));
  ASSERT_TRUE(form_->Click("RzBtn_Play"));
  ASSERT_TRUE(PumpUntil([&] { return Status() == 1; }, 10000));
  server_->Kill();
  EXPECT_TRUE(PumpUntil([&] { return Status() == 3; }, 10000));
  PumpFor(50);
  EXPECT_TRUE(form_->manager().FindControl("RzBtn_Play")->IsEnabled());
  EXPECT_TRUE(form_->manager().FindControl("RzBtn_Record")->IsEnabled());
}

TEST_F(SoundServerTest, AServerThatGoesAwayEndsTheRecordingKeepingWhatWasCaptured) {
  ASSERT_TRUE(OpenLesson(TonePcm(300)));
  wavesmith::TSonaX2* control = form_->GetJiaoJuPlayer();
  ASSERT_EQ(control->StartRecord(), 0);
  form_->RefreshTransport(control);
  ASSERT_EQ(Status(), 0);
  MonitorRecorder clock(*server_, "clock");  // keeps time while the take grows
  ASSERT_TRUE(clock.ok());
  ASSERT_TRUE(HearMore(clock, clock.Samples().size(), 500));
  server_->Kill();
  EXPECT_TRUE(PumpUntil([&] { return Status() == 3; }, 10000)) << "still recording";
  PumpFor(50);
  EXPECT_GE(control->AudioLength(), 0.3f) << "what was captured is kept";
  EXPECT_TRUE(form_->manager().FindControl("RzBtn_Record")->IsVisible());
  EXPECT_FALSE(form_->manager().FindControl("RzBtn_StopRecord")->IsVisible());
}

// In the record-own-voice dialog too: the take the device ended is kept, its buttons show a
// stopped recording, and OK pastes it.
TEST_F(SoundServerTest, AServerThatGoesAwayInTheRecordDialogKeepsTheTake) {
  wavesmith::TSonaX2* control = form_->GetJiaoJuPlayer();  // the tab holds the blank sound
  const float before_ms = control->AudioLength() * 1000;
  MonitorRecorder clock(*server_, "clock");
  ASSERT_TRUE(clock.ok());
  bool shown_stopped = false, hooked = false;
  wavesmith::SetDialogHook([&](platform::ui::Form& d) {
    hooked = true;
    auto* reco = dynamic_cast<wavesmith::TReco*>(&d);
    if (!reco || !reco->AudioEditor1()) return;
    d.Click("btnDowLoadWord");
    const size_t before = clock.Samples().size();
    PumpUntil([&] { return clock.Samples().size() >= before + kRate / 2; }, 20000);
    server_->Kill();
    shown_stopped = PumpUntil(
        [&] {
          return reco->AudioEditor1()->CurrentStatus() == 3 &&
                 d.manager().FindControl("btnDowLoadWord")->IsEnabled() &&
                 !d.manager().FindControl("btn2")->IsEnabled();
        },
        10000);
    d.Click("btn3");
  });
  ASSERT_TRUE(form_->Click("RzBtn_Record"));
  ASSERT_TRUE(PumpUntil([&] { return hooked; }, 20000));
  wavesmith::SetDialogHook(nullptr);
  EXPECT_TRUE(shown_stopped);
  EXPECT_TRUE(PumpUntil([&] { return control->AudioLength() * 1000 >= before_ms + 400; }, 10000))
      << "the take was not pasted: " << control->AudioLength() << " s";
}

// A frozen server (stopped, as a hung one) holds up neither the buttons nor the window: the
// pause returns, the play ends as a gone server's does, and the next play is refused at once.
TEST_F(SoundServerTest, AFrozenServerEndsThePlayAndHoldsUpNoButton) {
  ASSERT_TRUE(OpenLesson(TonePcm(10000)));
  ASSERT_TRUE(form_->Click("RzBtn_Play"));
  ASSERT_TRUE(PumpUntil([&] { return Status() == 1; }, 10000));
  PumpFor(300);
  server_->Freeze();
  ASSERT_TRUE(form_->Click("RzBtn_Pause"));
  EXPECT_TRUE(PumpUntil([&] { return Status() == 3; }, 10000)) << "the play never ended";
  ASSERT_TRUE(form_->Click("RzBtn_Play"));
  PumpFor(50);
  EXPECT_EQ(Status(), 3);
  EXPECT_TRUE(form_->manager().FindControl("RzBtn_Play")->IsEnabled());
  server_->Thaw();
}

}  // namespace
}  // namespace wavesmith_test
