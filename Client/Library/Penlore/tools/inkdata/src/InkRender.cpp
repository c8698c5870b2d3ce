/*
 * Turns stroke centre lines into integer pad points and supplies the seeded random numbers for it.
 * Rendering flips and distorts each stroke in the package's units, finds the corner of the whole
 * ink, then scales the strokes to the pad and samples them, closing each with a pen-up. One
 * generator feeds all the draws in sequence, so adding, removing or reordering a draw changes the
 * ink of every seed that reaches it.
 */
#include "penlore/tools/InkRender.h"

#include <algorithm>
#include <cmath>

namespace penlore::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTop = 900;                      // the package's box runs from y -124 to 900
constexpr double kCentreX = 512, kCentreY = 388;  // the box's centre after the flip

double Length(const Polyline& p) {
  double s = 0;
  for (size_t i = 1; i < p.size(); ++i) s += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  return s;
}

// The part of a polyline between arc lengths from and to.
Polyline Cut(const Polyline& p, double from, double to) {
  if (p.size() < 2) return p;
  Polyline out;
  double at = 0;
  for (size_t i = 1; i < p.size(); ++i) {
    const Point2 a = p[i - 1], b = p[i];
    double len = std::hypot(b.x - a.x, b.y - a.y);
    auto lerp = [&](double s) {
      double t = len > 0 ? (s - at) / len : 0;
      return Point2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    };
    // Keeps each segment that touches the range and clips it. With points at 0, 10 and 20 along a
    // line, cutting from 3 to 15 gives 3, 10 and 15.
    if (at + len >= from && at <= to) {
      if (out.empty()) out.push_back(lerp(std::max(from, at)));
      out.push_back(lerp(std::min(to, at + len)));
    }
    at += len;
  }
  return out;
}

// Samples every `spacing` along the polyline plus its end, as integer pad points.
void Sample(const Polyline& p, double spacing, Ink* ink) {
  // Samples that round to the pixel just written are dropped, but the first after a pen-up is
  // kept, so a tiny stroke still leaves one point.
  auto emit = [&](Point2 q) {
    HwrPoint h{static_cast<int16_t>(std::lround(q.x)), static_cast<int16_t>(std::lround(q.y))};
    if (ink->empty() || IsPenUp(ink->back()) || ink->back().x != h.x || ink->back().y != h.y)
      ink->push_back(h);
  };
  emit(p[0]);
  double next = spacing;
  double at = 0;
  for (size_t i = 1; i < p.size(); ++i) {
    const Point2 a = p[i - 1], b = p[i];
    double len = std::hypot(b.x - a.x, b.y - a.y);
    // next runs on across vertices: with spacing 4 and two segments of 6, samples fall at 4, 8 and
    // 12. The spacing must be positive or this loop wouldn't end.
    while (len > 0 && next <= at + len) {
      double t = (next - at) / len;
      emit({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
      next += spacing;
    }
    at += len;
  }
  emit(p.back());
  ink->push_back(kPenUp);
}

}  // namespace

uint64_t Rng::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits fill a double's mantissa exactly, so the largest result is 1 - 2^-53 and 1 never
// comes up.
double Rng::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

double Rng::Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

double Rng::Normal() {
  double u = 1.0 - Uniform();  // (0, 1]
  // The Box-Muller transform, without keeping its second value: each call uses two uniform
  // numbers.
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * Uniform());
}

uint64_t InkSeed(SeedRange range, uint32_t code, uint32_t index) {
  // The range sits from bit 56, the code from bit 24 and the index below it. Indices must stay
  // under 2^24 to keep clear of the code; the mixing maps distinct inputs to distinct seeds.
  Rng mix((static_cast<uint64_t>(range) << 56) ^ (uint64_t{code} << 24) ^ index);
  return mix.Next();
}

Jitter DrawJitter(Rng& rng) {
  Jitter j;
  j.rotation = rng.Uniform(-12, 12) * kPi / 180;
  j.shear = rng.Uniform(-0.25, 0.25);
  j.scaleX = rng.Uniform(0.8, 1.2);
  j.scaleY = rng.Uniform(0.8, 1.2);
  // The last three are fixed strengths; the numbers they scale are drawn in Render, per point or
  // per stroke.
  j.strokeOffset = 30;
  j.noise = 18;
  j.trim = 0.15;
  return j;
}

