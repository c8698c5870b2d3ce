#include "HeldOutInk.h"

#include <algorithm>
#include <cmath>

namespace penlore::bench {
namespace {

using tools::Ink;
using tools::Point2;
using tools::Polyline;
using tools::Rng;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTop = 900;  // the package's box runs from y -124 to 900
constexpr double kCentre = 512;

struct Recipe {
  double spacing = 4, noise = 0;
  bool uneven = false, reverse = false, affine = false, drop = false;
};

Recipe RecipeOf(Family f) {
  Recipe r;
  switch (f) {
    case Family::kDenseNoise:
      r.spacing = 3, r.noise = 2;
      break;
    case Family::kSparseNoise:
      r.spacing = 9, r.noise = 2;
      break;
    case Family::kVerySparse:
      r.spacing = 20;
      break;
    case Family::kReversed:
      r.reverse = true;
      break;
    case Family::kAffine:
      r.spacing = 3, r.noise = 2, r.affine = true;
      break;
    case Family::kCombined:
      r.spacing = 3, r.noise = 2, r.affine = r.reverse = r.uneven = r.drop = true;
      break;
  }
  return r;
}

}  // namespace

const std::vector<FamilyInfo>& Families() {
  static const std::vector<FamilyInfo> all = {
      {Family::kDenseNoise, "dense pen noise (3 px samples, 2 px noise)"},
      {Family::kSparseNoise, "sparse pen noise (9 px samples, 2 px noise)"},
      {Family::kVerySparse, "very sparse samples (20 px)"},
      {Family::kReversed, "one stroke reversed"},
      {Family::kAffine, "dense noise + rotation/shear/scale/offsets"},
      {Family::kCombined, "combined (all, uneven and dropped samples)"},
  };
  return all;
}

Ink HeldOutInk(const tools::CharStrokes& c, Family family, uint64_t seed, const Placement& at) {
  const Recipe r = RecipeOf(family);
  Rng rng(seed ^ 0x4E1D0u);
  std::vector<Polyline> strokes;
  for (const Polyline& median : c.strokes) {
    Polyline p;
    for (const Point2& q : median) p.push_back({q.x, kTop - q.y});
    if (p.size() == 1) p.push_back(p.front());
    strokes.push_back(std::move(p));
  }
  if (strokes.empty()) return {};
  if (r.reverse) {
    Polyline& s = strokes[rng.Next() % strokes.size()];
    std::reverse(s.begin(), s.end());
  }
  if (r.affine) {
    const double angle = rng.Uniform(-7, 7) * kPi / 180, shear = rng.Uniform(-0.15, 0.15);
    const double sx = rng.Uniform(0.85, 1.15), sy = rng.Uniform(0.85, 1.15);
    const double cs = std::cos(angle), sn = std::sin(angle);
    for (Polyline& p : strokes) {
      const double ox = 20 * rng.Normal(), oy = 20 * rng.Normal();
      for (Point2& q : p) {
        double x = (q.x + ox - kCentre) * sx, y = (q.y + oy - kCentre) * sy;
        x += shear * y;
        q = {kCentre + cs * x - sn * y, kCentre + sn * x + cs * y};
      }
    }
  }
  const double scale = at.size / 1024;
  double minX = 0, minY = 0;
  if (at.fitBox) {
    minX = minY = 1e9;
    for (const Polyline& p : strokes)
      for (const Point2& q : p) minX = std::min(minX, q.x), minY = std::min(minY, q.y);
  }
  Ink ink;
  for (Polyline& p : strokes) {
    for (Point2& q : p) q = {at.left + (q.x - minX) * scale, at.top + (q.y - minY) * scale};
    const Polyline samples = tools::SampleAlong(
        p, [&] { return r.uneven ? r.spacing * rng.Uniform(0.4, 2.2) : r.spacing; });
    const size_t before = ink.size();
    for (size_t i = 0; i < samples.size(); ++i) {
      // A pad loses a sample now and then, never a stroke's ends.
      if (r.drop && i > 0 && i + 1 < samples.size() && rng.Uniform() < 0.1) continue;
      const HwrPoint h{static_cast<int16_t>(std::lround(samples[i].x + r.noise * rng.Normal())),
                       static_cast<int16_t>(std::lround(samples[i].y + r.noise * rng.Normal()))};
      if (ink.size() == before || ink.back().x != h.x || ink.back().y != h.y) ink.push_back(h);
    }
    ink.push_back(kPenUp);
  }
  return ink;
}

}  // namespace penlore::bench
