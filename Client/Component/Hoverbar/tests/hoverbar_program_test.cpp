// The real Hoverbar in a copy of the suite (plugins/62/bin/ beside the real Grabframe), with
// the real hub, tray and book host as "eb". This process drives the bar only by mouse
// messages posted to its window, as the system would deliver them.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Hoverbar.h"
#include "files.h"
#include "hub_peer.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace hoverbar {
namespace {

namespace fs = std::filesystem;
using vtest::HubPeer;
using vtest::SuiteSandbox;
using vtest::WaitFor;

constexpr int kScreenWidth = 640, kScreenHeight = 480;

class HoverbarProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, value] : box.Env()) setenv(name.c_str(), value.c_str(), 1);
    bin_ = box.suite() + "/plugins/62/bin";
    fs::create_directories(bin_);
    for (const char* program : {"Hoverbar", "Grabframe", "KELM_Annotation"})
      box.CopyProgram(program, "plugins/62/bin");
    fs::copy(vtest::SuiteDir() + "/plugins/62/bin/Skin", bin_ + "/Skin",
             fs::copy_options::recursive);
    platform::Bitmap32 screen(kScreenWidth, kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x)
        screen.SetPixel(x, y, platform::MakeArgb(0xFF, x / 3, y / 2, 0x80));
    screen_ = box.suite() + "/../screen.png";
    ASSERT_TRUE(platform::SaveImageFile(screen_, screen));
    url_ = "ws://127.0.0.1:" + std::to_string(box.port());
  }

  std::map<std::string, std::string> ProgramEnv() const {
    return {{"VANTREL_SCREEN", screen_}, {"VANTREL_HEADLESS", "1"}};
  }
  platform::ProcessHandle StartBar(const std::vector<std::string>& args) {
    return box.Start("plugins/62/bin/Hoverbar", args, ProgramEnv());
  }
  HWND WaitForBar() {
    HWND bar = nullptr;
    platform::PumpMessagesUntil([&] { return (bar = platform::FindWindow(kBarClass, kBarTitle)); },
                                20000);
    return bar;
  }
  // A press and release at a point of the bar's window, posted from this process.
  static void ClickAt(HWND window, int x, int y) {
    ASSERT_TRUE(platform::PostMessage(window, platform::WM_LBUTTONDOWN, platform::MK_LBUTTON,
                                      platform::MAKELPARAM(x, y)));
    ASSERT_TRUE(
        platform::PostMessage(window, platform::WM_LBUTTONUP, 0, platform::MAKELPARAM(x, y)));
  }
  // Whether the hub lists `name`: each observer registers anew and reads the list it gets.
  bool Listed(const std::string& name) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      HubPeer observer(box.port());
      if (observer.Open() && observer.Register("watch" + std::to_string(attempt)) &&
          !observer.WaitForText({"\"action\":\"list\"", "\"" + name + "\""}, 1000).empty())
        return true;
    }
    return false;
  }
  std::string BarLog() { return vtest::ReadFile(bin_ + "/Hoverbar.log"); }
  std::string AppLog() { return vtest::ReadFile(bin_ + "/app.log"); }

  // Starts a program of the copy with its standard output in `out_path`.
  platform::ProcessHandle StartWithOutput(const std::string& relative,
                                          const std::vector<std::string>& args,
                                          const std::string& out_path) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    std::FILE* out = std::fopen(out_path.c_str(), "w");
    ::dup2(fileno(out), 1);
    std::fclose(out);
    auto handle = box.Start(relative, args, ProgramEnv());
    ::dup2(saved, 1);
    ::close(saved);
    return handle;
  }

  SuiteSandbox box;
  std::string bin_, screen_, url_;
};

TEST_F(HoverbarProgram, RegistersRunsOnceAndStopsInOrder) {
  ASSERT_TRUE(box.StartHub());
  auto bar = StartBar({url_, "eb"});
  ASSERT_TRUE(Listed("hoverbar"));
  ASSERT_NE(WaitForBar(), nullptr);

  EXPECT_EQ(box.WaitExit(StartBar({}), 20000), 0);  // a second copy ends at once
  EXPECT_TRUE(platform::IsProcessAlive(bar.pid));

  ::kill(bar.pid, SIGTERM);
  EXPECT_EQ(box.WaitExit(bar), 0);
  // No "Hoverbar.cfg" beside it: "Hoverbar.log" with the built-in settings, which leave out
  // information lines.
  EXPECT_NE(BarLog().find("Tenwick Logging File!"), std::string::npos) << BarLog();
  EXPECT_EQ(BarLog().find("Hoverbar::Run!"), std::string::npos) << BarLog();
  EXPECT_FALSE(vtest::Exists(bin_ + "/app.log"));
}

