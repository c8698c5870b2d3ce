/*
 * Measures, cleans and smooths pen points, tests segments for crossings, and maps characters to
 * class numbers and back. The functions keep no state; results go through return values, output
 * pointers or the caller's array. Much of the arithmetic is integer, with directions scaled by
 * 2048 or 128 and lengths taken from OctLength instead of a square root. When ink is taken in,
 * SmoothShakyInk must see the points before DedupInkPoints compacts the array, and ScaleInkPoints
 * and then SmoothStroke work on what is left.
 */
#include "penlore/english/EnGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace penlore::english {
namespace {

// Wraps to 16 bits before taking the magnitude, so 65535 counts as -1 and gives 1. The result is
// an int, so -32768 gives 32768.
int Abs16(int v) { return std::abs(static_cast<int>(static_cast<int16_t>(v))); }

struct UnitVector {
  float sin, cos;
};
// Indexed by the codes of Dir24, which start just short of straight up and turn towards positive
// x, with y growing upwards.
constexpr UnitVector kDirUnit24[24] = {
    {0.9914f, 0.1016f},   {0.8134f, 0.2795f},   {0.6355f, 0.4575f},   {0.4575f, 0.6355f},
    {0.2795f, 0.8134f},   {0.1016f, 0.9914f},   {-0.1016f, 0.9914f},  {-0.2795f, 0.8134f},
    {-0.4575f, 0.6355f},  {-0.6355f, 0.4575f},  {-0.8134f, 0.2795f},  {-0.9914f, 0.1016f},
    {-0.9914f, -0.1016f}, {-0.8134f, -0.2795f}, {-0.6355f, -0.4575f}, {-0.4575f, -0.6355f},
    {-0.2795f, -0.8134f}, {-0.1016f, -0.9914f}, {0.1016f, -0.9914f},  {0.2795f, -0.8134f},
    {0.4575f, -0.6355f},  {0.6355f, -0.4575f},  {0.8134f, -0.2795f},  {0.9914f, -0.1016f}};

// Classes 63..80.
constexpr char kPunctuation[] = "$@?!();:\".,'- /\\~_";
constexpr int kFirstPunctuation = 63;
constexpr int kFirstFromClassOnly = 79;  // "~" and "_" are written, never read

// The mean bend (second difference, pad pixels) from which a pen shakes: the pixel grid alone
// bends steady ink by about 0.9, a shake of 0.4 pixels and more by 1.5 and more. That holds
// for a pad's samples a few pixels apart; samples kCoarseStep or more apart bend by the
// curves they follow. A point that bends by kMeantBend or more is a corner or a turn the pen
// meant.
constexpr double kShakyBend = 1.4;
constexpr double kCoarseStep = 6;
constexpr double kMeantBend = 6;
// Passes of the 1-2-1 kernel: at the pad's 2 to 3 pixels a sample, three passes reach about
// two samples to either side, well below the curves of letters.
constexpr int kShakyPasses = 3;

// One zero counts as opposite, so a segment that ends on the other's line passes; two zeros do
// not, which leaves out collinear segments.
bool OppositeSides(int a, int b) {
  return (a < 0 && b > 0) || (a > 0 && b < 0) || ((a == 0) != (b == 0));
}

}  // namespace

// The longer side plus half the shorter, at most about 12 percent above the true length: (100,
// 100) gives 150 instead of 141.
int OctLength(int dx, int dy) {
  int a = Abs16(dx), b = Abs16(dy);
  return a > b ? a + (b >> 1) : b + (a >> 1);
}

void UnitDir2048(const InkPoint& a, const InkPoint& b, int* ux, int* uy) {
  int dx = static_cast<int16_t>(b.x - a.x), dy = static_cast<int16_t>(b.y - a.y);
  int d = OctLength(dx, dy);
  if (d == 0) d = 1;
  int x = dx * 2048 / d, y = dy * 2048 / d;
  // The second division makes up for the rounding in the first. For (3, 4) the length comes out as
  // 5, giving (1228, 1638) with length 2252; dividing again gives (1116, 1489), whose length is
  // 2047.
  int e = OctLength(x, y);
  if (e > 0) {
    x = x * 2048 / e;
    y = y * 2048 / e;
  }
  *ux = x;
  *uy = y;
}

