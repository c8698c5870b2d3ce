#include "penlore/tools/WordInk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace penlore::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBaseline = 9;       // font units, y down
constexpr double kLetterJoin = 12.0;  // an exit this close to the next entry joins it...
constexpr double kJoinTop = -4, kJoinBottom = 6;  // ...when both lie near the x-height
constexpr double kMerge = 2.0;        // a join this short merges the two ends into one point
constexpr double kStrokeJoin = 10.0;  // strokes of one joined letter closer than this join
constexpr double kDoubled = 1.6;      // a stroke this close to an earlier one only thickens it
constexpr double kPenTouch = 1.0;     // a printed stroke's end this close to the pen meets it
constexpr double kRetraceMax = 20;    // how far a printing hand goes back along its stroke
constexpr double kPadMargin = 20;
constexpr size_t kMaxFontText = 1 << 20;

const char* const kFontNames[kWordFonts] = {"scripts", "scriptc", "cursive", "futural", "rowmans"};

struct LPoint {
  double x, y;
  int32_t label;
};
using LStroke = std::vector<LPoint>;

// The point of segment ab nearest to p.
Point2 NearestOnSegment(Point2 p, Point2 a, Point2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return {a.x + t * dx, a.y + t * dy};
}

double DistanceToSegment(Point2 p, Point2 a, Point2 b) {
  const Point2 q = NearestOnSegment(p, a, b);
  return std::hypot(p.x - q.x, p.y - q.y);
}

// The leading points of s that only retrace earlier strokes of the glyph: the bold fonts draw
// a letter twice, a little apart, and the second pass often carries the exit on past the first.
size_t RetracedPrefix(const Polyline& s, const std::vector<Polyline>& earlier) {
  size_t n = 0;
  for (const Point2& p : s) {
    double best = 1e9;
    for (const Polyline& e : earlier) {
      if (e.size() == 1) best = std::min(best, std::hypot(p.x - e[0].x, p.y - e[0].y));
      for (size_t i = 1; i < e.size(); ++i)
        best = std::min(best, DistanceToSegment(p, e[i - 1], e[i]));
    }
    if (best > kDoubled) break;
    ++n;
  }
  return n;
}

void Extent(const Polyline& s, double* w, double* h, double* top, double* left = nullptr) {
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (const Point2& p : s) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  *w = x1 - x0;
  *h = y1 - y0;
  *top = y0;
  if (left) *left = x0;
}

// Whether stroke i of a glyph for c is a mark written after the word: a dot of i or j, the bar
// of t, the crossing of x.
bool IsMark(char c, const Polyline& s, int i) {
  double w, h, top;
  Extent(s, &w, &h, &top);
  if (c == 'i' || c == 'j') return w <= 3 && h <= 3 && top < 0;
  if (c == 't') return i > 0 && h <= 1 && w >= 3;
  if (c == 'x') return i > 0;
  return false;
}

// A pen draws curves where the fonts have polygons: every vertex that turns less than a corner
// is cut, twice, so the turning spreads over the curve instead of peaking at each vertex (which
// the recognizer would take for cusps). Sharp turns (reversals, the points of v and w) stay.
void SmoothStroke(LStroke* s) {
  constexpr double kCorner = 70 * kPi / 180;
  for (int pass = 0; pass < 2 && s->size() > 2; ++pass) {
    LStroke out;
    out.reserve(2 * s->size());
    out.push_back(s->front());
    for (size_t i = 1; i + 1 < s->size(); ++i) {
      const LPoint& a = (*s)[i - 1];
      const LPoint& p = (*s)[i];
      const LPoint& b = (*s)[i + 1];
      const double turn = std::abs(std::remainder(
          std::atan2(b.y - p.y, b.x - p.x) - std::atan2(p.y - a.y, p.x - a.x), 2 * kPi));
      if (turn > kCorner || (a.x == p.x && a.y == p.y) || (b.x == p.x && b.y == p.y)) {
        out.push_back(p);
        continue;
      }
      // The cut ends lie on the segments into and out of p and take their labels.
      out.push_back({0.75 * p.x + 0.25 * a.x, 0.75 * p.y + 0.25 * a.y, p.label});
      out.push_back({0.75 * p.x + 0.25 * b.x, 0.75 * p.y + 0.25 * b.y, b.label});
    }
    out.push_back(s->back());
    *s = std::move(out);
  }
}

}  // namespace

