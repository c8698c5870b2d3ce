#pragma once
// A joined hand of our own beside the Hershey fonts: small letters with the entry and exit
// strokes a hand joins them by (baseline upstrokes, the top exits of b, o, v and w) and capitals
// as hands write them, given as control points and drawn as curves. The net learns from more
// than one hand's letter shapes this way. Everything else (digits, marks) is the printed font's.
#include <string>

#include "penlore/tools/HersheyFont.h"
#include "penlore/tools/InkRender.h"
#include "penlore/tools/WordInk.h"

namespace penlore::tools {

// The hand as a font in the Hershey frame (y down, x-height 0..9, ascenders to -12, descenders
// to 20), every control point moved by a normal deviation of `wobble` font units, so each draw
// is a slightly different hand; characters the hand lacks come from `printed`. A `plain` hand
// writes its ascenders as stems without loops and prints its r.
HersheyFont HandLetterFont(const HersheyFont& printed, Rng& rng, double wobble, bool plain = false);

// The distortions a pad and a hand add to written ink, drawn per word.
struct InkDistortion {
  double rotation = 0;  // radians, about the word's centre
  double shear = 0;     // x += shear * (centre y - y)
  double scaleX = 1, scaleY = 1;
  double noise = 0;        // deviation of every sample, pad pixels (dense noise)
  double sparseNoise = 0;  // deviation of every 8th sample or so (sparse noise)
  double drop = 0;         // share of samples lost
  double uneven = 0;       // deviation of each sample along the stroke, share of a step
};

InkDistortion DrawInkDistortion(Rng& rng);

// Applies d to the ink in place; stroke ends, labels and marks stay, a stroke keeps two points.
void DistortWord(WordInk* ink, const InkDistortion& d, Rng& rng);

}  // namespace penlore::tools
