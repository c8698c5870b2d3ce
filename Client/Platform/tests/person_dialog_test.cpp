// Dialogs a person answers, on a private Xvfb with the real chooser program
// (tools/vantrel-chooser) and the kit's message box, driven through XTest as a person would:
// a typed full path and Enter pick a file (a name with a blank and Chinese characters),
// Escape cancels, every file of a folder picked at once comes back in the Windows buffer form
// (long Chinese names, a name with a line break), a save asks before it replaces a file, the
// folder chooser picks a folder, and a message box shows its text and answers Enter, Escape
// and Tab as a person expects, and closes on the program's stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/dialog.h"
#include "platform/draw.h"
#include "platform/file_dialog.h"
#include "platform/presenter.h"
#include "platform/stop_signals.h"
#include "proc_signals.h"
#include "wait_for.h"

// Last, and its macros that collide with other names undone.
#include "xdesk.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace platform {
namespace {

namespace fs = std::filesystem;
using vtest::WaitFor;

class PersonDialogTest : public vtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    // The dialogs wait for what is typed: no headless mode, no scripted answers.
    env_.SetAll(vtest::PersonEnvironment(dir_, server_.name()));
    UseServer();
  }
  void TearDown() override {
    if (asking_.joinable()) Answered();  // a failed assertion in SetUp or the fixture
    StopPresenter();
    XvfbTest::TearDown();
  }

  // Ends the asking thread when it goes, so a case that fails (and returns) while the dialog
  // is up does not free the request that thread still reads: declared after that request,
  // it goes first.
  class Asking {
   public:
    explicit Asking(PersonDialogTest* test) : test_(test) {}
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;
    ~Asking() {
      if (test_->asking_.joinable()) test_->Answered();
    }

   private:
    PersonDialogTest* test_;
  };

  // The dialog blocks the thread that asks: it runs on a thread of its own.
  [[nodiscard]] Asking Ask(std::function<void()> ask) {
    done_ = false;
    asking_ = std::thread([this, ask] {
      ask();
      done_ = true;
    });
    return Asking(this);
  }
  // Whether the dialog answered; a dialog still up is ended with Escape (or Enter).
  bool Answered() {
    const bool answered = WaitFor([&] { return done_.load(); }, 30000);
    for (KeySym key : {XK_Escape, XK_Return, XK_Escape, XK_Return})
      if (!WaitFor([&] { return done_.load(); }, 2000)) Press(key);
    asking_.join();
    return answered;
  }
  ::Window Shown(const std::string& title) { return vtest::WaitForTitled(server_.display, title); }
  void TypePath(::Window chooser, const std::string& path) {
    ASSERT_TRUE(vtest::TypePath(server_.display, chooser, path));
  }
  void Press(KeySym key, bool control = false) {
    vtest::PressKeysym(server_.display, key, control);
  }
  std::string MakeFile(const std::string& relative) {
    const std::string path = dir_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
    return path;
  }

  std::thread asking_;
  std::atomic<bool> done_{false};
};

OPENFILENAME OpenRequest(const std::string& folder) {
  OPENFILENAME ofn;
  static const char kFilter[] = "WAV声音文件(*.wav)\0*.wav\0所有文件\0*.*\0";
  ofn.lpstrFilter.assign(kFilter, sizeof kFilter);
  ofn.lpstrInitialDir = folder;
  ofn.lpstrTitle = "选择要打开的文件";
  ofn.nMaxFile = 1024;
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT;
  return ofn;
}

TEST_F(PersonDialogTest, OpenTakesATypedFullPathAndEscapeCancels) {
  const std::string wanted = MakeFile("课本 一/声音 1.wav");
  MakeFile("课本 一/other.wav");

  OPENFILENAME ofn = OpenRequest(dir_);
  bool picked = false;
  const Asking asking = Ask([&] { picked = GetOpenFileName(&ofn); });
  const ::Window chooser = Shown("选择要打开的文件");
  ASSERT_NE(chooser, 0u);
  TypePath(chooser, wanted);
  Press(XK_Return);
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(picked);
  EXPECT_EQ(ofn.lpstrFile, wanted + '\0');

  OPENFILENAME again = OpenRequest(dir_);
  const Asking asking_again = Ask([&] { picked = GetOpenFileName(&again); });
  ASSERT_NE(Shown("选择要打开的文件"), 0u);
  Press(XK_Escape);
  ASSERT_TRUE(Answered());
  EXPECT_FALSE(picked);
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(vtest::FindTitled(server_.display, "选择要打开的文件"), 0u);
}

