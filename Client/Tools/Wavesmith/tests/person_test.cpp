// The editor as a person uses it: the suite's Wavesmith on a private Xvfb, clicked and typed
// at through XTest, read back from the X server. "打开声音" opens the WAV picked in the
// chooser (its tab shows the title, its working copy is made); a step of the speed dialog
// shows only the new factor; the save menu leaves no ghost when hidden; the question box
// takes Escape, Tab and Enter.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "wavesmith_fixture.h"

// Last, and its macros that collide with other names undone.
#include "files.h"
#include "xdesk.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace wavesmith_test {
namespace {

namespace fs = std::filesystem;
using vtest::WaitFor;

constexpr int kDeadlineMs = 60000;  // a loaded machine starts and paints slowly
constexpr int kTextPx = 12;         // the window's face

struct Area {
  int x, y, width, height;
};
// Where the window's parts are (client pixels): the tool bar's "打开声音", the tab strip,
// "调整语速"; in the speed dialog the factor, "慢", "快" and "取消".
constexpr Area kOpenButton{10, 78, 80, 28}, kTabStrip{200, 116, 590, 40},
    kChangeSpeed{530, 548, 75, 22}, kFactor{20, 40, 280, 24}, kSlower{20, 70, 60, 24},
    kFaster{90, 70, 60, 24}, kCancel{230, 110, 70, 26};
// "▾" beside "保存到课本", the menu it opens, the window's close button; the question box's
// "确定" and "取消".
constexpr Area kSaveMenuButton{700, 576, 20, 22}, kSaveMenu{610, 548, 108, 26},
    kCloseButton{750, 10, 30, 26}, kBoxOk{80, 110, 71, 24}, kBoxCancel{185, 110, 71, 24};
constexpr uint32_t kFocusRing = 0xFF0078D7u;

class PersonTest : public vtest::XvfbTest {
 protected:
  PersonTest() : XvfbTest("800x600x24", "wavesmith-person") {}
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    env_.SetAll(vtest::PersonEnvironment(dir_, server_.name()));
    UseServer();
    env_.Set("VANTREL_REGISTRY", temp_ / "registry");
    env_.Set("VANTREL_SOUND", "silent");
    MakeSuite();
  }
  void TearDown() override {
    if (editor_.valid() && platform::IsProcessAlive(editor_.pid)) {
      platform::TerminateProcess(editor_.pid, 2000);
      platform::WaitForProcess(editor_, 5000);
    }
    XvfbTest::TearDown();
  }

  // A suite of the test's own: the editor copied (it finds its folders from its own path, so
  // its working copies stay in the test's folder, apart from other editors'), links to the
  // libraries, the control, the tools and the system programs it uses.
  void MakeSuite() {
    const fs::path real = SuiteDir(), suite = suite_;
    fs::create_directories(suite / "tools/Wavesmith");
    for (const auto& entry : fs::directory_iterator(real))
      if (entry.path().extension() == ".so")
        fs::create_symlink(entry.path(), suite / entry.path().filename());
    fs::create_directory_symlink(real / "system", suite / "system");
    fs::create_symlink(real / "tools/vantrel-chooser", suite / "tools/vantrel-chooser");
    for (const char* name : {"Wavesmith", "blank.wav"})
      fs::copy_file(real / "tools/Wavesmith" / name, suite / "tools/Wavesmith" / name);
    for (const char* name : {"libSonaX2.so", "tempshift"})
      fs::create_symlink(real / "tools/Wavesmith" / name, suite / "tools/Wavesmith" / name);
  }
  // The editor with `args`; its window once it shows.
  ::Window StartEditor(const std::vector<std::string>& args = {}) {
    std::string error;
    EXPECT_TRUE(
        platform::CreateProcess(suite_ + "/tools/Wavesmith/Wavesmith", args, {}, &editor_, &error))
        << error;
    return vtest::WaitForTitled(server_.display, "WavesmithForm__", kDeadlineMs);
  }
  // Ends the editor the orderly way; its exit code.
  int StopEditor() {
    kill(editor_.pid, SIGTERM);
    int code = -1;
    return platform::WaitForProcess(editor_, kDeadlineMs, &code) == platform::WAIT_OBJECT_0 ? code
                                                                                            : -100;
  }
  std::vector<uint32_t> Pixels(::Window w, const Area& a) {
    return vtest::AreaPixels(server_.display, w, a.x, a.y, a.width, a.height);
  }
  bool Shows(::Window w, const Area& a, const std::string& text) {
    return vtest::ShowsText(Pixels(w, a), a.width, a.height, text, kTextPx);
  }
  void Click(::Window w, const Area& a) {
    vtest::ClickAt(server_.display, w, a.x + a.width / 2, a.y + a.height / 2);
  }
  std::string Sound(const std::string& relative, int64_t ms) {
    const std::string path = temp_ / relative;
    fs::create_directories(fs::path(path).parent_path());
    WriteWav(path, Pcm16(ms, 7));
    return path;
  }
  std::string WorkFiles() const {
    std::string names = "work folder:";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work_, ec))
      names += " " + e.path().filename().string() + "(" +
               std::to_string(fs::file_size(e.path(), ec)) + ")";
    return names;
  }
  // The editor's working copy of the first sound it opened.
  std::string FirstCopy() const { return work_ + "/tempSound0.wav"; }

  platform::ProcessHandle editor_;
  const std::string suite_ = temp_ / "suite";
  const std::string work_ = suite_ + "/tools/Temp/AudioToolTmp";
};