std::vector<HersheyFont> ReadWordFonts(const std::string& folder) {
  std::vector<HersheyFont> fonts;
  for (const char* name : kFontNames) {
    const std::string path = folder + "/" + name + ".jhf";
    // Every printable glyph: words may hold any of them.
    fonts.push_back(ParseHersheyFont(ReadRegularFile(path, kMaxFontText), path, 95));
  }
  return fonts;
}

WordStyle DrawWordStyle(Rng& rng, bool jittered) {
  WordStyle s;
  s.font = std::min(kWordFonts - 1, static_cast<int>(rng.Uniform() * kWordFonts));
  s.slant = std::tan(rng.Uniform(-20, 20) * kPi / 180);
  // Pad pixels per font unit: x-heights of about 30 to 65 pixels. Smaller writing loses its
  // curves to the pixel grid: every rounding turns the pen a little, and the turns read as cusps.
  s.scale = rng.Uniform(2.4, 5.0);
  s.drift = rng.Uniform(-0.04, 0.04);
  s.wave = rng.Uniform(0, 1.0);
  s.wavePhase = rng.Uniform(0, 2 * kPi);
  s.step = rng.Uniform(1.5, 3.5);
  s.noise = jittered ? rng.Uniform(0.3, 0.8) : 0;
  // Printed letters sit closer than the fonts' own spacing, as hands print: wider gaps read
  // as spaces between words.
  s.letterGap = s.font >= kJoinedFonts ? rng.Uniform(-3, 0) : 0;
  return s;
}

namespace {

struct GlyphStroke {
  Polyline path;
  bool mark;
};

bool Near(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y) <= kPenTouch; }

// Where p lies on s: the index of the first vertex past it, or 0 when it lies off s.
size_t PointOn(const Polyline& s, Point2 p) {
  for (size_t i = 1; i < s.size(); ++i)
    if (DistanceToSegment(p, s[i - 1], s[i]) <= kPenTouch) return i;
  return 0;
}

// The leftmost point of s, the highest of those on a tie.
Point2 LeftEdge(const Polyline& s) {
  Point2 left{1e9, 1e9};
  for (const Point2& p : s)
    if (p.x < left.x - kPenTouch || (p.x <= left.x + kPenTouch && p.y < left.y)) left = p;
  return left;
}

// A level bar that another stroke crosses, as the bar of f: drawn after what it crosses.
bool CrossBar(const Polyline& bar, const std::vector<Polyline>& strokes) {
  double w, h, top, x0;
  Extent(bar, &w, &h, &top, &x0);
  if (h > kPenTouch) return false;
  const double y = top + h / 2, x1 = x0 + w;
  for (const Polyline& s : strokes) {
    if (&s == &bar) continue;
    for (size_t i = 1; i < s.size(); ++i) {
      const Point2 a = s[i - 1], b = s[i];
      if ((a.y - y) * (b.y - y) >= 0) continue;
      const double x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x > x0 + kPenTouch && x < x1 - kPenTouch) return true;
    }
  }
  return false;
}

