// The waveform control as the tool hosts it: data positions, edits, play and record on the
// null sound device, saving, and events after the host let go.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "TSonaX2.h"
#include "files.h"
#include "platform/audio_codec.h"
#include "platform/window.h"
#include "wavesmith_fixture.h"

namespace wavesmith_test {
namespace {

using wavesmith::TSonaX2;
using Clock = std::chrono::steady_clock;

// Drives the control through its public calls and checks the bytes, positions, status numbers and
// events it gives back. Cases build it on the fixture's host window, mostly through Loaded, which
// writes a WAV into the temp folder and opens it; All then reads the whole sound for comparison.
// Play, record and mouse cases pump messages between calls so that callbacks can arrive. The
// status numbers they expect are -1 without a sound, 0 recording, 1 playing, 2 paused and 3
// stopped with a sound.
constexpr int kBytesPerMs = 32;  // 16 kHz mono 16-bit

class ControlTest : public WavesmithTest {
 protected:
  void SetUp() override {
    WavesmithTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so the cases can use host_ without
    // checking it again.
    host_ = MakeHostWindow();
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    // The controls are locals of the test bodies and are gone by now, so the host window outlives
    // them. It goes before the base fixture, in the reverse order of SetUp.
    platform::DestroyWindow(host_);
    WavesmithTest::TearDown();
  }
  // A control holding `pcm`.
  std::unique_ptr<TSonaX2> Loaded(const std::string& pcm) {
    std::string error;
    auto control = TSonaX2::Create(host_, {0, 0, 600, 150}, &error);
    // ASSERT_NE needs a function returning void, so a failure is recorded here and passed on as
    // null; callers stop on it with their own ASSERT_NE.
    EXPECT_NE(control, nullptr) << error;
    if (!control) return nullptr;
    // The counter gives two sounds of one case different names, sound1.wav and sound2.wav, so that
    // a second call does not overwrite a file the first control was opened from.
    const std::string path = temp_ / ("sound" + std::to_string(++files_) + ".wav");
    WriteWav(path, pcm);
    EXPECT_EQ(control->OpenFile(path), 0);
    return control;
  }
  std::string All(TSonaX2& control) {
    // The count goes in as the buffer's capacity and comes back as the bytes written. 1 << 22 is
    // 4194304 bytes, about 131 seconds at 32 bytes a millisecond; a longer sound would come back
    // cut.
    int32_t count = 1 << 22;
    std::vector<uint8_t> data(static_cast<size_t>(count));
    EXPECT_EQ(control.GetData(0, 0x7FFFFFFF, count, data.data()), 0);
    return std::string(data.begin(), data.begin() + count);
  }
  platform::HWND host_ = nullptr;
  int files_ = 0;
};

TEST_F(ControlTest, GetDataCoversWholeSamplesOfTheRangeWithinTheSound) {
  const std::string pcm = Pcm16(3000, 0x11);
  auto control = Loaded(pcm);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->CurrentStatus(), 3);
  EXPECT_EQ(control->nSamplesPerSec(), 16000);
  EXPECT_EQ(control->SampleWidth(), 16);
  // 3000 ms of 32 bytes are 96000 bytes, and one second takes 32000, hence 3.0.
  EXPECT_FLOAT_EQ(control->AudioLength(), 3.0f);
  struct Case {
    int32_t start, end;
    size_t offset, bytes;
  };
  // Offsets and sizes are milliseconds times 32: 1000 to 1500 starts at byte 32000 and holds
  // 16000. With the sound ending at 3000 ms, 2900 to 5000 keeps 100 ms, or 3200 bytes, and -10 to
  // 1 starts at 0 and keeps 32. Empty and reversed ranges are answered with success and a count of
  // 0, not with an error.
  const Case cases[] = {
      {1000, 1500, 32000, 16000},  // half a second
      {0, 0, 0, 0},
      {1500, 1000, 0, 0},         // reversed
      {2900, 5000, 92800, 3200},  // the end is cut at the sound's end
      {5000, 6000, 0, 0},         // wholly past the end
      {-10, 1, 0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    // GetData overwrites the count, so the capacity has to be set afresh for each case.
    int32_t count = 1 << 20;
    std::vector<uint8_t> data(static_cast<size_t>(count));
    EXPECT_EQ(control->GetData(c.start, c.end, count, data.data()), 0);
    ASSERT_EQ(static_cast<size_t>(count), c.bytes);
    EXPECT_EQ(std::string(data.begin(), data.begin() + count), pcm.substr(c.offset, c.bytes));
  }
}

TEST_F(ControlTest, GetDataNeverWritesPastTheCountItIsGiven) {
  const std::string pcm = Pcm16(1000, 0x22);
  auto control = Loaded(pcm);
  ASSERT_NE(control, nullptr);
  // The range holds 32000 bytes while the caller offers 101. The 0xEE filling behind them reveals
  // a write past the count. The limit is taken as it stands: 101 is odd, and the half sample at
  // the end is still delivered.
  std::vector<uint8_t> data(200, 0xEE);
  int32_t count = 101;
  EXPECT_EQ(control->GetData(0, 1000, count, data.data()), 0);
  EXPECT_EQ(count, 101);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 101), pcm.substr(0, 101));
  for (size_t i = 101; i < data.size(); ++i) ASSERT_EQ(data[i], 0xEE) << "byte " << i;
}

