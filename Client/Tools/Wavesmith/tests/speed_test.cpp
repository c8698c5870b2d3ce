// The speed change with the real speed tool on the real control, and with failing tools.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "JiaojuForm.h"
#include "SpeedChange.h"
#include "fakeprog_record.h"
#include "platform/draw.h"
#include "platform/process.h"
#include "wavesmith_fixture.h"

namespace wavesmith_test {
namespace {

namespace fs = std::filesystem;
using wavesmith::TJiaojuForm;

// 16 samples of 2 bytes each, for the 16 kHz mono 16-bit sound that WriteWav puts in a file.
constexpr size_t kBpm = 32;  // bytes per millisecond of the working format

// Four seconds, each of its own constant value: every byte tells where it came from.
std::string Seconds() {
  // The result is 4 * 32000 = 128000 bytes. Each value fills both bytes of a sample, so a cut at a
  // whole millisecond falls exactly between two seconds.
  std::string pcm;
  for (char v : {'\x11', '\x22', '\x33', '\x44'}) pcm += std::string(1000 * kBpm, v);
  return pcm;
}

TEST(SpeedFactorTest, PositionsGiveTheFactorsTheToolIsGiven) {
  struct Case {
    int position;
    const char* text;
    bool unchanged;
  };
  // The factors lie on two slopes that meet at position 50: 0.016 a step below it (1.8 - 43 *
  // 0.016 = 1.112) and 0.009 a step above it (1 - 0.009 = 0.991). The pairs 43/44 and 50/51 are
  // the two edges of the range that counts as unchanged.
  const Case cases[] = {
      {0, "1.79999995231628", false},   {43, "1.11199998855591", false},
      {44, "1.09599995613098", true},   {50, "1", true},
      {51, "0.990999996662140", false}, {100, "0.550000011920929", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const float factor = wavesmith::SpeedFactor(c.position);
    // Ten characters hold the factor to eight decimals, which leaves out the last digits of the
    // float's expansion. The shorter "1" is compared whole.
    EXPECT_EQ(wavesmith::SpeedFactorText(factor).substr(0, 10), std::string(c.text).substr(0, 10));
    EXPECT_EQ(wavesmith::SpeedUnchanged(factor), c.unchanged);
  }
  EXPECT_EQ(wavesmith::SpeedFactorText(wavesmith::SpeedFactor(0)), "1.79999995231628");
}

// The factor label shows only the factor the dialog answers: after a step its area looks as it
// does in a fresh dialog that shows the new factor from its first paint.
TEST(SpeedFormTest, AStepLeavesOnlyTheNewFactorInItsLabel) {
  struct Area {
    std::string text;
    std::vector<platform::Argb> pixels;
  };
  // Renders the whole form and cuts out the label's rectangle, so whatever else is painted there
  // is caught too. A missing label or a failed rendering gives an empty area.
  auto label_area = [](platform::ui::Form& form) {
    Area area;
    platform::ui::Control* label = form.Root()->FindControlByName("lblValue");
    platform::Bitmap32 picture;
    if (!label || !form.Render(&picture)) return area;
    area.text = label->GetText();
    const platform::RECT r = label->GetPos();
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) area.pixels.push_back(picture.Pixel(x, y));
    return area;
  };
  Area first, stepped;
  // The hook drives the dialog while Execute waits for an answer: it takes the first picture,
  // clicks, and leaves the rest to a timer.
  wavesmith::SetDialogHook([&](platform::ui::Form& dialog) {
    first = label_area(dialog);
    dialog.Click("btnFaster");
    // Once the posted click has been handled.
    dialog.SetFormTimer(77, 20, [&] {
      // Stopped first, so that the step is pictured and the dialog answered only once.
      dialog.KillFormTimer(77);
      stepped = label_area(dialog);
      dialog.Click("btnOk");
    });
  });
  wavesmith::TAdjustSpeedForm dialog;
  float factor = 0;
  ASSERT_EQ(dialog.Execute(&factor), platform::IDOK);
  // The hook refers to locals of this test, so it must not outlive them.
  wavesmith::SetDialogHook(nullptr);
  EXPECT_EQ(first.text, "1");
  // The label cuts the factor's text after four characters and does not round: "1.79999995231628"
  // would show as "1.79".
  EXPECT_EQ(stepped.text, wavesmith::SpeedFactorText(factor).substr(0, 4));
  // If the text had not changed, equal pixels below would prove nothing about leftovers of the old
  // factor.
  ASSERT_NE(stepped.text, first.text);

  wavesmith::TAdjustSpeedForm fresh;
  ASSERT_TRUE(fresh.Create(nullptr, "速度调节", platform::WS_POPUP, 0));
  // Set before anything is rendered, so this label has never been painted with another factor.
  fresh.Root()->FindControlByName("lblValue")->SetText(stepped.text);
  const Area expected = label_area(fresh);
  // Two failed renderings would both be empty and compare equal.
  ASSERT_FALSE(expected.pixels.empty());
  EXPECT_TRUE(stepped.pixels == expected.pixels) << "the old factor shows under the new one";
}

// Each test starts with the four-second sound open in the main window. A test first puts a tool in
// the program folder with UseTool, then sets the dialog's answer with Choose, runs the command and
// reads the result with Sound.
class SpeedTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(OpenLesson(Seconds()));
  }
  void TearDown() override {
    // Programs started later inherit these variables, so they must not reach the next test.
    for (const char* name : {"FAKEPROG_RECORD", "FAKEPROG_EXIT", "FAKEPROG_SLEEP_MS"})
      unsetenv(name);
    WindowTest::TearDown();
  }
  void UseTool(const std::string& file) {
    const std::string tool = program_ + "/tempshift";
    std::error_code ec;
    // copy_file without options fails on an existing target, so an earlier tool has to go first.
    // That there was none is no error, hence the ignored `ec`.
    fs::remove(tool, ec);
    fs::copy_file(file, tool);
    // The suite's tools find its libraries beside themselves or at the suite's root.
    for (const char* platform :
         {"libplatform_core.so", "libplatform_media.so", "libplatform_ui.so"})
      fs::copy_file(SuiteControlFolder() + "/../../" + platform, program_ + "/" + platform,
                    fs::copy_options::skip_existing, ec);
  }
  // The speed dialog answers with `position`.
  void Choose(int position) {
    // `position` is captured by value because the hook is called after Choose has returned. It
    // stays set until the next Choose or TearDown.
    wavesmith::SetDialogHook([position](platform::ui::Form& dialog) {
      // Other dialogs pass through the same hook and are left unanswered here.
      if (auto* speed = dynamic_cast<wavesmith::TAdjustSpeedForm*>(&dialog)) {
        speed->position = position;
        dialog.Click("btnOk");
      }
    });
  }
  std::string Sound() {
    wavesmith::TSonaX2& c = *form_->GetJiaoJuPlayer();
    // `count` goes in as the room in the buffer and comes back as the bytes delivered. 1 << 22
    // bytes hold about 131 seconds, while the longest sound here is about 7.3 seconds.
    int32_t count = 1 << 22;
    std::vector<uint8_t> data(static_cast<size_t>(count));
    c.GetData(0, 0x7FFFFFFF, count, data.data());
    return std::string(data.begin(), data.begin() + count);
  }
};

