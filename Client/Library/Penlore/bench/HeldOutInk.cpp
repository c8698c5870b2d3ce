/*
 * Turns a character's stroke data into synthetic pen ink in one of several styles, repeatable from
 * a seed. HeldOutInk splits on the family table: some families follow a Recipe of noise, spacing
 * and distortion, the others go through UnlikeInk, which can reorder, hook, join or slant strokes
 * or sample them by pen speed. Both paths flip the strokes to y down, change their shape in the
 * 1024-unit box, call Place to reach pad pixels, then sample and Emit. Shape changes therefore
 * belong before Place, while spacing, speed and noise are pixel values and belong after it.
 */
#include "HeldOutInk.h"

#include <algorithm>
#include <cmath>

#include "FontSkeleton.h"

namespace penlore::bench {
namespace {

using tools::Ink;
using tools::Point2;
using tools::Polyline;
using tools::Rng;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTop = 900;  // the package's box runs from y -124 to 900
// The middle of the box on both axes once DownStrokes has flipped y, which maps 900 to 0 and -124
// to 1024.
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
    default:  // the families unlike training are drawn by UnlikeInk
      break;
  }
  return r;
}

}  // namespace

const std::vector<FamilyInfo>& Families() {
  static const std::vector<FamilyInfo> all = {
      {Family::kDenseNoise, "dense pen noise (3 px samples, 2 px noise)", false},
      {Family::kSparseNoise, "sparse pen noise (9 px samples, 2 px noise)", false},
      {Family::kVerySparse, "very sparse samples (20 px)", false},
      {Family::kReversed, "one stroke reversed", false},
      {Family::kAffine, "dense noise + rotation/shear/scale/offsets", false},
      {Family::kCombined, "combined (all, uneven and dropped samples)", false},
      {Family::kSizes, "sizes 20-900 px", true},
      {Family::kPenSpeed, "sampled by pen speed (60-200 Hz)", true},
      {Family::kHooksJoins, "hooks and joined strokes", true},
      {Family::kOrderSlips, "strokes far out of order", true},
      {Family::kFontSkeleton, "font skeleton (WenQuanYi Micro Hei)", true},
      {Family::kHasty, "hasty hand (speed, hooks, joins, slips)", true},
  };
  return all;
}

