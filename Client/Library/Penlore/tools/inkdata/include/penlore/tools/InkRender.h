#pragma once
// Ink as a pad would deliver it, drawn from a character's stroke centre lines: y flipped,
// points spaced along each stroke the way a pad samples a moving pen, optionally distorted by
// seeded jitter. Everything is a function of its inputs and seed: the same seed, the same ink.
#include <cstdint>
#include <functional>
#include <vector>

#include "penlore/EngineUtil.h"
#include "penlore/HwrPoint.h"
#include "penlore/tools/StrokeData.h"

namespace penlore::tools {

using Ink = std::vector<HwrPoint>;

// A small deterministic generator (splitmix64), the same on every platform and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  double Uniform();  // [0, 1)
  double Uniform(double lo, double hi);
  double Normal();  // mean 0, deviation 1

 private:
  uint64_t state_;
};

// Seeds come from disjoint ranges, so no test or fixture ink is ever drawn for training.
enum class SeedRange : uint64_t { kTraining = 1, kTest = 2, kFixture = 3 };
uint64_t InkSeed(SeedRange range, uint32_t code, uint32_t index);

struct PadStyle {
  double scale = 0.25;   // pad pixels per package unit
  double spacing = 4.0;  // pad pixels between samples
  double left = 20, top = 20;
  bool fitBox = true;  // the ink's own box starts at (left, top); else the package's box does
};

struct Jitter {
  double rotation = 0;  // radians
  double shear = 0;     // x += shear * y
  double scaleX = 1, scaleY = 1;
  double strokeOffset = 0;  // deviation of each stroke's shift, in package units
  double noise = 0;         // deviation of each centre-line point, in package units
  double trim = 0;          // the most of a stroke's length cut from each end (share)
};

// The training and test range of every distortion, drawn per ink from its seed.
Jitter DrawJitter(Rng& rng);
// Style of training and jittered test ink; the clean test style lies outside its ranges.
PadStyle DrawPadStyle(Rng& rng);
PadStyle CleanTestStyle();

Ink RenderClean(const CharStrokes& c, const PadStyle& style);
Ink RenderJittered(const CharStrokes& c, uint64_t seed);
Ink Render(const CharStrokes& c, const PadStyle& style, const Jitter& jitter, Rng& rng);

// Points along a polyline, the first at its start, then one every step() of its length (asked
// again for every point, so steps may vary), and its end.
Polyline SampleAlong(const Polyline& p, const std::function<double()>& step);

// The strokes of an ink: its pen-ups.
int StrokeCount(const Ink& ink);

}  // namespace penlore::tools
