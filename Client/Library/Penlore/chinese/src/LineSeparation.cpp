// Line separation: strokes are grouped by the pen jumps between them, the groups are scored
// against straight-line fits and split where a fit is poor, then neighbouring groups that
// continue each other are merged again. Geometry in integer ink pixels, fits in float.
#include "penlore/chinese/LineSeparation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "penlore/HeapSort.h"

namespace penlore {
namespace {

// Edges are inclusive, so one point is 1 by 1. The inverted starting values double as the mark of
// an empty box.
struct Box {
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  void Add(int x, int y) {
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
  void Add(const Box& b) {
    // Without this, the inverted edges of an empty box would be added as points and stretch this
    // one over the whole range.
    if (b.Empty()) return;
    Add(b.minX, b.minY);
    Add(b.maxX, b.maxY);
  }
  bool Empty() const { return minX > maxX; }
  int W() const { return Empty() ? 0 : maxX - minX + 1; }
  int H() const { return Empty() ? 0 : maxY - minY + 1; }
};

// A stroke as a range of points. The resampled range has meaning only after Resample returned
// true.
struct TextTrace {
  int32_t firstPoint, lastPoint;  // inclusive, pen-ups excluded
  Box box;
  int32_t firstRes, lastRes;  // resampled points, inclusive
};

// An inclusive run of consecutive strokes; a line never holds strokes with a gap in their order.
struct TextLine {
  int32_t firstTrace, lastTrace;
  Box box;
};

// The line a*x + b*y + c = 0. FitLine sets b to -1 except for vertical lines, where a is 1, so the
// root in Distance is never zero. The default is the horizontal y = c.
struct Fit {
  float a = 0, b = -1, c = 0;
  float Distance(float x, float y) const {
    return std::fabs(a * x + b * y + c) / std::sqrt(a * a + b * b);
  }
};

// Bounds that keep hostile ink from taking quadratic time. Lines of more pieces than this are
// not scored piece by piece (the cost table is cubic in the pieces and each entry a fit); they
// pass as the jump grouping found them.
constexpr int kMaxScoredPieces = 32;
// A fit tries at most this many directions (the lines through the mean and every k-th point),
// fewer on large point sets so that no fit measures more than kMaxFitWork distances.
constexpr int kMaxFitDirections = 256;
// Divided by the point count to get the directions: 4096 points allow 64, while 1024 or fewer
// allow the full 256.
constexpr int kMaxFitWork = 1 << 18;
// More lines than this after the jump grouping stand as they are, unrefined and unmerged.
constexpr int kMaxRefinedLines = 1024;

// The larger of the two axis distances: an offset of 3 and -7 counts as 7.
int Jump(const HwrPoint& a, const HwrPoint& b) {
  return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}

// Serves one Run, since CutStrokes appends to traces_ without clearing it. The caller's points are
// only referenced and must outlive the object. The strokes come first, then the typical size, then
// the resampled points, and fitting and merging depend on all three.
class Separator {
 public:
  Separator(const HwrPoint* pts, int n) : pts_(pts), n_(n) {}

  int Run(int inkLeft, int inkTop, int inkRight, int inkBottom, int areaLeft, int areaTop,
          int areaRight, int areaBottom, bool tallLines, int32_t* breaks);

 private:
  void CutStrokes();
  float TypicalSize(int first, int last) const;
  bool Resample(int step);
  Box LineBox(int firstTrace, int lastTrace) const;
  TextLine MakeLine(int firstTrace, int lastTrace) const {
    return TextLine{firstTrace, lastTrace, LineBox(firstTrace, lastTrace)};
  }
  int TraceJump(int t) const {  // from the end of stroke t - 1 to the start of stroke t
    return Jump(pts_[traces_[t - 1].lastPoint], pts_[traces_[t].firstPoint]);
  }
  bool Compact(const TextLine& line, float a) const;
  void GatherRes(int firstTrace, int lastTrace, std::vector<HwrPoint>* out) const;
  static Fit FitLine(const std::vector<HwrPoint>& pts);
  static float MeanDistance(const std::vector<HwrPoint>& pts, const Fit& f);
  void Refine(const TextLine& line, std::vector<TextLine>* out);
  void Merge(std::vector<TextLine>* lines, float l) const;
  bool NeighbourMerge(std::vector<TextLine>* lines, float l) const;
  void Group(std::vector<TextLine>* lines, float l) const;
  void SplitTall(std::vector<TextLine>* lines, int areaLeft, int areaTop, int areaRight,
                 int areaBottom) const;
  int TraceOfPoint(int point) const;