TEST_F(SpeedTest, TheRealToolChangesOnlyTheSelection) {
  UseTool(SuiteControlFolder() + "/tempshift");
  struct Case {
    int position;
    double middle_ms;  // what the two selected seconds become; 2000: untouched
  };
  const Case cases[] = {
      {0, 2000 / 1.8}, {44, 2000}, {50, 2000}, {43, 2000 / 1.112}, {51, 2000 / 0.991}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    wavesmith::TSonaX2& control = *form_->GetJiaoJuPlayer();
    // The sound as it was opened, each time.
    form_->speech_edit().SetCurrentTab(form_->CurrentRecord()->TabId);
    // With the whole sound selected, the paste replaces all that the previous case left.
    // AudioLength is in seconds, and the 0.5 rounds to the nearest millisecond.
    control.SetSelection(0, static_cast<int32_t>(control.AudioLength() * 1000 + 0.5));
    ASSERT_EQ(
        form_->speech_edit().PasteData(control, reinterpret_cast<const uint8_t*>(Seconds().data()),
                                       static_cast<int32_t>(Seconds().size())),
        0);
    // Read after the paste, so that only the speed command's own change is counted.
    const int modified = form_->CurrentRecord()->Modified;
    control.SetSelection(1000, 3000);
    Choose(c.position);
    form_->ChangeSpeedCommand();
    const std::string sound = Sound();
    const double total_ms = sound.size() / static_cast<double>(kBpm);
    // At position 51 the expected 2018 ms is within 5 percent of the untouched 2000, so the length
    // alone cannot show that the tool ran. The Modified check below tells the two apart.
    EXPECT_NEAR(total_ms - 2000, c.middle_ms, c.middle_ms * 0.05);
    EXPECT_EQ(sound.substr(0, 1000 * kBpm), Seconds().substr(0, 1000 * kBpm));
    // Counted from the end, because the middle's new length moves the last second.
    EXPECT_EQ(sound.substr(sound.size() - 1000 * kBpm), Seconds().substr(3000 * kBpm));
    EXPECT_EQ(form_->CurrentRecord()->Modified - modified, c.middle_ms == 2000 ? 0 : 1);
  }
}

