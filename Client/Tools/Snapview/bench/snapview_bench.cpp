// Milliseconds per 1280 x 720 frame: the engine's YUY2, I420 and MJPG conversion beside
// libyuv (YUY2ToARGB then ARGBToRGB24; I420ToRGB24) and a bare libjpeg decode of the same
// JPEG. Prints each figure with its bound and exits 1 when one is over.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>

// clang-format off: libjpeg's header needs FILE declared before it.
#include <jpeglib.h>
// clang-format on
#include <libyuv.h>

#include "VideoImage.h"
#include "platform/camera.h"
#include "platform/image.h"

namespace {

constexpr int kW = 1280, kH = 720;

// The best of a few rounds, so a busy machine inflates the figures less.
double MsPerFrame(const std::function<void()>& convert, int frames = 60) {
  // Starts above any real figure, so the first round replaces it. A round of 60 frames that takes
  // 300 ms counts as 300 / 60 = 5 ms, and the smallest of the five rounds is returned. With 60
  // frames convert runs 300 times, so it must be repeatable on the same input.
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) convert();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / frames);
  }
  return best;
}

// The reference for MJPG. jpeg_std_error installs libjpeg's default handler, which ends the
// process on a fatal error, so the input must be a decodable JPEG.
void BareJpegDecode(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* rgb) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Has to stand between the two calls around it: jpeg_read_header sets the default colour space
  // and jpeg_start_decompress fixes the output by it.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The output size is known only once decompression has started. After the first call the vector
  // already has this size, so later rounds do not allocate.
  rgb->resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_height * 3);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
  // row.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row =
        rgb->data() + static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

// Both bounds must hold, but a max_ms of 0 or less switches the absolute one off. With bounds 5
// and 16, 4 ms against 0.5 ms is a ratio of 8 and passes, while 6 ms fails whatever the ratio.
bool Report(const char* what, double ours, double reference, const char* reference_name,
            double max_ms, double max_ratio) {
  const double ratio = ours / reference;
  const bool ok = (max_ms <= 0 || ours <= max_ms) && ratio <= max_ratio;
  std::printf("%-5s engine %6.2f ms/frame   %-28s %6.2f ms/frame   %5.2fx   bound", what, ours,
              reference_name, reference, ratio);
  if (max_ms > 0) std::printf(" %.0f ms and", max_ms);
  std::printf(" %.1fx: %s\n", max_ratio, ok ? "ok" : "OVER");
  return ok;
}

}  // namespace

int main() {
  // A camera-like picture: gradients, so JPEG and chroma carry real work.
  platform::Bitmap32 picture(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      picture.SetPixel(x, y, platform::MakeArgb(0xFF, x * 255 / kW, y * 255 / kH, (x + y) & 0xFF));
  const auto yuy2 = platform::MakeCameraFrame(picture, {kW, kH, "YUY2", 0});
  const auto i420 = platform::MakeCameraFrame(picture, {kW, kH, "I420", 0});
  std::vector<uint8_t> jpeg;
  platform::EncodeJpeg(picture, 85, &jpeg);

  snapview::TVideoImage image;
  // Allocated before the timing starts, so the libyuv figures hold conversion work only.
  std::vector<uint8_t> argb(static_cast<size_t>(kW) * kH * 4),
      rgb(static_cast<size_t>(kW) * kH * 3);
  bool ok = true;

  image.SetStreamFormat(kW, kH, snapview::FourCC("YUY2"));
  const double ours_yuy2 =
      MsPerFrame([&] { image.UnpackFrame(static_cast<int32_t>(yuy2.size()), yuy2.data()); });
  const double yuv_yuy2 = MsPerFrame([&] {
    libyuv::YUY2ToARGB(yuy2.data(), kW * 2, argb.data(), kW * 4, kW, kH);
    libyuv::ARGBToRGB24(argb.data(), kW * 4, rgb.data(), kW * 3, kW, kH);
  });
  // &= evaluates its right side even when ok is already false, so every row is printed.
  ok &= Report("YUY2", ours_yuy2, yuv_yuy2, "libyuv YUY2ToARGB+ToRGB24", 5, 16);

  image.SetStreamFormat(kW, kH, snapview::FourCC("I420"));
  const double ours_i420 =
      MsPerFrame([&] { image.UnpackFrame(static_cast<int32_t>(i420.size()), i420.data()); });
  const uint8_t* y_plane = i420.data();
  // The planes lie back to back: 921600 bytes of Y, then 230400 of U, so V begins at byte 1152000.
  const uint8_t* u_plane = y_plane + kW * kH;
  const uint8_t* v_plane = u_plane + kW * kH / 4;
  const double yuv_i420 = MsPerFrame([&] {
    libyuv::I420ToRGB24(y_plane, kW, u_plane, kW / 2, v_plane, kW / 2, rgb.data(), kW * 3, kW, kH);
  });
  ok &= Report("I420", ours_i420, yuv_i420, "libyuv I420ToRGB24", 5, 16);

  image.SetStreamFormat(kW, kH, snapview::FourCC("MJPG"));
  const double ours_mjpg =
      MsPerFrame([&] { image.UnpackFrame(static_cast<int32_t>(jpeg.size()), jpeg.data()); }, 20);
  const double bare_mjpg = MsPerFrame([&] { BareJpegDecode(jpeg, &rgb); }, 20);
  // No millisecond bound here, only the ratio: if the bare decode takes 5 ms, the engine may take
  // 6.
  ok &= Report("MJPG", ours_mjpg, bare_mjpg, "bare libjpeg decode", 0, 1.2);
  return ok ? 0 : 1;
}