// Returns one of 24 sectors of 15 degrees from the slope times 1024. For dx = dy = 10 the slope is
// 1024, which passes three limits, so the code is 5 - 3 = 2.
uint8_t Dir24(int x1, int y1, int x2, int y2) {
  int dx = static_cast<int16_t>(x2) - static_cast<int16_t>(x1);
  int dy = static_cast<int16_t>(y2) - static_cast<int16_t>(y1);
  // Avoids a division by zero and sends vertical moves to the right-hand sectors: up gives 0, down
  // gives 11. Two equal points give 6.
  if (dx == 0) dx = 1;
  int m = dy * 1024 / dx;
  // tan 15, 30, 45, 60 and 75 degrees times 1024, and their negatives in ascending order.
  static constexpr int kRising[5] = {274, 591, 1024, 1774, 3822};
  static constexpr int kFalling[5] = {-3822, -1774, -1024, -591, -274};
  auto sector = [m](const int* limits, int first) {
    int k = 0;
    while (k < 5 && m >= limits[k]) ++k;
    return static_cast<uint8_t>(first - k);
  };
  if (dy > 0) return dx > 0 ? sector(kRising, 5) : sector(kFalling, 23);
  return dx > 0 ? sector(kFalling, 11) : sector(kRising, 17);
}

// A code above 23 leaves both outputs as they were, so the caller must have set them.
void DirUnit24(uint8_t code, float* sin, float* cos) {
  if (code > 23) return;
  *sin = kDirUnit24[code].sin;
  *cos = kDirUnit24[code].cos;
}

// Spread is the full width of the points across the line from first to last, both sides together.
// For a chord from (0, 0) to (100, 0) and a point at (50, 10), t runs from -1280 to 0, giving
// spread 10 and chord 100. Needs first <= last; a step above 1 may pass over the last point.
void ChordSpread(const EnPoints& pts, int first, int last, int step, int* spread, int* chord) {
  InkPoint a = *pts.At(first), b = *pts.At(last);
  const bool swap = std::abs(b.x - a.x) < std::abs(b.y - a.y);
  auto xy = [swap](const InkPoint& p, int64_t* x, int64_t* y) {
    *x = swap ? p.y : p.x;
    *y = swap ? p.x : p.y;
  };
  int64_t ax, ay, bx, by;
  xy(a, &ax, &ay);
  xy(b, &bx, &by);
  const int h = OctLength(static_cast<int>(bx - ax), static_cast<int>(by - ay));
  // Without a chord there is no direction to measure across, so a closed loop reports 0 for both.
  if (h == 0) {
    *spread = *chord = 0;
    return;
  }
  const int64_t nx = (ay - by) * 128 / h, ny = (ax - bx) * 128 / h;
  if (step < 1) step = 1;  // a step of 0 would never reach the end
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  for (int i = first; i <= last; i += step) {
    int64_t x, y;
    xy(*pts.At(i), &x, &y);
    int64_t t = -nx * x + ny * y;
    // Two separate tests, because the first point has to set both limits.
    if (t < lo) lo = t;
    if (t > hi) hi = t;
  }
  *spread = static_cast<int>((hi - lo) >> 7);
  *chord = h;
}

// Least squares of y over x. (0, 1) and (2, 5) give mean x 1, sxx 2 and sxy 4, so slope 2 and
// intercept 1. With no points, or all at one x, it returns false and leaves the outputs untouched.
bool LineFit(const IntPoint3* pts, int n, float* slope, float* intercept) {
  if (n < 1) return false;
  double sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    sx += pts[i].x;
    sy += pts[i].y;
  }
  const float mx = static_cast<float>(sx / n);
  float sxx = 0, sxy = 0;
  for (int i = 0; i < n; ++i) {
    const float d = static_cast<float>(pts[i].x) - mx;
    sxx += d * d;
    // The mean of y need not be subtracted, because the distances d add up to zero.
    sxy += d * static_cast<float>(pts[i].y);
  }
  if (sxx == 0) return false;
  *slope = sxy / sxx;
  *intercept = static_cast<float>((sy - *slope * sx) / n);
  return true;
}