// The names a person picks in the chooser, every file of its starting folder at once (Ctrl+A
// and Enter), come back whole: the buffer counts characters as Windows does (five names of 80
// Chinese characters fill less than half of its 1,024, though more than 1,024 bytes), and a
// name may hold a line break.
TEST_F(PersonDialogTest, OpenAnswersEveryPickedNameWhole) {
  const std::string text = "课文朗读声音练习";
  std::string long_name;  // 75 characters: with its number and ".wav", a name of 80
  for (int i = 0; i < 75; ++i) long_name += text.substr((i % 8) * 3, 3);
  const struct {
    const char* folder;
    std::vector<std::string> names;
  } picks[] = {
      {"长名",
       {"1" + long_name + ".wav", "2" + long_name + ".wav", "3" + long_name + ".wav",
        "4" + long_name + ".wav", "5" + long_name + ".wav"}},
      {"换行", {"第一行\n第二行.wav"}},
  };
  for (const auto& pick : picks) {
    SCOPED_TRACE(pick.folder);
    for (const std::string& name : pick.names) MakeFile(std::string(pick.folder) + "/" + name);
    const std::string folder = dir_ + "/" + pick.folder;
    OPENFILENAME ofn = OpenRequest(folder);
    bool picked = false;
    const Asking asking = Ask([&] { picked = GetOpenFileName(&ofn); });
    const ::Window chooser = Shown("选择要打开的文件");
    ASSERT_NE(chooser, 0u);
    // Every file selected and opened; until the folder is listed there is nothing to select,
    // and Enter opens nothing.
    ASSERT_TRUE(WaitFor([&] {
      Press(XK_a, true);
      Press(XK_Return);
      return WaitFor([&] { return done_.load(); }, 3000);
    }));
    ASSERT_TRUE(Answered());
    EXPECT_TRUE(picked);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    if (pick.names.size() == 1) {
      EXPECT_EQ(ofn.lpstrFile, folder + "/" + pick.names[0] + '\0');
      continue;
    }
    // The folder, each name, each ended by a NUL, and one more.
    const std::string& buffer = ofn.lpstrFile;
    ASSERT_GE(buffer.size(), folder.size() + 2);
    EXPECT_EQ(buffer.substr(0, folder.size() + 1), folder + '\0');
    EXPECT_EQ(buffer.substr(buffer.size() - 2), std::string(2, '\0'));
    std::set<std::string> names;
    for (size_t at = folder.size() + 1, end;
         (end = buffer.find('\0', at)) != std::string::npos && end != at; at = end + 1)
      names.insert(buffer.substr(at, end - at));
    EXPECT_EQ(names, std::set<std::string>(pick.names.begin(), pick.names.end()));
  }
}

TEST_F(PersonDialogTest, SaveAsksBeforeReplacingTheNameWithItsExtension) {
  const std::string existing = MakeFile("书包/lesson.mtbk");
  OPENFILENAME ofn;
  static const char kFilter[] = "mtbk file only\0*.mtbk\0";
  ofn.lpstrFilter.assign(kFilter, sizeof kFilter);
  ofn.lpstrFile = "lesson";  // proposed; the extension comes from the dialog
  ofn.lpstrDefExt = "mtbk";
  ofn.lpstrInitialDir = dir_ + "/书包";
  ofn.lpstrTitle = "另存为";
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST;
  bool saved = false;
  const Asking asking = Ask([&] { saved = GetSaveFileName(&ofn); });
  const ::Window chooser = Shown("另存为");
  ASSERT_NE(chooser, 0u);
  // GTK's first Enter may complete the name to the one file it starts ("lesson.mtbk"), as it
  // does for a person; the next one saves.
  ::Window question = 0;
  auto asked = [&](int ms) {
    return WaitFor(
        [&] { return (question = vtest::FindTransientFor(server_.display, chooser)) != 0; }, ms);
  };
  Press(XK_Return);
  if (!asked(5000)) Press(XK_Return);
  ASSERT_TRUE(asked(30000));
  EXPECT_FALSE(done_.load());
  vtest::Focus(server_.display, question);
  Press(XK_Escape);  // not replaced: the chooser stays
  ASSERT_TRUE(WaitFor([&] { return vtest::FindTransientFor(server_.display, chooser) == 0; }));
  EXPECT_FALSE(done_.load());

  vtest::Focus(server_.display, chooser);
  Press(XK_Return);
  ASSERT_TRUE(asked(30000));
  vtest::Focus(server_.display, question);
  Press(XK_Return);  // Replace is the question's default
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(saved);
  EXPECT_EQ(ofn.lpstrFile, existing + '\0');
}

