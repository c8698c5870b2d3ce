// Edits through the main window's labels and keys on the real control, byte for byte; the
// edit labels' rules; the modification count; and the tool's dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "Dialogs.h"
#include "JiaojuForm.h"
#include "SpeechEdit.h"
#include "files.h"
#include "platform/dialog.h"
#include "platform/keys.h"
#include "platform/message_loop.h"
#include "wavesmith_fixture.h"

namespace wavesmith_test {
namespace {

namespace fs = std::filesystem;
using wavesmith::TJiaojuForm;
using wavesmith::TSonaX2;

// Runs the main window's edit labels and keys against a live control and compares the sound's
// bytes, the undo step and the tab's modification count. Open loads a WAV into a tab, Select sets
// a selection and refreshes the labels, and Press clicks a label that must be enabled. One
// TSpeechEdit in the form holds both the clipboard and the undo step for all tabs, so they carry
// over from one Open to the next. Dialogs block until they are answered, so a hook set beforehand
// clicks their buttons.
constexpr size_t kBpm = 32;  // bytes per millisecond of the working format

// Three constant-value segments: every byte tells which one it came from.
std::string Segments() {
  return std::string(1000 * kBpm, '\x11') + std::string(1000 * kBpm, '\x22') +
         std::string(1000 * kBpm, '\x33');
}
// The range is half open, in milliseconds: Ms(s, 900, 1100) is 6400 bytes from byte 28800, half of
// them 0x11 and half 0x22.
std::string Ms(const std::string& pcm, size_t from, size_t to) {
  return pcm.substr(from * kBpm, (to - from) * kBpm);
}

class EditTest : public WavesmithTest {
 protected:
  void SetUp() override {
    WavesmithTest::SetUp();
    // The message box policy and history are shared by the whole process, so what an earlier case
    // left there is cleared first.
    platform::SetMessageBoxPolicy(nullptr);
    platform::ClearMessageBoxHistory();
    const std::string program = temp_ / "Wavesmith";
    fs::create_directories(program);
    // The form starts on a blank tab, which it loads from blank.wav in the program folder.
    fs::copy_file(SuiteControlFolder() + "/blank.wav", program + "/blank.wav");
    form_ = std::make_unique<TJiaojuForm>(wavesmith::AppFolders{program, temp_.path()}, "");
    ASSERT_TRUE(form_->CreateAndShow());
  }
  void TearDown() override {
    // The form goes before the base fixture's cleanup, since its tabs work on files in the temp
    // folder.
    form_.reset();
    platform::SetMessageBoxPolicy(nullptr);
    WavesmithTest::TearDown();
  }
  // Opens `pcm` in a new tab (or the blank's) and returns its control.
  TSonaX2& Open(const std::string& name, const std::string& pcm) {
    const std::string path = temp_ / name;
    WriteWav(path, pcm);
    form_->OpenFiles({path});
    // The file just opened is the current tab, so this is its control. The reference holds for as
    // long as that tab stays open.
    return *form_->GetJiaoJuPlayer();
  }
  std::string Sound(TSonaX2& c) {
    int32_t count = 1 << 22;
    std::vector<uint8_t> data(static_cast<size_t>(count));
    c.GetData(0, 0x7FFFFFFF, count, data.data());
    return std::string(data.begin(), data.begin() + count);
  }

