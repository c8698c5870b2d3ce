#pragma once
// Ink drawn unlike any training ink, for the benches only: families of distortion that the
// model generator's renderer never produces in this form (noise on every pad sample rather
// than on the centre lines, a stroke written backwards, affine changes on top of sample
// noise), each under its own name. Seeds come from the test range, so nothing here is ever
// drawn for training; the code is apart from the generator's so that the benches do not
// measure the training ink again.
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
};

struct FamilyInfo {
  Family family;
  const char* name;
};
const std::vector<FamilyInfo>& Families();

// Where and how large one character is drawn: the package's 1024-unit box becomes `size` pad
// pixels with its top-left at (left, top); with fitBox the ink's own box starts there instead.
struct Placement {
  double size = 128;
  double left = 20, top = 20;
  bool fitBox = true;
};

tools::Ink HeldOutInk(const tools::CharStrokes& c, Family family, uint64_t seed,
                      const Placement& at = {});

}  // namespace penlore::bench