TEST_F(HoverbarProgram, ScreenShotFromTheBarReachesTheBookAndTheTray) {
  // The book host answers through the command module, which a tree built with only some
  // components (the ThreadSanitizer tree) lacks.
  if (!fs::exists(vtest::SuiteDir() + "/libTaskverbs.so"))
    GTEST_SKIP() << "the command module is not built in this tree";
  const std::string records = box.suite() + "/../usage-records";
  vtest::WriteFile(box.suite() + "/eventwell.cfg",
                   "storage.type=file\nstorage.basedir=" + records +
                       "\nstorage.nextPosition=" + box.suite() +
                       "/../position.json\nupload.time.interval=0\nupload.log.number=50\n"
                       "ekp.logcenter.client.app=pz\n");
  fs::create_directories(box.suite() + "/plugins/62/users");
  vtest::WriteFile(box.suite() + "/plugins/62/users/awdlog.cr", R"({"loginname":"teacher1"})");
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.InstallFake("nw");
  box.CopyProgram("BookHost");
  auto tray = box.StartTray({}, ProgramEnv());
  vtest::WriteFile(box.suite() + "/../book.script", "pump 60000\n");
  const std::string book_out = box.suite() + "/../book.out";
  StartWithOutput("BookHost", {"--hub=" + url_, "--script", box.suite() + "/../book.script"},
                  book_out);
  ASSERT_TRUE(Listed("eb")) << vtest::ReadFile(book_out);
  ASSERT_TRUE(Listed("tray"));

  // The configuration beside the program names the logger's settings: "app.log" then.
  vtest::WriteFile(bin_ + "/Hoverbar.cfg", "[logger]\nlevel=15\n");
  auto bar = StartBar({url_, "eb"});
  HWND window = WaitForBar();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(Listed("hoverbar"));
  auto has_record = [&](const std::string& module) {
    std::error_code error;
    for (fs::directory_iterator it(records, error), end; !error && it != end; it.increment(error)) {
      const std::string text = vtest::ReadFile(it->path().string());
      size_t at = 0;
      while ((at = text.find("] {", at)) != std::string::npos) {
        const size_t end_of_line = text.find('\n', at);
        rapidjson::Document record;
        record.Parse(text.substr(at + 2, end_of_line - at - 2).c_str());
        at = end_of_line;
        if (record.IsObject() && record.HasMember("module") && record["module"].IsString() &&
            std::string(record["module"].GetString()) == module && record.HasMember("action") &&
            std::string(record["action"].GetString()) == "trigger")
          return true;
      }
    }
    return false;
  };
  ClickAt(window, 30, 30);  // btnPopup opens the bar
  ASSERT_TRUE(WaitFor([&] { return has_record("0701"); }, 20000));
  // btnScreenShot: below btnHome (44) and five tools of 26 pixels.
  ClickAt(window, 30, 44 + 5 * 26 + 13);
  EXPECT_TRUE(WaitFor([&] { return has_record("0705"); }, 20000));

  // Grabframe, started with the bar's URL and peer: select and save.
  HWND layer = nullptr;
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] { return (layer = platform::FindWindow("SCREENSHOT", nullptr)); }, 20000));
  for (auto [message, x, y] : {std::tuple<UINT, int, int>{platform::WM_LBUTTONDOWN, 40, 30},
                               {platform::WM_MOUSEMOVE, 80, 60},
                               {platform::WM_LBUTTONUP, 120, 90}})
    ASSERT_TRUE(platform::PostMessage(layer, message, 0, platform::MAKELPARAM(x, y)));
  ASSERT_TRUE(platform::PostMessage(layer, platform::WM_COMMAND, 1026, 0));  // "save"

  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string lines = vtest::ReadFile(book_out);
        return lines.find("copydata 0 screenshot|") != std::string::npos &&
               lines.find("hub screenshotInfo screenshot|") != std::string::npos;
      },
      30000))
      << vtest::ReadFile(book_out);
  // Grabframe's end puts the bar back on top.
  EXPECT_TRUE(WaitFor([&] { return AppLog().find("1125") != std::string::npos; }, 20000))
      << AppLog();
  EXPECT_TRUE(platform::IsProcessAlive(bar.pid));
  EXPECT_TRUE(platform::IsProcessAlive(tray.pid));
}

}  // namespace
}  // namespace hoverbar
