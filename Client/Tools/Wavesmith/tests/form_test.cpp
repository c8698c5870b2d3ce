// The main window, headless: tabs, the file list, transport buttons, keys, titles, closing,
// and what other processes hand it (a second instance, WM_COPYDATA).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "JiaojuForm.h"
#include "Util.h"
#include "WavesmithMain.h"
#include "fakeprog_record.h"
#include "files.h"
#include "platform/audio_codec.h"
#include "platform/dialog.h"
#include "platform/drop_files.h"
#include "platform/file_dialog.h"
#include "platform/keys.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/window.h"
#include "scoped_env.h"
#include "wait_for.h"
#include "wavesmith_fixture.h"

namespace wavesmith_test {
namespace {

namespace fs = std::filesystem;
using wavesmith::TJiaojuForm;

// Exercises the main window as its users and other programs meet it: clicks, keys, drops, messages
// and command lines go in, and tabs, buttons, files and message boxes are checked. Most cases
// build the form in this process through Open and let a policy answer its boxes. Others start
// separate processes, a helper that sends WM_COPYDATA or the suite's own Wavesmith, and wait for
// them while pumping messages. Programs begun with StartProgram are remembered, so that TearDown
// can end them when a case stops early.
class FormTest : public WavesmithTest {
 protected:
  void SetUp() override {
    WavesmithTest::SetUp();
    program_ = PrepareProgramFolder();
  }
  void TearDown() override {
    // The form goes first, while the folders its tabs work in still exist.
    form_.reset();
    platform::SetMessageBoxPolicy(nullptr);
    // A case that stopped half-way leaves no program running: it would hold the editor's
    // one-copy lock for every later run on the machine.
    for (const platform::ProcessHandle& program : programs_)
      if (platform::IsProcessAlive(program.pid)) platform::TerminateProcess(program.pid);
    WavesmithTest::TearDown();
  }
  // The real program from the suite folder, ended at the case's end if it still runs.
  bool StartProgram(const std::vector<std::string>& args, const platform::StartOptions& options,
                    platform::ProcessHandle* program) {
    if (!platform::CreateProcess(SuiteControlFolder() + "/Wavesmith", args, options, program))
      return false;
    // Remembered only after a successful start, so TearDown gets no handle that was not filled in.
    programs_.push_back(*program);
    return true;
  }
  TJiaojuForm& Open(const std::string& argument = "") {
    // The new form is built before the assignment frees an earlier one. Cases that open one per
    // round therefore reset form_ at the end of the round, so that two forms do not stand at once.
    form_ = std::make_unique<TJiaojuForm>(wavesmith::AppFolders{program_, temp_.path()}, argument);
    EXPECT_TRUE(form_->CreateAndShow());
    PumpFor(50);
    return *form_;
  }
  std::string Sound(const std::string& name, int64_t ms, uint8_t tag = 0x10) {
    const std::string path = temp_ / name;
    WriteWav(path, Pcm16(ms, tag));
    return path;
  }
  std::string Caption(int page) { return form_->pages()->GetPage(page)->GetCaption(); }
  bool Enabled(const std::string& name) { return form_->manager().FindControl(name)->IsEnabled(); }
  bool Visible(const std::string& name) { return form_->manager().FindControl(name)->IsVisible(); }
  int Boxes(const std::string& text) {
    int n = 0;
    // Counts boxes whose text matches exactly, by adding the comparison's 0 or 1. The history is
    // kept rather than consumed, so repeated checks see earlier boxes again.
    for (const auto& box : platform::MessageBoxHistory()) n += box.text == text;
    return n;
  }
  std::string program_;
  std::unique_ptr<TJiaojuForm> form_;
  std::vector<platform::ProcessHandle> programs_;
};

TEST_F(FormTest, StartsWithOneUntitledBlankTab) {
  TJiaojuForm& form = Open();
  ASSERT_EQ(form.pages()->GetPageCount(), 1);
  EXPECT_EQ(Caption(0), "Untitled");
  ASSERT_EQ(form.tabs().size(), 1u);
  EXPECT_EQ(form.tabs()[0]->SourceFile, form.folders().blank);
  EXPECT_EQ(form.GetJiaoJuPlayer()->CurrentStatus(), 3);
  // The blank has a tab record but is not one of the open files, which is why the two lists differ
  // in size at the start.
  EXPECT_TRUE(form.open_files().empty());
  EXPECT_TRUE(fs::is_directory(form.folders().work));
  EXPECT_TRUE(fs::is_directory(form.folders().book));
}

TEST_F(FormTest, TheUntouchedBlankIsReusedAndNothingElse) {
  const std::string a = Sound("a.wav", 500), b = Sound("b.wav", 500);
  struct Case {
    const char* name;
    std::function<void(TJiaojuForm&)> before;
    size_t tabs_after_a;
  };
  // The blank gives way to the first file while it is untouched. An edit protects it, and so does
  // opening blank.wav by name, which makes it a file the user chose; both then end with two tabs.
  const Case cases[] = {
      {"untouched", [](TJiaojuForm&) {}, 1},
      {"edited", [](TJiaojuForm& f) { f.tabs()[0]->Modified = 1; }, 2},
      {"blank.wav opened itself", [](TJiaojuForm& f) { f.OpenFiles({f.folders().blank}); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJiaojuForm& form = Open();
    c.before(form);
    form.OpenFiles({a});
    EXPECT_EQ(form.tabs().size(), c.tabs_after_a);
    EXPECT_EQ(form.CurrentRecord()->SourceFile, a);
    EXPECT_EQ(Caption(form.pages()->GetActivePageIndex()), "a");
    // By now a real file is open, so the next one adds a tab in all three cases.
    form.OpenFiles({b});
    EXPECT_EQ(form.tabs().size(), c.tabs_after_a + 1);
    form_.reset();
  }
}

TEST_F(FormTest, TheOpenDialogOpensEveryChosenFileThatExists) {
  const std::string a = Sound("a.wav", 300), b = Sound("b.wav", 300);
  std::vector<platform::FileDialogRequest> asked;
  // The policy stands in for the user: it keeps the request for the checks below and answers with
  // both files.
  platform::SetFileDialogPolicy([&](const platform::FileDialogRequest& request) {
    asked.push_back(request);
    return std::vector<std::string>{a, b};
  });
  TJiaojuForm& form = Open();
  ASSERT_TRUE(form.Click("RzBtn_OpenAudioFile"));
  PumpFor(100);
  platform::SetFileDialogPolicy(nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].multi_select);
  EXPECT_EQ(
      asked[0].filter,
      "所有支持格式(*.wav, *.mp3, *.tcr, *.tip)|*.mp3;*.wav;*.tcr;*.tip|WAV声音文件(*.wav)|*.wav|"
      "MP3声音文件(*.mp3)|*.mp3|Kelm专用格式(*.tcr, *.tip)|*.tcr;*.tip");
  // Just the two chosen files are listed, in the order the dialog gave them.
  EXPECT_EQ(form.open_files(), (std::vector<std::string>{a, b}));
}

TEST_F(FormTest, AnOpenPathSwitchesToItsTabWithoutReloading) {
  const std::string a = Sound("a.wav", 500), b = Sound("b.wav", 500);
  TJiaojuForm& form = Open();
  form.OpenFiles({a, b});
  ASSERT_EQ(form.tabs().size(), 2u);
  EXPECT_EQ(form.pages()->GetActivePageIndex(), 1);
  // Loading a file gives its tab a working copy. The same name after the second open shows that
  // the tab was switched to and not loaded again.
  const std::string work_a = form.tabs()[0]->WorkFile;
  form.OpenFiles({a});
  EXPECT_EQ(form.pages()->GetActivePageIndex(), 0);
  EXPECT_EQ(form.tabs().size(), 2u);
  EXPECT_EQ(form.tabs()[0]->WorkFile, work_a);
  EXPECT_EQ(form.open_files(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(form.file_list()->GetCurSel(), 0);
}

TEST_F(FormTest, TheTwentyFirstFileIsRefusedAndTheRestSkipped) {
  std::vector<std::string> files;
  for (int i = 0; i < 23; ++i) files.push_back(Sound("s" + std::to_string(i) + ".wav", 40));
  TJiaojuForm& form = Open();
  form.OpenFiles(files);
  EXPECT_EQ(form.tabs().size(), 20u);
  EXPECT_EQ(form.open_files().size(), 20u);
  // Files 0 to 19 fill the 20 places. The twenty-first stops the whole batch, so the three left
  // over bring one message and not three.
  EXPECT_EQ(form.open_files().back(), files[19]);
  EXPECT_EQ(Boxes("最多只可同时打开20个声音文件！"), 1);
}

TEST_F(FormTest, ClosingTheLastTabLeavesABlankUntitledTabWithIdZero) {
  const std::string a = Sound("a.wav", 500);
  TJiaojuForm& form = Open();
  form.OpenFiles({a});
  // The path is copied out now because the tab's record is gone after the close. The working copy
  // must vanish with the tab while the user's own file stays.
  const std::string work = form.tabs()[0]->WorkFile;
  ASSERT_TRUE(fs::exists(work));
  ASSERT_TRUE(form.Click(form.pages()->GetPage(0)->GetName() + "_close"));
  PumpFor(200);
  ASSERT_EQ(form.pages()->GetPageCount(), 1);
  EXPECT_EQ(Caption(0), "Untitled");
  EXPECT_EQ(form.pages()->GetPage(0)->GetSheetTag(), 0);
  // The fresh blank starts again with id 0, in the record and in the page's tag alike.
  EXPECT_EQ(form.tabs()[0]->TabId, 0);
  EXPECT_EQ(form.tabs()[0]->SourceFile, form.folders().blank);
  EXPECT_TRUE(form.open_files().empty());
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::exists(a));
}

TEST_F(FormTest, ClosingATabDeletesOnlyWhatLiesInsideTheWorkFolder) {
  TJiaojuForm& form = Open();
  // A user's file whose path merely contains the work folder's text.
  TempDir outside;
  // The work folder's full path is appended to another temp folder, as in /x/tmp/work/mine.wav
  // against /tmp/work. A search for the work folder's text inside the path would take this file
  // for a working copy. The parts are joined as strings, since the / of fs::path drops its left
  // side when the right one is absolute.
  const fs::path lookalike = fs::path(outside.path() + form.folders().work) / "mine.wav";
  fs::create_directories(lookalike.parent_path());
  WriteWav(lookalike.string(), Pcm16(300, 0x21));
  const std::string a = Sound("a.wav", 300);
  form.OpenFiles({a, lookalike.string()});
  ASSERT_EQ(form.tabs().size(), 2u);
  const std::string work = form.tabs()[1]->WorkFile;
  ASSERT_TRUE(fs::exists(work));
  ASSERT_TRUE(form.Click(form.pages()->GetPage(1)->GetName() + "_close"));
  PumpFor(200);
  EXPECT_EQ(form.pages()->GetPageCount(), 1);
  // The close removes the tab's working copy, which does lie in the work folder, and leaves the
  // source it was made from.
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::exists(lookalike));
  EXPECT_EQ(form.open_files(), std::vector<std::string>{a});
}

TEST_F(FormTest, AModifiedTabAsksBeforeItCloses) {
  const std::string a = Sound("a.wav", 300), b = Sound("b.wav", 300);
  TJiaojuForm& form = Open();
  form.OpenFiles({a, b});
  // Setting the count directly stands in for an edit; it is what makes the close ask.
  form.tabs()[1]->Modified = 1;
  platform::SetMessageBoxPolicy(
      [](const std::string&, const std::string&, unsigned) { return platform::IDCANCEL; });
  ASSERT_TRUE(form.Click(form.pages()->GetPage(1)->GetName() + "_close"));
  PumpFor(200);
  EXPECT_EQ(form.pages()->GetPageCount(), 2);
  EXPECT_EQ(Boxes("您已经修改了声音文件，如需保存，\n请点“取消”后，点“保存”按钮。"), 1);
  // OK means closing without saving. Cancel above kept both pages, which is the user's chance to
  // save first.
  platform::SetMessageBoxPolicy(
      [](const std::string&, const std::string&, unsigned) { return platform::IDOK; });
  ASSERT_TRUE(form.Click(form.pages()->GetPage(1)->GetName() + "_close"));
  PumpFor(200);
  EXPECT_EQ(form.pages()->GetPageCount(), 1);
}

TEST_F(FormTest, TransportFollowsTheStatus) {
  struct Row {
    bool record, stop_record, stop, play_shown, play, pause_shown, save;
  };
  struct Case {
    const char* name;
    int64_t ms;
    std::function<void(wavesmith::TSonaX2&)> act;
    Row row;
  };
  // Each row gives the buttons for one status. Saving stays possible while playing or paused, but
  // not while recording or without a sound. Playing and saving both need more than 100 ms, which
  // the pair of 100 and 101 ms pins down.
  const Case cases[] = {
      {"idle",
       2000,
       [](wavesmith::TSonaX2& c) { c.CloseFile(); },
       {true, false, false, true, false, false, false}},
      {"recording",
       2000,
       [](wavesmith::TSonaX2& c) { c.StartRecord(); },
       {false, true, false, false, false, false, false}},
      {"playing",
       2000,
       [](wavesmith::TSonaX2& c) { c.Play(); },
       {false, false, true, false, false, true, true}},
      {"paused",
       2000,
       [](wavesmith::TSonaX2& c) {
         c.Play();
         c.PausePlay();
       },
       {false, false, true, true, true, false, true}},
      {"stopped", 2000, [](wavesmith::TSonaX2&) {}, {true, false, false, true, true, false, true}},
      {"100 ms", 100, [](wavesmith::TSonaX2&) {}, {true, false, false, true, false, false, false}},
      {"101 ms", 101, [](wavesmith::TSonaX2&) {}, {true, false, false, true, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJiaojuForm& form = Open();
    form.OpenFiles({Sound("t.wav", c.ms)});
    wavesmith::TSonaX2* control = form.GetJiaoJuPlayer();
    ASSERT_NE(control, nullptr);
    c.act(*control);
    // The status was changed on the control directly, so the form is told to bring its buttons up
    // to date.
    form.RefreshTransport(control);
    EXPECT_EQ(Enabled("RzBtn_Record"), c.row.record);
    // Record and stop-record share one place: one is hidden exactly when the other shows.
    EXPECT_EQ(Visible("RzBtn_Record"), !c.row.stop_record);
    EXPECT_EQ(Visible("RzBtn_StopRecord"), c.row.stop_record);
    EXPECT_EQ(Enabled("RzBtn_Stop"), c.row.stop);
    EXPECT_EQ(Visible("RzBtn_Play"), c.row.play_shown);
    EXPECT_EQ(Enabled("RzBtn_Play"), c.row.play);
    EXPECT_EQ(Visible("RzBtn_Pause"), c.row.pause_shown);
    EXPECT_EQ(Enabled("RzBtn_Save"), c.row.save);
    EXPECT_EQ(Enabled("RzBtn_Save2"), c.row.save);
    // Both stops are called whatever the case did, so that no control is still busy when the form
    // is destroyed.
    control->StopPlay();
    control->StopRecord();
    form_.reset();
  }
  // No tab at all.
  TJiaojuForm& form = Open();
  // Without a control there is nothing to act on, so everything is disabled, recording too.
  form.RefreshTransport(nullptr);
  for (const char* name : {"RzBtn_Record", "RzBtn_Play", "RzBtn_Stop", "RzBtn_Save", "RzBtn_Save2"})
    EXPECT_FALSE(Enabled(name)) << name;
  EXPECT_FALSE(Visible("RzBtn_Pause"));
}

TEST_F(FormTest, WithoutASoundDeviceNothingPlaysOrRecords) {
  // The sound server alone, and none answering: no sound device.
  vtest::ScopedEnv no_server(
      {{"VANTREL_SOUND", "pulse"}, {"PULSE_SERVER", "unix:/nonexistent/pulse"}});
  TJiaojuForm& form = Open();
  // The variables may be put back at once: the form looked for the device while it was being built
  // and keeps that answer, as the check below shows.
  no_server.Restore();
  EXPECT_FALSE(form.sound_device());
  EXPECT_EQ(
      Boxes(
          "由于未安装声音设备，不能录制或播放。要安装声音设备，请转到“控制面板”，单击“打印机和其他"
          "硬件”，然后单击“添加新硬件”。"),
      1);
  form.OpenFiles({Sound("t.wav", 2000)});
  for (const char* name : {"RzBtn_Record", "RzBtn_Play", "RzBtn_Stop"})
    EXPECT_FALSE(Enabled(name)) << name;
  EXPECT_FALSE(Visible("RzBtn_Pause"));
  // Saving needs no sound device, so it stays available for a sound of sufficient length.
  EXPECT_TRUE(Enabled("RzBtn_Save"));
}

TEST_F(FormTest, PlayToTheEndReturnsTheButtonsToTheStoppedRow) {
  TJiaojuForm& form = Open();
  form.OpenFiles({Sound("t.wav", 300)});
  ASSERT_TRUE(form.Click("RzBtn_Play"));
  ASSERT_TRUE(PumpUntil([&] { return form.GetJiaoJuPlayer()->CurrentStatus() == 1; }, 10000));
  EXPECT_TRUE(Visible("RzBtn_Pause"));
  EXPECT_FALSE(Visible("RzBtn_Play"));
  // No button is clicked and no refresh is called from here: the sound ends by itself, and the
  // form has to notice and return its buttons to the stopped row.
  ASSERT_TRUE(PumpUntil([&] { return form.GetJiaoJuPlayer()->CurrentStatus() == 3; }, 20000));
  PumpFor(50);
  EXPECT_TRUE(Enabled("RzBtn_Record"));
  EXPECT_TRUE(Visible("RzBtn_Play"));
  EXPECT_TRUE(Enabled("RzBtn_Play"));
  EXPECT_FALSE(Visible("RzBtn_Pause"));
  EXPECT_FALSE(Enabled("RzBtn_Stop"));
}

TEST_F(FormTest, KeysActOnTheCurrentTab) {
  TempDir system;
  fs::copy_file(FAKEPROG_PATH, system / "hh");
  setenv("VANTREL_SYSTEM_DIR", system.path().c_str(), 1);
  setenv("FAKEPROG_RECORD", (temp_ / "hh.log").c_str(), 1);
  TJiaojuForm& form = Open();
  form.OpenFiles({Sound("t.wav", 1200)});
  wavesmith::TSonaX2* c = form.GetJiaoJuPlayer();
  struct Case {
    const char* name;
    std::vector<platform::WPARAM> modifiers;
    platform::WPARAM key;
    int32_t sel_end;
  };
  // Ctrl+A alone selects the whole sound, 0 to 1200 ms. With Shift added, or without Ctrl, the
  // selection emptied before each round stays empty.
  const Case cases[] = {
      {"Ctrl+Shift+A", {platform::VK_CONTROL, platform::VK_SHIFT}, 'A', 0},
      {"A alone", {}, 'A', 0},
      {"Ctrl+A", {platform::VK_CONTROL}, 'A', 1200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c->SetSelection(0, 0);
    ASSERT_TRUE(platform::InjectKeyChord(form.GetHWND(), k.modifiers, k.key));
    PumpFor(50);
    EXPECT_EQ(c->GetSelStart(), 0);
    EXPECT_EQ(c->GetSelEnd(), k.sel_end);
  }
  ASSERT_TRUE(platform::InjectKeyChord(form.GetHWND(), {}, platform::VK_F1));
  // The log is written by another process, so it is awaited while messages are pumped. Exactly one
  // record shows that the key started one viewer.
  PumpUntil([&] { return !fakeprog::ReadRecords(temp_ / "hh.log").empty(); }, 20000);
  const auto records = fakeprog::ReadRecords(temp_ / "hh.log");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args(),
            std::vector<std::string>{"mk:@MSITStore:" + wavesmith::Folders().base +
                                     "/Help/Tzv_Quandrel_help.chm::_22.htm"});
  unsetenv("VANTREL_SYSTEM_DIR");
  unsetenv("FAKEPROG_RECORD");
}

// The web link starts the suite's browser, system/iexplore, with the address, and that hands
// it to the desktop's opener (fakeprog here): the editor itself names no URL to the shell.
TEST_F(FormTest, TheWebLinkStartsTheSuitesBrowserWithTheAddress) {
  TempDir tools;
  fs::copy_file(FAKEPROG_PATH, tools / "opener");
  const std::string record = temp_ / "opener.log";
  vtest::ScopedEnv env({{"VANTREL_SHELL_OPENER", tools / "opener"}, {"FAKEPROG_RECORD", record}});
  env.Unset("VANTREL_SYSTEM_DIR");  // the suite's own system folder
  TJiaojuForm& form = Open();
  ASSERT_TRUE(form.Click("lbl_Voxmora"));
  ASSERT_TRUE(PumpUntil([&] { return !fakeprog::ReadRecords(record).empty(); }, 20000));
  auto records = fakeprog::ReadRecords(record);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args(), std::vector<std::string>{wavesmith::kWebAddress});
}

TEST_F(FormTest, TitlesReachingNinetySixPixelsAreShortened) {
  TJiaojuForm& form = Open();
  const platform::Font font = form.TitleFont();
  EXPECT_EQ(form.ShortTitle("short"), "short");
  // Find a title of exactly 96 pixels, and one just below.
  std::string exact, below;
  const char* units[] = {"a", "i", "m", "W", "1", "l", "."};
  for (const char* wide : units) {
    for (const char* narrow : units) {
      // Text widths depend on the font, so titles of exactly 96 and 95 pixels are searched for: a
      // run of one unit, filled up with a second. With units 9 and 4 pixels wide, for example,
      // eight and six of them make 72 + 24 = 96. The loops end because the width grows with each
      // unit added.
      for (std::string head; platform::MeasureText(head, font) <= 96; head += wide) {
        for (std::string t = head; platform::MeasureText(t, font) <= 96; t += narrow) {
          const int width = platform::MeasureText(t, font);
          if (width == 96 && exact.empty()) exact = t;
          if (width == 95 && below.empty()) below = t;
        }
      }
    }
  }
  ASSERT_FALSE(exact.empty()) << "no title of exactly 96 pixels in this font";
  const std::string shortened = form.ShortTitle(exact);
  ASSERT_GE(shortened.size(), 3u);
  EXPECT_EQ(shortened.substr(shortened.size() - 3), "...");
  // The limit applies to the part before the dots. A title of 96 pixels is already shortened,
  // while one of 95 is kept whole.
  EXPECT_LT(platform::MeasureText(shortened.substr(0, shortened.size() - 3), font), 96);
  if (!below.empty()) {
    EXPECT_EQ(form.ShortTitle(below), below);
  }
}

TEST_F(FormTest, CloseAsksAndOnlyOkEmptiesTheWorkFolder) {
  TJiaojuForm& form = Open();
  form.OpenFiles({Sound("a.wav", 300)});
  TempDir outside;
  vtest::WriteFile(outside / "keep.txt", "k");
  // The link leads out of the work folder. Emptying the folder must remove the link itself and not
  // follow it, or keep.txt would be lost.
  fs::create_symlink(outside.path(), fs::path(form.folders().work) / "link");
  fs::create_directories(fs::path(form.folders().work) / "sub");
  vtest::WriteFile(form.folders().work + "/sub/x", "x");
  platform::SetMessageBoxPolicy(
      [](const std::string&, const std::string&, unsigned) { return platform::IDCANCEL; });
  ASSERT_TRUE(form.Click("imgBtnClose"));
  PumpFor(100);
  EXPECT_TRUE(platform::IsWindow(form.GetHWND()));
  EXPECT_EQ(Boxes("确认退出吗？"), 1);
  platform::SetMessageBoxPolicy(
      [](const std::string&, const std::string&, unsigned) { return platform::IDOK; });
  // The handle is taken beforehand so that the window's end can be checked by it after the close.
  const platform::HWND hwnd = form.GetHWND();
  ASSERT_TRUE(form.Click("imgBtnClose"));
  PumpFor(600);
  EXPECT_FALSE(platform::IsWindow(hwnd));
  // The working copy, the subfolder with its file and the link are all gone, while the folder
  // itself remains.
  EXPECT_TRUE(fs::is_empty(form.folders().work));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(FormTest, DroppedFilesOpenWhole) {
  TJiaojuForm& form = Open();
  const std::string a = Sound("a.wav", 300);
  // The name alone is 244 bytes, close to the 255 that common Linux file systems allow, so a path
  // cut short on the way would not be found. The missing file between the two is passed over
  // without stopping the rest.
  const std::string long_name = Sound(std::string(240, 'n') + ".wav", 300);
  ASSERT_TRUE(platform::InjectDropFiles(form.GetHWND(), {a, temp_ / "missing.wav", long_name}));
  PumpFor(200);
  EXPECT_EQ(form.open_files(), (std::vector<std::string>{a, long_name}));
}

// The other process's WM_COPYDATA, as the book program sends it.
TEST_F(FormTest, CopyDataFromAnotherProcess) {
  TJiaojuForm& form = Open();
  const std::string dir = temp_.path() + "/";
  // A path of 261 bytes without a NUL, and one of 262.
  const std::string p261 = Sound(std::string(261 - dir.size() - 4, 'p') + ".wav", 300);
  const std::string p262 = Sound(std::string(262 - dir.size() - 4, 'q') + ".wav", 300);
  const std::string chinese = Sound("中文声音.wav", 300);
  const std::string plain = Sound("plain.wav", 300);
  // The bytes travel to the helper as a command-line argument, which cannot carry a NUL, so they
  // are sent as hex digits.
  auto hex = [](const std::string& bytes) {
    std::string out;
    char buffer[3];
    for (unsigned char c : bytes) {
      snprintf(buffer, sizeof buffer, "%02x", c);
      out += buffer;
    }
    return out;
  };
  struct Case {
    const char* name;
    const char* tag;
    std::string bytes;
    std::string opened;  // empty: nothing opens
  };
  // The values 0, 1 and 0x8000 are accepted and 0x8001 is not. The path ends at the first NUL, so
  // \"junk\" is ignored, or at the end of the data when there is none. 261 bytes pass and 262 do
  // not, although that file exists. The last case sends the path in the ANSI code page, and it
  // must come out as UTF-8.
  const Case cases[] = {
      {"dwData 0x8001", "0x8001", plain + std::string(1, '\0'), ""},
      {"cbData 0", "0x8000", "", ""},
      {"missing file", "0x8000", dir + "none.wav", ""},
      {"cbData 262", "0x8000", p262, ""},
      {"dwData 0x8000", "0x8000", plain + std::string(1, '\0') + "junk", plain},
      {"cbData 261 without NUL", "0", p261, p261},
      {"GBK path", "1", platform::Utf8ToAnsi(chinese), chinese},
  };
  ASSERT_EQ(p261.size(), 261u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = form.open_files().size();
    // Hidden first, so that being visible and in front afterwards shows that the message brought
    // the window up.
    platform::ShowWindow(form.GetHWND(), platform::SW_HIDE);
    platform::ProcessHandle peer;
    ASSERT_TRUE(platform::CreateProcess(std::string(TEST_HELPER_DIR) + "/wavesmith_peer",
                                        {"copydata", c.tag, hex(c.bytes)}, {}, &peer));
    int code = -1;
    // The wait uses a timeout of 0 and keeps pumping, because the sender of WM_COPYDATA is held
    // until this thread's window has answered. A blocking wait would leave both sides waiting.
    PumpUntil([&] { return platform::WaitForProcess(peer, 0, &code) == platform::WAIT_OBJECT_0; },
              20000);
    EXPECT_EQ(code, 0);
    if (c.opened.empty()) {
      EXPECT_EQ(form.open_files().size(), before);
    } else {
      ASSERT_EQ(form.open_files().size(), before + 1);
      EXPECT_EQ(form.open_files().back(), c.opened);
      EXPECT_TRUE(platform::IsWindowVisible(form.GetHWND()));
      EXPECT_EQ(platform::GetForegroundWindow(), form.GetHWND());
    }
  }
}

// Two real processes: this one holds the instance and its window, the program is the second.
TEST_F(FormTest, ASecondInstanceHandsOverToTheFirst) {
  bool exists = false;
  // Taking the program's own mutex makes this process the first instance. It is held to the end of
  // the case, so each program started below finds itself the second.
  auto mutex = platform::CreateMutex(wavesmith::kMutexName, false, &exists);
  ASSERT_FALSE(exists) << "another Wavesmith runs";
  TJiaojuForm& form = Open();
  const std::string a = Sound("a.wav", 300);
  form.OpenFiles({a});
  struct Case {
    const char* argument;
    int showmain;
  };
  for (const Case& c : {Case{"SHOWRETURNMAINFORM", 1}, Case{"", 0}}) {
    SCOPED_TRACE(c.argument);
    // An empty argument in the table stands for a real sound file, written here.
    const std::string argument = *c.argument ? c.argument : Sound("other.wav", 300);
    platform::ShowWindow(form.GetHWND(), platform::SW_HIDE);
    const int showmain_before = form.showmain_messages();
    platform::ProcessHandle second;
    ASSERT_TRUE(StartProgram({argument}, {}, &second));
    int code = -1;
    PumpUntil([&] { return platform::WaitForProcess(second, 0, &code) == platform::WAIT_OBJECT_0; },
              20000);
    EXPECT_EQ(code, 0);
    PumpUntil([&] { return platform::IsWindowVisible(form.GetHWND()); }, 5000);
    PumpFor(50);
    // The show word arrives as one counted message, while a file argument brings the window
    // forward without it.
    EXPECT_EQ(form.showmain_messages() - showmain_before, c.showmain);
    EXPECT_TRUE(platform::IsWindowVisible(form.GetHWND()));
    EXPECT_EQ(platform::GetForegroundWindow(), form.GetHWND());
    // The first instance's list is unchanged: the second one's file is not opened in it.
    EXPECT_EQ(form.open_files(), std::vector<std::string>{a});
  }
}

// The program on its own: the blank tab, and a stop signal's orderly end.
TEST_F(FormTest, TheProgramStartsOnTheBlankAndEndsCleanlyOnASignal) {
  const std::string work = SuiteDir() + "/tools/Temp/AudioToolTmp";
  std::error_code ec;
  // The folder is removed beforehand, so finding it later shows that this program made it. The
  // error code form keeps a missing folder from throwing.
  fs::remove_all(work, ec);
  platform::StartOptions options;
  options.env["VANTREL_REGISTRY"] = temp_ / "program-registry";
  platform::ProcessHandle program;
  ASSERT_TRUE(StartProgram({}, options, &program));
  ASSERT_TRUE(
      PumpUntil([] { return platform::FindWindow("TJiaojuForm", "WavesmithForm__"); }, 20000));
  // The blank is shown in place: no working copy of it. A working copy left by an open
  // must go with the orderly end.
  PumpUntil([&] { return fs::is_directory(work); }, 5000);
  EXPECT_TRUE(fs::is_empty(work, ec));
  // A planted file plays the working copy. It appears after the program has started, so its
  // removal can be put down to the orderly end.
  vtest::WriteFile(work + "/tempSound0.wav", Pcm16(100, 1));
  kill(program.pid, SIGTERM);
  int code = -1;
  // The program must leave by itself with code 0 after SIGTERM; one killed by the signal would not
  // report that.
  EXPECT_EQ(platform::WaitForProcess(program, vtest::EndBoundMs(), &code), platform::WAIT_OBJECT_0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::is_empty(work));
}

// The program with nobody to ask (headless, so its boxes are the platform's): "保存到电脑"
// clicked, the dialog's answer names a teacher's file that stands with ".mp3" added. The
// question whether to replace it gets its Cancel and the file stays; VANTREL_MSGBOX_ANSWER
// still answers for whoever set it.
TEST_F(FormTest, TheProgramWithNobodyToAskNeverReplacesTheTeachersFile) {
  const std::string folder = temp_ / "teacher";
  fs::create_directories(folder);
  const std::string sound = folder + "/lesson.wav";
  WriteWav(sound, Pcm16(1000, 0x22));
  const std::string target = sound + ".mp3";
  const std::string question = "lesson.wav.mp3 已存在。\\n要替换它吗？";
  const std::string saved = "文件保存成功。";
  const std::string work = SuiteDir() + "/tools/Temp/AudioToolTmp";
  struct Case {
    const char* setting;  // VANTREL_MSGBOX_ANSWER; empty: none
    bool replaced;
  };
  for (const Case& c : {Case{"", false}, Case{"ok", true}}) {
    SCOPED_TRACE(*c.setting ? c.setting : "(none)");
    // Written anew in each round, so the check starts from known contents whatever the round
    // before did to the file.
    vtest::WriteFile(target, "the teacher's own");
    std::error_code ec;
    // The working copy awaited further down must come from this run, so leftovers of an earlier
    // one are cleared away.
    fs::remove_all(work, ec);
    const std::string log = temp_ / ("stderr-" + std::string(c.setting));
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    platform::StartOptions options;
    options.env["VANTREL_REGISTRY"] = temp_ / "program-registry";
    // This answers the save dialog with lesson.wav; the program adds \".mp3\" and so arrives at
    // the existing lesson.wav.mp3.
    options.env["VANTREL_DIALOG_ANSWER"] = sound;
    options.env["VANTREL_MSGBOX_ANSWER"] = c.setting;
    options.stderr_fd = err;
    platform::ProcessHandle program;
    ASSERT_TRUE(StartProgram({sound}, options, &program));
    ::close(err);
    platform::HWND window = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
          return (window = platform::FindWindow("TJiaojuForm", "WavesmithForm__")) != nullptr;
        },
        20000));
    // The sound is open once its working copy stands.
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(work + "/tempSound0.wav"); }, 20000));
    // "▾" beside "保存到课本" opens the save menu; its first item is "保存到电脑".
    for (const platform::LPARAM at :
         {platform::MAKELPARAM(710, 587), platform::MAKELPARAM(660, 561)}) {
      // The clicks are posted from outside at fixed points in the window, as this process has no
      // form object to click on. Moving either control in the layout means changing these points.
      ASSERT_TRUE(
          platform::PostMessage(window, platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, at));
      ASSERT_TRUE(platform::PostMessage(window, platform::WM_LBUTTONUP, 0, at));
    }
    // The run that may replace the file goes on to the success message. The other ends at the
    // question, so that is what is waited for.
    const std::string awaited = c.replaced ? saved : question;
    EXPECT_TRUE(
        PumpUntil([&] { return vtest::ReadFile(log).find(awaited) != std::string::npos; }, 30000))
        << vtest::ReadFile(log);
    // The window answers a message sent now once it is done with what the click started (a
    // save, had the question consented), so the stop below cuts nothing short.
    platform::LRESULT ignored = 0;
    EXPECT_NE(platform::SendMessageTimeout(window, platform::WM_NULL, 0, 0,
                                           platform::SMTO_ABORTIFHUNG, 30000, &ignored),
              0);
    kill(program.pid, SIGTERM);
    int code = -1;
    EXPECT_EQ(platform::WaitForProcess(program, vtest::EndBoundMs(), &code),
              platform::WAIT_OBJECT_0);
    EXPECT_EQ(code, 0);
    const std::string said = vtest::ReadFile(log);
    EXPECT_NE(said.find(question), std::string::npos) << said;
    if (c.replaced) {
      platform::PcmSound pcm;
      // The old text does not decode as MP3, so a successful decode shows that the file was
      // replaced.
      EXPECT_TRUE(platform::DecodeMp3(vtest::ReadFile(target), &pcm));
      EXPECT_NEAR(pcm.LengthMs(), 1000, 200);  // the encoder's padding
    } else {
      EXPECT_EQ(said.find(saved), std::string::npos) << said;
      // Compared inside EXPECT_TRUE, so that a failure prints the short message and not the bytes
      // of an MP3.
      EXPECT_TRUE(vtest::ReadFile(target) == "the teacher's own") << "the file was replaced";
    }
  }
}

}  // namespace
}  // namespace wavesmith_test
