// The stream's thread delivers uniform frames (every byte one value) as fast as it can while
// the GUI thread paints them: a painted picture that is not uniform was torn or read from a
// buffer changed under the painter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VideoImage.h"
#include "platform/camera.h"
#include "platform/message_loop.h"
#include "platform/process.h"

namespace snapview {
namespace {

bool Uniform(const platform::Bitmap32& bitmap, int width, int height) {
  const platform::Argb first = bitmap.Pixel(0, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (bitmap.Pixel(x, y) != first) return false;
  return true;
}

TEST(StressTest, EveryPaintedPictureIsOneWholeSample) {
  platform::FakeCameraScript script;
  ASSERT_TRUE(platform::ParseFakeCameraScript("interval 0\ndevice Fast\nsize 640x480 YUY2\n", "/",
                                              &script));
  auto camera = std::make_shared<platform::FakeCamera>(script);
  platform::UseCameraBackend(camera);

  platform::Canvas canvas(800, 600);
  TVideoImage image;
  image.SetDisplayCanvas(&canvas);
  // Read by the pusher to know when enough was painted.
  std::atomic<int> painted{0};
  int torn = 0;
  image.SetOnNewVideoFrame([&](TVideoImage* sender, int32_t, int32_t, const uint8_t*) {
    ++painted;
    Bitmap24 picture;
    sender->GetBitmap(&picture);
    if (!Uniform(canvas.bitmap(), 800, 600) || !Uniform(picture.ToBitmap32(), 640, 480)) ++torn;
  });
  ASSERT_EQ(image.VideoStart("Fast"), 0);

  // Frames until enough pictures were painted, however slow the machine (or a sanitizer)
  // makes the painter, then the GUI thread's loop is told to end.
  constexpr int kEnough = 20;
  const auto gui = static_cast<platform::DWORD>(platform::GetCurrentThreadId());
  std::thread pusher([&] {
    for (int n = 0; painted.load() < kEnough; ++n) {
      // Keep at most a few frames queued ahead of the stream's thread.
      while (n - image.FramesReceived() > 4 && painted.load() < kEnough) std::this_thread::yield();
      camera->PushFrame(0, std::vector<uint8_t>(640 * 480 * 2, static_cast<uint8_t>(16 + n % 220)));
    }
    platform::PostThreadMessage(gui, platform::WM_QUIT, 0, 0);
  });
  // The GUI thread's own loop: its idle moments let samples through.
  platform::RunMessageLoop();
  pusher.join();
  image.VideoStop();
  platform::UseCameraBackend(nullptr);

  EXPECT_GE(painted.load(), kEnough);
  EXPECT_GT(image.FramesReceived(), painted.load());  // the stream outran the painter
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace snapview
