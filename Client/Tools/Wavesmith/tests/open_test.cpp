// Opening WAV, MP3 and scrambled files into tabs through the real control, and the
// conversion dialog on real files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "Convert.h"
#include "Dialogs.h"
#include "JiaojuForm.h"
#include "Util.h"
#include "files.h"
#include "planted.h"
#include "platform/audio_codec.h"
#include "platform/dialog.h"
#include "wavesmith_fixture.h"

namespace wavesmith_test {
namespace {

namespace fs = std::filesystem;
using wavesmith::TJiaojuForm;

// `ms` of a `hz` tone, interleaved over `channels`.
platform::PcmSound Tone(int rate, int channels, int64_t ms, double hz) {
  platform::PcmSound pcm;
  pcm.sample_rate = rate;
  pcm.channels = channels;
  // Multiplying before dividing keeps short lengths exact: 500 ms at 16000 gives 8000 frames. A
  // fraction of a frame is dropped.
  const int64_t frames = ms * rate / 1000;
  for (int64_t i = 0; i < frames; ++i) {
    // The peak of 12000 stays well inside the 16-bit range, so the cast cannot overflow. The
    // sample is computed once per frame and repeated, which makes all channels identical.
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate));
    for (int c = 0; c < channels; ++c) pcm.samples.push_back(v);
  }
  return pcm;
}

// A failed encode marks the running test as failed but does not stop it, so the caller still gets
// whatever is in the string.
std::string Mp3Of(const platform::PcmSound& pcm) {
  std::string out;
  EXPECT_TRUE(platform::EncodeMp3(pcm, 32, &out));
  return out;
}

// Eight-bit mono takes one byte per sample, so the byte count is also the frame count: 300 ms at
// 16000 is 4800 bytes.
std::string Wav8(int rate, int64_t ms) {
  return platform::BuildWav(rate, 1, 8, std::string(static_cast<size_t>(ms * rate / 1000), '\x90'));
}

// Upward zero crossings per second of 16-bit mono PCM: a tone's frequency.
double ToneHz(const std::string& pcm, int rate) {
  int crossings = 0;
  // Starting from zero, not from a negative value, keeps a sound that begins at or above zero from
  // counting a crossing at its first sample.
  int16_t last = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // Samples are stored low byte first. Going through uint8_t stops a negative char from
    // spreading its sign bits over the high byte.
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) |
                                        (static_cast<uint8_t>(pcm[i + 1]) << 8));
    if (last < 0 && v >= 0) ++crossings;
    last = v;
  }
  // Half the byte count is the number of samples, so 2000 crossings in 32000 samples at 16000 Hz
  // give 1000 Hz. Empty input would divide zero by zero and yield NaN, which fails a nearness
  // check.
  return crossings * static_cast<double>(rate) / (pcm.size() / 2);
}

class OpenTest : public WindowTest {
 protected:
  // Only a box that asks whether to continue gets the chosen answer; other boxes get IDOK. The
  // answer is captured by value because the policy is called after this method has returned.
  void Answer(int answer) {
    platform::SetMessageBoxPolicy([answer](const std::string&, const std::string& text, unsigned) {
      return text.find("是否继续") != std::string::npos ? answer : platform::IDOK;
    });
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& box : platform::MessageBoxHistory()) texts.push_back(box.text);
    return texts;
  }
  // A second of a tone scrambled into "lesson.tcr"; empty when it could not be made.
  std::string ScrambledLesson() {
    const std::string mp3 = temp_ / "plain.mp3", tcr = temp_ / "lesson.tcr";
    vtest::WriteFile(mp3, Mp3Of(Tone(16000, 1, 1000, 440)));
    return wavesmith::ScrambleTcrFile(mp3, tcr) ? tcr : std::string();
  }
  // The working copies left in the work folder.
  std::vector<std::string> WorkFiles() {
    // Directory iteration has no defined order, so callers should compare the number of names, not
    // their sequence.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(form_->folders().work))
      names.push_back(e.path().filename().string());
    return names;
  }
};

// This text holds the phrase that Answer looks for; the refusal texts below do not. The tests
// compare whole strings, so the line breaks count too.
constexpr char kLowRate[] = "打开的声音文件采样率过低，在使用识别\n标签点读时可能失真。是否继续？";
constexpr char kNotPcm[] =
    "对不起，软件无法打开这个文件。可能的原\n因是：此文件不是本软件支持的PCM格式。";