// The main strokes of a printed glyph as a hand draws them. The fonts are plotter paths: the
// stem of a before its bowl, the arches of n and m as strokes of their own, w as four lines.
// The hand starts at the left, goes on with whatever stroke meets its pen (reversing it, or
// running along it to its start), goes back along what it has just drawn to where an arch or a
// leg leaves it, and lifts only when nothing is in reach.
std::vector<Polyline> PrintedPath(std::vector<Polyline> rest) {
  std::vector<Polyline> out;
  while (!rest.empty()) {
    // The stroke reaching furthest left starts, the higher one on a tie; crossing bars wait.
    size_t first = 0;
    Point2 bestLeft{1e9, 1e9};
    bool bestBar = true;
    for (size_t i = 0; i < rest.size(); ++i) {
      const Point2 left = LeftEdge(rest[i]);
      const bool bar = CrossBar(rest[i], rest);
      const bool better = bar != bestBar
                              ? !bar
                              : left.x < bestLeft.x - kPenTouch ||
                                    (left.x <= bestLeft.x + kPenTouch && left.y < bestLeft.y);
      if (better) {
        first = i;
        bestLeft = left;
        bestBar = bar;
      }
    }
    Polyline pen = std::move(rest[first]);
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(first));
    auto append = [&pen](Point2 p) {
      if (!Near(pen.back(), p)) pen.push_back(p);
    };
    for (bool attached = true; attached && !rest.empty();) {
      attached = false;
      const Point2 end = pen.back();
      // A stroke that starts or ends at the pen goes on from it.
      for (size_t i = 0; i < rest.size() && !attached; ++i) {
        Polyline& s = rest[i];
        if (!Near(s.front(), end) && Near(s.back(), end)) std::reverse(s.begin(), s.end());
        if (!Near(s.front(), end)) continue;
        for (size_t k = 1; k < s.size(); ++k) pen.push_back(s[k]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        attached = true;
      }
      // One the pen lies on: run along it to its start, then draw it whole.
      for (size_t i = 0; i < rest.size() && !attached; ++i) {
        const Polyline& s = rest[i];
        const size_t k = PointOn(s, end);
        if (k == 0) continue;
        for (size_t j = k; j-- > 0;) append(s[j]);
        for (size_t j = 1; j < s.size(); ++j) pen.push_back(s[j]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        attached = true;
      }
      if (attached) continue;
      // One leaving what the pen has just drawn: back along it, nearest first, its start before
      // its end.
      size_t best = rest.size(), bestVertex = 0;
      bool bestReversed = false;
      double bestBack = kRetraceMax;
      Point2 bestAt{};
      for (size_t i = 0; i < rest.size(); ++i) {
        for (const bool reversed : {false, true}) {
          const Point2 from = reversed ? rest[i].back() : rest[i].front();
          double back = 0;
          for (size_t v = pen.size() - 1; v > 0 && back < bestBack; --v) {
            const Point2 a = pen[v - 1], b = pen[v];
            if (DistanceToSegment(from, a, b) <= kPenTouch) {
              const Point2 at = NearestOnSegment(from, a, b);
              back += std::hypot(at.x - b.x, at.y - b.y);
              if (back < bestBack) {
                best = i;
                bestVertex = v;
                bestReversed = reversed;
                bestBack = back;
                bestAt = at;
              }
              break;
            }
            back += std::hypot(b.x - a.x, b.y - a.y);
          }
          if (best == i) break;  // its start reaches: the font's own direction
        }
      }
      if (best == rest.size()) break;
      Polyline s = std::move(rest[best]);
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(best));
      if (bestReversed) std::reverse(s.begin(), s.end());
      for (size_t v = pen.size() - 1; v-- > bestVertex;) pen.push_back(pen[v]);
      append(bestAt);
      for (size_t j = 1; j < s.size(); ++j) pen.push_back(s[j]);
      attached = true;
    }
    out.push_back(std::move(pen));
  }
  return out;
}

// A glyph's strokes in the order the pen draws them, marks flagged: a joined font's as the font
// has them, a printed one's as a hand prints them, its marks after.
std::vector<GlyphStroke> PenStrokes(char c, const HersheyGlyph& g, bool printed) {
  std::vector<GlyphStroke> out;
  std::vector<Polyline> main, marks;
  for (size_t si = 0; si < g.strokes.size(); ++si) {
    const bool mark = IsMark(c, g.strokes[si], static_cast<int>(si));
    if (!printed)
      out.push_back({g.strokes[si], mark});
    else
      (mark ? marks : main).push_back(g.strokes[si]);
  }
  if (!printed) return out;
  for (Polyline& s : PrintedPath(std::move(main))) out.push_back({std::move(s), false});
  for (Polyline& s : marks) out.push_back({std::move(s), true});
  return out;
}

}  // namespace

WordInk RenderWord(const std::vector<HersheyFont>& fonts, const std::string& word,
                   const WordStyle& style, Rng& rng) {
  if (fonts.empty()) return WordInk{word, {}};
  const int font = std::clamp(style.font, 0, static_cast<int>(fonts.size()) - 1);
  return RenderWordIn(fonts[static_cast<size_t>(font)], style.font < kJoinedFonts, word, style,
                      rng);
}