TEST_F(PersonTest, OpenButtonOpensTheWavPickedInItsDialog) {
  const std::string sound = Sound("课文 录音/第一课 朗读.wav", 500);
  const ::Window editor = StartEditor();
  ASSERT_NE(editor, 0u);
  ASSERT_TRUE(WaitFor([&] { return Shows(editor, kTabStrip, "Untitled"); }, kDeadlineMs));

  Click(editor, kOpenButton);
  ::Window chooser = 0;
  ASSERT_TRUE(
      WaitFor([&] { return (chooser = vtest::FindTransientFor(server_.display, editor)) != 0; },
              kDeadlineMs));
  vtest::Focus(server_.display, chooser);
  ASSERT_TRUE(vtest::TypePath(server_.display, chooser, sound, kDeadlineMs));
  vtest::PressKeysym(server_.display, XK_Return);

  // The tab takes the file's title, and the sound it shows is a copy of the file.
  ASSERT_TRUE(
      WaitFor([&] { return vtest::FindTransientFor(server_.display, editor) == 0; }, kDeadlineMs));
  EXPECT_TRUE(WaitFor([&] { return Shows(editor, kTabStrip, "第一课 朗读"); }, kDeadlineMs));
  EXPECT_TRUE(
      WaitFor([&] { return vtest::ReadFile(FirstCopy()) == vtest::ReadFile(sound); }, kDeadlineMs))
      << WorkFiles();
  EXPECT_EQ(StopEditor(), 0);
}

// The factor label paints its own face: stepping back from "1.08" to "1" must leave the
// label as a fresh dialog shows "1", no trace of ".08".
TEST_F(PersonTest, SpeedStepShowsOnlyTheNewFactor) {
  const ::Window editor = StartEditor({Sound("lesson.wav", 1000)});
  ASSERT_NE(editor, 0u);
  // Loaded (the speed change wants a sound of more than 100 ms): the click that follows is
  // handled after the load, which enables "调整语速".
  ASSERT_TRUE(WaitFor([&] { return fs::exists(FirstCopy()); }, kDeadlineMs));
  Click(editor, kChangeSpeed);
  const ::Window dialog = vtest::WaitForTitled(server_.display, "速度调节", kDeadlineMs);
  ASSERT_NE(dialog, 0u);
  ASSERT_TRUE(WaitFor([&] { return Shows(dialog, kFactor, "1"); }, kDeadlineMs));
  const std::vector<uint32_t> fresh = Pixels(dialog, kFactor);

  Click(dialog, kFaster);
  ASSERT_TRUE(WaitFor([&] { return Shows(dialog, kFactor, "1.08"); }, kDeadlineMs));
  Click(dialog, kSlower);
  EXPECT_TRUE(WaitFor([&] { return Pixels(dialog, kFactor) == fresh; }, kDeadlineMs))
      << "the factor label keeps ink of the old factor";

  Click(dialog, kCancel);
  EXPECT_TRUE(
      WaitFor([&] { return vtest::FindTitled(server_.display, "速度调节") == 0; }, kDeadlineMs));
  EXPECT_EQ(StopEditor(), 0);
}