constexpr char kEmpty[] =
    "对不起，软件无法打开这个文件。可能的原\n因是：此文件不是本软件支持的PCM格式\n或该音频文件为空"
    "！";
constexpr char kNotMp3[] =
    "对不起，软件无法打开这个文件。可能的原\n因是：此文件不是本软件支持的MP3格式。";

TEST_F(OpenTest, FilesBecomeWorkingCopiesOrAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    int answer;  // to the low-rate question
    bool opened;
    std::vector<std::string> texts;  // the boxes shown
    int64_t length_ms;               // of the opened sound (0: not checked)
    bool copied;                     // the working copy equals the file byte for byte
  };
  // This is already mono, 16000 Hz and 16 bits, the working format, so its working copy is
  // expected to match byte for byte.
  const std::string mono = platform::BuildWav(16000, 1, 16, Pcm16(500, 0x41));
  const std::string stereo = platform::EncodeWav(Tone(16000, 2, 500, 440));
  platform::PcmSound float_wav = Tone(16000, 1, 500, 440);
  std::string float_bytes = platform::EncodeWav(float_wav);
  // In a WAV file with the usual 44-byte header, byte 20 is the low byte of the format tag: 1
  // means PCM and 3 means floating point. Only the tag changes, so the refusal must come from the
  // header and not from the samples.
  float_bytes[20] = 3;
  // IDCANCEL in the rate8000.wav row acts as a tripwire: that file must open with no question, and
  // if the question did appear, the answer would refuse it. The 8-bit WAV and the 8000 Hz MP3 do
  // bring up the question, and each is run with both answers.
  const std::vector<Case> cases = {
      {"mono.wav", mono, platform::IDOK, true, {}, 500, true},
      {"stereo.wav", stereo, platform::IDOK, true, {}, 500, false},
      {"rate8000.wav",
       platform::EncodeWav(Tone(8000, 1, 400, 440)),
       platform::IDCANCEL,
       true,
       {},
       400,
       false},
      {"bits8.wav", Wav8(16000, 300), platform::IDOK, true, {kLowRate}, 300, false},
      {"bits8no.wav", Wav8(16000, 300), platform::IDCANCEL, false, {kLowRate}, 0, false},
      {"low.mp3", Mp3Of(Tone(8000, 1, 1000, 440)), platform::IDCANCEL, false, {kLowRate}, 0, false},
      {"lowyes.mp3", Mp3Of(Tone(8000, 1, 1000, 440)), platform::IDOK, true, {kLowRate}, 0, false},
      {"float.wav", float_bytes, platform::IDOK, false, {kNotPcm}, 0, false},
      {"short.wav",
       platform::BuildWav(16000, 1, 16, Pcm16(20, 0x42)),
       platform::IDOK,
       false,
       {kEmpty},
       0,
       false},
      {"notmp3.mp3", std::string(5000, '\x07'), platform::IDOK, false, {kNotMp3}, 0, false},
      {"note.txt", "text", platform::IDOK, false, {"打开的文件不被支持或文件不存在。"}, 0, false},
  };
  // The cases share one form, so tabs pile up from row to row. That is why each row is judged
  // against the state taken just before its own open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_ / c.name;
    vtest::WriteFile(path, c.bytes);
    Answer(c.answer);
    platform::ClearMessageBoxHistory();
    const size_t tabs = form_->tabs().size();
    // This must be read before the open, which changes the current record. A file opened over the
    // blank tab replaces it and adds no tab; otherwise the count grows by one.
    const bool blank = form_->CurrentRecord()->SourceFile == form_->folders().blank;
    form_->OpenFiles({path}, false);
    EXPECT_EQ(Texts(), c.texts);
    wavesmith::TJiaoJuEdit* rec = form_->CurrentRecord();
    EXPECT_EQ(rec->SourceFile == path, c.opened);
    if (!c.opened) {
      EXPECT_EQ(form_->tabs().size(), tabs);
      // After a refusal the current record belongs to an earlier file or the blank one, so the
      // checks below would examine the wrong sound.
      continue;
    }
    EXPECT_EQ(form_->tabs().size(), tabs + (blank ? 0 : 1));
    auto& control = *rec->Player;
    EXPECT_EQ(control.nSamplesPerSec(), 16000);
    EXPECT_EQ(control.SampleWidth(), 16);
    if (c.length_ms) {
      EXPECT_NEAR(control.AudioLength() * 1000, c.length_ms, 10);
    }
    EXPECT_EQ(fs::path(rec->WorkFile).parent_path(), fs::path(form_->folders().work));
    // A false flag means the bytes are not compared, not that they must differ.
    if (c.copied) {
      EXPECT_EQ(vtest::ReadFile(rec->WorkFile), c.bytes);
    }
  }
}

