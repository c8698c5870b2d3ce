#pragma once
// Writing from a hand the character net never learns from: letters built from straight lines
// and ellipse arcs (ball-and-stick shapes, y up, x-height 1), written printed (a pen lift
// after every letter) or joined (each letter's first stroke carried on from the last stroke of
// the letter before by a connecting line, dots and bars after the word), by code of its own
// that shares nothing with the training generator (penlore_datagen and its Hershey and hand
// letters). Only the benches use it.
#include <string>
#include <vector>

#include "penlore/tools/WordInk.h"

namespace penlore::bench {

struct HeldOutStyle {
  bool joined = true;
  double xHeight = 40;                  // pad pixels
  double slant = 0;                     // x += slant * height above the baseline
  double narrow = 1;                    // letter widths and spacing, times normal
  double step = 2.5;                    // pad pixels between samples
  double wobble = 0;                    // deviation of every vertex of a letter, x-heights
  double noise = 0;                     // deviation of every sample, pad pixels
  double originX = 30, baselineY = 80;  // pad pixels, y down
  bool chancery = false;                // the font skeleton's letters instead of ball-and-stick
  // Samples `rate` times a second from a pen whose speed, at most peakSpeed x-heights a
  // second, falls to nothing at every sharp corner; otherwise one every `step` pixels.
  bool bySpeed = false;
  double rate = 120, peakSpeed = 12;
  bool hooks = false;  // a lead-in stroke up to the first letter and a tail off the last
};

// A seeded style: joined or printed as asked, slant within 15 degrees, x-height, pen rate;
// jittered styles add letter wobble and sample noise.
HeldOutStyle DrawHeldOutStyle(tools::Rng& rng, bool joined, bool jittered);

// Words of letters a-z and A-Z (others are left out) written on one line, one space's width
// apart; the points carry the index of their character in `text`, -1 for pen-ups.
tools::WordInk WriteHeldOut(const std::string& text, const HeldOutStyle& style, tools::Rng& rng);

// The width of text written so, in x-heights (slant and wobble aside).
double HeldOutWidth(const std::string& text, const HeldOutStyle& style);

}  // namespace penlore::bench
