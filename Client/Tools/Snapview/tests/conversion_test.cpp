// Frame conversion: the YUV tables, the formats, unreadable samples, and painting under the
// canvas lock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "VideoImage.h"
#include "platform/camera.h"
#include "platform/image.h"

namespace snapview {
namespace {

using platform::Argb;
using platform::MakeArgb;

Argb PixelAt(const Bitmap24& bitmap, int x, int y) {
  const uint8_t* p = bitmap.TopRow(y) + x * 3;
  return MakeArgb(0xFF, p[2], p[1], p[0]);
}

// Converts `bytes` as a W x H frame of `fourcc` in a fresh image.
Bitmap24 Convert(int w, int h, uint32_t fourcc, const std::vector<uint8_t>& bytes) {
  TVideoImage image;
  image.SetStreamFormat(w, h, fourcc);
  image.UnpackFrame(static_cast<int32_t>(bytes.size()), bytes.data());
  return image.Bitmap();
}

TEST(ConversionTest, YuvPixelsTable) {
  struct Case {
    int y, u, v, r, g, b;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},  {235, 128, 128, 255, 255, 255}, {255, 128, 128, 255, 255, 255},
      {81, 90, 240, 254, 0, 0}, {145, 54, 34, 0, 255, 0},       {41, 240, 110, 0, 0, 255},
      {0, 0, 0, 0, 135, 0},     {255, 255, 255, 255, 125, 255},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> yuy2{uint8_t(c.y), uint8_t(c.u), uint8_t(c.y), uint8_t(c.v)};
    Bitmap24 out = Convert(2, 1, FourCC("YUY2"), yuy2);
    const Argb want = MakeArgb(0xFF, c.r, c.g, c.b);
    EXPECT_EQ(PixelAt(out, 0, 0), want) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(PixelAt(out, 1, 0), want) << c.y << "," << c.u << "," << c.v;
  }
}

TEST(ConversionTest, ExactHalvesRoundToEven) {
  TVideoImage image;
  image.PrepareTables();
  EXPECT_EQ(image.ValueY_298[250], 74520);
  EXPECT_EQ(image.ValueU_516[193], 28798);
  EXPECT_EQ(image.ValueV_409[172], 13208);
  EXPECT_EQ(image.ValueClip[-1023], 0);
  EXPECT_EQ(image.ValueClip[-1], 0);
  EXPECT_EQ(image.ValueClip[200], 200);
  EXPECT_EQ(image.ValueClip[1023], 255);
}

// 4 x 4 I420: chroma row 0 serves picture rows 0 and 1, chroma row 1 rows 2 and 3; the same
// pixels through YUY2 give the same colours.
TEST(ConversionTest, PlanarRowsShareTheirChromaRow) {
  const uint8_t u0 = 90, v0 = 240, u1 = 240, v1 = 110;
  std::vector<uint8_t> i420(16, 120);
  for (uint8_t u : {u0, u0, u1, u1}) i420.push_back(u);  // U plane, 2 x 2
  for (uint8_t v : {v0, v0, v1, v1}) i420.push_back(v);  // V plane
  Bitmap24 planar = Convert(4, 4, FourCC("I420"), i420);
  Bitmap24 top = Convert(2, 1, FourCC("YUY2"), {120, u0, 120, v0});
  Bitmap24 bottom = Convert(2, 1, FourCC("YUY2"), {120, u1, 120, v1});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(planar, x, y), PixelAt(y < 2 ? top : bottom, 0, 0)) << x << "," << y;
  EXPECT_EQ(Convert(4, 4, FourCC("IYUV"), i420), planar);

  // YV12 is the same bytes with the chroma planes the other way round.
  std::vector<uint8_t> swapped(i420.begin(), i420.begin() + 16);
  swapped.insert(swapped.end(), i420.begin() + 20, i420.end());
  swapped.insert(swapped.end(), i420.begin() + 16, i420.begin() + 20);
  EXPECT_EQ(Convert(4, 4, FourCC("YV12"), swapped), planar);
  EXPECT_NE(Convert(4, 4, FourCC("YV12"), i420), planar);
}

// Odd sizes: the sample is exactly (W * H * 3) / 2 bytes and nothing is read beyond it.
TEST(ConversionTest, OddPlanarSizesStayInsideTheSample) {
  for (auto [w, h] : {std::pair{5, 5}, std::pair{3, 7}, std::pair{1, 1}, std::pair{7, 2}}) {
    const size_t count = static_cast<size_t>(w) * h * 3 / 2;
    // The sample ends at the end of a heap block, so a read past it is seen by sanitizers.
    auto bytes = std::make_unique<uint8_t[]>(count);
    std::fill(bytes.get(), bytes.get() + count, uint8_t{128});
    TVideoImage image;
    image.SetStreamFormat(w, h, FourCC("I420"));
    image.UnpackFrame(static_cast<int32_t>(count), bytes.get());
    EXPECT_TRUE(image.ImageUnpacked());
    if (w >= 2 && h >= 2) {
      EXPECT_EQ(PixelAt(image.Bitmap(), 0, h - 1), PixelAt(image.Bitmap(), 0, 0));
    }
  }
}