// Length and pitch are checked together because a mere relabelling would spoil both: 88200 frames
// played at 16000 Hz would last about 5512 ms, and the 1000 Hz tone would drop to about 363 Hz.
TEST_F(OpenTest, CdSoundBecomesWorkingFormatAtTheSamePitch) {
  const std::string path = temp_ / "cd.wav";
  vtest::WriteFile(path, platform::EncodeWav(Tone(44100, 2, 2000, 1000)));
  form_->OpenFiles({path});
  wavesmith::TJiaoJuEdit* rec = form_->CurrentRecord();
  ASSERT_EQ(rec->SourceFile, path);
  platform::WavData wav;
  ASSERT_TRUE(platform::ParseWav(vtest::ReadFile(rec->WorkFile), &wav));
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.sample_rate, 16000);
  EXPECT_EQ(wav.bits, 16);
  // Mono 16-bit sound at 16000 Hz takes 32 bytes per millisecond, so two seconds are 64000 bytes.
  EXPECT_NEAR(wav.data.size() / 32.0, 2000, 10);
  EXPECT_NEAR(ToneHz(wav.data, 16000), 1000, 10);
}

TEST_F(OpenTest, ScrambledFilesOpenUnlessDamaged) {
  const std::string tcr = ScrambledLesson();
  ASSERT_FALSE(tcr.empty());
  const std::string tcr_bytes = vtest::ReadFile(tcr);
  form_->OpenFiles({tcr});
  EXPECT_EQ(form_->CurrentRecord()->SourceFile, tcr);
  EXPECT_NEAR(form_->CurrentRecord()->Player->AudioLength(), 1.0, 0.1);
  EXPECT_EQ(vtest::ReadFile(tcr), tcr_bytes);
  // The copy under the scrambled file's own name must be gone once the open is done.
  EXPECT_FALSE(fs::exists(form_->folders().work + "/lesson.tcr"));

  const std::string damaged = temp_ / "damaged.tip";
  vtest::WriteFile(damaged, std::string(3000, '\x5A'));
  platform::ClearMessageBoxHistory();
  form_->OpenFiles({damaged});
  EXPECT_EQ(Texts(), std::vector<std::string>{"打开的文件已损坏。"});
  // A damaged file leaves the previously opened lesson current.
  EXPECT_EQ(form_->CurrentRecord()->SourceFile, tcr);
  EXPECT_EQ(WorkFiles().size(), 1u) << "only the scrambled file's working copy";

  // A scrambled file that already lies in the work folder is read in place, not truncated.
  const std::string inside = form_->folders().work + "/again.tcr";
  fs::copy_file(tcr, inside);
  form_->OpenFiles({inside});
  EXPECT_EQ(form_->CurrentRecord()->SourceFile, inside);
  EXPECT_EQ(vtest::ReadFile(inside), tcr_bytes);
}

