// The splash: hidden until the loop's first tick, 18 frames in a cycle, hidden for good by
// "render_over" from any thread or after its time limit.
#include <thread>

#include "SplashWnd.h"
#include "TrayResources.h"
#include "platform/clock.h"
#include "platform/image.h"
#include "platform/screen.h"
#include "window_testkit.h"

namespace gantrel {
namespace traywindow {
namespace {

namespace p = platform;

class SplashTest : public TrayUiTest {
 protected:
  void SetUp() override {
    TrayUiTest::SetUp();
    skin_ = p::ui::SkinSource::FromZip(PZTRAY_SUITE_DIR "/skin/PZTrayRes.zip");
    ASSERT_TRUE(skin_);
    p::SetTestClock(100000, 1700000000000);
  }
  void TearDown() override {
    DestroySplash();
    p::ResetTestClock();
    TrayUiTest::TearDown();
  }
  // One period of the strip's timer, and whatever it brings.
  static void Tick() {
    p::AdvanceTestClock(CSplashWnd::kTimerPeriodMs);
    p::PumpMessages();
  }
  p::HWND SplashWindow() const {
    CSplashWnd* splash = CSplashWnd::Instance();
    return splash ? splash->window() : nullptr;
  }
  std::shared_ptr<p::ui::SkinSource> skin_;
};

TEST_F(SplashTest, FirstTickShowsFrame146AndTheFramesWrapAfter18) {
  CreateSplash(skin_.get());
  ASSERT_NE(SplashWindow(), nullptr);
  EXPECT_FALSE(p::IsWindowVisible(SplashWindow()));
  p::RECT rect;
  p::GetWindowRect(SplashWindow(), &rect);
  p::RECT work = p::GetWorkArea();
  EXPECT_EQ(rect.width(), 640);
  EXPECT_EQ(rect.height(), 400);
  EXPECT_EQ(rect.left, (work.left + work.right - 640) / 2);
  EXPECT_EQ(rect.top, (work.top + work.bottom - 400) / 2);

  std::vector<int> frames;
  for (int i = 0; i < kSplashFrameCount + 2; ++i) {
    Tick();
    frames.push_back(CSplashWnd::Instance()->current_frame());
  }
  EXPECT_TRUE(p::IsWindowVisible(SplashWindow()));
  std::vector<int> expected;
  for (int i = 0; i < kSplashFrameCount + 2; ++i) expected.push_back(146 + i % kSplashFrameCount);
  EXPECT_EQ(frames, expected);

  // What is on the window is the current strip frame over the background.
  p::Bitmap32 picture, frame;
  ASSERT_TRUE(p::RenderWindow(SplashWindow(), &picture));
  ASSERT_TRUE(skin_->LoadImage(BitmapFileName(CSplashWnd::Instance()->current_frame()), &frame));
  for (int x = 0; x < frame.width(); x += 7)
    EXPECT_EQ(picture.Pixel(250 + x, CSplashWnd::kStripTop + 2), frame.Pixel(x, 2)) << x;
  p::Bitmap32 background;
  ASSERT_TRUE(skin_->LoadImage(BitmapFileName(kBitmapSplashBackground), &background));
  EXPECT_EQ(picture.Pixel(5, 5), background.Pixel(5, 5));
  p::SaveImageFile(dir_ + "/splash.png", picture);
}

TEST_F(SplashTest, RenderOverBeforeTheLoopKeepsItHidden) {
  CreateSplash(skin_.get());
  HideSplash();
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_FALSE(p::IsWindowVisible(SplashWindow()));
}

TEST_F(SplashTest, RenderOverFromAnotherThreadHidesItForGood) {
  CreateSplash(skin_.get());
  Tick();
  ASSERT_TRUE(p::IsWindowVisible(SplashWindow()));
  std::thread connection([] { HideSplash(); });
  connection.join();
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_FALSE(p::IsWindowVisible(SplashWindow()));
  HideSplash();  // a second "render_over" changes nothing
  Tick();
  EXPECT_FALSE(p::IsWindowVisible(SplashWindow()));
}

TEST_F(SplashTest, WithoutItsPicturesThereIsNoSplash) {
  auto empty = p::ui::SkinSource::FromFolder(dir_);
  CreateSplash(empty.get());
  EXPECT_EQ(CSplashWnd::Instance(), nullptr);
  HideSplash();  // nothing to hide
}

// A front end that never says "render_over" (one drawn already for a tray that was killed)
// does not keep the splash on screen: it goes after its limit, for good.
TEST_F(SplashTest, WithoutRenderOverTheSplashGoesAfterItsLimit) {
  CreateSplash(skin_.get());
  Tick();
  ASSERT_TRUE(p::IsWindowVisible(SplashWindow()));
  p::AdvanceTestClock(CSplashWnd::kShowLimitMs - 2 * CSplashWnd::kTimerPeriodMs);
  p::PumpMessages();
  EXPECT_TRUE(p::IsWindowVisible(SplashWindow()));
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_FALSE(p::IsWindowVisible(SplashWindow()));
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_FALSE(p::IsWindowVisible(SplashWindow()));  // its timer is gone
  HideSplash();                                      // a late "render_over" changes nothing
  p::PumpMessages();
  EXPECT_FALSE(p::IsWindowVisible(SplashWindow()));
}

}  // namespace
}  // namespace traywindow
}  // namespace gantrel