TEST_F(PersonDialogTest, FolderChooserAnswersTheTypedFolder) {
  const std::string folder = dir_ + "/导出 目录";
  MakeFile("导出 目录/notes.txt");  // a sub-folder would be offered to complete the typed name
  std::string picked = "unset";
  const Asking asking = Ask([&] {
    picked = SHBrowseForFolder(BROWSEINFO{nullptr, "选择导出位置", BIF_NEWDIALOGSTYLE});
  });
  const ::Window chooser = Shown("选择导出位置");
  ASSERT_NE(chooser, 0u);
  TypePath(chooser, folder);
  Press(XK_Return);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(picked, folder);
}

// ---- Message boxes ----------------------------------------------------------------------

TEST_F(PersonDialogTest, MessageBoxShowsItsTextAndAnswersKeys) {
  struct Case {
    unsigned type;
    std::vector<KeySym> keys;
    int answer;
  } cases[] = {
      {MB_OKCANCEL | MB_ICONINFORMATION, {XK_Return}, IDOK},  // the default button
      {MB_OKCANCEL, {XK_Escape}, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, {XK_Return}, IDNO},
      {MB_YESNOCANCEL, {XK_Tab, XK_Return}, IDNO},        // Tab moves the focus on
      {MB_YESNO, {XK_Escape, XK_Right, XK_space}, IDNO},  // a yes/no box has no Escape
  };
  const std::string text = "课件已保存 Saved";
  for (const Case& c : cases) {
    int answer = 0;
    const Asking asking = Ask([&] { answer = MessageBox(nullptr, text, "提示", c.type); });
    const ::Window box = Shown("提示");
    ASSERT_NE(box, 0u) << c.type;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(WaitFor([&] {
      pixels = vtest::WindowPixels(server_.display, box, &width, &height);
      return vtest::ShowsText(pixels, width, height, text);
    })) << c.type;
    for (KeySym key : c.keys) Press(key);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(answer, c.answer) << c.type;
    EXPECT_TRUE(WaitFor([&] { return vtest::FindTitled(server_.display, "提示") == 0; }));
  }
}

// A stop (here SIGTERM) closes the box open on another thread, answered as the stop answers
// it (its No), and a box asked for after it answers so at once (its Cancel), unseen.
TEST_F(PersonDialogTest, AStopClosesTheOpenBoxAndAnswersLaterOnesAtOnce) {
  StopSignals signals;  // before the asking thread, which inherits the signals blocked
  int answer = 0;
  {
    const Asking asking = Ask([&] { answer = MessageBox(nullptr, "保存吗?", "提示", MB_YESNO); });
    ASSERT_NE(Shown("提示"), 0u);
    // As in a program that takes its stop signals: no thread left to take the signal itself.
    const std::string taking = vtest::ThreadsTaking(SIGTERM);
    ASSERT_EQ(taking, "") << "these threads would end the test program on SIGTERM";
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return done_.load(); }, 10000)) << "the box stays open";
  }
  EXPECT_EQ(answer, IDNO);
  EXPECT_TRUE(signals.Stopped());
  EXPECT_TRUE(WaitFor([&] { return vtest::FindTitled(server_.display, "提示") == 0; }));
  EXPECT_EQ(MessageBox(nullptr, "再试?", "提示", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, "好", "提示", MB_OK), IDOK);
}

}  // namespace
}  // namespace platform