// The save menu goes from the screen when the pointer leaves it: nothing of "保存到电脑" stays
// drawn where it was.
TEST_F(PersonTest, HiddenSaveMenuLeavesNoGhost) {
  const ::Window editor = StartEditor({Sound("lesson.wav", 1000)});
  ASSERT_NE(editor, 0u);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(FirstCopy()); }, kDeadlineMs));
  // The menu's text is the only dark ink there (the label beside it ends at 605).
  auto ink = [&] {
    int dark = 0;
    for (uint32_t p : Pixels(editor, kSaveMenu))
      dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 300;
    return dark;
  };
  ASSERT_EQ(ink(), 0);
  Click(editor, kSaveMenuButton);
  ASSERT_TRUE(WaitFor([&] { return ink() > 20; }, kDeadlineMs)) << "the menu did not open";
  int x = 0, y = 0;
  ::Window child;
  // Away onto the window's own face (the top band): the form hears the pointer there.
  XTranslateCoordinates(server_.display, editor, DefaultRootWindow(server_.display), 300, 40, &x,
                        &y, &child);
  XTestFakeMotionEvent(server_.display, -1, x, y, 0);
  XSync(server_.display, False);
  EXPECT_TRUE(WaitFor([&] { return ink() == 0; }, kDeadlineMs)) << "the hidden menu is still drawn";
  EXPECT_EQ(StopEditor(), 0);
}

// The editor's question box takes the keys the platform's boxes take: Tab moves the focus
// between its buttons, Enter presses the focused one, Escape answers "取消".
TEST_F(PersonTest, QuestionBoxTakesEscapeTabAndEnter) {
  const ::Window editor = StartEditor();
  ASSERT_NE(editor, 0u);
  auto ring = [&](::Window box, const Area& a) {
    for (uint32_t p : Pixels(box, a))
      if (p == kFocusRing) return true;
    return false;
  };
  // Each press a few pixels from the last one: two presses at one spot in quick succession
  // are a double click, which on the top band maximises the window.
  int presses = 0;
  auto ask = [&] {
    const int dx = 8 * presses++ - 8;
    vtest::ClickAt(server_.display, editor, kCloseButton.x + kCloseButton.width / 2 + dx,
                   kCloseButton.y + kCloseButton.height / 2);
    return vtest::WaitForTitled(server_.display, "温馨提示", kDeadlineMs);
  };
  auto gone = [&] {
    return WaitFor([&] { return vtest::FindTitled(server_.display, "温馨提示") == 0; },
                   kDeadlineMs);
  };
  ::Window box = ask();
  ASSERT_NE(box, 0u);
  EXPECT_TRUE(WaitFor([&] { return ring(box, kBoxOk) && !ring(box, kBoxCancel); }, kDeadlineMs));
  vtest::PressKeysym(server_.display, XK_Tab);
  EXPECT_TRUE(WaitFor([&] { return ring(box, kBoxCancel) && !ring(box, kBoxOk); }, kDeadlineMs))
      << "Tab does not move the focus to 取消";

  vtest::PressKeysym(server_.display, XK_Escape);
  ASSERT_TRUE(gone()) << "Escape does not answer the box";
  EXPECT_TRUE(platform::IsProcessAlive(editor_.pid)) << "Escape ended the editor";

  box = ask();
  ASSERT_NE(box, 0u);
  vtest::PressKeysym(server_.display, XK_Tab);
  ASSERT_TRUE(WaitFor([&] { return ring(box, kBoxCancel); }, kDeadlineMs));
  vtest::PressKeysym(server_.display, XK_Return);
  ASSERT_TRUE(gone());
  EXPECT_TRUE(platform::IsProcessAlive(editor_.pid)) << "Enter on 取消 ended the editor";

  box = ask();
  ASSERT_NE(box, 0u);
  vtest::PressKeysym(server_.display, XK_Return);  // 确定: the editor ends
  int code = -1;
  EXPECT_EQ(platform::WaitForProcess(editor_, kDeadlineMs, &code), platform::WAIT_OBJECT_0);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace wavesmith_test
