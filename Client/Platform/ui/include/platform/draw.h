#pragma once
// Drawing on 32-bit bitmaps (bitmap.h): what the windows use in place of GDI.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/bitmap.h"
#include "platform/window.h"  // RECT, SIZE

namespace platform {

// "#FF0000", "0xFF00FF00", "FF0000" (alpha FF when six digits); false when not a colour.
bool ParseColor(const std::string& text, Argb* color);

// All operations clip to the bitmap. Colours with alpha below 0xFF are blended (source over).
void FillRect(Bitmap32* bitmap, const RECT& rect, Argb color);
// The outline, 1 pixel wide, inside `rect` (as GDI's Rectangle pen: right and bottom
// exclusive). `fill` with alpha 0 leaves the inside alone.
void DrawRectangle(Bitmap32* bitmap, const RECT& rect, Argb pen, Argb fill = 0);
// Anti-aliased line of `width` pixels (Wu's coverage for width 1, a coverage-weighted brush
// for wider lines); the pen's alpha scales the coverage.
void DrawLine(Bitmap32* bitmap, double x0, double y0, double x1, double y1, Argb color,
              double width = 1.0);
// Copies `src_rect` of `src` to (dst_x, dst_y). `blend`: source-over with the source alpha
// and `constant_alpha` (BitBlt is blend = false: a plain copy).
void Blit(Bitmap32* dst, int dst_x, int dst_y, const Bitmap32& src, const RECT& src_rect,
          bool blend = false, uint8_t constant_alpha = 0xFF);
// Scales `src` into `dst_rect`, blended (a plain blended copy at 1:1). kNearest repeats
// and drops pixels as GDI's StretchBlt does by default; kSmooth filters (pictures, skins).
enum class StretchFilter { kNearest, kSmooth };
void StretchBlit(Bitmap32* dst, const RECT& dst_rect, const Bitmap32& src,
                 StretchFilter filter = StretchFilter::kNearest);

// Text through Pango: `face` is the family a skin or a form names ("宋体", "微软雅黑",
// "Tahoma", ...), mapped to an installed family with a CJK fallback; empty for the default.
// `size` is the character height in pixels (a LOGFONT's -lfHeight).
struct Font {
  Font() = default;
  Font(int size_px, bool is_bold = false, std::string face_name = {})
      : size(size_px), bold(is_bold), face(std::move(face_name)) {}
  int size = 12;
  bool bold = false;
  std::string face;
};
// The fontconfig families `face` stands for, most wanted first (comma-separated).
std::string FontFamilies(const std::string& face);
int MeasureText(const std::string& utf8, const Font& font);  // laid-out width in pixels
int TextHeight(const Font& font);                            // the height of one laid-out line
// Draws UTF-8 text, anti-aliased, with its line box's top-left at (x, y).
void DrawText(Bitmap32* bitmap, int x, int y, const std::string& utf8, const Font& font,
              Argb color);
// The same text broken into lines of at most `width` pixels by Pango's line breaking (between
// words, and between characters where a word is too long or the script has no blanks).
SIZE MeasureWrappedText(const std::string& utf8, const Font& font, int width);
void DrawWrappedText(Bitmap32* bitmap, int x, int y, int width, const std::string& utf8,
                     const Font& font, Argb color);

// A rounded rectangle as SetWindowRgn takes it: inside `rect` with corner ellipses of
// `corner_width` x `corner_height` (0 x 0: plain rectangle).
struct RoundRectRegion {
  RECT rect;
  int corner_width = 0, corner_height = 0;
  bool Contains(int x, int y) const;
};
// Sets alpha 0 outside the region.
void ApplyRegion(Bitmap32* bitmap, const RoundRectRegion& region);

}  // namespace platform
