#pragma once
// Ink for the benches only, in named families, from seeds of the test range and code apart
// from the generator's. The first six families stay near the training ink: the same stroke
// source within the ranges of noise, spacing and affine change that training draws from, so
// they flatter the engine. The rest differ from the training ink in kind, and were chosen
// before any of their misses were looked at: sizes from tiny to the whole pad, samples taken
// at a fixed rate from a pen that speeds up and slows down, hooks at stroke ends and the pen
// dragged from one stroke to the next, strokes written far out of order, a font's skeleton
// instead of the stroke data, and a hasty hand with all of these at once.
#include <cstdint>
#include <string>
#include <vector>

#include "penlore/tools/InkRender.h"
#include "penlore/tools/StrokeData.h"

namespace penlore::bench {

enum class Family {
  kDenseNoise,   // a sample every 3 px, each moved by pen noise of 2 px (deviation)
  kSparseNoise,  // the same noise on a sample every 9 px
  kVerySparse,   // a sample every 20 px, no noise
  kReversed,     // one stroke written from its end to its start
  kAffine,       // dense noise plus slight rotation, shear, scale and stroke offsets
  kCombined,     // all of them, with uneven sample spacing and a dropped sample here and there
  // Unlike the training ink in kind:
  kSizes,         // 20 to 900 pad pixels (log-uniform), samples every 2-4 px
  kPenSpeed,      // samples at 60-200 Hz from a minimum-jerk pen of 300-1500 px/s peak speed
  kHooksJoins,    // hooks flicked off stroke ends, the pen dragged on into the next stroke
  kOrderSlips,    // one or two strokes written anywhere in the order, one maybe backwards
  kFontSkeleton,  // the thinned glyph of a sans-serif font, traced from the top left
  kHasty,         // pen speed, hooks, joins and slips together, 40-400 px, slanted
};

struct FamilyInfo {
  Family family;
  const char* name;
  bool unlikeTraining;  // differs from the training ink in kind (see above)
};
const std::vector<FamilyInfo>& Families();

// Where and how large one character is drawn: the package's 1024-unit box becomes `size` pad
// pixels with its top-left at (left, top); with fitBox the ink's own box starts there instead.
// Size 0 leaves it to the family: 128 px, or the family's own range of sizes.
struct Placement {
  double size = 0;
  double left = 20, top = 20;
  bool fitBox = true;
};

tools::Ink HeldOutInk(const tools::CharStrokes& c, Family family, uint64_t seed,
                      const Placement& at = {});

}  // namespace penlore::bench
