#pragma once
// Cairo over a Bitmap32; shared by draw.cpp and text_pango.cpp, not part of the interface.
#include <cairo.h>

#include "platform/draw.h"

namespace platform {
namespace internal {

// A Cairo context drawing straight into a bitmap's pixels, clipped to `touched`.
// Cairo works on premultiplied pixels while the bitmap keeps straight alpha: the touched
// rectangle is premultiplied on the way in and back on the way out, a step skipped when all
// of it is opaque (nearly every window surface), since source-over keeps opaque pixels
// opaque and premultiplied equals straight for them. Origin at pixel corners, as Cairo's.
class CairoCanvas {
 public:
  CairoCanvas(Bitmap32* bitmap, const RECT& touched);
  ~CairoCanvas();
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;
  cairo_t* cr() const { return cr_; }
  bool empty() const { return cr_ == nullptr; }
  void SetColor(Argb color);

 private:
  Bitmap32* bitmap_;
  RECT rect_;
  bool all_opaque_ = true;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// A premultiplied copy of `src_rect` of `src` as a Cairo surface (the caller destroys it).
cairo_surface_t* PremultipliedSurface(const Bitmap32& src, const RECT& src_rect);

// True when every pixel of `rect` (inside the bitmap) has alpha 255.
bool AllOpaque(const Bitmap32& bitmap, const RECT& rect);

// Clips a rectangle to a bitmap of width x height.
RECT ClipRect(const RECT& r, int width, int height);

}  // namespace internal
}  // namespace platform
