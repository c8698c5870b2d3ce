/*
 * Draws synthetic handwriting for a text, with a character label on each sampled point. Letters
 * come as strokes in x-height units, either from the built-in table or from a font skeleton.
 * WriteHeldOut lays them along a baseline, joins them when the style asks, then samples each
 * stroke by distance or by pen speed and maps it to pixels. The caller's generator supplies the
 * randomness, so the order of draws is part of the result. Layout, labelling and HeldOutWidth
 * repeat the same advance rule and must change together.
 */
#include "HeldOutInk.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "FontSkeleton.h"

namespace penlore::bench {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A letter as pen moves, y up, baseline 0, x-height 1: "M x y" starts a stroke there, "L x y"
// draws a line, "C cx cy rx ry a0 a1" an ellipse arc from angle a0 to a1 (degrees,
// counter-clockwise when a1 > a0), "|" lifts the pen; a stroke started by ".M" is a dot or a
// bar, which joined writing adds after the word.
struct Letter {
  char c;
  // Advance in x-heights, without the gap that the layout adds after each letter.
  double width;
  const char* moves;
};

// Example: 'c' is one arc from 40 to 320 degrees, running from upper right over the top and left
// side to lower right, which leaves the right open. A full loop spans 360 degrees, as in 'o' from
// 90 to 450. Moves are separated by spaces because they are read with stream extraction.
const Letter kLetters[] = {
    {'a', .9, "C .4 .5 .38 .5 45 405 L .78 0"},
    {'b', .9, "M .1 1.75 L .1 0 L .1 .5 C .45 .5 .35 .5 180 -180"},
    {'c', .85, "C .45 .5 .38 .5 40 320"},
    {'d', .9, "C .4 .5 .38 .5 0 360 L .78 1.75 L .78 0"},
    {'e', .9, "M .08 .5 L .8 .5 C .44 .5 .38 .5 10 330"},
    {'f', .7, "M .7 1.6 C .5 1.45 .22 .3 30 180 L .28 0 | .M .05 1 L .6 1"},
    {'g', .9, "C .4 .5 .38 .5 45 405 L .78 -.45 C .42 -.45 .36 .3 0 -170"},
    {'h', .9, "M .1 1.75 L .1 0 L .1 .55 C .45 .55 .35 .45 170 0 L .8 0"},
    {'i', .4, "M .2 1 L .2 0 | .M .2 1.35 L .22 1.38"},
    {'j', .5, "M .35 1 L .35 -.5 C .1 -.5 .25 .25 0 -160 | .M .35 1.35 L .37 1.38"},
    {'k', .75, "M .1 1.75 L .1 0 | M .65 1 L .1 .4 L .7 0"},
    {'l', .4, "M .2 1.75 L .2 0"},
    {'m', 1.2,
     "M .1 1 L .1 0 L .1 .6 C .35 .6 .25 .4 180 0 L .6 0 L .6 .6 C .85 .6 .25 .4 180 0 "
     "L 1.1 0"},
    {'n', .85, "M .1 1 L .1 0 L .1 .6 C .42 .6 .32 .4 180 0 L .74 0"},
    {'o', .85, "C .42 .5 .38 .5 90 450"},
    {'p', .9, "M .1 1 L .1 -.75 L .1 .5 C .45 .5 .35 .5 180 -180"},
    {'q', 1.0, "C .4 .5 .38 .5 45 405 L .78 -.75 L .95 -.6"},
    {'r', .65, "M .1 1 L .1 0 L .1 .6 C .4 .6 .3 .35 180 45"},
    {'s', .8, "C .4 .77 .3 .23 30 270 C .4 .27 .3 .27 90 -150"},
    {'t', .7, "M .3 1.5 L .3 .15 C .5 .15 .2 .15 180 300 | .M .05 1 L .65 1"},
    {'u', .85, "M .1 1 L .1 .4 C .42 .4 .32 .4 180 360 L .74 1 L .74 0"},
    {'v', .8, "M .05 1 L .4 0 L .75 1"},
    {'w', 1.1, "M .05 1 L .3 0 L .55 .8 L .8 0 L 1.05 1"},
    {'x', .75, "M .05 1 L .7 0 | .M .7 1 L .05 0"},
    {'y', .8, "M .05 1 L .4 .05 | M .75 1 L .4 0 L .2 -.75"},
    {'z', .8, "M .05 1 L .7 1 L .05 0 L .75 0"},
    {'A', 1.0, "M 0 0 L .5 1.6 L 1 0 | M .22 .65 L .78 .65"},
    {'B', .95,
     "M .1 0 L .1 1.6 L .45 1.6 C .45 1.2 .35 .4 90 -90 L .1 .8 L .5 .8 "
     "C .5 .4 .4 .4 90 -90 L .1 0"},
    {'C', 1.05, "C .55 .8 .5 .8 45 315"},
    {'D', 1.0, "M .1 0 L .1 1.6 L .4 1.6 C .4 .8 .5 .8 90 -90 L .1 0"},
    {'E', .9, "M .8 1.6 L .1 1.6 L .1 0 L .8 0 | M .1 .8 L .6 .8"},
    {'F', .85, "M .8 1.6 L .1 1.6 L .1 0 | M .1 .8 L .6 .8"},
    {'G', 1.1, "C .55 .8 .5 .8 45 330 L .98 .7 L .6 .7"},
    {'H', 1.0, "M .1 1.6 L .1 0 | M .9 1.6 L .9 0 | M .1 .8 L .9 .8"},
    {'I', .4, "M .2 1.6 L .2 0"},
    {'J', .85, "M .7 1.6 L .7 .35 C .4 .35 .3 .35 0 -180"},
    {'K', .95, "M .1 1.6 L .1 0 | M .85 1.6 L .1 .6 | M .35 .85 L .9 0"},
    {'L', .85, "M .1 1.6 L .1 0 L .75 0"},
    {'M', 1.2, "M .1 0 L .1 1.6 L .6 .5 L 1.1 1.6 L 1.1 0"},
    {'N', 1.0, "M .1 0 L .1 1.6 L .9 0 L .9 1.6"},
    {'O', 1.1, "C .55 .8 .48 .8 90 450"},
    {'P', .9, "M .1 0 L .1 1.6 L .45 1.6 C .45 1.2 .35 .4 90 -90 L .1 .8"},
    {'Q', 1.1, "C .55 .8 .48 .8 90 450 | M .6 .35 L 1.0 -.05"},
    {'R', .95, "M .1 0 L .1 1.6 L .45 1.6 C .45 1.2 .35 .4 90 -90 L .1 .8 L .85 0"},
    {'S', 1.0, "C .5 1.2 .38 .4 20 270 C .5 .4 .4 .4 90 -160"},
    {'T', 1.0, "M .05 1.6 L .95 1.6 | M .5 1.6 L .5 0"},
    {'U', 1.0, "M .1 1.6 L .1 .45 C .5 .45 .4 .45 180 360 L .9 1.6"},
    {'V', 1.0, "M .05 1.6 L .5 0 L .95 1.6"},
    {'W', 1.3, "M .05 1.6 L .35 0 L .65 1.2 L .95 0 L 1.25 1.6"},
    {'X', .95, "M .05 1.6 L .9 0 | M .9 1.6 L .05 0"},
    {'Y', 1.0, "M .05 1.6 L .5 .8 L .95 1.6 | M .5 .8 L .5 0"},
    {'Z', 1.0, "M .05 1.6 L .9 1.6 L .05 0 L .95 0"},
};

struct Pt {
  double x, y;
};
struct Stroke {
  std::vector<Pt> pts;
  bool mark = false;
};

const Letter* Find(char c) {
  for (const Letter& l : kLetters)
    if (l.c == c) return &l;
  return nullptr;
}

// The strokes of a letter in letter units, vertices moved by `wobble`.
std::vector<Stroke> LetterStrokes(const Letter& l, double wobble, tools::Rng& rng) {
  // Starts with one empty stroke because letters such as 'a' open with an arc and no "M".
  std::vector<Stroke> out(1);
  std::istringstream in(l.moves);
  std::string op;
  auto vertex = [&](double x, double y) {
    out.back().pts.push_back({x + rng.Normal() * wobble, y + rng.Normal() * wobble});
  };
  while (in >> op) {
    if (op == "|") {
      out.emplace_back();
    } else if (op == "M" || op == ".M") {
      double x, y;
      in >> x >> y;
      // The flag belongs to the whole stroke, so ".M" has to be the stroke's first move.
      out.back().mark = op == ".M";
      vertex(x, y);
    } else if (op == "L") {
      double x, y;
      in >> x >> y;
      vertex(x, y);
    } else if (op == "C") {
      double cx, cy, rx, ry, a0, a1;
      in >> cx >> cy >> rx >> ry >> a0 >> a1;
      // The arc's own wobble: its centre and radii, not every vertex.
      cx += rng.Normal() * wobble;
      // The centre moves by an absolute amount, while the radii scale in proportion to their size.
      cy += rng.Normal() * wobble;
      rx *= 1 + rng.Normal() * wobble;
      ry *= 1 + rng.Normal() * wobble;
      // About one piece per 12 degrees: 45 to 405 gives 30 pieces and 31 points. Very short arcs
      // still get two. The points join the current stroke, so a straight line links the arc to
      // whatever came before it.
      const int pieces = std::max(2, static_cast<int>(std::abs(a1 - a0) / 12));
      for (int k = 0; k <= pieces; ++k) {
        const double a = (a0 + (a1 - a0) * k / pieces) * kPi / 180;
        out.back().pts.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
      }
    }
  }
  return out;
}

// A chancery letter: the font skeleton's strokes in x-heights (the skeleton of 'x' sets the
// unit), dots (small strokes wholly above the x-height) marked, and its advance as width.
struct FontLetter {
  std::vector<Stroke> strokes;
  // Stays 0 for a character without strokes, which marks it as missing in the cache.
  double width = 0;
};

// The font and finished letters live in function statics, so each letter is built once. Map nodes
// do not move when others are added, so returned pointers stay valid.
const FontLetter* Chancery(char c) {
  static FontSkeleton font(kChanceryFont, true);
  static std::map<char, FontLetter> letters;
  static double unit = 0;
  if (unit == 0) {
    // The highest point of 'x' becomes 1, which puts font letters on the same scale as the table.
    for (const tools::Polyline& p : font.Strokes('x').strokes)
      for (const tools::Point2& q : p) unit = std::max(unit, q.y);
    if (unit <= 0) throw tools::DataError("no x in the font " + std::string(kChanceryFont));
  }
  auto it = letters.find(c);
  if (it != letters.end()) return it->second.width > 0 ? &it->second : nullptr;
  FontLetter& l = letters[c];
  // Cast to unsigned first, so a char above 127 does not become a negative code.
  for (const tools::Polyline& p : font.Strokes(static_cast<uint8_t>(c)).strokes) {
    Stroke s;
    double low = 1e9, left = 1e9, right = -1e9;
    for (const tools::Point2& q : p) {
      s.pts.push_back({q.x / unit, q.y / unit});
      low = std::min(low, q.y / unit);
      left = std::min(left, q.x / unit), right = std::max(right, q.x / unit);
    }
    // Both tests must hold: a bar at x-height 1 fails the first, and a wide stroke high above the
    // letter fails the second.
    s.mark = low > 1.05 && right - left < 0.45;
    l.strokes.push_back(std::move(s));
  }
  if (!l.strokes.empty()) l.width = font.Advance(static_cast<uint8_t>(c)) / unit;
  return l.width > 0 ? &l : nullptr;
}

// Whether the style has a letter for c, and its width in x-heights.
bool LetterWidth(char c, const HeldOutStyle& style, double* width) {
  // On failure the width is left untouched, so callers set it to 0 beforehand.
  if (style.chancery) {
    const FontLetter* l = Chancery(c);
    if (l) *width = l->width;
    return l != nullptr;
  }
  const Letter* l = Find(c);
  if (l) *width = l->width;
  return l != nullptr;
}

// Call only after LetterWidth has accepted c, because both lookups are dereferenced directly.
std::vector<Stroke> StrokesOf(char c, const HeldOutStyle& style, tools::Rng& rng) {
  if (!style.chancery) return LetterStrokes(*Find(c), style.wobble, rng);
  // A copy, so that the wobble does not build up in the cached letter.
  std::vector<Stroke> out = Chancery(c)->strokes;
  for (Stroke& s : out)
    for (Pt& p : s.pts) p.x += rng.Normal() * style.wobble, p.y += rng.Normal() * style.wobble;
  return out;
}

// A stroke's samples at the pen's rate: the stroke falls into movements at its sharp corners
// (over 70 degrees), each with a minimum-jerk speed profile.
std::vector<Pt> SampleBySpeed(const std::vector<Pt>& pts, double rate, double peak) {
  // Needs at least one point. The start is emitted here, and each movement then adds only the
  // samples after its own start.
  std::vector<Pt> out = {pts.front()};
  size_t start = 0;
  for (size_t i = 1; i < pts.size(); ++i) {
    // The last point counts as a corner, which closes the final movement.
    bool corner = i + 1 == pts.size();
    if (!corner) {
      const double ax = pts[i].x - pts[i - 1].x, ay = pts[i].y - pts[i - 1].y,
                   bx = pts[i + 1].x - pts[i].x, by = pts[i + 1].y - pts[i].y;
      const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
      // Compares cosines of the turning angle: a right angle gives 0, below cos 70 = 0.34, and
      // splits. A 12-degree arc step gives 0.98 and does not. Zero-length segments have no
      // direction and never split.
      corner = la > 0 && lb > 0 && (ax * bx + ay * by) / (la * lb) < std::cos(70 * kPi / 180);
    }
    if (!corner) continue;
    std::vector<double> at = {0};
    for (size_t k = start + 1; k <= i; ++k)
      at.push_back(at.back() + std::hypot(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y));
    // A minimum-jerk movement peaks at 1.875 times its mean speed, so this duration makes the
    // fastest point equal to peak. Length 2 at peak 15 takes 0.25 s; tiny movements still get 0.02
    // s.
    const double length = at.back(), duration = std::max(0.02, 1.875 * length / peak);
    const int n = std::max(1, static_cast<int>(std::ceil(duration * rate)));
    // Only moves forward, since the distance s never falls as t grows.
    size_t seg = start;
    for (int k = 1; k <= n; ++k) {
      // Rounding n up can carry k past the duration. Capping t at 1 puts the last sample exactly
      // on the corner.
      const double t = std::min(1.0, k / (duration * rate));
      const double s = length * t * t * t * (10 - 15 * t + 6 * t * t);
      while (seg + 1 < i && at[seg + 1 - start] < s) ++seg;
      const double a = at[seg - start], b = at[seg + 1 - start];
      // Coincident points have no length to divide by, so the segment's end is taken.
      const double u = b > a ? (s - a) / (b - a) : 1;
      out.push_back({pts[seg].x + (pts[seg + 1].x - pts[seg].x) * u,
                     pts[seg].y + (pts[seg + 1].y - pts[seg].y) * u});
    }
    start = i;
  }
  return out;
}

}  // namespace