TEST(ConversionTest, RgbSamplesAreBottomUpAndShownUpright) {
  platform::Bitmap32 picture(640, 480, MakeArgb(0xFF, 250, 10, 10));
  for (int y = 240; y < 480; ++y)
    for (int x = 0; x < 640; ++x) picture.SetPixel(x, y, MakeArgb(0xFF, 10, 10, 250));
  const auto frame = platform::MakeCameraFrame(picture, {640, 480, "RGB ", 640 * 480 * 3});
  Bitmap24 out = Convert(640, 480, 0, frame);
  EXPECT_EQ(out.ToBitmap32(), picture);
}

platform::Bitmap32 Quadrants(int w, int h) {
  const Argb colours[] = {MakeArgb(0xFF, 220, 30, 30), MakeArgb(0xFF, 30, 200, 40),
                          MakeArgb(0xFF, 40, 40, 210), MakeArgb(0xFF, 240, 240, 240)};
  platform::Bitmap32 picture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) picture.SetPixel(x, y, colours[(y >= h / 2) * 2 + (x >= w / 2)]);
  return picture;
}

bool Near(Argb a, Argb b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// Unreadable samples leave the picture and write the message over it.
TEST(ConversionTest, UnreadableSamplesDrawTheMessageOverTheOldPicture) {
  const int w = 320, h = 120;
  const platform::Bitmap32 picture = Quadrants(w, h);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(platform::EncodeJpeg(picture, 90, &jpeg));
  const auto yuy2 = platform::MakeCameraFrame(picture, {w, h, "YUY2", 0});
  struct Case {
    const char* what;
    uint32_t fourcc;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"YUY2 one byte short", FourCC("YUY2"), {yuy2.begin(), yuy2.end() - 1}},
      {"I420 one byte long", FourCC("I420"), std::vector<uint8_t>(w * h * 3 / 2 + 1, 128)},
      {"RGB one row short", 0, std::vector<uint8_t>(w * (h - 1) * 3, 0)},
      {"truncated JPEG", FourCC("MJPG"), {jpeg.begin(), jpeg.begin() + jpeg.size() / 2}},
      {"not a JPEG", FourCC("MJPG"), std::vector<uint8_t>(1000, 0x55)},
      {"unknown format", FourCC("H264"), yuy2},
  };
  const Argb kMessage = MakeArgb(0xFF, 200, 0, 200);
  for (const Case& c : cases) {
    TVideoImage image;
    image.SetStreamFormat(w, h, FourCC("YUY2"));
    image.UnpackFrame(static_cast<int32_t>(yuy2.size()), yuy2.data());
    const Bitmap24 old = image.Bitmap();
    image.SetStreamFormat(w, h, c.fourcc);  // the same size keeps the picture
    image.UnpackFrame(static_cast<int32_t>(c.bytes.size()), c.bytes.data());
    EXPECT_TRUE(image.ImageUnpacked()) << c.what;
    const Bitmap24& now = image.Bitmap();
    int message_pixels = 0, changed_far = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in_text_box = x >= 10 && y >= 10 && y < 10 + 60;
        if (in_text_box && PixelAt(now, x, y) == kMessage) ++message_pixels;
        if (!in_text_box && PixelAt(now, x, y) != PixelAt(old, x, y)) ++changed_far;
      }
    EXPECT_GT(message_pixels, 50) << c.what;
    EXPECT_EQ(changed_far, 0) << c.what;
    EXPECT_EQ(PixelAt(now, 5, 5), PixelAt(old, 5, 5)) << c.what;  // above and left of it
  }
}

