// Drawing on Bitmap32 through Cairo: fills, outlines, anti-aliased lines, blended blits and
// filtered stretches. Plain copies and region masks stay simple loops (Cairo has no call
// for a straight-alpha copy).
#include "platform/draw.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "cairo_canvas.h"
#include "paint_clip.h"

namespace platform {
namespace {

// These take a straight-alpha 0xAARRGGBB colour apart: 0x80FF4020 gives A 0x80, R 0xFF, G 0x40 and
// B 0x20.
inline uint8_t A(Argb c) { return c >> 24; }
inline uint8_t R(Argb c) { return (c >> 16) & 0xFF; }
inline uint8_t G(Argb c) { return (c >> 8) & 0xFF; }
inline uint8_t B(Argb c) { return c & 0xFF; }

// The result can be inverted when the rectangle lies wholly outside: {15,0,20,10} on a 10x10
// picture becomes {15,0,10,10}, of width -5. Callers must test for a width or height of zero or
// less, or clamp it.
RECT Clip(const RECT& r, int width, int height) {
  return RECT{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, width),
              std::min<LONG>(r.bottom, height)};
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes six or eight hex digits, bare or after "#" or "0x"; eight carry the alpha first. "#1E73BE"
// gives 0xFF1E73BE. On false `*color` is left as it was, and a null `color` just checks the text.
bool ParseColor(const std::string& text, Argb* color) {
  std::string digits = text;
  if (!digits.empty() && digits[0] == '#')
    digits.erase(0, 1);
  else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.erase(0, 2);
  // Eight digits of four bits fill the 32-bit value exactly, so the shifts below cannot push a
  // digit out.
  if (digits.size() != 6 && digits.size() != 8) return false;
  uint32_t value = 0;
  for (char c : digits) {
    int h = Hex(c);
    if (h < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(h);
  }
  // Six digits name no alpha and mean opaque; eight digits keep theirs, even 00.
  if (digits.size() == 6) value |= 0xFF000000u;
  if (color) *color = value;
  return true;
}

namespace internal {

// The rectangle must already lie inside the bitmap, as nothing is clipped here. The top byte of
// the AND stays 0xFF only if each pixel's alpha is 0xFF: one pixel of alpha 0x80 brings it to
// 0x80. An empty rectangle counts as opaque.
bool AllOpaque(const Bitmap32& bitmap, const RECT& rect) {
  for (int y = rect.top; y < rect.bottom; ++y) {
    const Argb* row = bitmap.data() + static_cast<size_t>(y) * bitmap.width();
    Argb all = 0xFFFFFFFFu;  // one AND over the row, which the compiler vectorises
    for (int x = rect.left; x < rect.right; ++x) all &= row[x];
    if (A(all) != 0xFF) return false;
  }
  return true;
}

RECT ClipRect(const RECT& r, int width, int height) { return Clip(r, width, height); }

namespace {
// The clips of this thread's paints in progress: one per window being painted, rarely more.
thread_local std::vector<std::pair<const Bitmap32*, RECT>> t_paint_clips;
}  // namespace

// There is one clip per bitmap: a second call replaces the first instead of nesting. The bitmap's
// address is the key, so the clip has to be cleared before the bitmap goes, or a later one at the
// same address would inherit it. Other threads do not see the clip.
void SetPaintClip(const Bitmap32* bitmap, const RECT& clip) {
  for (auto& entry : t_paint_clips)
    if (entry.first == bitmap) {
      entry.second = clip;
      return;
    }
  t_paint_clips.emplace_back(bitmap, clip);
}

void ClearPaintClip(const Bitmap32* bitmap) {
  for (size_t i = 0; i < t_paint_clips.size(); ++i)
    if (t_paint_clips[i].first == bitmap) {
      t_paint_clips.erase(t_paint_clips.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// The whole bitmap, or the part within the clip this thread has set for it. FillRect, Blit and
// CairoCanvas all limit themselves to this area.
RECT DrawableRect(const Bitmap32& bitmap) {
  const RECT all{0, 0, bitmap.width(), bitmap.height()};
  for (const auto& entry : t_paint_clips)
    if (entry.first == &bitmap) return RectIntersection(all, entry.second);
  return all;
}

// Cairo's ARGB32 wants premultiplied colour while Bitmap32 holds straight alpha. The touched
// pixels are therefore converted in place, Cairo draws on the bitmap's own memory, and the
// destructor converts them back. While the canvas lives, that area must not be read as straight
// alpha, and the bitmap must keep its storage.
CairoCanvas::CairoCanvas(Bitmap32* bitmap, const RECT& touched) : bitmap_(bitmap) {
  if (!bitmap || bitmap->empty()) return;
  rect_ = RectIntersection(touched, DrawableRect(*bitmap));
  if (rect_.width() <= 0 || rect_.height() <= 0) return;
  const int stride = bitmap->width();
  // Opaque pixels are the same in both forms, so neither conversion is needed. The destructor
  // relies on this flag too, which holds as long as the drawing keeps alpha at 255, as Cairo's
  // default operator does.
  all_opaque_ = AllOpaque(*bitmap, rect_);
  if (!all_opaque_) {
    for (int y = rect_.top; y < rect_.bottom; ++y) {
      Argb* row = bitmap->data() + static_cast<size_t>(y) * stride;
      for (int x = rect_.left; x < rect_.right; ++x) {
        Argb p = row[x];
        unsigned a = A(p);
        if (a == 0xFF) continue;
        // Rounded to nearest: channel 200 at alpha 128 gives (25600 + 127) / 255 = 100. A channel
        // never ends above its alpha, which premultiplied colour requires.
        auto mul = [a](unsigned c) { return (c * a + 127) / 255; };
        row[x] = MakeArgb(static_cast<uint8_t>(a), static_cast<uint8_t>(mul(R(p))),
                          static_cast<uint8_t>(mul(G(p))), static_cast<uint8_t>(mul(B(p))));
      }
    }
  }
  surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap->data()),
                                                 CAIRO_FORMAT_ARGB32, bitmap->width(),
                                                 bitmap->height(), stride * 4);
  cr_ = cairo_create(surface_);
  // Pixels outside `rect_` were not premultiplied and will not be converted back, so a stroke must
  // not reach them.
  cairo_rectangle(cr_, rect_.left, rect_.top, rect_.width(), rect_.height());
  cairo_clip(cr_);
}

// Cairo has to be done with the memory before the loop reads it: the context goes first, the flush
// writes out pending drawing, and finishing the surface detaches it from the bitmap.
CairoCanvas::~CairoCanvas() {
  if (!surface_) return;
  cairo_destroy(cr_);
  cairo_surface_flush(surface_);
  cairo_surface_finish(surface_);
  cairo_surface_destroy(surface_);
  if (all_opaque_) return;
  const int stride = bitmap_->width();
  for (int y = rect_.top; y < rect_.bottom; ++y) {
    Argb* row = bitmap_->data() + static_cast<size_t>(y) * stride;
    for (int x = rect_.left; x < rect_.right; ++x) {
      Argb p = row[x];
      unsigned a = A(p);
      if (a == 0xFF) continue;
      // Avoids dividing by zero; a fully transparent pixel has no colour left to recover.
      if (a == 0) {
        row[x] = 0;
        continue;
      }
      // The way back is not exact: 100 at alpha 128 gives (25500 + 64) / 128 = 199, where 200 went
      // in. The cap at 255 keeps the cast to a byte from wrapping.
      auto div = [a](unsigned c) { return std::min(255u, (c * 255 + a / 2) / a); };
      row[x] = MakeArgb(static_cast<uint8_t>(a), static_cast<uint8_t>(div(R(p))),
                        static_cast<uint8_t>(div(G(p))), static_cast<uint8_t>(div(B(p))));
    }
  }
}

// Cairo takes straight components from 0 to 1 here and premultiplies them itself, so the colour
// must not be multiplied beforehand. Needs a canvas that is not empty.
void CairoCanvas::SetColor(Argb color) {
  cairo_set_source_rgba(cr_, R(color) / 255.0, G(color) / 255.0, B(color) / 255.0,
                        A(color) / 255.0);
}

// The clipped part of `src` as a new surface, its top left corner at (0, 0). The caller owns it
// and must destroy it, also when creation failed and Cairo's error surface is returned.
cairo_surface_t* PremultipliedSurface(const Bitmap32& src, const RECT& src_rect) {
  RECT s = Clip(src_rect, src.width(), src.height());
  int width = std::max<int>(0, s.width()), height = std::max<int>(0, s.height());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Cairo's stride counts bytes and may include padding, while the bitmap's rows are counted in
    // pixels.
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const Argb* in = src.data() + static_cast<size_t>(y + s.top) * src.width() + s.left;
    for (int x = 0; x < width; ++x) {
      Argb p = in[x];
      unsigned a = A(p);
      if (a == 0xFF) {
        out[x] = p;
      } else {
        auto mul = [a](unsigned c) { return (c * a + 127) / 255; };
        out[x] = MakeArgb(static_cast<uint8_t>(a), static_cast<uint8_t>(mul(R(p))),
                          static_cast<uint8_t>(mul(G(p))), static_cast<uint8_t>(mul(B(p))));
      }
    }
  }
  // The pixels were written behind Cairo's back, so it has to be told before it uses the surface.
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace internal

using internal::CairoCanvas;

namespace {

// Cairo's source for drawing `src_rect` of `src` into `dst`. An opaque picture is already
// premultiplied, so Cairo reads its pixels where they are instead of from a copy (a camera
// frame is megabytes each time); a picture drawn onto itself is still copied first.
cairo_surface_t* SourceSurface(const Bitmap32& src, const RECT& src_rect, const Bitmap32* dst) {
  RECT s = Clip(src_rect, src.width(), src.height());
  // The pixel scan stands last, so it runs only on a non-empty area of another bitmap.
  if (&src == dst || s.width() <= 0 || s.height() <= 0 || !internal::AllOpaque(src, s))
    return internal::PremultipliedSurface(src, s);
  auto* first = const_cast<Argb*>(src.data() + static_cast<size_t>(s.top) * src.width() + s.left);
  // The stride is that of the whole picture, so each row of the part starts in the right place.
  // The surface borrows the pixels: `src` must outlive it.
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(first),
                                             CAIRO_FORMAT_ARGB32, s.width(), s.height(),
                                             src.width() * 4);
}

}  // namespace

void FillRect(Bitmap32* bitmap, const RECT& rect, Argb color) {
  if (!bitmap) return;
  RECT r = internal::RectIntersection(rect, internal::DrawableRect(*bitmap));
  if (r.width() <= 0 || r.height() <= 0 || A(color) == 0) return;
  if (A(color) == 0xFF) {  // a plain store: no need for a Cairo context
    for (int y = r.top; y < r.bottom; ++y) {
      Argb* row = bitmap->data() + static_cast<size_t>(y) * bitmap->width();
      std::fill(row + r.left, row + r.right, color);
    }
    return;
  }
  CairoCanvas canvas(bitmap, r);
  if (canvas.empty()) return;
  canvas.SetColor(color);
  cairo_paint(canvas.cr());
}

void DrawRectangle(Bitmap32* bitmap, const RECT& rect, Argb pen, Argb fill) {
  if (!bitmap) return;
  RECT r{std::min(rect.left, rect.right), std::min(rect.top, rect.bottom),
         std::max(rect.left, rect.right), std::max(rect.top, rect.bottom)};
  if (r.width() <= 0 || r.height() <= 0) return;
  // The fill stays inside the border, so a translucent pen blends with what was there before and
  // not with the fill.
  if (A(fill)) FillRect(bitmap, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, fill);
  FillRect(bitmap, RECT{r.left, r.top, r.right, r.top + 1}, pen);
  FillRect(bitmap, RECT{r.left, r.bottom - 1, r.right, r.bottom}, pen);
  // The sides leave out the top and bottom rows, or a translucent pen would blend the corners
  // again.
  FillRect(bitmap, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, pen);
  FillRect(bitmap, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, pen);
}

namespace {

// Liang-Barsky: clips the segment to the box; false when nothing of it is inside.
bool ClipSegment(double* x0, double* y0, double* x1, double* y1, double left, double top,
                 double right, double bottom) {
  // A point at t along the segment is inside an edge while p * t <= q. Edges being entered (p < 0)
  // raise t0, edges being left lower t1. From (-10,5) to (10,5) in a box of 0 to 10, the left edge
  // gives t0 = -10 / -20 = 0.5, leaving (0,5) to (10,5).
  double t0 = 0, t1 = 1, dx = *x1 - *x0, dy = *y1 - *y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {*x0 - left, right - *x0, *y0 - top, bottom - *y0};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this edge: wholly outside it or not cut by it, and there is nothing to divide
    // by.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  double sx = *x0, sy = *y0;
  *x0 = sx + t0 * dx, *y0 = sy + t0 * dy;
  *x1 = sx + t1 * dx, *y1 = sy + t1 * dy;
  return true;
}

}  // namespace

void DrawLine(Bitmap32* bitmap, double x0, double y0, double x1, double y1, Argb color,
              double width) {
  // Written as !(width > 0) so that NaN is refused too; a NaN or infinity in any argument makes
  // the sum non-finite.
  if (!bitmap || bitmap->empty() || !(width > 0) || !std::isfinite(x0 + y0 + x1 + y1 + width))
    return;
  // Cairo's fixed-point coordinates overflow on absurd input: only the visible part goes in.
  double margin = width + 2;
  // The margin keeps the round caps of cut ends out of sight: at width 4 the line is cut 6 pixels
  // outside, and its cap reaches back only 2.
  if (!ClipSegment(&x0, &y0, &x1, &y1, -margin, -margin, bitmap->width() + margin,
                   bitmap->height() + margin))
    return;
  CairoCanvas canvas(bitmap, RECT{static_cast<LONG>(std::floor(std::min(x0, x1) - margin)),
                                  static_cast<LONG>(std::floor(std::min(y0, y1) - margin)),
                                  static_cast<LONG>(std::ceil(std::max(x0, x1) + margin)),
                                  static_cast<LONG>(std::ceil(std::max(y0, y1) + margin))});
  if (canvas.empty()) return;
  cairo_t* cr = canvas.cr();
  cairo_translate(cr, 0.5, 0.5);  // integer coordinates name pixel centres, as GDI's pens do
  canvas.SetColor(color);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

void Blit(Bitmap32* dst, int dst_x, int dst_y, const Bitmap32& src, const RECT& src_rect,
          bool blend, uint8_t constant_alpha) {
  if (!dst) return;
  RECT s = Clip(src_rect, src.width(), src.height());
  // Where the source rectangle was clipped, the destination moves with it.
  dst_x += s.left - src_rect.left;
  // With `src_rect.left` at -3 and `dst_x` at 10, the source starts at 0 and lands at 13.
  dst_y += s.top - src_rect.top;
  RECT d = internal::RectIntersection(RECT{dst_x, dst_y, dst_x + s.width(), dst_y + s.height()},
                                      internal::DrawableRect(*dst));
  if (d.width() <= 0 || d.height() <= 0) return;
  // The part of the source that lands in `d`: with `dst_x` at -4 and `d.left` at 0 it starts 4
  // pixels in.
  RECT from{s.left + (d.left - dst_x), s.top + (d.top - dst_y), 0, 0};
  from.right = from.left + d.width();
  from.bottom = from.top + d.height();
  // Over an opaque picture at full strength nothing of the destination shows: a plain copy,
  // row by row, gives the very pixels Cairo's blend would.
  if (blend && constant_alpha == 0xFF && &src != dst && internal::AllOpaque(src, from))
    blend = false;
  if (!blend) {  // BitBlt: the pixels as they are, alpha included
    for (int y = d.top; y < d.bottom; ++y) {
      const Argb* in = src.data() + static_cast<size_t>(s.top + y - dst_y) * src.width() + s.left +
                       (d.left - dst_x);
      std::memcpy(dst->data() + static_cast<size_t>(y) * dst->width() + d.left, in,
                  static_cast<size_t>(d.width()) * sizeof(Argb));
    }
    return;
  }
  if (constant_alpha == 0) return;
  // Must come before the canvas, which premultiplies `dst` in place: when a picture is drawn onto
  // itself, a later copy would be multiplied twice.
  cairo_surface_t* picture = SourceSurface(src, from, dst);
  CairoCanvas canvas(dst, d);
  if (!canvas.empty()) {
    cairo_set_source_surface(canvas.cr(), picture, d.left, d.top);
    if (constant_alpha == 0xFF)
      cairo_paint(canvas.cr());
    else
      cairo_paint_with_alpha(canvas.cr(), constant_alpha / 255.0);
  }
  // Drops this function's reference only; the context keeps its own until the canvas ends.
  cairo_surface_destroy(picture);
}

void StretchBlit(Bitmap32* dst, const RECT& dst_rect, const Bitmap32& src, StretchFilter filter) {
  if (!dst || src.empty() || dst_rect.width() <= 0 || dst_rect.height() <= 0) return;
  if (dst_rect.width() == src.width() && dst_rect.height() == src.height()) {
    Blit(dst, dst_rect.left, dst_rect.top, src, RECT{0, 0, src.width(), src.height()}, true);
    return;
  }
  cairo_surface_t* picture = SourceSurface(src, RECT{0, 0, src.width(), src.height()}, dst);
  {
    // The block ends the canvas, and so restores straight alpha, before the picture is released.
    // The canvas clips to the bitmap, while the scale below still follows the full `dst_rect`.
    CairoCanvas canvas(dst, dst_rect);
    if (!canvas.empty()) {
      cairo_t* cr = canvas.cr();
      // Shift first, then scale: a picture 100 wide drawn 250 wide at left 40 puts its column 20
      // at 40 + 20 * 2.5 = 90.
      cairo_translate(cr, dst_rect.left, dst_rect.top);
      cairo_scale(cr, static_cast<double>(dst_rect.width()) / src.width(),
                  static_cast<double>(dst_rect.height()) / src.height());
      // Set after the transformation, because Cairo fixes a source to the one in force at this
      // call.
      cairo_set_source_surface(cr, picture, 0, 0);
      cairo_pattern_t* pattern = cairo_get_source(cr);
      // Pad: the picture's edge pixels continue outward, so edges do not fade to transparent.
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(
          pattern, filter == StretchFilter::kSmooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
      cairo_paint(cr);
    }
  }
  cairo_surface_destroy(picture);
}

// Tests the pixel's centre against the ellipse of the nearest corner; the corner sizes are full
// diameters. With corners of 20x20 at (0,0), pixel (0,0) gives 0.95² + 0.95² = 1.8 and is outside,
// while (3,3) gives 0.65² + 0.65² = 0.85 and is inside.
bool RoundRectRegion::Contains(int x, int y) const {
  if (!rect.Contains(x, y)) return false;
  double rx = corner_width / 2.0, ry = corner_height / 2.0;
  if (rx <= 0 || ry <= 0) return true;
  double px = x + 0.5, py = y + 0.5;
  // Between the corners the centre is the pixel itself, so that axis adds nothing to the sum.
  double cx = px < rect.left + rx ? rect.left + rx : px > rect.right - rx ? rect.right - rx : px;
  double cy = py < rect.top + ry ? rect.top + ry : py > rect.bottom - ry ? rect.bottom - ry : py;
  double nx = (px - cx) / rx, ny = (py - cy) / ry;
  return nx * nx + ny * ny <= 1.0;
}

// Clears just the alpha outside the region and keeps the colour bits. The edge is hard, with no
// partial coverage, and the whole bitmap is walked whatever paint clip is set.
void ApplyRegion(Bitmap32* bitmap, const RoundRectRegion& region) {
  if (!bitmap) return;
  for (int y = 0; y < bitmap->height(); ++y)
    for (int x = 0; x < bitmap->width(); ++x)
      if (!region.Contains(x, y)) bitmap->SetPixel(x, y, bitmap->Pixel(x, y) & 0x00FFFFFFu);
}

}  // namespace platform
