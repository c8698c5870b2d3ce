// The real Snapview on its own Xvfb with the fake camera: the live picture goes on the
// screen frame by frame, and a frame puts only the picture there. Another client draws over
// the whole window; the picture area shows the camera again, everything else keeps the
// drawing (a frame that put the whole window would wipe it out).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "live_snapview.h"
#include "wait_for.h"
#include "xvfb_test.h"

namespace {

constexpr int kScreenW = 1024, kScreenH = 768;
constexpr int kVideoW = 800, kVideoH = 600;
constexpr uint32_t kScribble = 0x3A5F0B;  // no colour of the camera's bars

// The kit's server and temporary folder (dir_), with Snapview on them.
class SnapviewDisplay : public vtest::XvfbTest {
 protected:
  SnapviewDisplay()
      : XvfbTest(std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24",
                 "vantrel-snapview-display") {}
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    pid_ = snapview_test::StartLiveSnapview(SNAPVIEW_PATH, server_.name(), dir_, "640x480 YUY2");
    ASSERT_GT(pid_, 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    XvfbTest::TearDown();
  }
  std::vector<uint32_t> Screen() {
    return vtest::ReadScreen(server_.display, 0, 0, kScreenW, kScreenH);
  }

  pid_t pid_ = -1;
};

TEST_F(SnapviewDisplay, AFramePutsOnlyThePictureOnTheScreen) {
  Display* d = server_.display;
  ::Window xid = 0;
  ASSERT_TRUE(vtest::WaitFor([&] {
    const auto windows = vtest::WindowsOfClass(d, "TSnapviewForm", pid_);
    XWindowAttributes a;
    xid = windows.empty() ? 0 : windows.back();
    return xid && XGetWindowAttributes(d, xid, &a) && a.map_state == IsViewable;
  }));
  // The picture stands in the middle of the screen's width.
  const int left = (kScreenW - kVideoW) / 2, centre_y = kScreenH / 2;
  const auto pixel = [](const std::vector<uint32_t>& screen, int x, int y) {
    return screen.empty() ? 0u : screen[static_cast<size_t>(y) * kScreenW + x];
  };
  ASSERT_TRUE(vtest::WaitFor([&] {
    const std::vector<uint32_t> screen = Screen();
    const uint32_t middle = pixel(screen, left + kVideoW / 2, centre_y);
    return middle != 0 && middle != 0xC0C0C0;  // the camera's picture, not the bare panel
  }));

  GC gc = XCreateGC(d, xid, 0, nullptr);
  XSetForeground(d, gc, kScribble);
  XFillRectangle(d, xid, gc, 0, 0, kScreenW, kScreenH);
  XSync(d, False);
  XFreeGC(d, gc);
  // Two frames later no scribble is left in the picture.
  std::vector<uint32_t> shown;
  int frames = 0;
  ASSERT_TRUE(vtest::WaitFor([&] {
    std::vector<uint32_t> now = Screen();
    if (now.empty()) return false;
    if (!shown.empty() && now != shown) ++frames;
    shown = std::move(now);
    bool scribble_in_picture = false;
    for (int x = left; x < left + kVideoW && !scribble_in_picture; x += 8)
      scribble_in_picture = pixel(shown, x, centre_y) == kScribble;
    return frames >= 2 && !scribble_in_picture;
  }));
  // What is not scribbled over is one 800 x 600 rectangle, all camera picture.
  int fresh_left = kScreenW, fresh_top = kScreenH, fresh_right = 0, fresh_bottom = 0;
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x)
      if (pixel(shown, x, y) != kScribble) {
        fresh_left = std::min(fresh_left, x);
        fresh_top = std::min(fresh_top, y);
        fresh_right = std::max(fresh_right, x + 1);
        fresh_bottom = std::max(fresh_bottom, y + 1);
      }
  EXPECT_EQ(fresh_left, left);
  EXPECT_EQ(fresh_right - fresh_left, kVideoW);
  EXPECT_EQ(fresh_bottom - fresh_top, kVideoH);
  int scribbled = 0;
  for (int y = fresh_top; y < fresh_bottom; ++y)
    for (int x = fresh_left; x < fresh_right; ++x) scribbled += pixel(shown, x, y) == kScribble;
  EXPECT_EQ(scribbled, 0);
}

}  // namespace