// A scrambled file is copied into the work folder under its own name. Whatever stands at that
// name, a link to another file or to nothing, a second name of another file, a FIFO, what it
// leads to stays as it was: the opened sound never lands in the teacher's file.
TEST_F(OpenTest, TheWorkingCopyLeavesWhatStandsAtItsNameAlone) {
  const std::string tcr = ScrambledLesson();
  ASSERT_FALSE(tcr.empty());
  const std::string tcr_bytes = vtest::ReadFile(tcr);
  const std::string planted = form_->folders().work + "/lesson.tcr";
  const std::string victim = temp_ / "notes.txt", nowhere = temp_ / "nothing.txt";
  const std::string kept = "the teacher's notes";
  for (vtest::Planted what : vtest::kEveryPlanted) {
    SCOPED_TRACE(vtest::PlantedName(what));
    // The file is written afresh each round, so damage in one round cannot carry over into the
    // next.
    vtest::WriteFile(victim, kept);
    ASSERT_TRUE(vtest::Plant(planted, what, victim, nowhere));
    // The kind is recorded right after planting, so the later comparison shows whether the open
    // replaced the entry.
    const mode_t kind = vtest::KindOf(planted);
    form_->OpenFiles({tcr});
    EXPECT_TRUE(vtest::ReadFile(victim) == kept) << "the teacher's file was written";
    EXPECT_FALSE(fs::exists(nowhere));
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents.
    EXPECT_TRUE(vtest::ReadFile(tcr) == tcr_bytes) << "the opened file changed";
    // A second name is only a name: the copy takes its place, and the sound opens.
    if (what == vtest::Planted::kHardLink) {
      ASSERT_NE(form_->CurrentRecord(), nullptr);
      EXPECT_EQ(form_->CurrentRecord()->SourceFile, tcr);
    } else {
      EXPECT_EQ(vtest::KindOf(planted), kind);
      // A FIFO has no link target to read. For the two links, read_symlink looks at the link
      // itself, so it also works when the target does not exist.
      if (what != vtest::Planted::kFifo) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(planted, ec).string(),
                  what == vtest::Planted::kSymlink ? victim : nowhere);
      }
    }
    std::error_code ec;
    // This removes the name and not what it points to, clearing the way for the next round. The
    // error code form does not throw if the entry is already gone.
    fs::remove(planted, ec);
  }
}

TEST_F(OpenTest, AbortSkipsTheRestOfAnOpenAndLeavesNoTarget) {
  const std::string first = temp_ / "first.wav", second = temp_ / "second.wav";
  // The first file needs conversion, while the second is already in the working format. The second
  // would therefore open readily if the abort did not end the whole batch.
  vtest::WriteFile(first, platform::EncodeWav(Tone(44100, 2, 20000, 440)));
  vtest::WriteFile(second, platform::BuildWav(16000, 1, 16, Pcm16(500, 0x43)));
  int shown = 0;
  wavesmith::SetDialogHook([&shown](platform::ui::Form& dialog) {
    // The hook can be called for other dialogs too, and those must be left alone and uncounted.
    if (dialog.GetWindowClassName() != "TConvertForm") return;
    ++shown;
    dialog.Click("Image2");
  });
  form_->OpenFiles({first, second});
  EXPECT_EQ(shown, 1);
  // One tab that still holds the blank file shows that neither file was opened.
  EXPECT_EQ(form_->tabs().size(), 1u);
  EXPECT_EQ(form_->CurrentRecord()->SourceFile, form_->folders().blank);
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_TRUE(Texts().empty());
}

class ConvertTest : public WavesmithTest {};

TEST_F(ConvertTest, DialogEndsWithAWholeTargetOrNone) {
  struct Case {
    const char* name;
    std::string bytes;
    wavesmith::Conversion conversion;
    int result;
    int64_t length_ms;
  };
  // 30,000 bytes: small enough for the finishing timer.
  const std::string small = platform::BuildWav(22050, 2, 16, std::string(30000 - 44, '\x01'));
  const std::vector<Case> cases = {
      {"small.wav", small, wavesmith::Conversion::kWav, wavesmith::kConvertOk,
       (30000 - 44) * 1000 / (22050 * 4)},
      {"music.mp3", Mp3Of(Tone(44100, 2, 1500, 440)), wavesmith::Conversion::kMp3,
       wavesmith::kConvertOk, 1500},
      {"broken.mp3", std::string(4000, '\x11'), wavesmith::Conversion::kMp3,
       wavesmith::kConvertCancel, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target name is built from the source name, as in small.wav.out.wav, so no row can find a
    // target left by another.
    const std::string source = temp_ / c.name, target = temp_ / (std::string(c.name) + ".out.wav");
    vtest::WriteFile(source, c.bytes);
    wavesmith::TConvertForm dialog;
    dialog.source = source;
    dialog.target = target;
    dialog.conversion = c.conversion;
    EXPECT_EQ(dialog.Execute(), c.result);
    if (c.result != wavesmith::kConvertOk) {
      // A conversion that fails must not leave a partial target behind.
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    platform::WavData wav;
    ASSERT_TRUE(platform::ParseWav(vtest::ReadFile(target), &wav));
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sample_rate, 16000);
    EXPECT_NEAR(wav.data.size() / 32.0, c.length_ms, 80);  // an MP3 adds its coder delay
  }
}

}  // namespace
}  // namespace wavesmith_test