TEST_F(ControlTest, EditsChangeExactlyTheBytesTheyName) {
  const std::string pcm = Pcm16(3000, 0x33);
  const std::string insert = Pcm16(10, 0x44);  // 320 bytes
  struct Case {
    std::string name;
    std::function<void(TSonaX2&)> edit;
    std::string expected;
  };
  // Positions turn into bytes at 32 a millisecond: 500 ms is byte 16000, and deleting 1000 to 1500
  // takes out bytes 32000 to 47999. A count of 321 is cut to 320, as a sample has two bytes; the
  // extra byte named is the string's terminator, so the pointer stays within its storage.
  // Positions past the end are moved to the end.
  const std::vector<Case> cases = {
      {"insert at 500 ms",
       [&](TSonaX2& c) { c.InsertData(500, 320, reinterpret_cast<const uint8_t*>(insert.data())); },
       pcm.substr(0, 16000) + insert + pcm.substr(16000)},
      {"odd count cut to whole samples",
       [&](TSonaX2& c) { c.InsertData(500, 321, reinterpret_cast<const uint8_t*>(insert.data())); },
       pcm.substr(0, 16000) + insert + pcm.substr(16000)},
      {"insert past the end appends",
       [&](TSonaX2& c) {
         c.InsertData(99999, 320, reinterpret_cast<const uint8_t*>(insert.data()));
       },
       pcm + insert},
      {"delete 1000 to 1500 ms", [](TSonaX2& c) { c.DeleteRange(1000, 1500); },
       pcm.substr(0, 32000) + pcm.substr(48000)},
      {"delete past the end", [](TSonaX2& c) { c.DeleteRange(2500, 99999); }, pcm.substr(0, 80000)},
      {"silence at 1000 ms", [](TSonaX2& c) { c.AddSilence(1000, 100); },
       pcm.substr(0, 32000) + std::string(3200, '\0') + pcm.substr(32000)},
      {"silence past the end", [](TSonaX2& c) { c.AddSilence(99999, 10); },
       pcm + std::string(320, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Edits change the loaded sound in place, so each case starts from a fresh control.
    auto control = Loaded(pcm);
    ASSERT_NE(control, nullptr);
    c.edit(*control);
    EXPECT_EQ(All(*control), c.expected);
  }
}

TEST_F(ControlTest, GetThenDeleteThenInsertRestoresTheSound) {
  const std::string pcm = Pcm16(2000, 0x55);
  auto control = Loaded(pcm);
  ASSERT_NE(control, nullptr);
  // 300 to 1000 ms is 700 ms, or 22400 bytes. GetData writes the real size back into count, and
  // the InsertData below passes that on, so both calls speak of the same bytes.
  int32_t count = 700 * kBytesPerMs;
  std::vector<uint8_t> cut(static_cast<size_t>(count));
  ASSERT_EQ(control->GetData(300, 1000, count, cut.data()), 0);
  ASSERT_EQ(control->DeleteRange(300, 1000), 0);
  EXPECT_EQ(All(*control).size(), pcm.size() - cut.size());
  ASSERT_EQ(control->InsertData(300, count, cut.data()), 0);
  EXPECT_EQ(All(*control), pcm);
}

TEST_F(ControlTest, PositionsPastTheEndStopAtTheEnd) {
  auto control = Loaded(Pcm16(1200, 0x66));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetEditPos(), 0xFFFFFFF);  // no edit position before a click
  EXPECT_EQ(control->SetSelection(200, 1200 + 5000), 0);
  EXPECT_EQ(control->GetSelStart(), 200);
  EXPECT_EQ(control->GetSelEnd(), 1200);
  EXPECT_EQ(control->GetEditPos(), 200);
  // Deleting under the selection pulls it back inside the shorter sound.
  EXPECT_EQ(control->DeleteRange(0, 1000), 0);
  // After 1000 of the 1200 ms are deleted, 200 ms remain, so the selection's old end at 1200 has
  // to come down to 200.
  EXPECT_EQ(control->GetSelEnd(), 200);
}

TEST_F(ControlTest, AMouseDragSelectsAndTellsTheHostOnce) {
  auto control = Loaded(Pcm16(1200, 0x67));  // 600 pixels wide: 2 ms a pixel
  ASSERT_NE(control, nullptr);
  std::vector<std::pair<int32_t, int32_t>> changes;
  control->OnChangeSelPos = [&](int32_t start, int32_t end) { changes.push_back({start, end}); };
  const platform::HWND wave = control->Handle();
  // At 2 ms a pixel the press at x 300 is 600 ms and the release at x 150 is 300 ms. The drag runs
  // leftward, yet the host is told the smaller position first.
  ASSERT_TRUE(platform::InjectMouse(wave, platform::WM_LBUTTONDOWN, 300, 50, platform::MK_LBUTTON));
  ASSERT_TRUE(platform::InjectMouse(wave, platform::WM_MOUSEMOVE, 150, 50, platform::MK_LBUTTON));
  ASSERT_TRUE(platform::InjectMouse(wave, platform::WM_LBUTTONUP, 150, 50));
  EXPECT_TRUE(PumpUntil([&] { return !changes.empty(); }, 10000));
  // Pumping on after the first event gives a second one time to arrive, which the comparison with
  // a single pair would then catch.
  PumpFor(50);
  EXPECT_EQ(changes, (std::vector<std::pair<int32_t, int32_t>>{{300, 600}}));
  EXPECT_EQ(control->GetSelStart(), 300);
  EXPECT_EQ(control->GetSelEnd(), 600);
  EXPECT_EQ(control->GetEditPos(), 300);  // a leftward drag leaves the caret at the start
}

TEST_F(ControlTest, PlayRunsToOneEndEventAndStops) {
  auto control = Loaded(Pcm16(300, 0x77));
  ASSERT_NE(control, nullptr);
  int ends = 0;
  control->OnEndPlay = [&] { ++ends; };
  ASSERT_EQ(control->Play(), 0);
  EXPECT_EQ(control->CurrentStatus(), 1);
  EXPECT_TRUE(PumpUntil([&] { return ends > 0; }, 20000));
  EXPECT_EQ(control->CurrentStatus(), 3);
  // The extra 300 ms, as long as the sound itself, would bring out a repeated end event.
  PumpFor(300);
  EXPECT_EQ(ends, 1);
}

TEST_F(ControlTest, PauseHoldsThePlayPosition) {
  auto control = Loaded(Pcm16(1000, 0x78));
  ASSERT_NE(control, nullptr);
  int ends = 0;
  control->OnEndPlay = [&] { ++ends; };
  // Taken before Play, so that the measured time includes the whole of the playing and the lower
  // bound below holds.
  const auto started = Clock::now();
  ASSERT_EQ(control->Play(), 0);
  PumpFor(100);
  ASSERT_EQ(control->PausePlay(), 0);
  EXPECT_EQ(control->CurrentStatus(), 2);
  PumpFor(1200);  // longer than the whole sound
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(control->CurrentStatus(), 2);
  ASSERT_EQ(control->ResumePlay(), 0);
  EXPECT_EQ(control->CurrentStatus(), 1);
  EXPECT_TRUE(PumpUntil([&] { return ends > 0; }, 20000));
  // Nothing was skipped: the sound's whole length played besides the pause. The device's clock
  // counts whole frames and microseconds, so its end may come a fraction of a millisecond
  // before the wall clock's (seen: 2199.9 ms); a skip would lack a block of tens of them.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1000 + 1200 - 5));
  EXPECT_EQ(control->CurrentStatus(), 3);
}

TEST_F(ControlTest, StopPlayEndsWithoutAnEndEvent) {
  auto control = Loaded(Pcm16(2000, 0x79));
  ASSERT_NE(control, nullptr);
  int ends = 0;
  control->OnEndPlay = [&] { ++ends; };
  ASSERT_EQ(control->Play(), 0);
  PumpFor(50);
  // About 50 ms of 2000 have played, so the end was not reached. OnEndPlay stands for reaching the
  // end, and a stop by the caller must not raise it.
  ASSERT_EQ(control->StopPlay(), 0);
  EXPECT_EQ(control->CurrentStatus(), 3);
  PumpFor(300);
  EXPECT_EQ(ends, 0);
}

TEST_F(ControlTest, AFreedControlHearsNothingMore) {
  // Declared outside the block so that it outlives the control: a late callback would be counted
  // here instead of writing to a dead variable. The 400 ms pumped afterwards are far longer than
  // what was left of the 60 ms sound.
  int ends = 0;
  {
    auto control = Loaded(Pcm16(60, 0x7A));
    ASSERT_NE(control, nullptr);
    control->OnEndPlay = [&] { ++ends; };
    ASSERT_EQ(control->Play(), 0);
    PumpFor(20);
  }
  PumpFor(400);
  EXPECT_EQ(ends, 0);
}

TEST_F(ControlTest, RecordingTakesSilenceAtSixteenKilohertz) {
  std::string error;
  auto control = TSonaX2::Create(host_, {0, 0, 600, 150}, &error);
  ASSERT_NE(control, nullptr) << error;
  EXPECT_EQ(control->CurrentStatus(), -1);
  EXPECT_EQ(control->HasSound(), 0);
  EXPECT_EQ(control->RecSamplesPerSec(), 16000);
  const auto started = Clock::now();
  ASSERT_EQ(control->StartRecord(), 0);
  EXPECT_EQ(control->CurrentStatus(), 0);
  PumpFor(200);
  ASSERT_EQ(control->StopRecord(), 0);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  EXPECT_EQ(control->CurrentStatus(), 3);
  const std::string pcm = All(*control);
  // 200 ms are 6400 bytes, and 20 ms of slack lowers the floor to 5760. The ceiling is the wall
  // time from before the start to after the stop, because a device running in real time cannot
  // deliver more than that.
  EXPECT_GE(pcm.size(), 200u * kBytesPerMs - 20 * kBytesPerMs);  // about 6400 bytes
  EXPECT_LE(pcm.size(), static_cast<size_t>(elapsed) * kBytesPerMs);
  EXPECT_EQ(pcm.size() % 2, 0u);
  EXPECT_EQ(pcm, std::string(pcm.size(), '\0'));
}

TEST_F(ControlTest, PausedRecordingGoesOnWhereItStopped) {
  std::string error;
  auto control = TSonaX2::Create(host_, {0, 0, 600, 150}, &error);
  ASSERT_NE(control, nullptr) << error;
  ASSERT_EQ(control->StartRecord(), 0);
  PumpFor(150);
  ASSERT_EQ(control->PauseRecord(), 0);
  EXPECT_EQ(control->CurrentStatus(), 2);
  PumpFor(400);
  // StartRecord also serves as the resume: called while paused, it adds to what was already
  // recorded. The floor of 260 ms, 8320 bytes, lies above the 150 ms one part alone would give, so
  // a recording begun anew would fail it.
  ASSERT_EQ(control->StartRecord(), 0);
  PumpFor(150);
  ASSERT_EQ(control->StopRecord(), 0);
  const size_t bytes = All(*control).size();
  EXPECT_GE(bytes, 260u * kBytesPerMs);                       // both halves, not one
  EXPECT_LT(bytes, 550u * kBytesPerMs + 200u * kBytesPerMs);  // not the pause
}

TEST_F(ControlTest, SavedWavReopensIdentical) {
  const std::string pcm = Pcm16(1500, 0x12);
  auto control = Loaded(pcm);
  ASSERT_NE(control, nullptr);
  const std::string saved = temp_ / "saved.wav";
  ASSERT_EQ(control->SaveFile(saved), 0);
  EXPECT_EQ(vtest::ReadFile(saved), platform::BuildWav(16000, 1, 16, pcm));
  // Loaded wraps what it gets in a WAV of its own, so it is handed the saved samples without the
  // 44 bytes of header.
  auto again = Loaded(vtest::ReadFile(saved).substr(44));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(All(*again), pcm);
}

TEST_F(ControlTest, SavedMp3KeepsTheLengthAtTheBitRateAsked) {
  // A tone, so the encoder has something to spend its bits on.
  std::string pcm;
  for (int i = 0; i < 16000 * 3; ++i) {
    // Twenty samples up and twenty down make a period of 40, a 400 Hz square wave at 16 kHz. The
    // bytes are pushed low first, as 16-bit WAV data has them.
    const int16_t v = static_cast<int16_t>((i % 40 < 20) ? 8000 : -8000);
    pcm.push_back(static_cast<char>(v & 0xFF));
    pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  auto control = Loaded(pcm);
  ASSERT_NE(control, nullptr);
  control->SetBitRate(64);
  const std::string saved = temp_ / "saved.mp3";
  ASSERT_EQ(control->SaveFile(saved), 0);
  platform::PcmSound decoded;
  std::string error;
  ASSERT_TRUE(platform::DecodeSoundFile(saved, &decoded, &error)) << error;
  EXPECT_EQ(decoded.sample_rate, 16000);
  EXPECT_EQ(decoded.channels, 1);
  EXPECT_NEAR(decoded.LengthMs(), 3000, 150);
  // 64 kbit/s for 3 s is 24000 bytes; the default rate would give twice that.
  const double size = static_cast<double>(vtest::ReadFile(saved).size());
  // The bounds are 20400 and 30000 bytes, which leave room for encoder overhead but exclude the
  // 48000 of the default rate.
  EXPECT_GT(size, 24000 * 0.85);
  EXPECT_LT(size, 24000 * 1.25);
}

TEST_F(ControlTest, AFileThatIsNoPcmWavIsRefused) {
  std::string error;
  auto control = TSonaX2::Create(host_, {0, 0, 600, 150}, &error);
  ASSERT_NE(control, nullptr) << error;
  // The length of 20 is given because the text holds NUL bytes; without it the string would end
  // after the fifth byte.
  vtest::WriteFile(temp_ / "noise.wav", std::string("RIFF\x10\0\0\0WAVEjunkjunk", 20));
  EXPECT_NE(control->OpenFile(temp_ / "noise.wav"), 0);
  EXPECT_NE(control->OpenFile(temp_ / "missing.wav"), 0);
  EXPECT_EQ(control->CurrentStatus(), -1);
  EXPECT_EQ(control->nSamplesPerSec(), 0);
  std::string pcm = Pcm16(10, 1);
  // With no sound open there is no format to insert into, so the edit must report failure.
  EXPECT_NE(control->InsertData(0, 20, reinterpret_cast<const uint8_t*>(pcm.data())), 0);
}

}  // namespace
}  // namespace wavesmith_test
