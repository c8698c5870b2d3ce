#pragma once
// The character classifier's training ink: the renderer's jittered ink, and for most samples
// the ways people write differently on top of it: pen noise on every sample at dense and at
// sparse sampling, uneven and dropped samples, strokes written backwards, strokes written
// out of order (neighbours swapped, moved anywhere, a run shuffled) and strokes joined by a
// pen drag. Slant, shear, rotation
// and non-uniform scale come from the renderer's jitter.
// Varying the character's shape before it is drawn did not pay: over 1,000 characters the font
// skeleton (28.4 %) and the hasty hand (95.8 %) stayed within what retraining moves them or
// fell, whether the proportions of its parts changed (a monotone piecewise-linear map of each
// axis with its knots at the clear gap between two parts, moved by up to 15 % of the box: 27.3
// and 95.3; at two places anywhere, moved by up to 10 % or 20 %: 29.4 and 95.5, 26.7 and 95.4;
// the engine's line-density equalisation takes such maps out again), one part was scaled and
// moved across that gap (up to 20 %: 27.9 and 94.9), each stroke's length and angle about its
// middle (15 % and 6 degrees: 27.5 and 95.8; 12 degrees: 27.2 and 95.2), the nearly horizontal
// strokes were levelled (up to 8 degrees: 28.1 and 95.9), or all of these together (28.5, 95.3).
// With 180 inks a class (28.2 and 96.3 without), the levelling read 27.8 and 96.1, the map
// anywhere by up to 10 % 28.5 and 96.2.
#include <cstdint>

#include "penlore/tools/InkRender.h"

namespace penlore::tools {

// Sample `index` of a class: a function of the character, the seed and the index.
Ink TrainingInk(const CharStrokes& c, uint64_t seed, uint32_t index);

// The changes of the ink itself, drawn from rng (exposed for the tests).
struct InkChanges {
  bool reverse = false, swap = false, join = false, resample = false, drop = false;
  double reverseEach = 0;  // chance of every stroke to be written backwards
  int slips = 0;           // strokes taken out and written anywhere else in the order
  int shuffled = 0;        // length of a run of consecutive strokes written in any order
  double joinEach = 0;     // chance of the pen to stay down into the next stroke
  double spacing = 0;      // share of the ink's longer side between samples
  double noise = 0;        // deviation of every sample, as a share of the longer side
  bool uneven = false;
};
Ink ChangeInk(const Ink& ink, const InkChanges& changes, Rng& rng);

}  // namespace penlore::tools