  const HwrPoint* pts_;
  int n_;
  std::vector<TextTrace> traces_;
  std::vector<HwrPoint> res_;
  float size_ = 0;
};

// Pen-up points separate strokes and belong to none. The inner skip stops at a pen-down point, so
// each stroke holds at least one point and its box is not empty.
void Separator::CutStrokes() {
  int i = 0;
  while (i < n_) {
    while (i < n_ && IsPenUp(pts_[i])) ++i;
    if (i >= n_) break;
    TextTrace t{};
    t.firstPoint = i;
    while (i < n_ && !IsPenUp(pts_[i])) t.box.Add(pts_[i].x, pts_[i].y), ++i;
    t.lastPoint = i - 1;
    traces_.push_back(t);
  }
}

// Averages the second half of the sorted longer sides, so that dots and short strokes don't pull
// the size down: 2, 4, 10, 20 gives 15. A stroke's side is at least 1, so the result for a
// non-empty range is at least 1 and Refine can divide by it.
float Separator::TypicalSize(int first, int last) const {
  std::vector<int32_t> sides;
  for (int t = first; t <= last; ++t)
    sides.push_back(std::max(traces_[t].box.W(), traces_[t].box.H()));
  const int n = static_cast<int>(sides.size());
  if (n == 0) return 0;
  HeapSort(sides.data(), n);
  double sum = 0;
  for (int i = n / 2; i < n; ++i) sum += sides[i];
  return static_cast<float>(sum / (n - n / 2));
}

// Points every `step` pixels along each stroke; false when they would not fit the array.
bool Separator::Resample(int step) {
  // Run calls again with a larger step after a failure, so each attempt starts from nothing.
  res_.clear();
  for (TextTrace& t : traces_) {
    t.firstRes = static_cast<int32_t>(res_.size());
    res_.push_back(pts_[t.firstPoint]);
    // The distance walked since the last emitted point, carried over segment borders. With step 10
    // and segments of 7 and 8, the first emits nothing and leaves 7; the second emits a point 3
    // pixels in and leaves 5.
    int carry = 0;
    for (int i = t.firstPoint + 1; i <= t.lastPoint; ++i) {
      const HwrPoint p = pts_[i - 1], c = pts_[i];
      const float dx = static_cast<float>(c.x - p.x), dy = static_cast<float>(c.y - p.y);
      const int d = static_cast<int>(std::sqrt(dx * dx + dy * dy));
      int t2 = step - carry;
      // carry stays below step, so t2 is at least 1 and a segment of length 0 skips the loop,
      // which keeps the division by d sound.
      while (t2 <= d) {
        if (res_.size() >= static_cast<size_t>(kMaxResamplePoints)) return false;
        const int64_t u = d - t2, v = t2;
        res_.push_back(HwrPoint{static_cast<int16_t>((u * p.x + v * c.x) / d),
                                static_cast<int16_t>((u * p.y + v * c.y) / d)});
        carry = 0;
        t2 += step;
      }
      carry = d + step - t2;
    }
    t.lastRes = static_cast<int32_t>(res_.size()) - 1;
    // Catches the first points of strokes, which are pushed without a check of their own.
    if (res_.size() > static_cast<size_t>(kMaxResamplePoints)) return false;
  }
  return true;
}

Box Separator::LineBox(int firstTrace, int lastTrace) const {
  Box b;
  for (int t = firstTrace; t <= lastTrace; ++t) b.Add(traces_[t].box);
  return b;
}

// Tells whether a line is too small or block-shaped to be worth splitting. Up to two strokes pass
// at once. For a = 20, a box of 80 by 40 passes the size tests, while 80 by 30 fails because 30 /
// 80 is below 0.4.
bool Separator::Compact(const TextLine& line, float a) const {
  if (line.lastTrace - line.firstTrace + 1 <= 2) return true;
  const float longer = static_cast<float>(std::max(line.box.W(), line.box.H()));
  const float shorter = static_cast<float>(std::min(line.box.W(), line.box.H()));
  if (longer > 4.5f * a || shorter > 3 * a || shorter / longer < 0.4f) return false;
  int far = 0;
  for (int t = line.firstTrace + 1; t <= line.lastTrace; ++t) {
    const HwrPoint p = pts_[traces_[t - 1].lastPoint], c = pts_[traces_[t].firstPoint];
    if (std::abs(c.x - p.x) >= a || std::abs(c.y - p.y) >= a) ++far;
  }
  // At most two pen jumps of a or more along either axis are tolerated.
  return far <= 2;
}

// Replaces the contents of out, so callers reuse one buffer. It reads res_ and therefore needs a
// successful Resample.
void Separator::GatherRes(int firstTrace, int lastTrace, std::vector<HwrPoint>* out) const {
  out->clear();
  for (int t = firstTrace; t <= lastTrace; ++t)
    out->insert(out->end(), res_.begin() + traces_[t].firstRes,
                res_.begin() + traces_[t].lastRes + 1);
}

// Tries lines through the mean point and a sample of the points, and keeps the one with the
// smallest mean distance. Without points it returns the default line.
Fit Separator::FitLine(const std::vector<HwrPoint>& pts) {
  Fit best;
  const int n = static_cast<int>(pts.size());
  if (n == 0) return best;
  int64_t sx = 0, sy = 0;
  for (const HwrPoint& p : pts) sx += p.x, sy += p.y;
  const int mx = static_cast<int16_t>(sx / n), my = static_cast<int16_t>(sy / n);
  best.c = static_cast<float>(my);  // y = mean y when every point is the mean point
  float bestCost = FLT_MAX;
  const int directions = std::clamp(kMaxFitWork / n, 1, kMaxFitDirections);
  // At least 1, so that the loop advances when there are fewer points than directions.
  const int every = std::max(1, n / directions);
  for (int i = 0; i < n; i += every) {
    const int x = pts[i].x, y = pts[i].y;
    // A point on the mean itself gives no direction.
    if (x == mx && y == my) continue;
    Fit f;
    // A vertical line has no slope form; dividing by x - mx would divide by zero.
    if (x == mx) {
      f = Fit{1, 0, static_cast<float>(-x)};
    } else {
      f.a = static_cast<float>((y - my) / (x - mx));
      f.c = static_cast<float>((int64_t{x} * my - int64_t{y} * mx) / (x - mx));
      f.b = -1;
    }
    const float cost = MeanDistance(pts, f);
    if (cost < bestCost) bestCost = cost, best = f;
  }
  return best;
}

float Separator::MeanDistance(const std::vector<HwrPoint>& pts, const Fit& f) {
  if (pts.empty()) return 0;
  double sum = 0;
  for (const HwrPoint& p : pts) sum += f.Distance(p.x, p.y);
  return static_cast<float>(sum / static_cast<double>(pts.size()));
}

// Cuts one line of the jump grouping where separate straight fits cost less than a common one. It
// breaks the line into pieces at moderate jumps, rates each run of pieces, splits recursively, and
// lets Merge rejoin parts that continue each other. The size a is measured on this line alone, so
// small and large writing are judged on their own scale.
void Separator::Refine(const TextLine& line, std::vector<TextLine>* out) {
  const float a = TypicalSize(line.firstTrace, line.lastTrace);
  if (Compact(line, a)) {
    out->push_back(line);
    return;
  }
  // Pieces: runs of strokes without a jump above half the line's size.
  std::vector<int> pieceStart{line.firstTrace};
  for (int t = line.firstTrace + 1; t <= line.lastTrace; ++t)
    if (TraceJump(t) > 0.5f * a) pieceStart.push_back(t);
  const int pieces = static_cast<int>(pieceStart.size());
  if (pieces == 1 || pieces > kMaxScoredPieces) {
    out->push_back(MakeLine(line.firstTrace, line.lastTrace));
    return;
  }
  auto firstOf = [&](int k) { return pieceStart[k]; };
  auto lastOf = [&](int k) { return k + 1 < pieces ? pieceStart[k + 1] - 1 : line.lastTrace; };

  const int c = pieces;
  // Tables for the run of pieces j..k, stored at j * c + k; only entries with j <= k are filled.
  std::vector<float> cost(c * c), f1(c * c);
  std::vector<Fit> fits(c * c);
  std::vector<HwrPoint> run;
  std::vector<float> dist;
  for (int j = 0; j < c; ++j) {
    for (int k = j; k < c; ++k) {
      GatherRes(firstOf(j), lastOf(k), &run);
      const Fit f = FitLine(run);
      dist.clear();
      Box box;
      for (const HwrPoint& p : run) dist.push_back(f.Distance(p.x, p.y)), box.Add(p.x, p.y);
      const int cnt = static_cast<int>(dist.size());
      double sum = 0;
      for (float d : dist) sum += d;
      HeapSort(dist.data(), cnt);
      double top = 0;
      // Picks the last fifth of the sorted distances: with 10 points, the mean of the last two. A
      // few points far off the line thus weigh more than in the plain mean.
      const int from = 4 * cnt / 5;
      for (int i = from; i < cnt; ++i) top += dist[i];
      const float mean = cnt ? static_cast<float>(sum / cnt) : 0;
      const float topMean = cnt > from ? static_cast<float>(top / (cnt - from)) : 0;
      // Grows when the ink's box lies to one side of the fitted line.
      const float centre =
          box.Empty() ? 0 : f.Distance((box.minX + box.maxX) / 2.0f, (box.minY + box.maxY) / 2.0f);
      float bigSum = 0;
      int bigCount = 0;
      const int strokes = lastOf(k) - firstOf(j) + 1;
      for (int t = firstOf(j) + 1; t <= lastOf(k); ++t) {
        const int jump = TraceJump(t);
        if (jump >= 1.5f * a) bigSum += static_cast<float>(jump), ++bigCount;
      }
      // Charges for isolated wide jumps. Five strokes with one jump of 60 and a = 20 give (60 / 2
      // - 60 / 5) / 20 = 0.9. Without wide jumps, or when every step between strokes is wide, it
      // is 0, so evenly spaced writing is not charged.
      const float f4 = (bigSum / static_cast<float>(bigCount + 1) - bigSum / strokes) / a;
      cost[j * c + k] = topMean / a + 0.8f * centre / a + 0.4f * f4;
      f1[j * c + k] = mean / a;
      fits[j * c + k] = f;
    }
  }
  // The best split point of every run; the run's last piece keeps it whole.
  std::vector<int> split(c * c);
  // Each run's whole cost is compared with the direct costs of its two parts, not with what those
  // parts might reach by further splitting; descend applies the nested splits later.
  for (int w = 0; w < c; ++w) {
    for (int k = 0; k + w < c; ++k) {
      const int end = k + w;
      float best = FLT_MAX;
      int at = end;
      if (w >= 7) GatherRes(firstOf(k), lastOf(end), &run);  // both parts may hold 4 pieces
      for (int o = k; o < end; ++o) {
        float penalty = 0;
        if (o - k + 1 >= 4 && end - o >= 4) {
          // Compares how well each part's line fits its own points and the whole run. A line that
          // fits the whole much worse makes the term negative and the split cheaper, as for two
          // writing lines in different directions.
          penalty = (f1[k * c + o] - MeanDistance(run, fits[k * c + o]) / a) +
                    (f1[(o + 1) * c + end] - MeanDistance(run, fits[(o + 1) * c + end]) / a);
        }
        const float cand = cost[k * c + o] + cost[(o + 1) * c + end] + 0.2f * penalty;
        if (cand < best) best = cand, at = o;
      }
      // A run stays whole only when strictly cheaper than its best split. A single piece has no
      // candidates, so at keeps its starting value end.
      if (cost[k * c + end] < best) at = end;
      split[k * c + end] = at;
    }
  }
  std::vector<int> cuts;
  // Records the last piece of each left part. A cut lies before end, so both halves are shorter
  // than the run and the recursion stops.
  std::function<void(int, int)> descend = [&](int k, int end) {
    const int at = split[k * c + end];
    if (at == end) return;
    cuts.push_back(at);
    descend(k, at);
    descend(at + 1, end);
  };
  descend(0, c - 1);
  // The recursion records outer cuts before inner ones, for example 3 before 1, while the loop
  // below needs them from left to right.
  std::sort(cuts.begin(), cuts.end());
  std::vector<TextLine> parts;
  int from = 0;
  for (int at : cuts) {
    parts.push_back(MakeLine(firstOf(from), lastOf(at)));
    from = at + 1;
  }
  parts.push_back(MakeLine(firstOf(from), lastOf(c - 1)));
  if (parts.size() > 1) Merge(&parts, a);
  out->insert(out->end(), parts.begin(), parts.end());
}

// One pass: each line absorbs the lines right after it while they continue it.
bool Separator::NeighbourMerge(std::vector<TextLine>* lines, float l) const {
  bool merged = false;
  std::vector<TextLine> out;
  size_t i = 0;
  while (i < lines->size()) {
    TextLine u = (*lines)[i++];
    // The widest gap seen so far for this growing line. It is kept across absorbed lines, so after
    // a merge by overlap with a wide gap, the distance test keeps failing and only overlap can add
    // more.
    float vmax = FLT_MIN;
    while (i < lines->size()) {
      const TextLine& b = (*lines)[i];
      const int su = std::max(u.box.W(), u.box.H()), sb = std::max(b.box.W(), b.box.H());
      float t1 = 0.2f, t2 = 0.4f;
      // Short lines get looser limits. With l = 20, when the smaller line measures at most 40, the
      // gap may be 6 instead of 4 and the widest gap 10 instead of 8.
      if (2 * l >= static_cast<float>(std::min(su, sb))) t1 = 0.3f, t2 = 0.5f;
      int v = INT32_MAX;
      // Only the last two strokes of u and the first two of b are compared, which bounds the point
      // pairs and looks just at the place where the lines meet.
      const int ua = std::max(u.firstTrace, u.lastTrace - 1),
                bb = std::min(b.lastTrace, b.firstTrace + 1);
      for (int s = traces_[ua].firstRes; s <= traces_[u.lastTrace].lastRes; ++s)
        for (int r = traces_[b.firstTrace].firstRes; r <= traces_[bb].lastRes; ++r)
          v = std::min(v, Jump(res_[s], res_[r]));
      vmax = std::max(vmax, static_cast<float>(v));
      bool take = v <= l * t1 && vmax <= l * t2;
      if (!take &&
          Jump(pts_[traces_[u.lastTrace].lastPoint], pts_[traces_[b.firstTrace].firstPoint]) <= l) {
        // Second chance for lines whose pen jump is at most l: the last four strokes of one and
        // the first four of the other must overlap.
        const Box ub = LineBox(std::max(u.firstTrace, u.lastTrace - 3), u.lastTrace);
        const Box bx = LineBox(b.firstTrace, std::min(b.lastTrace, b.firstTrace + 3));
        const int ow = std::min(ub.maxX, bx.maxX) - std::max(ub.minX, bx.minX) + 1;
        const int oh = std::min(ub.maxY, bx.maxY) - std::max(ub.minY, bx.minY) + 1;
        const int64_t overlap = ow > 1 && oh > 1 ? int64_t{ow} * oh : 0;
        const int64_t larger = std::max(int64_t{ub.W()} * ub.H(), int64_t{bx.W()} * bx.H());
        // Measured against the larger box: one of 100 by 50 needs an overlap of more than 1500.
        take = static_cast<double>(overlap) > 0.3 * static_cast<double>(larger);
      }
      if (!take) break;
      u.lastTrace = b.lastTrace;
      u.box = LineBox(u.firstTrace, u.lastTrace);
      merged = true;
      ++i;
    }
    out.push_back(u);
  }
  *lines = std::move(out);
  return merged;
}

// Joins neighbouring lines that lie along one straight fit. The longest ungrouped line seeds a
// group, which grows to the left and then to the right until a neighbour is taken, fits badly or
// starts too far away.
void Separator::Group(std::vector<TextLine>* lines, float l) const {
  const int n = static_cast<int>(lines->size());
  std::vector<int> group(n, -1);
  std::vector<HwrPoint> pts, tmp;
  auto displacement = [&](const TextLine& line) {
    const HwrPoint a = pts_[traces_[line.firstTrace].firstPoint];
    const HwrPoint b = pts_[traces_[line.lastTrace].lastPoint];
    const float dx = static_cast<float>(std::abs(b.x - a.x)),
                dy = static_cast<float>(std::abs(b.y - a.y));
    return std::max(dx, dy) + 0.5f * std::min(dx, dy);
  };
  auto fits = [&](int firstTrace, int lastTrace, int candFirst, int candLast) {
    // The candidate's points take part in the fit, but only their own distances are tested, so a
    // long group can't hide a short line that strays from it.
    GatherRes(firstTrace, lastTrace, &pts);
    GatherRes(candFirst, candLast, &tmp);
    return MeanDistance(tmp, FitLine(pts)) <= 0.5f * l;
  };
  std::vector<TextLine> out;
  for (;;) {
    int pick = -1;
    // Below any displacement, so lines that end where they began are picked too. Each round claims
    // at least its seed, which ends the loop.
    float most = -1;
    for (int i = 0; i < n; ++i)
      if (group[i] < 0 && displacement((*lines)[i]) > most)
        most = displacement((*lines)[i]), pick = i;
    if (pick < 0) break;
    int lo = pick, hi = pick;
    group[pick] = pick;
    while (lo > 0 && group[lo - 1] < 0) {
      const TextLine& cand = (*lines)[lo - 1];
      const int gFirst = (*lines)[lo].firstTrace, gLast = (*lines)[hi].lastTrace;
      if (!fits(cand.firstTrace, gLast, cand.firstTrace, cand.lastTrace) ||
          Jump(pts_[traces_[cand.lastTrace].lastPoint], pts_[traces_[gFirst].firstPoint]) > 3 * l)
        break;
      group[--lo] = pick;
    }
    while (hi + 1 < n && group[hi + 1] < 0) {
      const TextLine& cand = (*lines)[hi + 1];
      const int gFirst = (*lines)[lo].firstTrace, gLast = (*lines)[hi].lastTrace;
      if (!fits(gFirst, cand.lastTrace, cand.firstTrace, cand.lastTrace) ||
          Jump(pts_[traces_[gLast].lastPoint], pts_[traces_[cand.firstTrace].firstPoint]) > 3 * l)
        break;
      group[++hi] = pick;
    }
    out.push_back(MakeLine((*lines)[lo].firstTrace, (*lines)[hi].lastTrace));
  }
  // Groups were found by length, while callers expect writing order.
  std::sort(out.begin(), out.end(),
            [](const TextLine& a, const TextLine& b) { return a.firstTrace < b.firstTrace; });
  *lines = std::move(out);
}

void Separator::Merge(std::vector<TextLine>* lines, float l) const {
  if (lines->size() <= 1) return;
  // A pass that merged has shortened the list, so the loop ends. Grouping then works on lines
  // already joined by closeness.
  while (NeighbourMerge(lines, l)) {
  }
  Group(lines, l);
}

// Finds the last stroke that starts at or before the point. With strokes starting at 0, 10 and 25,
// point 12 gives 1; a pen-up point gives the stroke before it, and a point before the first stroke
// gives -1.
int Separator::TraceOfPoint(int point) const {
  auto it = std::upper_bound(traces_.begin(), traces_.end(), point,
                             [](int p, const TextTrace& t) { return p < t.firstPoint; });
  return static_cast<int>(it - traces_.begin()) - 1;
}

void Separator::SplitTall(std::vector<TextLine>* lines, int areaLeft, int areaTop, int areaRight,
                          int areaBottom) const {
  std::vector<TextLine> out;
  std::vector<DriftRecord> drift(kMaxDriftBreaks);
  for (const TextLine& line : *lines) {
    const int64_t w = line.box.W(), h = line.box.H();
    int m = 0;
    const int first = traces_[line.firstTrace].firstPoint;
    // Only lines more than one and a half times as tall as wide are tried: a width of 100 needs a
    // height above 150.
    if (3 * w < 2 * h) {
      m = DriftSplit(pts_ + first, traces_[line.lastTrace].lastPoint - first + 1, line.box.minX,
                     line.box.minY, line.box.maxX, line.box.maxY, areaLeft, areaTop, areaRight,
                     areaBottom, drift.data());
    }
    int from = line.firstTrace;
    for (int k = 0; k < m; ++k) {
      // DriftSplit was given the points from first on, so its indices are relative to the line and
      // need first added back.
      const int last = TraceOfPoint(first + drift[k].lastBefore);
      const int next = TraceOfPoint(first + drift[k].firstAfter);
      // Skips breaks that run backwards, fall within a single stroke or reach past the line, so
      // each part keeps at least one stroke.
      if (last < from || next <= last || next > line.lastTrace) continue;
      out.push_back(MakeLine(from, last));
      from = next;
    }
    out.push_back(MakeLine(from, line.lastTrace));
  }
  *lines = std::move(out);
}

// Writes pairs of point indices to breaks and returns their number; 0 stands for a single line as
// well as for missing input. The array needs room for kMaxBreaks entries of kBreakFields values.
int Separator::Run(int inkLeft, int inkTop, int inkRight, int inkBottom, int areaLeft, int areaTop,
                   int areaRight, int areaBottom, bool tallLines, int32_t* breaks) {
  if (!pts_ || n_ <= 0 || !breaks) return 0;
  // Small compact ink is one line. A box of no area passes the size test without dividing.
  const int64_t area = int64_t{areaRight - areaLeft} * (areaBottom - areaTop);
  const int64_t ink = int64_t{inkRight - inkLeft} * (inkBottom - inkTop);
  const int64_t iw = int64_t{inkRight} - inkLeft + 1, ih = int64_t{inkBottom} - inkTop + 1;
  const int64_t longer = std::max(iw, ih), shorter = std::max<int64_t>(1, std::min(iw, ih));
  // Ink of 100 by 100 in an area of 1000 by 1000 has the ratio 100 and returns here. The division
  // of the sides truncates, so anything less than twice as long as wide counts as compact.
  if ((ink == 0 || area / ink > 48) && longer / shorter < 2) return 0;

  CutStrokes();
  if (traces_.size() < 2) return 0;
  size_ = TypicalSize(0, static_cast<int>(traces_.size()) - 1);
  // The step grows until the resampled ink fits, so no stroke loses its points; every stroke
  // keeps at least its first point, so ink of more strokes than the array holds is not
  // resampled, and its lines stand as the pen jumps group them.
  const bool resampled = traces_.size() <= static_cast<size_t>(kMaxResamplePoints);
  // Half the typical size, but at least 1. A failed attempt raises it by half and one more, from
  // 10 to 16 to 25, so the loop always makes progress.
  int step = std::max(1, static_cast<int>(size_) / 2);
  while (resampled && !Resample(step)) step += step / 2 + 1;

  std::vector<TextLine> lines;
  int start = 0;
  for (int t = 1; t < static_cast<int>(traces_.size()); ++t) {
    // First rough grouping: with a typical size of 20, a pen jump above 50 starts a new line.
    if (TraceJump(t) > 2.5f * size_) {
      lines.push_back(MakeLine(start, t - 1));
      start = t;
    }
  }
  lines.push_back(MakeLine(start, static_cast<int>(traces_.size()) - 1));

  std::vector<TextLine> refined;
  // Refine and Merge read the resampled points, so neither may run when resampling was left out.
  const bool refine = resampled && lines.size() <= static_cast<size_t>(kMaxRefinedLines);
  if (!refine) {
    refined = lines;
  } else {
    for (const TextLine& line : lines) Refine(line, &refined);
  }
  std::sort(refined.begin(), refined.end(),
            [](const TextLine& a, const TextLine& b) { return a.firstTrace < b.firstTrace; });
  // Refining can add lines, so the bound is tested again before the merge.
  if (refine && refined.size() <= static_cast<size_t>(kMaxRefinedLines)) Merge(&refined, size_);
  if (tallLines) {
    SplitTall(&refined, areaLeft, areaTop, areaRight, areaBottom);
    std::sort(refined.begin(), refined.end(),
              [](const TextLine& a, const TextLine& b) { return a.firstTrace < b.firstTrace; });
  }
  // n lines have n - 1 breaks between them; those beyond kMaxBreaks are dropped from the end.
  const int count = std::min(static_cast<int>(refined.size()) - 1, kMaxBreaks);
  for (int k = 1; k <= count; ++k) {
    // Each break names the last point of one line and the first point of the next, so pen-up
    // points between them belong to neither.
    breaks[kBreakFields * (k - 1)] = traces_[refined[k - 1].lastTrace].lastPoint;
    breaks[kBreakFields * (k - 1) + 1] = traces_[refined[k].firstTrace].firstPoint;
  }
  return std::max(count, 0);
}

}  // namespace

// Builds a new Separator per call, so nothing carries over between inks. Tall lines get the extra
// drift split here.
int SplitLinesZh(const HwrPoint* pts, int n, int inkLeft, int inkTop, int inkRight, int inkBottom,
                 int areaLeft, int areaTop, int areaRight, int areaBottom, int32_t* breaks) {
  return Separator(pts, n).Run(inkLeft, inkTop, inkRight, inkBottom, areaLeft, areaTop, areaRight,
                               areaBottom, true, breaks);
}

// Takes the same path as SplitLinesZh but leaves tall lines whole.
int SplitLinesEn(const HwrPoint* pts, int n, int inkLeft, int inkTop, int inkRight, int inkBottom,
                 int areaLeft, int areaTop, int areaRight, int areaBottom, int32_t* breaks) {
  return Separator(pts, n).Run(inkLeft, inkTop, inkRight, inkBottom, areaLeft, areaTop, areaRight,
                               areaBottom, false, breaks);
}

}  // namespace penlore
