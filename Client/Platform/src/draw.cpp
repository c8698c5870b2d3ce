// Software drawing on Bitmap32: fills, outlines, anti-aliased lines, blits and a small
// fixed-advance bitmap font.
#include "platform/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {
namespace {

// Argb holds alpha in the top byte, then red, green and blue, so 0x80FF0000 is half-transparent
// red. The other three mask to one byte; here the shift by 24 has already left only alpha.
inline uint8_t A(Argb c) { return c >> 24; }
inline uint8_t R(Argb c) { return (c >> 16) & 0xFF; }
inline uint8_t G(Argb c) { return (c >> 8) & 0xFF; }
inline uint8_t B(Argb c) { return c & 0xFF; }

// Source over destination with straight (non-premultiplied) alpha.
Argb Blend(Argb dst, Argb src, double coverage = 1.0) {
  // Coverage scales the source alpha. With full coverage, 0x80FFFFFF over 0xFF000000 has sa =
  // 128/255, about 0.502; oa is 1 and each colour channel becomes 128, giving 0xFF808080.
  double sa = A(src) / 255.0 * coverage;
  // Past this return sa is above zero, so oa is too and the division in mix has a nonzero divisor.
  if (sa <= 0) return dst;
  if (sa >= 1) return src | 0xFF000000u;
  double da = A(dst) / 255.0;
  double oa = sa + da * (1 - sa);
  auto mix = [&](uint8_t s, uint8_t d) {
    // Each colour is weighted by its own alpha and the sum divided by the combined alpha, because
    // the stored colours are not premultiplied. Over a fully transparent destination da is 0, and
    // the source colour comes out unchanged.
    return static_cast<uint8_t>(std::lround((s * sa + d * da * (1 - sa)) / oa));
  };
  return MakeArgb(static_cast<uint8_t>(std::lround(oa * 255)), mix(R(src), R(dst)),
                  mix(G(src), G(dst)), mix(B(src), B(dst)));
}

// A rectangle wholly outside comes back inverted instead of empty: {12, 0, 15, 5} against width 10
// has left 12 and right 10. Callers loop while below right and bottom, so such a result draws
// nothing.
RECT Clip(const RECT& r, int width, int height) {
  return RECT{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0),
              std::min<LONG>(r.right, width), std::min<LONG>(r.bottom, height)};
}

