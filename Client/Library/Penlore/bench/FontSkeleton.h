#pragma once
// Strokes from a font instead of the packaged stroke data: the glyph drawn by FreeType, thinned
// to a one-pixel skeleton and traced the way someone copying it without knowing its stroke
// order might write it (from the top left, each line from its upper or left end, a pen lift at
// every branch). For the benches only: no training ink ever comes from a font's outlines.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "penlore/tools/StrokeData.h"

namespace penlore::bench {

// Debian's fonts-wqy-microhei, a sans-serif face unlike the stroke data's brush forms.
inline constexpr const char* kSkeletonFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
// Debian's fonts-urw-base35 chancery italic, letter forms unlike any the English net learns.
inline constexpr const char* kChanceryFont =
    "/usr/share/fonts/opentype/urw-base35/Z003-MediumItalic.otf";

// Two-dimensional bits, y down; thinned in place to an 8-connected skeleton (Zhang and Suen).
struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
  bool At(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && bits[y * width + x];
  }
};
void Thin(Bitmap* b);
// The skeleton's lines in writing order, in pixels (y down); lines shorter than minPixels
// (spurs of the thinning) are left out. Lines start from their ends top to bottom in bands of
// a tenth of the height, left to right within a band; leftToRight orders them by x alone, as
// letters are written.
std::vector<tools::Polyline> TraceSkeleton(const Bitmap& b, int minPixels,
                                           bool leftToRight = false);

class FontSkeleton {
 public:
  // Throws tools::DataError when the font cannot be read.
  explicit FontSkeleton(const std::string& fontFile = kSkeletonFont, bool leftToRight = false);
  ~FontSkeleton();
  FontSkeleton(const FontSkeleton&) = delete;
  FontSkeleton& operator=(const FontSkeleton&) = delete;

  // The character's skeleton strokes in the stroke data's 1024-unit box with y up, as
  // tools::CharStrokes holds them; no strokes when the font lacks the character.
  tools::CharStrokes Strokes(uint32_t code);
  // How far the pen moves on after the character, in the same units; 0 without it.
  double Advance(uint32_t code);

 private:
  struct Face;
  std::unique_ptr<Face> face_;
  bool leftToRight_;
};

}  // namespace penlore::bench