PadStyle DrawPadStyle(Rng& rng) {
  PadStyle s;
  s.scale = rng.Uniform(0.18, 0.28);
  s.spacing = rng.Uniform(2.0, 5.0);
  return s;
}

PadStyle CleanTestStyle() {
  PadStyle s;
  // Both values lie above what DrawPadStyle can give, 0.28 for the scale and 5.0 for the spacing.
  s.scale = 0.33;
  s.spacing = 6.5;
  return s;
}

// Every stroke needs at least one point, as sampling reads its first and last.
Ink Render(const CharStrokes& c, const PadStyle& style, const Jitter& j, Rng& rng) {
  std::vector<Polyline> strokes;
  const double cs = std::cos(j.rotation), sn = std::sin(j.rotation);
  for (const Polyline& median : c.strokes) {
    Polyline p;
    for (const Point2& q : median)
      p.push_back({q.x + j.noise * rng.Normal(), kTop - q.y + j.noise * rng.Normal()});
    if (j.trim > 0 && p.size() > 1) {
      double len = Length(p);
      p = Cut(p, len * rng.Uniform(0, j.trim), len * (1 - rng.Uniform(0, j.trim)));
    }
    // One shift for the whole stroke, so strokes move against each other without changing shape.
    double ox = j.strokeOffset * rng.Normal(), oy = j.strokeOffset * rng.Normal();
    for (Point2& q : p) {
      double x = (q.x + ox - kCentreX) * j.scaleX, y = (q.y + oy - kCentreY) * j.scaleY;
      x += j.shear * y;
      q = {kCentreX + cs * x - sn * y, kCentreY + sn * x + cs * y};
    }
    strokes.push_back(std::move(p));
  }
  double minX = 0, minY = 0;
  // The corner is taken over all strokes before any is scaled, which preserves their places
  // relative to each other. With scale 0.25, left 20 and a leftmost x of 100, x 500 lands on 20 +
  // 400 * 0.25 = 120.
  if (style.fitBox) minX = minY = 1e9;
  for (const Polyline& p : strokes)
    if (style.fitBox)
      for (const Point2& q : p) {
        minX = std::min(minX, q.x);
        minY = std::min(minY, q.y);
      }
  Ink ink;
  for (Polyline& p : strokes) {
    for (Point2& q : p)
      q = {style.left + (q.x - minX) * style.scale, style.top + (q.y - minY) * style.scale};
    Sample(p, style.spacing, &ink);
  }
  return ink;
}

Ink RenderClean(const CharStrokes& c, const PadStyle& style) {
  // Render still draws from this generator, but zero deviations cancel the numbers, so the seed
  // has no influence.
  Rng unused(0);
  return Render(c, style, Jitter{}, unused);
}

Ink RenderJittered(const CharStrokes& c, uint64_t seed) {
  Rng rng(seed);
  Jitter j = DrawJitter(rng);
  PadStyle style = DrawPadStyle(rng);
  return Render(c, style, j, rng);
}

// Unlike Sample it keeps fractions and repeated points and adds no pen-up.
Polyline SampleAlong(const Polyline& p, const std::function<double()>& step) {
  if (p.empty()) return p;
  Polyline out{p.front()};
  double next = step(), at = 0;
  for (size_t i = 1; i < p.size(); ++i) {
    const Point2 a = p[i - 1], b = p[i];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    while (len > 0 && next <= at + len) {
      const double t = (next - at) / len;
      out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
      // The floor keeps the loop moving when step() returns zero or less.
      next += std::max(step(), 1e-3);
    }
    at += len;
  }
  // Added even if a sample already fell there: length 10 with steps of 5 gives 0, 5, 10, 10.
  out.push_back(p.back());
  return out;
}

int StrokeCount(const Ink& ink) {
  return static_cast<int>(std::count_if(ink.begin(), ink.end(), IsPenUp));
}

}  // namespace penlore::tools