// 5 x 7 glyphs, one row per value, bit 4 the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
// FindGlyph scans this table from the start, so entries may stand in any order. A character
// without an entry, such as the space, draws nothing but still takes up its cell in DrawText.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {';', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {'\\', {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}}, {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'*', {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}}, {'&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}}, {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {'\'', {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}}, {'"', {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'@', {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}}, {'$', {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}},
    {'|', {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};

const Glyph* FindGlyph(uint32_t c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';  // small letters drawn as capitals
  for (const auto& g : kGlyphs)
    if (static_cast<uint32_t>(static_cast<unsigned char>(g.c)) == c) return &g;
  return nullptr;
}

// Decodes UTF-8 leniently: a bad byte counts as one character.
std::vector<uint32_t> CodePoints(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the number of bytes that follow: 0xC3 >> 5 is 6, so one more.
    // A continuation byte in lead position, or 0xF8 and above, gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // The negative case must be tested first, since the sum mixes int with size_t. For a longer
    // sequence the test catches text that ends too early: a lone 0xC3 has i + extra = 1, which is
    // not below the size of 1. For plain ASCII it is false.
    if (extra < 0 || i + extra >= text.size() + (extra ? 0 : 1)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three following
    // bytes. For 0xC3 0xA9 that leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(ok ? cp : 0xFFFD);
    // After a bad continuation byte only the lead is skipped, so the bytes behind it are decoded
    // afresh: 0xC3 followed by 'A' gives 0xFFFD and then 'A'.
    i += ok ? extra + 1 : 1;
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes six or eight hex digits, bare or after "#" or "0x"; eight digits start with alpha.
// `*color` is written only on success, and a null `color` just checks the text.
bool ParseColor(const std::string& text, Argb* color) {
  std::string digits = text;
  if (!digits.empty() && digits[0] == '#') digits.erase(0, 1);
  else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.erase(0, 2);
  // The length is judged after the prefix is gone; "0x123456" is itself eight characters long and
  // would otherwise pass as eight digits, only to fail at the 'x'.
  if (digits.size() != 6 && digits.size() != 8) return false;
  uint32_t value = 0;
  for (char c : digits) {
    int h = Hex(c);
    if (h < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(h);
  }
  // Six digits carry no alpha and mean an opaque colour: "#FF8000" gives 0xFFFF8000. With eight
  // digits the alpha is kept as written, even zero.
  if (digits.size() == 6) value |= 0xFF000000u;
  if (color) *color = value;
  return true;
}

Bitmap32::Bitmap32(int width, int height, Argb fill) { Resize(width, height, fill); }

// Reading outside the bitmap gives 0, transparent black, and SetPixel ignores such a position, so
// drawing code may run over the edges.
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
  // One empty side empties both, so Resize(5, 0) leaves a 0 x 0 bitmap and width, height and pixel
  // count agree. The old picture is not kept: assign overwrites every pixel with `fill`.
  if (width_ == 0 || height_ == 0) width_ = height_ = 0;
  pixels_.assign(static_cast<size_t>(width_) * height_, fill);
}

// Right and bottom are exclusive. An opaque colour is stored directly; any other goes through
// Blend, so one with alpha 0 leaves the pixels as they were.
void FillRect(Bitmap32* bitmap, const RECT& rect, Argb color) {
  if (!bitmap) return;
  RECT r = Clip(rect, bitmap->width(), bitmap->height());
  for (int y = r.top; y < r.bottom; ++y) {
    Argb* row = bitmap->data() + static_cast<size_t>(y) * bitmap->width();
    for (int x = r.left; x < r.right; ++x) row[x] = A(color) == 0xFF ? color : Blend(row[x], color);
  }
}

void DrawRectangle(Bitmap32* bitmap, const RECT& rect, Argb pen, Argb fill) {
  if (!bitmap) return;
  // Corners may come in any order. A rectangle without width or height draws nothing, not even a
  // pen line.
  RECT r{std::min(rect.left, rect.right), std::min(rect.top, rect.bottom),
         std::max(rect.left, rect.right), std::max(rect.top, rect.bottom)};
  if (r.width() <= 0 || r.height() <= 0) return;
  // The fill stays one pixel inside, so a translucent pen blends with the old background and not
  // with the fill. Fill alpha 0 gives an outline only.
  if (A(fill)) FillRect(bitmap, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, fill);
  FillRect(bitmap, RECT{r.left, r.top, r.right, r.top + 1}, pen);
  FillRect(bitmap, RECT{r.left, r.bottom - 1, r.right, r.bottom}, pen);
  // The side strips leave out the top and bottom rows, which the two strips above have drawn;
  // otherwise a translucent pen would blend twice at the corners.
  FillRect(bitmap, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, pen);
  FillRect(bitmap, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, pen);
}

void DrawLine(Bitmap32* bitmap, double x0, double y0, double x1, double y1, Argb color,
              double width) {
  // Written as !(width > 0) so that a NaN width is refused too. An infinite or NaN coordinate
  // makes the sum non-finite, so one test covers all four.
  if (!bitmap || !(width > 0) || !std::isfinite(x0 + y0 + x1 + y1)) return;
  // Coverage of each pixel centre by the segment swept with a round pen of `width`.
  double half = width / 2;
  // Coverage reaches zero at half + 0.5 from the segment, so a margin of half + 1 takes in every
  // pixel the line can touch.
  int left = static_cast<int>(std::floor(std::min(x0, x1) - half - 1));
  int right = static_cast<int>(std::ceil(std::max(x0, x1) + half + 1));
  int top = static_cast<int>(std::floor(std::min(y0, y1) - half - 1));
  int bottom = static_cast<int>(std::ceil(std::max(y0, y1) + half + 1));
  left = std::max(left, 0), top = std::max(top, 0);
  right = std::min(right, bitmap->width() - 1), bottom = std::min(bottom, bitmap->height() - 1);
  double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      // t is where the pixel projects onto the segment, 0 at the start and 1 at the end. Clamping
      // it makes the nearest point an end point beyond either end, which rounds the caps. A
      // segment of zero length uses t = 0 and draws a dot.
      double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      double px = x0 + t * dx - x, py = y0 + t * dy - y;
      // Coverage falls from 1 to 0 over one pixel around the edge. Whole coordinates are pixel
      // centres here: a horizontal line at y = 3 with width 1 covers row 3 fully, while rows 2 and
      // 4, at distance 1, get 0.5 + 0.5 - 1 = 0.
      double coverage = std::clamp(half + 0.5 - std::sqrt(px * px + py * py), 0.0, 1.0);
      if (coverage > 0) bitmap->SetPixel(x, y, Blend(bitmap->Pixel(x, y), color, coverage));
    }
  }
}

void Blit(Bitmap32* dst, int dst_x, int dst_y, const Bitmap32& src, const RECT& src_rect,
          bool blend, uint8_t constant_alpha) {
  if (!dst) return;
  RECT s = Clip(src_rect, src.width(), src.height());
  // Where the source rectangle was clipped, the destination moves with it.
  dst_x += s.left - src_rect.left;
  dst_y += s.top - src_rect.top;
  for (int y = s.top; y < s.bottom; ++y) {
    int ty = dst_y + (y - s.top);
    if (ty < 0 || ty >= dst->height()) continue;
    for (int x = s.left; x < s.right; ++x) {
      int tx = dst_x + (x - s.left);
      if (tx < 0 || tx >= dst->width()) continue;
      Argb p = src.Pixel(x, y);
      // A plain copy takes the source alpha along and ignores `constant_alpha`; blending
      // multiplies that constant into each pixel's own alpha.
      if (!blend) {
        dst->SetPixel(tx, ty, p);
      } else {
        dst->SetPixel(tx, ty, Blend(dst->Pixel(tx, ty), p, constant_alpha / 255.0));
      }
    }
  }
}

void StretchBlit(Bitmap32* dst, const RECT& dst_rect, const Bitmap32& src) {
  if (!dst || src.empty() || dst_rect.width() <= 0 || dst_rect.height() <= 0) return;
  RECT clip = Clip(dst_rect, dst->width(), dst->height());
  for (int y = clip.top; y < clip.bottom; ++y) {
    // Nearest-neighbour sampling, measured from the unclipped rectangle so that clipping does not
    // shift or rescale the picture. Four source rows over eight destination rows put offset 5 at 5
    // * 4 / 8 = 2. The 64-bit product keeps large sizes from overflowing.
    int sy = static_cast<int>(static_cast<int64_t>(y - dst_rect.top) * src.height() / dst_rect.height());
    for (int x = clip.left; x < clip.right; ++x) {
      int sx = static_cast<int>(static_cast<int64_t>(x - dst_rect.left) * src.width() / dst_rect.width());
      dst->SetPixel(x, y, Blend(dst->Pixel(x, y), src.Pixel(sx, sy)));
    }
  }
}

int MeasureText(const std::string& utf8, const Font& font) {
  int width = 0;
  // Must count cells as DrawText does, or measured and drawn widths drift apart: one advance for
  // ASCII, two for anything else, including the 0xFFFD of a bad byte.
  for (uint32_t c : CodePoints(utf8)) width += (c < 0x80 ? 1 : 2) * font.advance();
  return width;
}

void DrawText(Bitmap32* bitmap, int x, int y, const std::string& utf8, const Font& font,
              Argb color) {
  if (!bitmap) return;
  int advance = font.advance();
  // Glyphs grow in whole steps: sizes below 20 use one pixel per dot, size 20 uses two and gives
  // 10 x 14 pixels. That is centred in the font height, (20 - 14) / 2 = 3 down; the maximum with 0
  // keeps small fonts from rising above `y`.
  int scale = std::max(1, font.size / 10);
  int top = y + std::max(0, (font.size - 7 * scale) / 2);
  for (uint32_t c : CodePoints(utf8)) {
    int cell = (c < 0x80 ? 1 : 2) * advance;
    if (c < 0x80) {
      if (const Glyph* g = FindGlyph(c)) {
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 5; ++col)
            if (g->rows[row] & (0x10 >> col)) {
              int px = x + col * scale, py = top + row * scale;
              // Bold makes each dot one pixel wider to the right without changing the advance.
              FillRect(bitmap, RECT{px, py, px + scale + (font.bold ? 1 : 0), py + scale}, color);
            }
      }
    } else {
      // No glyphs beyond ASCII: a box shows where the character stands.
      DrawRectangle(bitmap, RECT{x + 1, top, x + cell - 1, top + 7 * scale}, color);
    }
    x += cell;
  }
}