// Compacts the array in place and records where each kept point came from. Leading pen-up points
// go, and a row of them shrinks to one.
int DedupInkPoints(InkPoint* pts, int* sourceIndex, int n) {
  int lastX = -1, lastY = -1, lastFlags = 0;
  bool lastStoredUp = true;
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const InkPoint p = pts[i];
    const int x = static_cast<int16_t>(p.x), y = static_cast<int16_t>(p.y);
    // The distance is taken from the last point that got past this test, not from the previous
    // one, so slow movement still adds up: with x = 0, 2, 5 on one line, 2 is dropped and 5 is
    // kept.
    if (p.flags == lastFlags && (!(p.flags & 1) || OctLength(lastX - x, lastY - y) < 4)) continue;
    if (p.flags == 1 || !lastStoredUp) {
      sourceIndex[kept] = i;
      pts[kept++] = p;
      lastStoredUp = p.flags != 1;
    }
    lastX = x;
    lastY = y;
    lastFlags = p.flags;
  }
  return kept;
}

void ScaleInkPoints(InkPoint* pts, int n, int factor) {
  for (int i = 0; i < n; ++i) {
    // Pen-up points keep their coordinates; AddPoints later places those between strokes midway
    // between their neighbours.
    if (!(pts[i].flags & 1)) continue;
    pts[i].x *= factor;
    pts[i].y *= factor;
  }
}

// Moves each inner point halfway to the middle of its neighbours; the ends stay. It works in
// place, so a point already sees its smoothed predecessor: x = 0, 8, 0, 8 becomes 0, 4, 3, 8.
void SmoothStroke(InkPoint* pts, int n) {
  for (int i = 1; i + 1 < n; ++i) {
    pts[i].x -= static_cast<int16_t>((2 * pts[i].x - pts[i - 1].x - pts[i + 1].x) / 4);
    pts[i].y -= static_cast<int16_t>((2 * pts[i].y - pts[i - 1].y - pts[i + 1].y) / 4);
  }
}

// An empty result means the ink is steady, too coarse to judge or without three pen-down points in
// a row, and the caller keeps its own points. Otherwise there is one entry per input point, scaled
// for pen-down points and unscaled for pen-up ones.
std::vector<std::pair<int32_t, int32_t>> SmoothShakyInk(const InkPoint* pts, int n, int scale) {
  auto down = [pts](int k) { return (pts[k].flags & 1) != 0; };
  auto inStroke = [&](int k) { return down(k - 1) && down(k) && down(k + 1); };
  auto bendAt = [pts](int k) {
    return std::hypot(pts[k - 1].x - 2.0 * pts[k].x + pts[k + 1].x,
                      pts[k - 1].y - 2.0 * pts[k].y + pts[k + 1].y);
  };
  double bend = 0, step = 0;
  int bends = 0;
  for (int k = 1; k + 1 < n; ++k) {
    if (!inStroke(k)) continue;
    bend += bendAt(k);
    step += std::hypot(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y);
    ++bends;
  }
  // Compares sums with limits times the count, so the means need no division.
  if (bends == 0 || bend <= kShakyBend * bends || step >= kCoarseStep * bends) return {};
  std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
  std::vector<bool> moves(static_cast<size_t>(n), false);
  for (int k = 0; k < n; ++k) {
    x[k] = pts[k].x;
    y[k] = pts[k].y;
    // The range tests must come first, since inStroke reads both neighbours. Stroke ends and
    // corners are chosen from the original points and stay fixed through all passes.
    moves[k] = k > 0 && k + 1 < n && inStroke(k) && bendAt(k) < kMeantBend;
  }
  for (int pass = 0; pass < kShakyPasses; ++pass) {
    // Each pass reads only the values of the pass before, so the result does not depend on the
    // direction of travel.
    const std::vector<double> x0 = x, y0 = y;
    for (int k = 1; k + 1 < n; ++k) {
      if (!moves[k]) continue;
      x[k] = (x0[k - 1] + 2 * x0[k] + x0[k + 1]) / 4;
      y[k] = (y0[k - 1] + 2 * y0[k] + y0[k + 1]) / 4;
    }
  }
  std::vector<std::pair<int32_t, int32_t>> out(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    // Scaling before rounding keeps the fractions: 2.25 at scale 5 gives 11, where rounding first
    // would give 10.
    out[k] = down(k) ? std::pair{static_cast<int32_t>(std::lround(x[k] * scale)),
                                 static_cast<int32_t>(std::lround(y[k] * scale))}
                     : std::pair{pts[k].x, pts[k].y};
  }
  return out;
}