TEST_F(SpeedTest, WithoutASelectionTheWholeSoundChanges) {
  UseTool(SuiteControlFolder() + "/tempshift");
  // An empty selection stands for the whole sound.
  form_->GetJiaoJuPlayer()->SetSelection(0, 0);
  Choose(100);
  form_->ChangeSpeedCommand();
  // 4000 / 0.55 is about 7273 ms, with some 364 ms allowed either way.
  EXPECT_NEAR(Sound().size() / static_cast<double>(kBpm), 4000 / 0.55, 4000 / 0.55 * 0.05);
}

TEST_F(SpeedTest, AFailingSilentOrEndlessToolChangesNothing) {
  UseTool(FAKEPROG_PATH);
  const std::string record = temp_ / "record";
  setenv("FAKEPROG_RECORD", record.c_str(), 1);
  // A tick is half a second, so the wait ends long before the endless tool's 60 seconds are over.
  form_->speed_tick_limit = 4;  // two seconds
  struct Case {
    const char* name;
    const char* exit_code;
    const char* sleep_ms;
  };
  // The silent tool exits with 0 like a successful one, so the exit code alone must not lead to a
  // changed sound.
  const Case cases[] = {{"failing", "1", "0"}, {"silent", "0", "0"}, {"endless", "0", "60000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("FAKEPROG_EXIT", c.exit_code, 1);
    setenv("FAKEPROG_SLEEP_MS", c.sleep_ms, 1);
    // Leaves only this case's run in the record, which the count of one below relies on.
    fs::remove(record);
    form_->GetJiaoJuPlayer()->SetSelection(1000, 3000);
    const int modified = form_->CurrentRecord()->Modified;
    Choose(0);
    form_->ChangeSpeedCommand();
    EXPECT_EQ(Sound(), Seconds());
    EXPECT_EQ(form_->CurrentRecord()->Modified, modified);
    const auto records = fakeprog::ReadRecords(record);
    ASSERT_EQ(records.size(), 1u);
    const auto args = records[0].args();
    // Stops here on a wrong count, as the checks below index the arguments.
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[2], "1.79999995231628");
    EXPECT_EQ(args[3], "16000");
    EXPECT_EQ(args[4], "16");
    // 2000 * 32 = 64000 bytes: the tool's input is bare samples without a WAV header, and it still
    // exists after the command.
    EXPECT_EQ(fs::file_size(args[0]), 2000 * kBpm) << "the selection's samples";
    // The endless tool was ended with the wait.
    EXPECT_NE(kill(records[0].pid, 0), 0);
  }
}

}  // namespace
}  // namespace wavesmith_test