bool RoundRectRegion::Contains(int x, int y) const {
  if (!rect.Contains(x, y)) return false;
  double rx = corner_width / 2.0, ry = corner_height / 2.0;
  if (rx <= 0 || ry <= 0) return true;
  double px = x + 0.5, py = y + 0.5;
  // Moves the pixel centre to the nearest point of the inner rectangle spanned by the corner
  // centres. Along a straight edge one of the two differences is 0, so the ellipse test cuts only
  // corners. For a 10 x 10 rectangle at 0,0 with 4 x 4 corners, pixel (0, 0) gives 0.5625 + 0.5625
  // = 1.125 and is outside; (1, 0) gives 0.625 and is inside.
  double cx = px < rect.left + rx ? rect.left + rx : px > rect.right - rx ? rect.right - rx : px;
  double cy = py < rect.top + ry ? rect.top + ry : py > rect.bottom - ry ? rect.bottom - ry : py;
  double nx = (px - cx) / rx, ny = (py - cy) / ry;
  return nx * nx + ny * ny <= 1.0;
}

// Only alpha is cleared outside the region; the colour bits stay. A second region can therefore
// cut away more but brings nothing back.
void ApplyRegion(Bitmap32* bitmap, const RoundRectRegion& region) {
  if (!bitmap) return;
  for (int y = 0; y < bitmap->height(); ++y)
    for (int x = 0; x < bitmap->width(); ++x)
      if (!region.Contains(x, y)) bitmap->SetPixel(x, y, bitmap->Pixel(x, y) & 0x00FFFFFFu);
}

}  // namespace platform
