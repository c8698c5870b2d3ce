/*
 * Measures the traces, sections and pieces of an InkWorkspace, which it only reads; results leave
 * by return value or through output pointers. Robust means of single traces feed the character
 * size estimates, and direction codes feed the corner search on which the hook search walks.
 * FindFeatArcs turns a range of traces into a range of pieces, from which the run statistics,
 * crossings, coverage and shadow overlap are summed. The context and character-end searches turn
 * gaps and boxes into scores and stop at the first one above 54.
 */
#include "penlore/chinese/InkMeasures.h"

#include <algorithm>
#include <cstdlib>

#include "penlore/SafeDiv.h"

namespace penlore {
namespace {

enum class Measure { kSize, kWidth, kHeight };

const BBox& TraceBox(const InkWorkspace& ws, int32_t t) { return ws.Trace(t).box; }
int32_t Width(const InkWorkspace& ws, int32_t t) { return TraceBox(ws, t).width; }
const InkPoint& FirstOf(const InkWorkspace& ws, int32_t t) {
  return ws.Point(ws.Trace(t).firstPoint);
}
const InkPoint& LastOf(const InkWorkspace& ws, int32_t t) {
  return ws.Point(ws.Trace(t).lastPoint);
}

int32_t SpanOf(const InkWorkspace& ws, Measure m, int32_t i, int32_t j) {
  switch (m) {
    case Measure::kWidth:
      return ws.TracesWidth(i, j);
    case Measure::kHeight:
      return ws.TracesHeight(i, j);
    case Measure::kSize:
      break;
  }
  return std::max(ws.TracesWidth(i, j), ws.TracesHeight(i, j));
}

// Mean of the traces' values in which a value far above the mean pulls it up to half the
// outlier and a value under a fifth of it is ignored.
int32_t RobustMean(const InkWorkspace& ws, Measure m, int32_t i, int32_t j) {
  if (!ws.IsTrace(i) || j < i) return 0;
  j = std::min(j, ws.traces.LastIndex());
  int64_t sum = SpanOf(ws, m, i, i);
  int64_t n = 1;
  for (int32_t k = i + 1; k <= j; ++k) {
    int64_t v = SpanOf(ws, m, k, k);
    int64_t g = n * v;
    // g and sum compare v with the mean without dividing. From a mean of 10 over 2 traces, v = 40
    // makes the mean 20, v = 25 makes it 17, v = 4 is added as 8 and v = 1 is passed over. The two
    // upward cases leave n alone, and the result depends on the order of the traces.
    if (g > 3 * sum) {
      sum = g >> 1;
    } else if (g > 2 * sum) {
      sum = g * 7 / 10;
    } else if (5 * g >= sum) {
      ++n;
      sum += 2 * g < sum ? 2 * v : v;
    }
  }
  return SafeDiv(sum, n, 0);
}

// Cuts the traces of sections a..b into groups and averages their measures. r, the robust trace
// mean, sets the scale; a group closes before the trace that would make it too large, and only at
// a gap of at least r / 2. Traces after the last cut enter no group.
int32_t EstimateChar(const InkWorkspace& ws, Measure m, int32_t a, int32_t b) {
  if (!ws.IsSection(a) || !ws.IsSection(b) || b < a) return 0;
  int32_t first = ws.Section(a).firstTrace;
  int32_t end = ws.Section(b).lastTrace;
  int64_t r = RobustMean(ws, m, first, end);
  int32_t start = first;
  int64_t groups = 0;
  int64_t total = 0;
  for (int32_t k = first; k < end; ++k) {
    if (2 * int64_t{TraceGapMax(ws, k)} < r) continue;
    int64_t w = ws.TracesWidth(start, k + 1);
    int64_t h = ws.TracesHeight(start, k + 1);
    bool closes = m == Measure::kSize    ? 2 * (w + h) >= 5 * r
                  : m == Measure::kWidth ? 4 * w >= 5 * r
                                         : 4 * h >= 5 * r;
    if (!closes) continue;
    int64_t gw = ws.TracesWidth(start, k);
    int64_t gh = ws.TracesHeight(start, k);
    int64_t measure = m == Measure::kSize ? std::max(gw, gh) : m == Measure::kWidth ? gw : gh;
    int64_t part = measure;
    // An oversized group counts at most 3 r. For kSize with r = 20, a group 80 by 40 exceeds 60
    // and counts as its smaller side, 40; a side under 30 would count as 30.
    if (measure > 3 * r) {
      int64_t other = m == Measure::kSize ? std::min(gw, gh) : measure;
      part = std::min(3 * r, std::max((3 * r) >> 1, other));
    }
    total += part;
    if (total < r) total += r - SafeDiv(total * total, r, 0);
    start = k + 1;
    ++groups;
  }
  int64_t sw = ws.SectionsWidth(a, b);
  int64_t sh = ws.SectionsHeight(a, b);
  int64_t e = m == Measure::kSize ? std::min(sw, sh) : m == Measure::kWidth ? sw : sh;
  if (groups == 0) return static_cast<int32_t>(std::min(r, e));
  // A mean larger than the whole extent is replaced by the extent less a fifth of r.
  if (groups * e < total) return static_cast<int32_t>(e - r / 5);
  return SafeDiv(total, groups, 0);
}

// Sum of size x (lo + hi) over the boxes of traces i..j, divided by the sum of the sizes.
int32_t GroupCenter2(const InkWorkspace& ws, int32_t i, int32_t j, int32_t BBox::*size,
                     int32_t BBox::*lo, int32_t BBox::*hi) {
  // The centre stays doubled, so no halving rounds it: boxes 0..10 and 20..50 give (10 x 10 + 30 x
  // 70) / 40 = 55, a centre of 27.5.
  int64_t num = 0, den = 0;
  for (int32_t k = std::max(i, ws.traces.Head()); k <= j && ws.IsTrace(k); ++k) {
    const BBox& b = TraceBox(ws, k);
    num += int64_t{b.*size} * (int64_t{b.*lo} + b.*hi);
    den += b.*size;
  }
  const BBox& b = TraceBox(ws, i);
  return SafeDiv(num, den, b.*lo + b.*hi);
}

bool Rising(const InkPoint& from, const InkPoint& to) {
  // y grows downward, so a move counts as rising when it goes further right than down: (0,0) to
  // (5,3) does, to (3,5) does not, and neither does a standstill.
  return (int64_t{to.x} - from.x) - (int64_t{to.y} - from.y) > 0;
}

BBox Intersection(const BBox& a, const BBox& b) {
  BBox x;
  x.top = std::max(a.top, b.top);
  x.bottom = std::min(a.bottom, b.bottom);
  x.left = std::max(a.left, b.left);
  x.right = std::min(a.right, b.right);
  // Boxes that do not meet get a negative width or height here, so callers must test both for
  // being above 0.
  x.width = x.right - x.left;
  x.height = x.bottom - x.top;
  return x;
}

// Smaller vertical margin of a box inside its section's box.
int64_t Margin(const BBox& inner, const BBox& outer) {
  return std::min(int64_t{outer.bottom} - inner.bottom, int64_t{inner.top} - outer.top);
}

// The break measure between traces k and k + 1: how far the pen jumps back against the size
// (p), raised by how far the left part D lies right of the right part R (r).
int32_t BreakScore(const InkWorkspace& ws, int32_t k, int32_t refSize, const BBox& D, const BBox& R,
                   int32_t sectionWidth) {
  // v is the mean x step from the end of trace k to both ends of the next one. Its absolute value
  // is used, so a far jump either way counts: refSize 40, traces 10 wide and v = -40 give z = 40,
  // c = 33 and p = 67.
  int64_t ex = LastOf(ws, k).x;
  int64_t v = ((FirstOf(ws, k + 1).x - ex) + (LastOf(ws, k + 1).x - ex)) >> 1;
  int64_t z = std::max<int64_t>(refSize, 3 * int64_t{std::max(Width(ws, k), Width(ws, k + 1))});
  int32_t c = std::min(SafeDiv(z * 100, std::max<int64_t>(3 * std::llabs(v), 1), 100), 100);
  int32_t p = 100 - c;
  int64_t o = int64_t{D.left} + D.right - R.left - R.right;
  int32_t r = std::min(SafeDiv(std::max<int64_t>(o, 0) * 100, 200 * int64_t{sectionWidth}, 0), 100);
  return p + (100 - p) * r / 100;
}

}  // namespace

// Negative when the pen goes back to the left. A missing trace gives 0, the same as no gap.
int32_t TraceGapDX(const InkWorkspace& ws, int32_t i) {
  if (!ws.IsTrace(i) || !ws.IsTrace(i + 1)) return 0;
  return FirstOf(ws, i + 1).x - LastOf(ws, i).x;
}

int32_t TraceGapDY(const InkWorkspace& ws, int32_t i) {
  if (!ws.IsTrace(i) || !ws.IsTrace(i + 1)) return 0;
  return FirstOf(ws, i + 1).y - LastOf(ws, i).y;
}

int32_t TraceGapMax(const InkWorkspace& ws, int32_t i) {
  return std::max(std::abs(TraceGapDX(ws, i)), std::abs(TraceGapDY(ws, i)));
}

int32_t GroupCenterX2(const InkWorkspace& ws, int32_t i, int32_t j) {
  return GroupCenter2(ws, i, j, &BBox::width, &BBox::left, &BBox::right);
}

int32_t GroupCenterY2(const InkWorkspace& ws, int32_t i, int32_t j) {
  return GroupCenter2(ws, i, j, &BBox::height, &BBox::top, &BBox::bottom);
}

// Positive for a shared stretch, negative for a gap: 0..30 and 20..50 give 30 + 30 - 50 = 10. The
// joint width also takes in traces lying between the two ranges.
int32_t GroupOverlapX(const InkWorkspace& ws, int32_t i, int32_t j, int32_t k, int32_t l) {
  return ws.TracesWidth(i, j) + ws.TracesWidth(k, l) -
         ws.TracesWidth(std::min(i, k), std::max(j, l));
}

int32_t GroupOverlapY(const InkWorkspace& ws, int32_t i, int32_t j, int32_t k, int32_t l) {
  return ws.TracesHeight(i, j) + ws.TracesHeight(k, l) -
         ws.TracesHeight(std::min(i, k), std::max(j, l));
}

int32_t RobustTraceSize(const InkWorkspace& ws, int32_t i, int32_t j) {
  return RobustMean(ws, Measure::kSize, i, j);
}
int32_t RobustTraceWidth(const InkWorkspace& ws, int32_t i, int32_t j) {
  return RobustMean(ws, Measure::kWidth, i, j);
}
int32_t RobustTraceHeight(const InkWorkspace& ws, int32_t i, int32_t j) {
  return RobustMean(ws, Measure::kHeight, i, j);
}

int32_t EstimateCharSize(const InkWorkspace& ws, int32_t a, int32_t b) {
  return EstimateChar(ws, Measure::kSize, a, b);
}
int32_t EstimateCharWidth(const InkWorkspace& ws, int32_t a, int32_t b) {
  return EstimateChar(ws, Measure::kWidth, a, b);
}
int32_t EstimateCharHeight(const InkWorkspace& ws, int32_t a, int32_t b) {
  return EstimateChar(ws, Measure::kHeight, a, b);
}

// Codes number 24 sectors of 15 degrees clockwise from straight up: 0 to 5 lead up and right, 6 to
// 11 down and right, 12 to 17 down and left, 18 to 23 up and left. A step 10 right and 10 down has
// s = -1024, stays under two negated thresholds and gets 8.
int32_t DirectionCodeOf(const InkPoint& p, const InkPoint& q) {
  static constexpr int64_t kTan[5] = {274, 591, 1024, 1774, 3822};  // 1024 tan 15..75 degrees
  int64_t dx = int64_t{q.x} - p.x;
  if (dx == 0) dx = 1;
  int64_t dy = int64_t{p.y} - q.y;  // upward positive
  int64_t s = dy * 1024 / dx;
  int32_t above = 0;  // thresholds reached by s
  int32_t below = 0;  // thresholds s stays under, negated
  for (int64_t t : kTan) {
    if (s >= t) ++above;
    if (s < -t) ++below;
  }
  if (dx > 0) return dy > 0 ? 5 - above : 6 + below;
  return dy > 0 ? 18 + below : 17 - above;
}

int32_t DirectionCode(const InkWorkspace& ws, int32_t p, int32_t q) {
  return DirectionCodeOf(ws.Point(p), ws.Point(q));
}

// Codes lie on a circle, so 23 and 1 are 2 apart and 12 is the largest distance.
int32_t DirectionDistance(int32_t c1, int32_t c2) {
  int32_t d = std::abs(c1 - c2);
  return d <= 12 ? d : 24 - d;
}

// Approximates length without a root: the longer side plus half the shorter. Offsets of 3 and 9
// give 10 + 2 = 12, and a point paired with itself gives 1.
int32_t PointPairSpan(const InkWorkspace& ws, int32_t p, int32_t q) {
  const InkPoint& a = ws.Point(p);
  const InkPoint& b = ws.Point(q);
  int32_t dx = std::abs(a.x - b.x) + 1;
  int32_t dy = std::abs(a.y - b.y) + 1;
  return std::max(dx, dy) + (std::min(dx, dy) >> 1);
}

// Walks back from p while each step stays within 3 codes of the step that ends in p, and returns
// the corner or the trace's first point. Comparing with that one fixed step lets a slow curve end
// the run too. A p outside the trace comes back unchanged.
int32_t CornerBefore(const InkWorkspace& ws, int32_t t, int32_t p) {
  int32_t first = ws.Trace(t).firstPoint;
  if (p <= first || p > ws.Trace(t).lastPoint) return p;
  int32_t c = DirectionCode(ws, p - 1, p);
  for (int32_t r = p - 1;; --r) {
    if (r <= first || DirectionDistance(DirectionCode(ws, r - 1, r), c) >= 4) return r;
  }
}

int32_t CornerAfter(const InkWorkspace& ws, int32_t t, int32_t p) {
  int32_t last = ws.Trace(t).lastPoint;
  if (p >= last || p < ws.Trace(t).firstPoint) return p;
  int32_t c = DirectionCode(ws, p, p + 1);
  for (int32_t r = p + 1;; ++r) {
    if (r >= last || DirectionDistance(DirectionCode(ws, r, r + 1), c) > 3) return r;
  }
}

// Goes from corner to corner and returns the point where a rising run begins after a falling one,
// or -1 if the trace ends first. start receives the peak where the first rise turns into a fall,
// and may be set even when the result is -1.
int32_t FindHook(const InkWorkspace& ws, int32_t t, int32_t p, int32_t* start) {
  *start = -1;
  int32_t last = ws.Trace(t).lastPoint;
  if (p < ws.Trace(t).firstPoint || p >= last) return -1;
  bool seen_up_right = false;
  bool seen_turn = false;
  for (;;) {
    int32_t r = CornerAfter(ws, t, p);
    bool up = Rising(ws.Point(p), ws.Point(r));
    // A falling run after the rising one ends it at its peak, also when it runs to the end of
    // the trace: a stroke that rises and then falls holds one rising run.
    if (!up && *start == -1 && seen_up_right) *start = p;
    if (r >= last) return -1;
    if (up) {
      if (seen_turn) return p;
      seen_up_right = true;
      p = r;
      continue;
    }
    int32_t p2 = CornerAfter(ws, t, r);
    // Tested before the end of the trace, so a rise that runs to the last point still counts here.
    if (Rising(ws.Point(r), ws.Point(p2))) return r;
    if (p2 >= last) return -1;
    seen_turn = true;
    p = p2;
  }
}

void FindFeatArcs(const InkWorkspace& ws, int32_t i, int32_t j, int32_t* first, int32_t* last,
                  int strict) {
  *first = *last = -1;
  const auto& ring = ws.pieces;
  if (ring.Empty()) return;
  int32_t c = ws.Trace(i).firstPoint;
  int32_t d = ws.Trace(j).lastPoint;
  auto inside = [&](const TracePiece& x) {
    return strict ? c < x.firstPoint && x.lastPoint < d : c <= x.firstPoint && x.lastPoint <= d;
  };
  // Starts at the ring's mark, clamped to the valid indices, and searches both ways until a piece
  // belongs to a trace outside i..j, which relies on pieces lying in trace order. first and last
  // end up both set or both -1.
  int32_t s = std::max(std::min(ring.LastIndex(), ring.Mark()), ring.Head());
  for (int32_t k = s; k >= ring.Head(); --k) {
    const TracePiece& x = ws.Piece(k);
    if (inside(x)) {
      if (*last == -1) *last = k;
      *first = k;
    } else if (x.trace < i) {
      break;
    }
  }
  for (int32_t k = s; k <= ring.LastIndex(); ++k) {
    const TracePiece& x = ws.Piece(k);
    if (inside(x)) {
      if (*first == -1) *first = k;
      *last = k;
    } else if (x.trace > j) {
      break;
    }
  }
}

int32_t FindBackJump(const InkWorkspace& ws, int32_t refSize, int32_t s, int32_t* found) {
  *found = 0;
  if (!ws.IsSection(s)) return -1;
  const InkSection& sec = ws.Section(s);
  // A section no wider than its height or half of refSize, whichever is less, is not searched.
  if (std::min(refSize >> 1, sec.box.height) >= sec.box.width) return -1;
  int32_t end = std::min(sec.lastTrace, ws.traces.LastIndex());
  for (int32_t k = std::max(sec.firstTrace, ws.traces.Head()); k < end; ++k) {
    int64_t ex = LastOf(ws, k).x;
    int64_t jump = ((FirstOf(ws, k + 1).x - ex) + (LastOf(ws, k + 1).x - ex)) >> 1;
    // The step back must reach a third of lim: refSize 60 and a wider trace of 15 give lim 90, so
    // -30 passes. The pair must also span two thirds of the section's width.
    int64_t lim =
        std::min(2 * int64_t{refSize}, 6 * int64_t{std::max(Width(ws, k), Width(ws, k + 1))});
    if (3 * jump <= -lim && 3 * int64_t{ws.TraceRangeBox(k, k + 1).width} >= 2 * sec.box.width) {
      *found = 1;
      return k;
    }
  }
  return -1;
}

// Sums over the sections that hold traces i..j, taken whole. found and lastCount describe the last
// section only, because each round overwrites them.
void SegmentRunStats(const InkWorkspace& ws, int32_t refSize, int32_t i, int32_t j, int32_t* found,
                     int32_t* avgWidth, int32_t* units, int32_t* margin, int32_t* lastCount) {
  *found = 0;
  *avgWidth = 0;
  *units = 0;
  *margin = 0;
  *lastCount = 0;
  if (!ws.IsTrace(i) || !ws.IsTrace(j)) return;
  int32_t s0 = ws.Trace(i).section;
  int32_t s1 = ws.Trace(j).section;
  if (!ws.IsSection(s0) || !ws.IsSection(s1)) return;
  int64_t width_sum = 0, arc_sum = 0, n = 0, m = 0;
  for (int32_t s = s0; s <= s1; ++s) {
    const InkSection& sec = ws.Section(s);
    int32_t f = sec.firstTrace;
    int32_t l = sec.lastTrace;
    int32_t w = sec.box.width;
    int32_t k = FindBackJump(ws, refSize, s, found);
    if (k == -1) k = l;
    *lastCount = k - f + 1;
    width_sum += *found ? ws.TraceRangeBox(f, k).width : w;
    ++n;
    int32_t a0, a1;
    FindFeatArcs(ws, f, l, &a0, &a1, 1);
    auto trace_margin = [&](int32_t t) {
      return SafeDiv(Margin(TraceBox(ws, t), sec.box) * Width(ws, t), w, 0);
    };
    for (int32_t t = std::max(f, ws.traces.Head()); t < l && ws.IsTrace(t); ++t) {
      m += trace_margin(t);
    }
    if (ws.IsTrace(l) &&
        (l == ws.traces.LastIndex() || !IsPenDown(ws.Point(ws.Trace(l).lastPoint + 1)))) {
      m += trace_margin(l);
    }
    if (a0 == -1 || a1 == -1) continue;
    int32_t subtracted = -1;
    for (int32_t x = a0; x <= a1; ++x) {
      const TracePiece& arc = ws.Piece(x);
      arc_sum += std::min(arc.cutLikelihood, 40);
      if (arc.cutLikelihood <= 5) {
        m += SafeDiv(Margin(arc.box, sec.box) * arc.box.width, w, 0);
      }
      // A trace measured through its pieces no longer counts as a whole.
      if (arc.trace != subtracted && arc.trace != l) {
        m -= trace_margin(arc.trace);
        // Keeps further pieces of this trace from taking it out again, which needs the pieces of a
        // trace to be adjacent.
        subtracted = arc.trace;
      }
    }
  }
  // u counts hundredths of a unit: each section is 100 and an arc up to 100, reached at a
  // cutLikelihood of 40. Two sections with arcs of 40 and 20 give 350, so the width is averaged
  // over 3.5 units.
  int64_t u = n * 100 + arc_sum * 100 / 40;
  *units = SafeDiv(u, 100, 0);
  *avgWidth = SafeDiv(width_sum * 100, u, 0);
  *margin = SafeDiv(m, 1, 0);
}

int32_t ArcPairCrossing(const InkWorkspace& ws, const TracePiece& a, const TracePiece& b,
                        const BBox& common) {
  auto value = [&](const TracePiece& arc) -> int64_t {
    const BBox& box = arc.box;
    const InkPoint& p1 = ws.Point(arc.firstPoint);
    const InkPoint& p2 = ws.Point(arc.lastPoint);
    int64_t dx = int64_t{common.left} - box.left;
    bool falling_diagonal = (p1.x <= p2.x && p1.y <= p2.y) || (p1.x > p2.x && p2.y <= p1.y);
    // Each arc is taken as the straight diagonal of its box, and dy is measured from the edge
    // where that diagonal starts on the left: the top for a falling one, the bottom for a rising
    // one. cross is 0 when the common box's corner sits on the diagonal. A 10 by 10 box with a
    // falling diagonal, sharing its lower right 5 by 5, gives 50 / 10 = 5.
    int64_t dy =
        falling_diagonal ? int64_t{common.top} - box.top : int64_t{box.bottom} - common.bottom;
    int64_t h = box.height, w = box.width;
    int64_t cross = h * dx - w * dy;
    int64_t ca = h * common.width;
    int64_t cb = w * common.height;
    int64_t v = cross >= 0 ? std::max<int64_t>(std::min(ca, cb) - cross, 0)
                           : std::min(std::max<int64_t>(ca + cross, 0), cb);
    return SafeDiv(v, h, 0);
  };
  return static_cast<int32_t>(std::min(value(a), value(b)));
}

int32_t TraceArcCrossing(const InkWorkspace& ws, int32_t i, int32_t j) {
  if (!ws.IsTrace(i) || !ws.IsTrace(j)) return 0;
  BBox x = Intersection(TraceBox(ws, i), TraceBox(ws, j));
  if (x.width <= 0 || x.height <= 0) return 0;
  int32_t a0, a1, b0, b1;
  FindFeatArcs(ws, i, i, &a0, &a1, 0);
  FindFeatArcs(ws, j, j, &b0, &b1, 0);
  if (a0 == -1 || b0 == -1) return 0;
  int64_t sum = 0;
  for (int32_t ka = a0; ka <= a1; ++ka) {
    for (int32_t kb = b0; kb <= b1; ++kb) {
      const TracePiece& pa = ws.Piece(ka);
      const TracePiece& pb = ws.Piece(kb);
      BBox common = Intersection(pa.box, pb.box);
      if (common.width > 0 && common.height > 0) sum += ArcPairCrossing(ws, pa, pb, common);
    }
  }
  return SafeDiv(sum, 1, 0);
}

// Compares the extent of sections a..b with twice the summed extent of their arcs, in percent
// capped at 100. An extent of 60 against arcs totalling 50 gives 60; 100 stays when a section is
// invalid or no arc is found.
void GroupArcCoverage(const InkWorkspace& ws, int32_t a, int32_t b, int32_t refW, int32_t refH,
                      int32_t* all, int32_t* x, int32_t* y) {
  *all = *x = *y = 100;
  if (!ws.IsSection(a) || !ws.IsSection(b) || b < a) return;
  int32_t f, l;
  FindFeatArcs(ws, ws.Section(a).firstTrace, ws.Section(b).lastTrace, &f, &l, 0);
  if (f == -1) return;
  BBox box = ws.SectionsBox(a, b);
  int64_t sw = 0, sh = 0, aw = 0, ah = 0;
  for (int32_t s = a; s <= b; ++s) {
    sw += ws.Section(s).box.width;
    sh += ws.Section(s).box.height;
  }
  for (int32_t k = f; k <= l; ++k) {
    aw += ws.Piece(k).box.width;
    ah += ws.Piece(k).box.height;
  }
  int64_t ext_all = std::max({sw + sh, int64_t{box.width} + box.height, int64_t{refW} + refH});
  int64_t ext_x = std::max({sw, int64_t{box.width}, int64_t{refW}});
  int64_t ext_y = std::max({sh, int64_t{box.height}, int64_t{refH}});
  *all = std::min(100, SafeDiv(ext_all * 100, 2 * (aw + ah), 100));
  *x = std::min(100, SafeDiv(ext_x * 100, 2 * aw, 100));
  *y = std::min(100, SafeDiv(ext_y * 100, 2 * ah, 100));
}

void JoinOffsets(const InkWorkspace& ws, const BBox& A, const BBox& B, const BBox& /*C*/, int32_t t,
                 int32_t* dx, int32_t* dy) {
  const InkPoint& e = LastOf(ws, t);
  const InkPoint& s = FirstOf(ws, t);
  auto offset = [](int64_t a_lo, int64_t a_hi, int64_t b_lo, int64_t b_hi, int64_t end,
                   int64_t start) {
    // v1 sets B's centre against the mean of A's centre and the point midway from A's far edge to
    // the trace's end; v2 sets A's centre against the like point built from B's near edge and the
    // trace's start. With A 0..20, B 30..50, end 20 and start 30 both give 25, while the centres
    // are 30 apart.
    int64_t v1 = ((b_lo + b_hi - ((a_hi + end) >> 1)) >> 1) - ((a_lo + a_hi) >> 2);
    int64_t v2 = ((((b_lo + start) >> 1) - (a_lo + a_hi)) >> 1) + ((b_lo + b_hi) >> 2);
    return SafeDiv(std::min(std::llabs(v1), std::llabs(v2)), 1, 0);
  };
  *dx = offset(A.left, A.right, B.left, B.right, e.x, s.x);
  *dy = offset(A.top, A.bottom, B.top, B.bottom, e.y, s.y);
}

void ShadowOverlap(const InkWorkspace& ws, int32_t i, int32_t j, int32_t k, int32_t l, int32_t* x,
                   int32_t* y) {
  *x = *y = 0;
  BBox A = ws.TraceRangeBox(i, j);
  BBox B = ws.TraceRangeBox(k, l);
  int64_t left = std::max(A.left, B.left), right = std::min(A.right, B.right);
  int64_t top = std::max(A.top, B.top), bottom = std::min(A.bottom, B.bottom);
  // Groups apart on one axis still get a value for the other; only those apart on both stop here.
  if (left >= right && top >= bottom) return;
  int64_t ow = std::max<int64_t>(right - left, 0);
  int64_t oh = std::max<int64_t>(bottom - top, 0);
  struct Cover {
    int64_t x = 0, y = 0, w = 0, h = 0;
  };
  auto cover = [&](int32_t from, int32_t to) {
    Cover c;
    int32_t f, g;
    FindFeatArcs(ws, from, to, &f, &g, 0);
    if (f == -1) return c;
    for (int32_t n = f; n <= g; ++n) {
      const BBox& b = ws.Piece(n).box;
      if (ow > 0) {
        // Lengths of piece and shared strip less their union: a piece 10..30 and a strip 20..50
        // give 20 + 30 + 10 - 50 = 10.
        c.x += std::max<int64_t>(
            b.width + ow + std::min<int64_t>(b.left, left) - std::max<int64_t>(b.right, right), 0);
      }
      if (oh > 0) {
        c.y += std::max<int64_t>(
            b.height + oh + std::min<int64_t>(b.top, top) - std::max<int64_t>(b.bottom, bottom), 0);
      }
      c.w += b.width;
      c.h += b.height;
    }
    return c;
  };
  Cover ca = cover(i, j);
  Cover cb = cover(k, l);
  int64_t mx = std::min(ca.x, cb.x);
  int64_t my = std::min(ca.y, cb.y);
  *x = std::max(SafeDiv(mx * 100, ca.w + A.width, 100), SafeDiv(mx * 100, cb.w + B.width, 100));
  *y = std::max(SafeDiv(my * 100, ca.h + A.height, 100), SafeDiv(my * 100, cb.h + B.height, 100));
}

// Scans inward from both ends of the section, so the first score above 54 marks the farthest trace
// still tied to t on the left and to t + 1 on the right. last is at least t + 1, even where t ends
// its section.
void TraceContext(const InkWorkspace& ws, int32_t t, int32_t refSize, int32_t* first,
                  int32_t* last) {
  *first = t;
  *last = t + 1;
  if (!ws.IsTrace(t) || !ws.IsSection(ws.Trace(t).section)) return;
  const InkSection& sec = ws.Section(ws.Trace(t).section);
  int32_t F = sec.firstTrace;
  int32_t L = sec.lastTrace;
  int64_t u = int64_t{refSize} + (refSize >> 2);
  // How clearly the part prev stands apart from cur, less 4 per trace of distance from t.
  auto score = [&](const BBox& prev, const BBox& cur, const BBox& all, int32_t gap_trace,
                   int32_t overlap_x, int32_t overlap_y, int32_t distance) {
    int64_t ox = (int64_t{prev.left} + prev.right) - (int64_t{cur.left} + cur.right);
    int64_t oy = (int64_t{prev.top} + prev.bottom) - (int64_t{cur.top} + cur.bottom);
    int64_t gx = std::max<int64_t>(std::abs(TraceGapDX(ws, gap_trace)), std::llabs(ox) >> 1);
    int64_t gy = std::max<int64_t>(std::abs(TraceGapDY(ws, gap_trace)), std::llabs(oy) >> 1);
    int64_t d = std::max<int64_t>(std::max(gx - overlap_x, gy - overlap_y), 0);
    // p grows with the gap and is taken from 100, so close parts score high. With refSize 40, d =
    // 10 and a joint box 60 by 60, p = 50, z = 50 and x2 = 20, which gives 70 at distance 1; d =
    // 25 gives 41.
    int32_t p = std::min(SafeDiv(d * 200, refSize, 100), 100);
    int64_t z = std::min<int64_t>(
        u, std::max<int64_t>(refSize, (std::min(all.width, all.height) >> 1) * int64_t{3}));
    int32_t x2 = std::min(p, SafeDiv(p * z, int64_t{all.width} + all.height, p));
    return (100 - p) + x2 - 4 * distance + 4;
  };
  int32_t q = F;
  for (; q < t; ++q) {
    int32_t s = score(ws.TraceRangeBox(q, t - 1), TraceBox(ws, t), ws.TraceRangeBox(q, t), q,
                      GroupOverlapX(ws, F, q, q + 1, t), GroupOverlapY(ws, F, q, q + 1, t), t - q);
    if (s > 54) break;
  }
  *first = std::min(q, t);
  for (q = L; q > t + 1; --q) {
    int32_t s =
        score(ws.TraceRangeBox(t + 1, q - 1), TraceBox(ws, q), ws.TraceRangeBox(t + 1, q), q - 1,
              GroupOverlapX(ws, t, q - 1, q, L), GroupOverlapY(ws, t, q - 1, q, L), q - t);
    if (s > 54) break;
  }
  *last = std::max(q, t + 1);
}

// Returns whether a break stands right after t, with its score in endScore. startScore belongs to
// the last break tested beyond t + 1. Both remain 0 when a run that ends after t within the
// section already sets last.
bool FindCharEnd(const InkWorkspace& ws, int32_t t, int32_t refSize, int32_t* first, int32_t* last,
                 int32_t* startScore, int32_t* endScore) {
  *startScore = *endScore = 0;
  *first = *last = t;
  if (!ws.IsTrace(t) || !ws.IsSection(ws.Trace(t).section)) return false;
  const InkSection& sec = ws.Section(ws.Trace(t).section);
  int32_t F = sec.firstTrace;
  int32_t L = sec.lastTrace;
  int32_t W = sec.box.width;
  *first = F;
  *last = L;
  // Runs the segmenter has settled bound the character on both sides.
  const auto& runs = ws.extraSpans;
  // Going backward finds the nearest run that ends before t; stopping at e < F relies on runs
  // being ordered by last trace.
  for (int32_t n = runs.LastIndex(); n >= runs.Head(); --n) {
    int32_t e = runs.At(n)->lastTrace;
    if (t >= e + 1 && e >= F) {
      *first = e + 1;
      break;
    }
    if (e < F) break;
  }
  for (int32_t n = runs.Head(); n <= runs.LastIndex(); ++n) {
    int32_t e = runs.At(n)->lastTrace;
    if (t < e && e <= L) {
      *last = e;
      return false;
    }
    if (e > L) break;
  }
  // Looks for the end of what follows t: the first break above 54 after t + 1, or else the
  // section's end.
  int32_t k = t + 1;
  for (; k < L; ++k) {
    *startScore =
        BreakScore(ws, k, refSize, ws.TraceRangeBox(t + 1, k), ws.TraceRangeBox(k + 1, L), W);
    if (*startScore > 54) break;
  }
  *last = std::min(k, L);
  if (!ws.IsTrace(t + 1)) return false;
  *endScore = BreakScore(ws, t, refSize, ws.TraceRangeBox(F, t), ws.TraceRangeBox(t + 1, L), W);
  return *endScore > 54;
}

}  // namespace penlore
