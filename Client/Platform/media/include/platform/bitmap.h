#pragma once
// The 32-bit pixel buffer that pictures, camera frames and windows share, and its colours.
// Pixels are 0xAARRGGBB; a fully opaque colour has alpha 0xFF.
#include <cstdint>
#include <vector>

namespace platform {

using COLORREF = uint32_t;  // 0x00BBGGRR as on Windows
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return c & 0xFF; }
constexpr uint8_t GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr uint8_t GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }

using Argb = uint32_t;
constexpr Argb MakeArgb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (static_cast<Argb>(a) << 24) | (static_cast<Argb>(r) << 16) | (static_cast<Argb>(g) << 8) |
         b;
}
constexpr Argb ArgbFromColorRef(COLORREF c, uint8_t alpha = 0xFF) {
  return MakeArgb(alpha, GetRValue(c), GetGValue(c), GetBValue(c));
}
constexpr COLORREF ColorRefFromArgb(Argb c) {
  return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

class Bitmap32 {
 public:
  Bitmap32() = default;
  Bitmap32(int width, int height, Argb fill = 0);  // negative sizes count as 0
  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  Argb* data() { return pixels_.data(); }
  const Argb* data() const { return pixels_.data(); }
  const std::vector<Argb>& pixels() const { return pixels_; }
  // Out-of-range reads give 0; out-of-range writes are ignored.
  Argb Pixel(int x, int y) const;
  void SetPixel(int x, int y, Argb color);
  void Resize(int width, int height, Argb fill = 0);  // content is not kept
  bool operator==(const Bitmap32& other) const {
    return width_ == other.width_ && height_ == other.height_ && pixels_ == other.pixels_;
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<Argb> pixels_;
};

}  // namespace platform
