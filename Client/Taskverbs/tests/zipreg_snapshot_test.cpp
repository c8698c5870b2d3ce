// The snapshot command against a real message hub: the picture of the foreground window is
// saved as a BMP file and announced to the e-book reader ("eb") as "snapshotInfo".
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "PZmcCli/PZmcCli.h"
#include "cmd_runner.h"
#include "hub_testkit.h"
#include "platform/image.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "test_support.h"
#include "uSnapShot.h"

namespace {

namespace fs = std::filesystem;
using taskverbs::TSnapShot;

using tvtest::Inbox;

class SnapShotTest : public tvtest::TempDirTest {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");  // the virtual screen, whose pixels the test can predict
    unsetenv("VANTREL_SCREEN");
    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
    port_ = std::make_unique<tvtest::ScopedEnv>("PZMC_PORT", std::to_string(hub_.port()));
    reader_.SetHandlers([this](const char* text) { inbox_.Push(text); }, nullptr);
    ASSERT_EQ(reader_.Open(hub_.url().c_str()), PZMC_OK);
    ASSERT_EQ(reader_.Register("eb", 4242), PZMC_OK);

    platform::WNDCLASSEX wc;
    wc.lpszClassName = "SnapTarget";
    wc.lpfnWndProc = platform::DefWindowProc;
    platform::RegisterClassEx(wc);
    window_ = platform::CreateWindowEx(0, "SnapTarget", "target", platform::WS_OVERLAPPEDWINDOW,
                                       300, 200, 200, 100);
    ASSERT_NE(window_, nullptr);
    platform::ShowWindow(window_, platform::SW_SHOW);
    ASSERT_EQ(platform::GetForegroundWindow(), window_);
  }
  void TearDown() override {
    if (window_) platform::DestroyWindow(window_);
    reader_.Close();
  }
  std::string DataOf(const std::string& message) {
    rapidjson::Document doc;
    if (doc.Parse(message.c_str()).HasParseError() || !doc.IsObject()) return "<bad> " + message;
    EXPECT_STREQ(doc["action"].GetString(), "snapshotInfo");
    EXPECT_STREQ(doc["to"].GetString(), "eb");
    return doc["data"].IsString() ? doc["data"].GetString() : "<no text>";
  }

  pzmc_test::HubProcess hub_;
  std::unique_ptr<tvtest::ScopedEnv> port_;
  Inbox inbox_;  // outlives the client that fills it
  PZmcc::PZmcClient reader_{nullptr, nullptr};
  platform::HWND window_ = nullptr;
};

TEST_F(SnapShotTest, SavesTheStretchedRectangleAndTellsTheReader) {
  const std::string folder = dir_ / "shots/";
  fs::create_directories(folder);
  // 100 x 50 pixels of the window, stretched to its 200 x 100.
  EXPECT_EQ(tvtest::RunCmd(TSnapShot::Class(), "s1.bmp|10|20|110|70|" + folder), "");
  EXPECT_EQ(DataOf(inbox_.NextLogic()), "screenshot|" + folder + "s1.bmp");

  platform::Bitmap32 picture;
  std::string error;
  ASSERT_TRUE(platform::LoadImageFile(folder + "s1.bmp", &picture, &error)) << error;
  ASSERT_EQ(picture.width(), 200);
  ASSERT_EQ(picture.height(), 100);
  int wrong = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if ((picture.Pixel(x, y) & 0xFFFFFF) !=
          (platform::TestPatternPixel(300 + 10 + x / 2, 200 + 20 + y / 2) & 0xFFFFFF))
        ++wrong;
  EXPECT_EQ(wrong, 0);

  // A folder without its final separator is joined to the name as it is.
  EXPECT_EQ(tvtest::RunCmd(TSnapShot::Class(), "s2.bmp|0|0|200|100|" + dir_ / "shots/pre"), "");
  EXPECT_EQ(DataOf(inbox_.NextLogic()), "screenshot|" + folder + "pres2.bmp");
  EXPECT_TRUE(fs::is_regular_file(folder + "pres2.bmp"));
}

TEST_F(SnapShotTest, BadArgumentsSaveAndSendNothing) {
  const std::string folder = dir_ / "shots/";
  fs::create_directories(folder);
  const std::string bad[] = {
      "../escape.bmp|0|0|10|10|" + folder,  // a name that leaves the folder
      "sub/x.bmp|0|0|10|10|" + folder,      // a name with a folder in it
      "..|0|0|10|10|" + folder,
      "x.bmp|0|0|ten|10|" + folder,            // not a number
      "x.bmp|0|0|10",                          // items missing
      "x.bmp|5|5|5|10|" + folder,              // empty rectangle
      "x.bmp|0|0|10|10|" + dir_ / "no/such/",  // cannot be written
  };
  for (const std::string& args : bad)
    EXPECT_THROW(tvtest::RunCmd(TSnapShot::Class(), args), std::exception) << args;
  EXPECT_FALSE(fs::exists(dir_ / "escape.bmp"));
  EXPECT_TRUE(fs::is_empty(folder));
  // The first message the reader sees is the one of the good call after them.
  EXPECT_EQ(tvtest::RunCmd(TSnapShot::Class(), "ok.bmp|0|0|20|10|" + folder), "");
  EXPECT_EQ(DataOf(inbox_.NextLogic()), "screenshot|" + folder + "ok.bmp");
}

}  // namespace
