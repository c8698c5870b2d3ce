// The pixel buffer that pictures, camera frames and windows share: with the images, so the
// decoders need none of the drawing.
#include "platform/bitmap.h"

#include <algorithm>

namespace platform {

Bitmap32::Bitmap32(int width, int height, Argb fill) { Resize(width, height, fill); }

Argb Bitmap32::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

void Bitmap32::SetPixel(int x, int y, Argb color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * width_ + x] = color;
}

void Bitmap32::Resize(int width, int height, Argb fill) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  if (width_ == 0 || height_ == 0) width_ = height_ = 0;
  pixels_.assign(static_cast<size_t>(width_) * height_, fill);
}

}  // namespace platform
