#include "TrainingInk.h"

#include <algorithm>
#include <cmath>

namespace penlore::tools {
namespace {

using Stroke = Polyline;

std::vector<Stroke> Strokes(const Ink& ink) {
  std::vector<Stroke> out(1);
  for (const HwrPoint& p : ink) {
    if (!IsPenUp(p)) {
      out.back().push_back({double(p.x), double(p.y)});
    } else if (!out.back().empty()) {
      out.emplace_back();
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

Ink ChangeInk(const Ink& ink, const InkChanges& ch, Rng& rng) {
  std::vector<Stroke> strokes = Strokes(ink);
  if (strokes.empty()) return ink;
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  for (const Stroke& s : strokes)
    for (const Point2& q : s) {
      minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
      minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
    }
  const double side = std::max({maxX - minX, maxY - minY, 1.0});
  if (ch.reverse) {
    Stroke& s = strokes[rng.Next() % strokes.size()];
    std::reverse(s.begin(), s.end());
  }
  if (ch.reverseEach > 0)
    for (Stroke& s : strokes)
      if (rng.Uniform() < ch.reverseEach) std::reverse(s.begin(), s.end());
  if (ch.swap && strokes.size() > 1) {
    const size_t i = rng.Next() % (strokes.size() - 1);
    std::swap(strokes[i], strokes[i + 1]);
  }
  for (int k = 0; k < ch.slips && strokes.size() > 2; ++k) {
    // Taken out of n strokes and put back at any of the n places among the others but its own.
    const size_t n = strokes.size(), from = rng.Next() % n;
    size_t to = rng.Next() % (n - 1);
    if (to >= from) ++to;
    Stroke s = std::move(strokes[from]);
    strokes.erase(strokes.begin() + static_cast<std::ptrdiff_t>(from));
    strokes.insert(strokes.begin() + static_cast<std::ptrdiff_t>(to), std::move(s));
  }
  if (ch.shuffled > 1 && strokes.size() > 1) {
    const size_t run = std::min(strokes.size(), static_cast<size_t>(ch.shuffled));
    const size_t first = rng.Next() % (strokes.size() - run + 1);
    for (size_t i = run; i > 1; --i)
      std::swap(strokes[first + i - 1], strokes[first + rng.Next() % i]);
  }
  // The pen stays down from one stroke's end to the next one's start.
  auto joinAt = [&](size_t i) {
    strokes[i].insert(strokes[i].end(), strokes[i + 1].begin(), strokes[i + 1].end());
    strokes.erase(strokes.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  };
  if (ch.join && strokes.size() > 1) joinAt(rng.Next() % (strokes.size() - 1));
  if (ch.joinEach > 0)
    for (size_t i = 0; i + 1 < strokes.size(); ++i)
      if (rng.Uniform() < ch.joinEach) joinAt(i);
  Ink out;
  for (Stroke& s : strokes) {
    if (ch.resample && s.size() > 1) {
      const double spacing = std::max(ch.spacing * side, 0.5);
      s = SampleAlong(s, [&] { return ch.uneven ? spacing * rng.Uniform(0.35, 2.0) : spacing; });
    }
    const size_t before = out.size();
    for (size_t i = 0; i < s.size(); ++i) {
      if (ch.drop && i > 0 && i + 1 < s.size() && rng.Uniform() < 0.12) continue;
      const double x = s[i].x + ch.noise * side * rng.Normal(),
                   y = s[i].y + ch.noise * side * rng.Normal();
      const HwrPoint h{static_cast<int16_t>(std::lround(std::clamp(x, 0.0, 32000.0))),
                       static_cast<int16_t>(std::lround(std::clamp(y, 0.0, 32000.0)))};
      if (out.size() == before || out.back().x != h.x || out.back().y != h.y) out.push_back(h);
    }
    out.push_back(kPenUp);
  }
  return out;
}

Ink TrainingInk(const CharStrokes& c, uint64_t seed, uint32_t index) {
  Ink ink = RenderJittered(c, seed);
  // Every fourth sample stays as the renderer draws it.
  if (index % 4 == 0) return ink;
  Rng rng(seed ^ 0xA06u);
  InkChanges ch;
  ch.reverse = rng.Uniform() < 0.25;
  ch.swap = rng.Uniform() < 0.15;
  ch.join = rng.Uniform() < 0.1;
  // Writers who do not know the character's order and directions: a third write many strokes
  // backwards, a quarter move a stroke or two anywhere in the order, some write a run of
  // strokes in any order, and some keep the pen down through several strokes. The projection
  // then learns which differences of the features such ink makes do not tell characters apart.
  const double directions = rng.Uniform(), order = rng.Uniform();
  if (directions < 0.35) ch.reverseEach = rng.Uniform(0.15, 0.5);
  if (order < 0.25)
    ch.slips = 1 + static_cast<int>(rng.Next() % 2);
  else if (order < 0.4)
    ch.shuffled = 3 + static_cast<int>(rng.Next() % 3);
  if (rng.Uniform() < 0.15) ch.joinEach = rng.Uniform(0.1, 0.35);
  ch.resample = rng.Uniform() < 0.8;
  if (ch.resample) {
    ch.spacing = rng.Uniform() < 0.6 ? rng.Uniform(0.012, 0.035) : rng.Uniform(0.05, 0.16);
    ch.uneven = rng.Uniform() < 0.4;
    ch.noise = rng.Uniform(0.0, 0.022);
    ch.drop = rng.Uniform() < 0.3;
  }
  return ChangeInk(ink, ch, rng);
}

}  // namespace penlore::tools