 public:  // the case tables drive these
  void Select(TSonaX2& c, int32_t start, int32_t end) {
    c.SetSelection(start, end);
    // Press asserts that its label is enabled, so the labels must be brought up to date with the
    // new selection first.
    form_->RefreshEditLabels();
  }
  bool Enabled(const std::string& name) { return form_->manager().FindControl(name)->IsEnabled(); }
  // A label's click, as a person makes it.
  void Press(const std::string& label) {
    // A failed ASSERT here leaves this helper alone; the calling case runs on with the failure
    // recorded.
    ASSERT_TRUE(Enabled(label)) << label;
    ASSERT_TRUE(form_->Click(label));
    PumpFor(30);
  }
  int Modified() { return form_->CurrentRecord()->Modified; }
  std::unique_ptr<TJiaojuForm> form_;
};

TEST_F(EditTest, EditRoadsAndTheirUndo) {
  const std::string s = Segments();
  struct Case {
    const char* name;
    std::function<void(EditTest&, TSonaX2&)> edit;
    std::function<std::string()> expected;
  };
  // In the first case 100 ms are copied and replace the 200 ms from 1500 to 1700, so 2900 ms
  // remain. The expected strings are built from the untouched segments, not from anything the form
  // returns.
  const Case cases[] = {
      {"paste over a selection",
       [](EditTest& t, TSonaX2& c) {
         t.Select(c, 100, 200);
         t.Press("lblCopy");
         t.Select(c, 1500, 1700);
         t.Press("lblPaste");
       },
       [&] { return Ms(s, 0, 1500) + Ms(s, 100, 200) + Ms(s, 1700, 3000); }},
      {"cut",
       [](EditTest& t, TSonaX2& c) {
         t.Select(c, 900, 1100);
         t.Press("lblCut");
       },
       [&] { return Ms(s, 0, 900) + Ms(s, 1100, 3000); }},
      {"delete",
       [](EditTest& t, TSonaX2& c) {
         t.Select(c, 2500, 3000);
         t.Press("lblDelete");
       },
       [&] { return Ms(s, 0, 2500); }},
      {"paste at the edit position",
       [](EditTest& t, TSonaX2& c) {
         t.Select(c, 2000, 2100);
         t.Press("lblCopy");
         t.Select(c, 250, 250);
         t.Press("lblPaste");
       },
       [&] { return Ms(s, 0, 250) + Ms(s, 2000, 2100) + Ms(s, 250, 3000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSonaX2& control = Open(std::string(c.name) + ".wav", s);
    c.edit(*this, control);
    EXPECT_EQ(Sound(control), c.expected());
    // A paste over a selection removes and inserts, yet it counts as one modification, and the
    // single undo below takes both back.
    EXPECT_EQ(Modified(), 1);
    Press("lblredo");
    EXPECT_EQ(Sound(control), s);
    EXPECT_EQ(Modified(), 0);
  }
  // The cut part stays on the clipboard after its undo.
  EXPECT_EQ(
      std::string(form_->speech_edit().GetBuffer().begin(), form_->speech_edit().GetBuffer().end()),
      Ms(s, 2000, 2100));
}

TEST_F(EditTest, WithoutAnEditPositionAPasteGoesToTheStart) {
  const std::string s = Segments();
  TSonaX2& first = Open("first.wav", s);
  Select(first, 1000, 1010);
  Press("lblCopy");
  TSonaX2& fresh = Open("fresh.wav", s);  // never clicked: edit position 0xFFFFFFF
  ASSERT_EQ(fresh.GetEditPos(), 0xFFFFFFF);
  // The labels were last refreshed for the other tab; the paste label has to be judged again for
  // this one.
  form_->RefreshEditLabels();
  Press("lblPaste");
  // The missing edit position must be turned into 0 before the insert: InsertData puts a position
  // past the end at the end, so the raw value would append the 10 ms instead.
  EXPECT_EQ(Sound(fresh), Ms(s, 1000, 1010) + s);
}

TEST_F(EditTest, SilenceOfZeroAndTwoSeconds) {
  const std::string s = Segments();
  TSonaX2& control = Open("s.wav", s);
  Select(control, 500, 500);
  struct Case {
    const char* text;
    std::string expected;
  };
  // Two seconds are 64000 zero bytes at 500 ms. Zero seconds leave the sound as it was but still
  // make an undo step. The second round relies on the first one's undo having restored the sound
  // and on the edit position still being 500.
  for (const Case& c : {Case{"0", s}, Case{"2", Ms(s, 0, 500) + std::string(2000 * kBpm, '\0') +
                                                    Ms(s, 500, 3000)}}) {
    SCOPED_TRACE(c.text);
    // The click in Press does not come back until the dialog is closed, so the hook has to be in
    // place before it.
    wavesmith::SetDialogHook([&](platform::ui::Form& dialog) {
      dialog.manager().FindControl("edtPackNameEdit")->SetText(c.text);
      dialog.Click("ImgBtnOk");
    });
    Press("lblInsertSilence");
    EXPECT_EQ(Sound(control), c.expected);
    EXPECT_TRUE(form_->speech_edit().CanUndo());
    // The undo position is kept in milliseconds, not bytes: it is the point where the silence went
    // in.
    EXPECT_EQ(form_->speech_edit().UndoPos, 500);
    Press("lblredo");
    EXPECT_EQ(Sound(control), s);
  }
}

TEST_F(EditTest, UndoIsOneStepThatBelongsToItsTab) {
  const std::string s = Segments();
  TSonaX2& a = Open("a.wav", s);
  Select(a, 0, 100);
  Press("lblDelete");
  EXPECT_TRUE(Enabled("lblredo"));
  // From another tab: the step's tab comes back first.
  TSonaX2& b = Open("b.wav", s);
  // The first file took over the blank's page 0, so the second one is on page 1, and the undo has
  // to switch pages.
  ASSERT_EQ(form_->pages()->GetActivePageIndex(), 1);
  ASSERT_TRUE(platform::InjectKeyChord(form_->GetHWND(), {platform::VK_CONTROL}, 'Z'));
  PumpFor(50);
  EXPECT_EQ(form_->pages()->GetActivePageIndex(), 0);
  EXPECT_EQ(Sound(a), s);
  EXPECT_EQ(Sound(b), s);
  // The second undo finds its label disabled.
  EXPECT_FALSE(Enabled("lblredo"));
  // Closing the tab that holds a step discards it.
  Select(a, 0, 100);
  Press("lblDelete");
  ASSERT_TRUE(form_->speech_edit().CanUndo());
  // The deletion left the tab modified, and closing such a tab asks first; the policy answers OK
  // so that the close goes through.
  platform::SetMessageBoxPolicy(
      [](const std::string&, const std::string&, unsigned) { return platform::IDOK; });
  ASSERT_TRUE(form_->Click(form_->pages()->GetPage(0)->GetName() + "_close"));
  PumpFor(200);
  EXPECT_FALSE(form_->speech_edit().CanUndo());
  EXPECT_FALSE(Enabled("lblredo"));
}

TEST_F(EditTest, KeysRunOnlyEnabledLabels) {
  const std::string s = Segments();
  TSonaX2& c = Open("k.wav", s);
  Select(c, 1000, 1000);
  struct Case {
    const char* name;
    std::vector<platform::WPARAM> modifiers;
    platform::WPARAM key;
    size_t clipboard;
    std::string sound;
  };
  // With nothing selected and an empty clipboard the three labels are disabled, and their keys
  // must leave both clipboard and sound alone.
  const Case cases[] = {
      {"Ctrl+C without a selection", {platform::VK_CONTROL}, 'C', 0, s},
      {"Delete without a selection", {}, platform::VK_DELETE, 0, s},
      {"Ctrl+V with an empty clipboard", {platform::VK_CONTROL}, 'V', 0, s},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(platform::InjectKeyChord(form_->GetHWND(), k.modifiers, k.key));
    PumpFor(30);
    EXPECT_EQ(form_->speech_edit().GetBuffer().size(), k.clipboard);
    EXPECT_EQ(Sound(c), k.sound);
  }
  Select(c, 0, 100);
  ASSERT_TRUE(
      platform::InjectKeyChord(form_->GetHWND(), {platform::VK_CONTROL, platform::VK_SHIFT}, 'C'));
  PumpFor(30);
  EXPECT_TRUE(form_->speech_edit().GetBuffer().empty());
  ASSERT_TRUE(platform::InjectKeyChord(form_->GetHWND(), {platform::VK_CONTROL}, 'C'));
  PumpFor(30);
  EXPECT_EQ(form_->speech_edit().GetBuffer().size(), 100 * kBpm);
  ASSERT_TRUE(platform::InjectKeyChord(form_->GetHWND(), {platform::VK_CONTROL}, 'X'));
  PumpFor(30);
  EXPECT_EQ(Sound(c), Ms(s, 100, 3000));
  Select(c, 0, 0);
  ASSERT_TRUE(platform::InjectKeyChord(form_->GetHWND(), {platform::VK_CONTROL}, 'V'));
  PumpFor(30);
  EXPECT_EQ(Sound(c), s);
  // There is one undo step, and the paste has replaced the one of the cut. So this takes back the
  // paste alone and leaves the sound from 100 ms on; the Delete below then removes another 100 ms.
  ASSERT_TRUE(platform::InjectKeyChord(form_->GetHWND(), {platform::VK_CONTROL}, 'Z'));
  PumpFor(30);
  EXPECT_EQ(Sound(c), Ms(s, 100, 3000));
  Select(c, 0, 100);
  ASSERT_TRUE(platform::InjectKeyChord(form_->GetHWND(), {}, platform::VK_DELETE));
  PumpFor(30);
  EXPECT_EQ(Sound(c), Ms(s, 200, 3000));
}

TEST_F(EditTest, LabelRules) {
  struct Case {
    const char* name;
    int64_t ms;
    int32_t sel_start, sel_end;
    bool clip;
    std::function<void(TSonaX2&)> status;
    bool silence, speed, paste, cut_copy_delete;
  };
  // Playing and paused disable all of these labels, whatever is selected or copied. Speed needs
  // more than 100 ms of sound, which the pair of 100 and 101 ms pins down. The 2000 ms sounds are
  // long enough to be still playing when the labels are read.
  const Case cases[] = {
      {"stopped, selection", 2000, 0, 100, false, [](TSonaX2&) {}, true, true, false, true},
      {"stopped, none, clipboard", 2000, 50, 50, true, [](TSonaX2&) {}, true, true, true, false},
      {"playing", 2000, 0, 100, true, [](TSonaX2& c) { c.Play(); }, false, false, false, false},
      {"paused", 2000, 0, 100, true,
       [](TSonaX2& c) {
         c.Play();
         c.PausePlay();
       },
       false, false, false, false},
      {"100 ms", 100, 0, 0, false, [](TSonaX2&) {}, true, false, false, false},
      {"101 ms", 101, 0, 0, false, [](TSonaX2&) {}, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSonaX2& control = Open(std::string(c.name) + ".wav", Pcm16(c.ms, 0x44));
    if (c.clip) {
      control.SetSelection(0, 10);
      form_->CopyCommand();
    } else {
      // A new edit object drops the clipboard a former case filled, so that the paste label is
      // judged with nothing to paste.
      form_->speech_edit() = wavesmith::TSpeechEdit();
    }
    control.SetSelection(c.sel_start, c.sel_end);
    c.status(control);
    form_->RefreshEditLabels();
    EXPECT_EQ(Enabled("lblInsertSilence"), c.silence);
    EXPECT_EQ(Enabled("lblChangeSpeed"), c.speed);
    EXPECT_EQ(Enabled("lblPaste"), c.paste);
    for (const char* label : {"lblCut", "lblCopy", "lblDelete"})
      EXPECT_EQ(Enabled(label), c.cut_copy_delete) << label;
    // Copying fills the clipboard without making an undo step, so this label stays disabled in all
    // the cases.
    EXPECT_FALSE(Enabled("lblredo"));
    control.StopPlay();
  }
  // Copying while paused: the edit object takes it, the label still says no.
  TSonaX2& paused = Open("paused.wav", Pcm16(2000, 0x45));
  paused.SetSelection(0, 300);
  paused.Play();
  paused.PausePlay();
  form_->RefreshEditLabels();
  EXPECT_EQ(form_->speech_edit().CopyData(paused), static_cast<int32_t>(300 * kBpm));
  EXPECT_FALSE(Enabled("lblCopy"));
  paused.StopPlay();
}

TEST_F(EditTest, TheModificationCountFollowsWhatTheControlDid) {
  const std::string s = Segments();
  TSonaX2& c = Open("m.wav", s);
  Select(c, 0, 100);
  Press("lblDelete");
  EXPECT_EQ(Modified(), 1);
  // A saved tab (count 0) does not go below 0 on undo.
  form_->CurrentRecord()->Modified = 0;
  // The deletion raised the count to 1 and the line above set it back, as a save would. The undo
  // still runs, but its decrement stops at 0.
  Press("lblredo");
  EXPECT_EQ(Modified(), 0);
  // A control without a sound: nothing is done, nothing is counted, no step is made.
  wavesmith::TSpeechEdit edit;
  TSonaX2& empty = Open("e.wav", s);
  empty.CloseFile();
  std::vector<uint8_t> bytes(64, 1);
  // Nonzero means that nothing was done. This edit object is separate from the form's, so CanUndo
  // below speaks of these three calls alone.
  EXPECT_NE(edit.PasteData(empty, bytes.data(), 64), 0);
  EXPECT_NE(edit.DeleteData(empty), 0);
  EXPECT_NE(edit.InsertSilence(empty, 100), 0);
  EXPECT_FALSE(edit.CanUndo());
  // A file too short to hold samples pastes nothing and is still deleted.
  TSonaX2& target = Open("t.wav", s);
  // 40 bytes are fewer than the 44 of a plain WAV header, so no samples can follow. The true
  // passed below asks for the file to be deleted after use, and that holds for a failed paste too.
  vtest::WriteFile(temp_ / "short.wav", std::string(40, 'x'));
  EXPECT_NE(edit.PasteDataFromFile(target, temp_ / "short.wav", true), 0);
  EXPECT_FALSE(fs::exists(temp_ / "short.wav"));
  EXPECT_NE(edit.PasteDataFromFile(target, temp_ / "missing.wav", true), 0);
  EXPECT_EQ(Sound(target), s);
}

TEST_F(EditTest, InsertSilenceAcceptsWholeSecondsUpToSixty) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {{"60", true},   {" 7 ", true}, {"61", false},
                        {"5.5", false}, {"-1", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::ClearMessageBoxHistory();
    // The dialog takes its starting text from this string, so OK can be clicked without typing.
    std::string remembered = c.text;
    wavesmith::TInsSilence dialog(&remembered);
    bool open_after_ok = false;
    wavesmith::SetDialogHook([&](platform::ui::Form& d) {
      d.Click("ImgBtnOk");
      // Whatever the answer, the dialog is left by Cancel once the OK has been seen.
      platform::SetTimer(d.GetHWND(), 77, 150,
                         [&](platform::HWND h, platform::UINT, uintptr_t, platform::DWORD) {
                           // A refused text must leave the dialog standing 150 ms after OK. The
                           // timer notes that and then cancels, which lets Execute return.
                           platform::KillTimer(h, 77);
                           open_after_ok = platform::IsWindow(h);
                           d.Click("ImgBtnCancel");
                         });
    });
    int seconds = -1;
    const int code = dialog.Execute(&seconds);
    const auto boxes = platform::MessageBoxHistory();
    if (c.accepted) {
      EXPECT_EQ(code, platform::IDOK);
      // std::stoi skips the leading blank and stops at the trailing one, so \" 7 \" gives 7 here
      // as well.
      EXPECT_EQ(seconds, std::stoi(c.text));
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(code, platform::IDCANCEL);
      EXPECT_TRUE(open_after_ok);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "只能输入0到60之间的整数(半角状态下)！");
      EXPECT_EQ(boxes[0].caption, "温馨提示");
    }
  }
}

TEST_F(EditTest, TheMessageWindowLaysOutItsLinesAndButtons) {
  // One message window is used for all messages, so this reference shows the layout left by the
  // latest ShowMsg or AskMsg.
  wavesmith::TMsgForm& box = wavesmith::MessageForm();
  wavesmith::ShowMsg("one\ntwo\nthree\nfour");
  EXPECT_EQ(box.Part("MsgBody")->GetText(), "one");
  EXPECT_EQ(box.Part("MsgBody2")->GetText(), "two");
  EXPECT_EQ(box.Part("MsgBody3")->GetText(), "three");
  EXPECT_EQ(box.Part("MsgBody")->GetFloatPos().top, 39);
  EXPECT_FALSE(box.Part("ImgBtnCancel")->IsVisible());
  // A lone OK button is centred: 336 - 71 is 265, halved to 132 in whole numbers. With Cancel
  // beside it, it moves to 80.
  EXPECT_EQ(box.Part("ImgBtnOk")->GetFloatPos().left, (336 - 71) / 2);
  EXPECT_EQ(platform::MessageBoxHistory().back().text, "one\ntwo\nthree\nfour");
  platform::SetMessageBoxPolicy(
      [](const std::string&, const std::string&, unsigned) { return platform::IDCANCEL; });
  EXPECT_EQ(wavesmith::AskMsg("sure?", "标题"), wavesmith::kMsgCancel);
  EXPECT_TRUE(box.Part("ImgBtnCancel")->IsVisible());
  EXPECT_EQ(box.Part("ImgBtnOk")->GetFloatPos().left, 80);
  EXPECT_EQ(box.Part("ImgBtnCancel")->GetFloatPos().left, 185);
  // A single line starts lower, at 60 instead of 39, and the second line's text from the message
  // before must be cleared.
  EXPECT_EQ(box.Part("MsgBody")->GetFloatPos().top, 60);
  EXPECT_EQ(box.Part("MsgBody2")->GetText(), "");
  EXPECT_EQ(box.Part("MsgTitle")->GetText(), "标题");
  wavesmith::ShowMsg("next", "");  // an empty title keeps the last one
  EXPECT_EQ(box.Part("MsgTitle")->GetText(), "标题");
}

TEST_F(EditTest, RecordOwnVoicePastesOnlyOnOk) {
  const std::string s = Segments();
  TSonaX2& c = Open("r.wav", s);
  // Cancel comes first, as it must leave the sound untouched; the OK round then still compares
  // against the original segments.
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "确定" : "取消");
    Select(c, 700, 700);
    const int before = Modified();
    wavesmith::SetDialogHook([&](platform::ui::Form& d) {
      // This click starts the recording; the timer ends the dialog 200 ms later, with btn3 to
      // accept or btn4 to drop what was recorded.
      d.Click("btnDowLoadWord");
      platform::SetTimer(d.GetHWND(), 78, 200,
                         [&d, ok](platform::HWND h, platform::UINT, uintptr_t, platform::DWORD) {
                           platform::KillTimer(h, 78);
                           d.Click(ok ? "btn3" : "btn4");
                         });
    });
    form_->RecordClick();
    wavesmith::SetDialogHook(nullptr);
    const std::string now = Sound(c);
    if (!ok) {
      EXPECT_EQ(now, s);
      EXPECT_EQ(Modified(), before);
      continue;
    }
    ASSERT_GT(now.size(), s.size());
    const size_t added = now.size() - s.size();
    EXPECT_GE(added, 150 * kBpm);  // about 200 ms
    // The pasted length comes out in whole milliseconds, a multiple of 32 bytes, so the positions
    // after it still fall on sample boundaries.
    EXPECT_EQ(added % kBpm, 0u);
    EXPECT_EQ(now.substr(0, 700 * kBpm), Ms(s, 0, 700));
    // The null device delivers silence, so the added bytes are zeros and stand out against the
    // segments' values.
    EXPECT_EQ(now.substr(700 * kBpm, added), std::string(added, '\0'));
    EXPECT_EQ(now.substr(700 * kBpm + added), Ms(s, 700, 3000));
    EXPECT_EQ(Modified(), before + 1);
    EXPECT_FALSE(fs::exists(form_->record_file()));
  }
}

}  // namespace
}  // namespace wavesmith_test
