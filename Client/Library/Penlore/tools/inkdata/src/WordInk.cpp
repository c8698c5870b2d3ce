#include "penlore/tools/WordInk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace penlore::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBaseline = 9;       // font units, y down
constexpr double kLetterJoin = 12.0;   // an exit this close to the next entry joins it...
constexpr double kJoinTop = -4, kJoinBottom = 6;  // ...when both lie near the x-height
constexpr double kMerge = 2.0;       // a join this short merges the two ends into one point
constexpr double kStrokeJoin = 10.0;  // strokes of one joined letter closer than this join
constexpr double kDoubled = 1.6;      // a stroke this close to an earlier one only thickens it
constexpr double kPadMargin = 20;
constexpr size_t kMaxFontText = 1 << 20;

const char* const kFontNames[kWordFonts] = {"scripts", "scriptc", "cursive", "futural",
                                            "rowmans"};

struct LPoint {
  double x, y;
  int32_t label;
};
using LStroke = std::vector<LPoint>;

double DistanceToSegment(Point2 p, Point2 a, Point2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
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

void Extent(const Polyline& s, double* w, double* h, double* top) {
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

WordInk RenderWord(const std::vector<HersheyFont>& fonts, const std::string& word,
                   const WordStyle& style, Rng& rng) {
  WordInk ink;
  ink.text = word;
  if (fonts.empty()) return ink;
  const HersheyFont& font = fonts[static_cast<size_t>(std::clamp(style.font, 0,
                                                                 static_cast<int>(fonts.size()) - 1))];
  const bool joined = style.font < kJoinedFonts;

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
    for (size_t si = 0; si < g->strokes.size(); ++si) {
      const Polyline& s = g->strokes[si];
      // A stroke wholly over earlier ones only thickens them; one that leaves them goes on
      // from the last point it shares.
      const size_t retraced = RetracedPrefix(s, kept);
      if (retraced == s.size()) continue;
      kept.push_back(s);
      LStroke out;
      for (size_t pi = retraced > 0 ? retraced - 1 : 0; pi < s.size(); ++pi) {
        const Point2& p = s[pi];
        out.push_back({x0 + p.x + rng.Normal() * style.noise, p.y + rng.Normal() * style.noise,
                       label});
      }
      if (IsMark(c, s, static_cast<int>(si))) {
        marks.push_back(std::move(out));
        continue;
      }
      if (!main.empty() && joined && !main.back().empty()) {
        const LPoint& end = main.back().back();
        const double gap = std::hypot(out.front().x - end.x, out.front().y - end.y);
        auto nearXHeight = [](double y) { return y >= kJoinTop && y <= kJoinBottom; };
        const bool letterJoin = firstMain && canJoin && gap <= kLetterJoin &&
                                nearXHeight(end.y) && nearXHeight(out.front().y);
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