TEST(ConversionTest, MjpgSamplesDecodeAndIgnoreBytesAfterThePicture) {
  const int w = 64, h = 48;
  const platform::Bitmap32 picture = Quadrants(w, h);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(platform::EncodeJpeg(picture, 90, &jpeg));
  jpeg.resize(w * h * 2, 0);  // a sample is as big as its buffer
  Bitmap24 out = Convert(w, h, FourCC("MJPG"), jpeg);
  for (auto [x, y] : {std::pair{8, 8}, std::pair{56, 8}, std::pair{8, 40}, std::pair{56, 40}})
    EXPECT_TRUE(Near(PixelAt(out, x, y), picture.Pixel(x, y), 12)) << x << "," << y;

  // A smaller picture lands at the top left; the rest keeps the picture before it.
  TVideoImage image;
  image.SetStreamFormat(w, h, FourCC("MJPG"));
  image.UnpackFrame(static_cast<int32_t>(jpeg.size()), jpeg.data());
  std::vector<uint8_t> small;
  ASSERT_TRUE(
      platform::EncodeJpeg(platform::Bitmap32(16, 16, MakeArgb(0xFF, 0, 0, 0)), 90, &small));
  image.UnpackFrame(static_cast<int32_t>(small.size()), small.data());
  EXPECT_TRUE(Near(PixelAt(image.Bitmap(), 4, 4), MakeArgb(0xFF, 0, 0, 0), 8));
  EXPECT_EQ(PixelAt(image.Bitmap(), 56, 40), PixelAt(out, 56, 40));
  EXPECT_EQ(PixelAt(image.Bitmap(), 20, 4), PixelAt(out, 20, 4));
}

// The live preview converts YUV samples straight into the shown picture: it shows exactly
// what stretching the full picture shows, and a save still gets the full picture.
TEST(ConversionTest, PreviewShowsTheStretchedFullPicture) {
  struct Case {
    int w, h;
    const char* fourcc;
  } cases[] = {
      {1280, 720, "YUY2"}, {1280, 720, "I420"}, {640, 480, "YV12"},  {1920, 1080, "YUYV"},
      {800, 600, "YUY2"},  {802, 601, "I420"},  {1280, 960, "IYUV"}, {16, 12, "YUNV"},
  };
  for (const Case& c : cases) {
    const uint32_t fourcc = FourCC({c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3], 0});
    const bool packed = c.fourcc[0] == 'Y' && c.fourcc[1] == 'U';
    const size_t pixels = static_cast<size_t>(c.w) * c.h;
    std::vector<uint8_t> sample(packed ? pixels * 2 : pixels * 3 / 2);
    uint32_t state = 12345;  // every byte value, in no order
    for (uint8_t& byte : sample)
      byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);

    platform::Bitmap32 expected(800, 600);
    platform::StretchBlit(&expected, platform::RECT{0, 0, 800, 600},
                          Convert(c.w, c.h, fourcc, sample).ToBitmap32());

    platform::Canvas canvas(800, 600);
    TVideoImage image;
    image.SetDisplayCanvas(&canvas);
    image.SetStreamFormat(c.w, c.h, fourcc);
    image.IdleHandler();
    image.FrameArrived(sample.data(), static_cast<int32_t>(sample.size()));
    image.PaintFrame();
    int wrong = 0;
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) wrong += canvas.bitmap().Pixel(x, y) != expected.Pixel(x, y);
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " " << c.fourcc;
    Bitmap24 saved;
    image.GetBitmap(&saved);
    EXPECT_TRUE(saved == Convert(c.w, c.h, fourcc, sample)) << c.w << "x" << c.h << " " << c.fourcc;
  }
}

// A painter that finds the canvas locked converts the sample but draws nothing; the next
// paint of the same sample draws without converting again.
TEST(ConversionTest, PaintUnderAHeldLockConvertsButDrawsNothing) {
  const Argb kBlack = MakeArgb(0xFF, 0, 0, 0);
  platform::Canvas canvas(800, 600, kBlack);
  int changes = 0;
  canvas.SetOnChange([&] { ++changes; });
  TVideoImage image;
  image.SetDisplayCanvas(&canvas);
  image.SetStreamFormat(16, 12, 0);
  image.IdleHandler();
  const auto frame = platform::MakeCameraFrame(
      platform::Bitmap32(16, 12, MakeArgb(0xFF, 0, 255, 0)), {16, 12, "RGB ", 16 * 12 * 3});
  image.FrameArrived(frame.data(), static_cast<int32_t>(frame.size()));
  ASSERT_FALSE(image.ImageUnpacked());

  std::mutex mutex;
  std::condition_variable cv;
  bool locked = false, release = false;
  std::thread other([&] {
    canvas.Lock();
    std::unique_lock<std::mutex> lock(mutex);
    locked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    canvas.Unlock();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return locked; });
  }
  image.PaintFrame();
  EXPECT_TRUE(image.ImageUnpacked());
  EXPECT_EQ(image.FramesUnpacked(), 1);
  EXPECT_EQ(changes, 0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  other.join();
  EXPECT_EQ(canvas.bitmap().Pixel(400, 300), kBlack);

  image.PaintFrame();
  EXPECT_EQ(image.FramesUnpacked(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(canvas.LockCount(), 0);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{400, 300}, std::pair{799, 599}})
    EXPECT_EQ(canvas.bitmap().Pixel(x, y), MakeArgb(0xFF, 0, 255, 0)) << x << "," << y;
}

}  // namespace
}  // namespace snapview