WordInk RenderWordIn(const HersheyFont& font, bool joined, const std::string& word,
                     const WordStyle& style, Rng& rng) {
  WordInk ink;
  ink.text = word;

  // The pen strokes in word units: the main strokes in writing order, then the marks.
  std::vector<LStroke> main, marks;
  bool canJoin = false;
  double pen = 0;
  for (size_t ci = 0; ci < word.size(); ++ci) {
    const char c = word[ci];
    const auto label = static_cast<int32_t>(ci);
    const HersheyGlyph* g = font.Glyph(c);
    if (!g) {
      canJoin = false;
      continue;
    }
    const double x0 = pen - g->left;
    pen += g->right - g->left + style.letterGap;
    std::vector<Polyline> kept;
    bool firstMain = true;
    for (const GlyphStroke& gs : PenStrokes(c, *g, !joined)) {
      const Polyline& s = gs.path;
      // A stroke wholly over earlier ones only thickens them; one that leaves them goes on
      // from the last point it shares.
      const size_t retraced = RetracedPrefix(s, kept);
      if (retraced == s.size()) continue;
      kept.push_back(s);
      LStroke out;
      for (size_t pi = retraced > 0 ? retraced - 1 : 0; pi < s.size(); ++pi) {
        const Point2& p = s[pi];
        out.push_back(
            {x0 + p.x + rng.Normal() * style.noise, p.y + rng.Normal() * style.noise, label});
      }
      if (gs.mark) {
        marks.push_back(std::move(out));
        continue;
      }
      if (!main.empty() && joined && !main.back().empty()) {
        const LPoint& end = main.back().back();
        const double gap = std::hypot(out.front().x - end.x, out.front().y - end.y);
        auto nearXHeight = [](double y) { return y >= kJoinTop && y <= kJoinBottom; };
        const bool letterJoin = firstMain && canJoin && gap <= kLetterJoin && nearXHeight(end.y) &&
                                nearXHeight(out.front().y);
        if (letterJoin || (!firstMain && gap <= kStrokeJoin)) {
          main.back().insert(main.back().end(), out.begin() + (gap <= kMerge ? 1 : 0), out.end());
          firstMain = false;
          continue;
        }
      }
      main.push_back(std::move(out));
      firstMain = false;
    }
    canJoin = !firstMain;
  }
  main.insert(main.end(), marks.begin(), marks.end());
  for (LStroke& s : main) SmoothStroke(&s);

  // Slant, drift and wave, then the pad frame.
  double minX = 1e18, minY = 1e18;
  for (LStroke& s : main)
    for (LPoint& p : s) {
      const double u = p.x, v = p.y;
      p.x = u + style.slant * (kBaseline - v);
      p.y = v - style.drift * u - style.wave * std::sin(u / 25 + style.wavePhase);
      minX = std::min(minX, p.x);
      minY = std::min(minY, p.y);
    }
  const double step = style.step > 0.5 ? style.step : 0.5;
  for (const LStroke& s : main) {
    if (s.empty()) continue;
    auto emit = [&](double x, double y, int32_t label) {
      LabelledPoint q;
      q.x = static_cast<int32_t>(std::lround(kPadMargin + (x - minX) * style.scale));
      q.y = static_cast<int32_t>(std::lround(kPadMargin + (y - minY) * style.scale));
      q.label = label;
      q.mark = false;
      if (!ink.points.empty() && ink.points.back().label >= 0 && ink.points.back().x == q.x &&
          ink.points.back().y == q.y)
        return;
      ink.points.push_back(q);
    };
    emit(s[0].x, s[0].y, s[0].label);
    const double unit = step / style.scale;  // the pen rate in word units
    double next = unit, at = 0;
    for (size_t i = 1; i < s.size(); ++i) {
      const LPoint& a = s[i - 1];
      const LPoint& b = s[i];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      while (len > 0 && next <= at + len) {
        const double t = (next - at) / len;
        emit(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, b.label);
        next += unit;
      }
      at += len;
    }
    emit(s.back().x, s.back().y, s.back().label);
    ink.points.push_back(LabelledPoint{});
  }
  // Marks are flagged by stroke: the strokes after the main ones.
  int strokes = 0;
  const int mainCount = static_cast<int>(main.size() - marks.size());
  for (LabelledPoint& p : ink.points) {
    if (p.label < 0) {
      ++strokes;
      continue;
    }
    p.mark = strokes >= mainCount;
  }
  return ink;
}

int WordStrokeCount(const WordInk& ink) {
  int n = 0;
  for (const LabelledPoint& p : ink.points) n += p.label < 0 ? 1 : 0;
  return n;
}

}  // namespace penlore::tools