HeldOutStyle DrawHeldOutStyle(tools::Rng& rng, bool joined, bool jittered) {
  HeldOutStyle s;
  s.joined = joined;
  s.xHeight = rng.Uniform(32, 60);
  // Sideways shift per unit of height: 15 degrees gives about 0.27.
  s.slant = std::tan(rng.Uniform(-15, 15) * kPi / 180);
  s.step = rng.Uniform(1.8, 3.2);
  // Jittered styles take one more draw, for the noise, so the generator ends in a different state
  // than for clean ones.
  s.wobble = jittered ? rng.Uniform(0.03, 0.06) : rng.Uniform(0, 0.015);
  s.noise = jittered ? rng.Uniform(0.4, 1.0) : 0;
  s.originX = 30;
  // Table ascenders reach 1.75 x-heights, so 1.8 leaves room above them. With an x-height of 40
  // the baseline is at 102 and the ascender top at 32.
  s.baselineY = 30 + 1.8 * s.xHeight;
  return s;
}

tools::WordInk WriteHeldOut(const std::string& text, const HeldOutStyle& style, tools::Rng& rng) {
  tools::WordInk ink;
  ink.text = text;
  // Pen strokes in letter units with their character index; joined letters run on.
  struct Placed {
    std::vector<Pt> pts;
    int label;
  };
  // Joined writing gathers dots and bars apart, so they neither break the running stroke nor get
  // joined to it.
  std::vector<Placed> strokes, marks;
  double pen = 0;
  bool canJoin = false;
  const double gap = style.joined ? 0.12 : 0.3;
  for (size_t ci = 0; ci < text.size(); ++ci) {
    const char c = text[ci];
    double width = 0;
    if (!LetterWidth(c, style, &width)) {
      // A space advances 0.9 and an unknown character nothing, but both end the join.
      pen += c == ' ' ? 0.9 : 0;
      canJoin = false;
      continue;
    }
    const int label = static_cast<int>(ci);
    bool first = true;
    for (Stroke& s : StrokesOf(c, style, rng)) {
      if (s.pts.empty()) continue;
      for (Pt& p : s.pts) p.x += pen;
      if (s.mark && style.joined) {
        marks.push_back({s.pts, label});
        continue;
      }
      // Only a letter's first stroke can join. The second stroke of 'k' starts afresh, and the
      // letter after it continues from there.
      if (first && canJoin && style.joined && !strokes.empty()) {
        // The connecting line is drawn as part of the new letter's stroke.
        strokes.back().pts.insert(strokes.back().pts.end(), s.pts.begin(), s.pts.end());
        first = false;
        continue;
      }
      strokes.push_back({s.pts, label});
      first = false;
    }
    pen += width + gap;
    // Hands seldom join out of a capital.
    canJoin = !(c >= 'A' && c <= 'Z');
  }
  if (style.hooks && !strokes.empty()) {
    // A lead-in from below left up to the first letter, a tail flicked off the last.
    std::vector<Pt>& head = strokes.front().pts;
    const Pt a = head.front();
    // The lead-in starts half an x-height below the first point but not under the baseline: from
    // 1.75 it starts at 1.25, from 0.3 at 0.
    head.insert(head.begin(), {a.x - 0.3, std::max(0.0, a.y - 0.5)});
    std::vector<Pt>& tail = strokes.back().pts;
    const Pt b = tail.back();
    tail.push_back({b.x + 0.3, b.y + 0.25});
  }
  // Added after the hooks, so in joined writing the tail goes on the word's last body stroke and
  // not on a dot.
  strokes.insert(strokes.end(), marks.begin(), marks.end());

  // Labels per point: a joined stroke holds several letters, told apart by their x.
  auto sampleLabel = [&](double x) {
    double left = 0;
    for (size_t ci = 0; ci < text.size(); ++ci) {
      double width = 0;
      const double w =
          LetterWidth(text[ci], style, &width) ? width + gap : (text[ci] == ' ' ? 0.9 : 0);
      if (x < left + w) return static_cast<int32_t>(ci);
      left += w;
    }
    return static_cast<int32_t>(text.size()) - 1;
  };
  const double unit = style.xHeight;
  for (const Placed& s : strokes) {
    auto emit = [&](double x, double y) {
      tools::LabelledPoint q;
      const double px =
          style.originX + (x * style.narrow + style.slant * y) * unit + rng.Normal() * style.noise;
      // Letter units have y upward and pixels have it downward, hence the subtraction.
      const double py = style.baselineY - y * unit + rng.Normal() * style.noise;
      q.x = static_cast<int32_t>(std::lround(px));
      q.y = static_cast<int32_t>(std::lround(py));
      // Uses x before slant, narrowing and noise, so none of them can move a point to a
      // neighbouring letter.
      q.label = sampleLabel(x);
      // Rounding can put neighbouring samples on the same pixel; the repeat is dropped.
      if (!ink.points.empty() && ink.points.back().label >= 0 && ink.points.back().x == q.x &&
          ink.points.back().y == q.y)
        return;
      ink.points.push_back(q);
    };
    if (style.bySpeed) {
      for (const Pt& p : SampleBySpeed(s.pts, style.rate, style.peakSpeed)) emit(p.x, p.y);
      ink.points.push_back(tools::LabelledPoint{});
      continue;
    }
    emit(s.pts[0].x, s.pts[0].y);
    // The step is given in pixels and converted to letter units: 2.4 at an x-height of 48 is 0.05.
    const double step = style.step / unit;
    // Both are distances along the whole stroke, so spacing carries over vertices. With step 0.05
    // and a first segment of 0.12, samples fall at 0.05 and 0.10, then 0.03 into the next segment.
    double next = step, at = 0;
    for (size_t i = 1; i < s.pts.size(); ++i) {
      const Pt a = s.pts[i - 1], b = s.pts[i];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      while (len > 0 && next <= at + len) {
        const double t = (next - at) / len;
        emit(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
        next += step;
      }
      at += len;
    }
    // Stepping usually stops short of the end, so the last vertex is emitted explicitly.
    emit(s.pts.back().x, s.pts.back().y);
    ink.points.push_back(tools::LabelledPoint{});
  }
  return ink;
}

// Result is in x-heights, to be multiplied by xHeight for pixels. It includes the gap after the
// last letter but not slant, hooks or noise: "ab" written apart is 2.4 times narrow.
double HeldOutWidth(const std::string& text, const HeldOutStyle& style) {
  const double gap = style.joined ? 0.12 : 0.3;
  double w = 0;
  for (const char c : text) {
    double width = 0;
    w += LetterWidth(c, style, &width) ? width + gap : (c == ' ' ? 0.9 : 0);
  }
  return w * style.narrow;
}

}  // namespace penlore::bench