namespace {

// The strokes' centre lines with y pointing down, a lone point doubled.
std::vector<Polyline> DownStrokes(const tools::CharStrokes& c) {
  std::vector<Polyline> strokes;
  for (const Polyline& median : c.strokes) {
    Polyline p;
    for (const Point2& q : median) p.push_back({q.x, kTop - q.y});
    // The doubled point makes a segment of zero length, which At steps over and AddHook leaves
    // alone.
    if (p.size() == 1) p.push_back(p.front());
    strokes.push_back(std::move(p));
  }
  return strokes;
}

// The strokes at `size` pad pixels per 1024 units, placed as `at` says.
void Place(std::vector<Polyline>* strokes, const Placement& at, double size) {
  const double scale = size / 1024;
  double minX = 0, minY = 0;
  // With fitBox the smallest x and y over all strokes land on at.left and at.top; without it the
  // box's own corner does. At size 128 the scale is 0.125, so a point 512 units in lands 64 pixels
  // in.
  if (at.fitBox) {
    minX = minY = 1e9;
    for (const Polyline& p : *strokes)
      for (const Point2& q : p) minX = std::min(minX, q.x), minY = std::min(minY, q.y);
  }
  for (Polyline& p : *strokes)
    for (Point2& q : p) q = {at.left + (q.x - minX) * scale, at.top + (q.y - minY) * scale};
}

// A stroke's samples as the pad reports them: moved by pen noise, whole pixels, no repeats;
// with `drop` a sample lost now and then, never a stroke's ends. Then the pen-up.
void Emit(const Polyline& samples, double noise, bool drop, Rng& rng, Ink* ink) {
  // Marks where this stroke begins, so its first sample is kept without being compared with the
  // previous stroke's pen-up.
  const size_t before = ink->size();
  for (size_t i = 0; i < samples.size(); ++i) {
    if (drop && i > 0 && i + 1 < samples.size() && rng.Uniform() < 0.1) continue;
    const HwrPoint h{static_cast<int16_t>(std::lround(samples[i].x + noise * rng.Normal())),
                     static_cast<int16_t>(std::lround(samples[i].y + noise * rng.Normal()))};
    // Repeats are judged after noise and rounding, so close samples that fall on one pixel merge
    // into one.
    if (ink->size() == before || ink->back().x != h.x || ink->back().y != h.y) ink->push_back(h);
  }
  ink->push_back(kPenUp);
}

// Picks the path in HeldOutInk; a family missing from the table counts as false and gets the plain
// Recipe.
bool UnlikeTraining(Family f) {
  for (const FamilyInfo& i : Families())
    if (i.family == f) return i.unlikeTraining;
  return false;
}

double Length(const Polyline& p) {
  double l = 0;
  for (size_t i = 1; i < p.size(); ++i) l += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  return l;
}

// The point at arc length s along p.
Point2 At(const Polyline& p, double s) {
  // Takes whole segments off s until the rest fits in one: with segments of 10 and 20, s = 15
  // leaves 5, a quarter along the second. An s past the end, even by rounding, gives the last
  // point.
  for (size_t i = 1; i < p.size(); ++i) {
    const double l = std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    if (s <= l && l > 0) {
      const double t = s / l;
      return {p[i - 1].x + (p[i].x - p[i - 1].x) * t, p[i - 1].y + (p[i].y - p[i - 1].y) * t};
    }
    s -= l;
  }
  return p.back();
}

// One or two strokes taken out and written at least two places away; sometimes one backwards.
void SlipOrder(std::vector<Polyline>* strokes, Rng& rng, int most) {
  const int slips = 1 + static_cast<int>(rng.Next() % static_cast<uint64_t>(most));
  for (int k = 0; k < slips && strokes->size() >= 3; ++k) {
    const size_t n = strokes->size(), from = rng.Next() % n;
    size_t to = rng.Next() % n;
    // Written without from - 1, which would wrap round at 0. The limit of eight tries ends the
    // search where no place qualifies, as for the middle one of three strokes; the last draw then
    // stands.
    for (int tries = 0; tries < 8 && (to + 1 >= from && to <= from + 1); ++tries)
      to = rng.Next() % n;
    Polyline s = std::move((*strokes)[from]);
    strokes->erase(strokes->begin() + static_cast<std::ptrdiff_t>(from));
    // After the erase n - 1 strokes remain, so position n - 1 is the end and the stroke finishes
    // at index `to`.
    strokes->insert(strokes->begin() + static_cast<std::ptrdiff_t>(std::min(to, n - 1)),
                    std::move(s));
  }
  if (rng.Uniform() < 0.5) {
    Polyline& s = (*strokes)[rng.Next() % strokes->size()];
    std::reverse(s.begin(), s.end());
  }
}

// A flick off a stroke's end, bent back towards where the next stroke starts.
void AddHook(Polyline* s, const Point2* next, double size, Rng& rng) {
  if (s->size() < 2) return;
  const Point2 end = s->back(), before = (*s)[s->size() - 2];
  double dx = end.x - before.x, dy = end.y - before.y;
  const double len = std::hypot(dx, dy);
  if (len <= 0) return;
  dx /= len, dy /= len;
  // Turn 110 to 160 degrees, to the side the next stroke lies on.
  double side = rng.Uniform() < 0.5 ? 1 : -1;
  // The sign of the cross product gives the side. For a stroke going right with the next one
  // starting below, it is positive, and the positive turn bends the hook down the pad.
  if (next) side = (dx * (next->y - end.y) - dy * (next->x - end.x)) >= 0 ? 1 : -1;
  const double turn = side * rng.Uniform(110, 160) * kPi / 180;
  const double hx = dx * std::cos(turn) - dy * std::sin(turn),
               hy = dx * std::sin(turn) + dy * std::cos(turn);
  const double l = size * rng.Uniform(0.05, 0.11);
  // The first two points keep part of the old direction, so the pen rounds the corner before
  // reaching the tip at distance l.
  s->push_back({end.x + (dx + hx) * 0.25 * l, end.y + (dy + hy) * 0.25 * l});
  s->push_back({end.x + hx * 0.7 * l + dx * 0.1 * l, end.y + hy * 0.7 * l + dy * 0.1 * l});
  s->push_back({end.x + hx * l, end.y + hy * l});
}

// The pen kept down from one stroke's end to the next one's start along a shallow curve.
void JoinStrokes(std::vector<Polyline>* strokes, double share, Rng& rng) {
  // After a join i stays put, so the merged stroke may be joined to the following one as well.
  for (size_t i = 0; i + 1 < strokes->size();) {
    if (rng.Uniform() >= share) {
      ++i;
      continue;
    }
    Polyline& a = (*strokes)[i];
    const Polyline& b = (*strokes)[i + 1];
    // Copies, because a grows below and references to its points would not survive that.
    const Point2 p = a.back(), q = b.front();
    const double bend = rng.Uniform(-0.2, 0.2);
    for (int k = 1; k < 8; ++k) {
      // The arc factor is 0 at both ends and 1 halfway, so a bend of 0.2 pushes the middle
      // sideways by a fifth of the gap.
      const double t = k / 8.0, arc = 4 * t * (1 - t) * bend;
      a.push_back(
          {p.x + (q.x - p.x) * t - (q.y - p.y) * arc, p.y + (q.y - p.y) * t + (q.x - p.x) * arc});
    }
    a.insert(a.end(), b.begin(), b.end());
    strokes->erase(strokes->begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}

// Samples at a fixed rate from a pen moving along the stroke with a minimum-jerk speed
// profile: dense where the pen starts and stops, sparse where it is fast; the pen rests a few
// samples before it moves.
Polyline SampleBySpeed(const Polyline& p, double peakSpeed, double rate, Rng& rng) {
  const double length = Length(p);
  // The profile's peak speed is 1.875 times its mean, so this duration makes the peak equal
  // peakSpeed: 160 pixels at 600 a second take 0.5 s, or 51 samples at 100 Hz. The floor keeps the
  // divisor below above zero for a stroke without length.
  const double duration = std::max(0.03, 1.875 * length / peakSpeed);
  Polyline out;
  const int rest = static_cast<int>(rng.Next() % 3);
  for (int k = 0; k < rest; ++k) out.push_back(p.front());
  const int n = std::max(1, static_cast<int>(std::ceil(duration * rate)));
  for (int k = 0; k <= n; ++k) {
    // n is rounded up, so the last step can overshoot; the clamp puts it on the stroke's end.
    const double t = std::min(1.0, k / (duration * rate));
    const double s = length * t * t * t * (10 - 15 * t + 6 * t * t);
    out.push_back(At(p, s));
  }
  return out;
}

// The font is opened on first use, so the other families run without the font file. A failed load
// throws, and the next call tries again.
FontSkeleton& Skeletons() {
  static FontSkeleton font;
  return font;
}

// The families unlike the training ink.
Ink UnlikeInk(const tools::CharStrokes& c, Family family, uint64_t seed, const Placement& at) {
  // All the randomness below comes from this one generator, so adding, removing or moving a draw
  // changes what the later ones get.
  Rng rng(seed ^ 0x0DD1Du);
  std::vector<Polyline> strokes =
      DownStrokes(family == Family::kFontSkeleton ? Skeletons().Strokes(c.code) : c);
  if (strokes.empty()) return {};
  double size = at.size;
  if (size <= 0)
    size = family == Family::kSizes   ? std::exp(rng.Uniform(std::log(20.0), std::log(900.0)))
           : family == Family::kHasty ? std::exp(rng.Uniform(std::log(40.0), std::log(400.0)))
                                      : rng.Uniform(60, 200);
  const bool hasty = family == Family::kHasty;
  // Slips come first, so that hooks and joins follow the order the strokes are finally written in.
  if (family == Family::kOrderSlips || (hasty && rng.Uniform() < 0.6))
    SlipOrder(&strokes, rng, family == Family::kOrderSlips ? 2 : 1);
  if (family == Family::kHooksJoins || hasty) {
    // A hook only appends to its own stroke, so the next stroke's start is still where it was.
    // Joining afterwards lets the pen leave from the hook's tip.
    for (size_t i = 0; i < strokes.size(); ++i)
      if (rng.Uniform() < 0.4)
        AddHook(&strokes[i], i + 1 < strokes.size() ? &strokes[i + 1].front() : nullptr, 1024, rng);
    JoinStrokes(&strokes, hasty ? 0.3 : 0.35, rng);
  }
  if (hasty) {
    // A slanted, squeezed hand.
    const double shear = rng.Uniform(-0.25, 0.1), angle = rng.Uniform(-8, 8) * kPi / 180;
    const double sx = rng.Uniform(0.8, 1.1), cs = std::cos(angle), sn = std::sin(angle);
    for (Polyline& p : strokes)
      for (Point2& q : p) {
        double x = (q.x - kCentre) * sx, y = q.y - kCentre;
        // With y down, a negative shear leans the top to the right: -0.25 moves a point 400 above
        // the centre by 100.
        x += shear * y;
        q = {kCentre + cs * x - sn * y, kCentre + sn * x + cs * y};
      }
  }
  Place(&strokes, at, size);
  const bool bySpeed = family == Family::kPenSpeed || hasty;
  // Drawn once per character, so its strokes share one hand, and in pixels, so larger writing
  // takes longer and gets more samples.
  const double peak = rng.Uniform(300, 1500), rate = rng.Uniform(60, 200);
  const double spacing = rng.Uniform(2, 4), noise = rng.Uniform(0.3, 0.8);
  Ink ink;
  for (const Polyline& p : strokes)
    Emit(bySpeed ? SampleBySpeed(p, peak, rate, rng)
                 : tools::SampleAlong(p, [&] { return spacing; }),
         noise, false, rng, &ink);
  return ink;
}

}  // namespace

Ink HeldOutInk(const tools::CharStrokes& c, Family family, uint64_t seed, const Placement& given) {
  // Comes before the default size is filled in, because UnlikeInk draws its own when none is
  // given.
  if (UnlikeTraining(family)) return UnlikeInk(c, family, seed, given);
  Placement at = given;
  if (at.size <= 0) at.size = 128;
  const Recipe r = RecipeOf(family);
  Rng rng(seed ^ 0x4E1D0u);
  std::vector<Polyline> strokes = DownStrokes(c);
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
      // Each stroke gets its own shift, while the rotation, shear and scale are common to the
      // character. At size 128 the factor of 20 units is 2.5 pixels.
      const double ox = 20 * rng.Normal(), oy = 20 * rng.Normal();
      for (Point2& q : p) {
        double x = (q.x + ox - kCentre) * sx, y = (q.y + oy - kCentre) * sy;
        x += shear * y;
        q = {kCentre + cs * x - sn * y, kCentre + sn * x + cs * y};
      }
    }
  }
  Place(&strokes, at, at.size);
  Ink ink;
  for (const Polyline& p : strokes)
    Emit(tools::SampleAlong(
             p, [&] { return r.uneven ? r.spacing * rng.Uniform(0.4, 2.2) : r.spacing; }),
         r.noise, r.drop, rng, &ink);
  return ink;
}

}  // namespace penlore::bench