void SortPointsByY(IntPoint3* pts, int n) {
  HeapSortBy(pts, n, [](const IntPoint3& p) { return p.y; });
}

void SortScorePairs(ScorePair* pairs, int n) {
  HeapSortBy(pairs, n, [](const ScorePair& p) { return p.score; });
}

// The sign tells on which side of the line a to b the point c lies, and 0 means on it. Large
// values are clamped rather than wrapped, so the sign survives.
int Cross3(const InkPoint& a, const InkPoint& b, const InkPoint& c) {
  const int64_t v = int64_t{c.x - a.x} * (b.y - a.y) - int64_t{b.x - a.x} * (c.y - a.y);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(v);
}

// Writes xy only when it returns true. For (0, 0)-(10, 10) and (0, 10)-(10, 0), num is -100 and
// den 200, so c is -0.5 and the crossing is (5, 5).
bool SegmentsIntersect(const InkPoint& p1, const InkPoint& p2, const InkPoint& p3,
                       const InkPoint& p4, int* xy) {
  auto overlap = [](int a1, int a2, int b1, int b2) {
    return std::max(std::min(a1, a2), std::min(b1, b2)) <=
           std::min(std::max(a1, a2), std::max(b1, b2));
  };
  // A cheap test before the cross products; boxes that merely touch pass.
  if (!overlap(p1.x, p2.x, p3.x, p4.x) || !overlap(p1.y, p2.y, p3.y, p4.y)) return false;
  if (!OppositeSides(Cross3(p1, p2, p3), Cross3(p1, p2, p4))) return false;
  if (!OppositeSides(Cross3(p3, p4, p1), Cross3(p3, p4, p2))) return false;
  const int64_t num = int64_t{p3.y - p4.y} * (p1.x - p3.x) + int64_t{p3.x - p4.x} * (p3.y - p1.y);
  const int64_t den = int64_t{p1.y - p2.y} * (p3.x - p4.x) - int64_t{p1.x - p2.x} * (p3.y - p4.y);
  if (den == 0) return false;  // parallel; the side tests already refuse it
  const float c = static_cast<float>(num) / static_cast<float>(den);
  xy[0] = static_cast<int>(static_cast<float>(p1.x) + c * static_cast<float>(p1.x - p2.x));
  xy[1] = static_cast<int>(static_cast<float>(p1.y) + c * static_cast<float>(p1.y - p2.y));
  return true;
}

// Letters and digits are numbered as in the dictionary's AlphaIndex, but punctuation is not: the
// apostrophe is 74 here and 63 there. Unknown characters and bytes above 127 give 0.
int CharToClass(char c) {
  const signed char s = static_cast<signed char>(c);
  if (s >= 'a' && s <= 'z') return 1 + (s - 'a');
  if (s >= 'A' && s <= 'Z') return 27 + (s - 'A');
  if (s >= '0' && s <= '9') return 53 + (s - '0');
  if (s <= 0) return 0;
  for (int k = 0; kFirstPunctuation + k < kFirstFromClassOnly; ++k) {
    if (kPunctuation[k] == s) return kFirstPunctuation + k;
  }
  return 0;
}

// Not a full inverse of CharToClass: class 0 becomes '|', and 79 and 80 give characters that read
// back as 0. Numbers outside the classes give a null character.
char ClassToChar(int cls) {
  if (cls == 0) return '|';
  if (cls >= 1 && cls <= 26) return static_cast<char>('a' + cls - 1);
  if (cls >= 27 && cls <= 52) return static_cast<char>('A' + cls - 27);
  if (cls >= 53 && cls <= 62) return static_cast<char>('0' + cls - 53);
  if (cls >= kFirstPunctuation && cls < kClassCount) return kPunctuation[cls - kFirstPunctuation];
  return 0;
}

}  // namespace penlore::english
