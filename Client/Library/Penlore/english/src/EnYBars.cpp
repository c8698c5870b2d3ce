// Y-runs and y-bars (the band of the small letters with its four lines), line and word starts,
// resampling at an eighth of the band height, curvature, cusps and the slant correction.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "penlore/HeapSort.h"
#include "penlore/english/EnInk.h"

namespace penlore::english {
namespace {

// Finds the writing lines in the raw ink and turns it into evenly spaced points. BuildYRuns splits
// the raw points where y reverses, and GroupTraces uses those runs to assign each new trace to a
// y-bar, estimate the bar and mark line and word starts. Resample then needs the bar's height for
// its step and moves firstUnresampled forward, which tells CorrectSlant where the new points end.
// CorrectSlant also computes the curvature and flags the cusps before it shifts any x. The y axis
// points up, so a later line has a smaller y.
bool Down(const InkPoint& p) { return (p.flags & 1) != 0; }

// The gap, in 1/1024 x-heights, after which a trace starts a new word. A lone word's gap must
// be wide since a hand lifts the pen inside words. In a line, joined words are often written
// closer than an x-height apart; a joined stroke (at least kJoinedRun wide) beside the gap tells
// them from printed letters, whose gaps reach well over half an x-height.
constexpr int64_t kWordGap = 1024, kLineWordGap = 614, kJoinedRun = 1536;

}  // namespace

float EnInk::LineAt(int y, float x, float value) const { return yBars.At(y)->slope * x + value; }

void EnInk::AssignYBar(int y) {
  const EnYBar& b = *yBars.At(y);
  for (int t = b.firstTrace; t <= b.lastTrace; ++t) traces.At(t)->yBar = static_cast<uint32_t>(y);
}

// A run is a pair of raw indexes, key to value, between two reversals of y, and neighbours share
// the turning point. For y 0, 5, 9, 9, 4, 1 the runs are 0-3 and 3-5. The last run may still grow
// with new ink, so each call drops it and builds it again.
void EnInk::BuildYRuns() {
  const int held = yRuns.Count();
  yRuns.MarkTail();
  int d = raw.Mark();
  int c = 0;
  int removedEnd = -1;
  if (held == 1) {
    // The lone run is found again from its start, so the points it covered stay in a run.
    d = yRuns.Back()->key;
    yRuns.SetTail(yRuns.Tail() - 1);
    yRuns.SetMark(yRuns.Mark() - 1);
  } else if (held >= 2) {
    removedEnd = yRuns.Back()->value;
    yRuns.SetTail(yRuns.Tail() - 1);
    yRuns.SetMark(yRuns.Mark() - 1);
    const YRun& last = *yRuns.Back();
    // Restarts at the end of the run before, with that run's direction in c, so the search
    // continues as if it had not stopped.
    d = last.value;
    c = raw.At(last.value)->y - raw.At(last.key)->y;
  }
  while (d < raw.Tail() && !Down(*raw.At(d))) ++d;  // a batch may begin with its separator
  if (d >= raw.Tail()) return;
  int e = d;
  for (int i = d + 1; i < raw.Tail(); ++i) {
    // Pen-up points are skipped, so a run can reach across a pen lift into the next trace.
    if (!Down(*raw.At(i))) continue;
    const int diff = raw.At(i)->y - raw.At(d)->y;
    // Only the sign of c matters. Equal y values change neither c nor e, so a plateau belongs to
    // the run that reached it.
    if ((diff > 0 && c <= 0) || (diff < 0 && c >= 0)) {
      if (e < d) {
        if (!Append(yRuns, YRun{e, d})) return;
        e = d;
      }
      c = diff;
    }
    d = i;
  }
  Append(yRuns, YRun{e, d});
  // If the rebuilt run ends where the dropped one did, nothing changed, and the mark moves past it
  // so that it does not count as new.
  if (removedEnd >= 0 && yRuns.Mark() < yRuns.Tail() && yRuns.MarkItem()->value == removedEnd) {
    yRuns.SetMark(yRuns.Mark() + 1);
  }
}

// This and LastRunUpTo select runs lying wholly inside a point range. Their results for no match,
// the tail and head - 1, keep last - first + 1 at zero or below when neither finds a run.
int EnInk::FirstRunFrom(int r) const {
  for (int i = yRuns.Head(); i < yRuns.Tail(); ++i) {
    if (yRuns.At(i)->key >= r) return i;
  }
  return yRuns.Tail();
}

int EnInk::LastRunUpTo(int r) const {
  for (int i = yRuns.LastIndex(); i >= yRuns.Head(); --i) {
    if (yRuns.At(i)->value <= r) return i;
  }
  return yRuns.Head() - 1;
}

// This and LastRunStartingUpTo also accept runs that only overlap the range, and return -1 for
// none.
int EnInk::FirstRunEndingFrom(int r) const {
  for (int i = yRuns.Head(); i < yRuns.Tail(); ++i) {
    if (yRuns.At(i)->value >= r) return i;
  }
  return -1;
}

int EnInk::LastRunStartingUpTo(int r) const {
  for (int i = yRuns.LastIndex(); i >= yRuns.Head(); --i) {
    if (yRuns.At(i)->key <= r) return i;
  }
  return -1;
}

// Adds the new traces one by one to the current y-bar or opens another. Until a bar has its first
// estimate it accepts whatever comes, because there are no lines to compare with. False means that
// an append or an estimate failed.
bool EnInk::GroupTraces(bool final) {
  yBars.MarkTail();
  if (yBars.Count() == 0) {
    EnYBar b;
    b.firstTrace = b.lastTrace = traces.Mark();
    if (!Append(yBars, b)) return false;
  }
  int cur = yBars.LastIndex();
  for (int t = traces.Mark(); t < traces.Tail(); ++t) {
    const EnTrace& tr = *traces.At(t);
    bool starts = false;
    if (yBars.At(cur)->valid) {
      const EnYBar& y = *yBars.At(cur);
      const float h = static_cast<float>(y.height);
      const BBox box = TraceRawBox(t, t);
      const float xc = static_cast<float>((int64_t{box.left} + box.right) / 2);
      const float yc = static_cast<float>((int64_t{box.top} + box.bottom) / 2);
      int from = FirstRunEndingFrom(tr.firstRaw);
      // Runs that cross into or out of the trace are dropped, as their far ends belong to other
      // traces.
      if (from >= 0 && yRuns.At(from)->key < tr.firstRaw) ++from;
      int to = LastRunStartingUpTo(tr.lastRaw);
      if (to >= 0 && yRuns.At(to)->value > tr.lastRaw) --to;
      float sum = 0;
      int count = 0;
      if (from >= 0 && to >= 0 && to - from + 1 > 4) {
        auto off = [&](const InkPoint& p, float line) {
          return std::fabs(static_cast<float>(p.y) - static_cast<float>(p.x) * y.slope - line) / h;
        };
        for (int r = from; r <= to; ++r) {
          const InkPoint& a = *raw.At(yRuns.At(r)->key);
          const InkPoint& b = *raw.At(yRuns.At(r)->value);
          const InkPoint& up = a.y > b.y ? a : b;
          const InkPoint& low = a.y > b.y ? b : a;
          // Each end is compared with the nearer of two lines, so tall letters and descenders do
          // not count as being off the line.
          sum += std::min(off(up, y.topOfYBar), off(up, y.ascender));
          sum += std::min(off(low, y.baseline), off(low, y.descender));
          ++count;
        }
      } else {
        sum = std::fabs(yc - xc * y.slope - y.midline) / h;
        count = 1;
      }
      if (count < 5) {
        const float v = (yc - xc * y.slope - y.midline) / h;
        // With too few runs, only the distance of the trace's centre from the midline counts, in
        // band heights: three above or two below start a new y-bar.
        starts = v > 0 ? sum >= 3.0f * count : sum >= 2.0f * count;
      } else {
        // Starts a new y-bar when the two ends of a run are together off by more than two thirds
        // of a height on average. For 6 runs the sum must exceed 4.
        starts = 2.0f * count < 3.0f * sum;
      }
    }
    if (starts) {
      EnYBar b;
      b.firstTrace = b.lastTrace = t;
      if (!Append(yBars, b)) return false;
      cur = yBars.LastIndex();
    } else {
      // The extended bar has changed, so the mark steps back to include it among the new ones.
      if (yBars.Mark() == yBars.Tail()) yBars.SetMark(yBars.Mark() - 1);
      yBars.At(cur)->lastTrace = t;
    }
    AssignYBar(cur);
    const EnYBar& y = *yBars.At(cur);
    const int runs = LastRunUpTo(traces.At(y.lastTrace)->lastRaw) -
                     FirstRunFrom(traces.At(y.firstTrace)->firstRaw) + 1;
    // The estimate is repeated with each further trace once the bar has eight runs, so the lines
    // follow the growing ink.
    if (runs > 7) {
      if (!EstimateYBar(cur)) return false;
      MarkLineBreak(cur);
    }
    MarkWordBreak(t);
  }
  // At the end of the ink a last bar without an estimate is merged into the one before, which is
  // then estimated again. A lone bar is estimated however few runs it has.
  if (final && yBars.Count() > 0 && !yBars.Back()->valid) {
    if (yBars.Count() >= 2) {
      const int last = yBars.LastIndex();
      yBars.At(last - 1)->lastTrace = yBars.At(last)->lastTrace;
      yBars.SetTail(last);
      if (yBars.Mark() >= yBars.Tail()) yBars.SetMark(yBars.Tail() - 1);
      AssignYBar(yBars.LastIndex());
    }
    return EstimateYBar(yBars.LastIndex());
  }
  return true;
}

// Midline 100 and height 40 give baseline 80, top 120, descender 40 and ascender 160. The bar
// becomes valid only after both steps succeed.
bool EnInk::EstimateYBar(int y) {
  if (!FitYBarLine(y) || !EstimateYBarHeight(y)) return false;
  EnYBar& b = *yBars.At(y);
  b.valid = 1;
  const float half = static_cast<float>(b.height) / 2;
  b.baseline = b.midline - half;
  b.topOfYBar = b.baseline + static_cast<float>(b.height);
  b.descender = b.baseline - static_cast<float>(b.height);
  b.ascender = b.topOfYBar + static_cast<float>(b.height);
  return true;
}

// Fits a line through points near the middle of each run. Runs swing between the bottom and top of
// the letters, so their middles gather around the midline.
bool EnInk::FitYBarLine(int y) {
  EnYBar& b = *yBars.At(y);
  const BBox box = YBarRawBox(y);
  const int from = FirstRunFrom(traces.At(b.firstTrace)->firstRaw);
  const int to = LastRunUpTo(traces.At(b.lastTrace)->lastRaw);
  const auto middle = static_cast<float>((int64_t{box.top} + box.bottom) / 2);
  // Too few runs for a slope: the line is flat through the middle of the box.
  if (to - from + 1 < 4) {
    b.slope = 0;
    b.midline = middle;
    return true;
  }
  static constexpr float kFractions[3] = {0.45f, 0.5f, 0.55f};
  std::vector<IntPoint3> samples;
  samples.reserve(static_cast<size_t>(to - from + 1) * 3);
  for (int r = from; r <= to; ++r) {
    const InkPoint& s = *raw.At(yRuns.At(r)->key);
    const InkPoint& e = *raw.At(yRuns.At(r)->value);
    for (float f : kFractions) {
      samples.push_back(IntPoint3{static_cast<int32_t>(static_cast<float>(e.x - s.x) * f) + s.x,
                                  static_cast<int32_t>(static_cast<float>(e.y - s.y) * f) + s.y,
                                  0});
    }
  }
  const int n = static_cast<int>(samples.size());
  SortPointsByY(samples.data(), n);
  // Drops 15 percent of the samples at each end of the y order, where tall or stray strokes lie.
  // Eight runs give 24 samples, of which 3 go at each end and 18 remain.
  const int drop = n * 15 / 100;
  float slope = 0, intercept = 0;
  if (!LineFit(samples.data() + drop, n - 2 * drop, &slope, &intercept)) return false;
  // A near-vertical fit, or one that is not a number, falls back to the flat line.
  if (slope > -100 && slope < 100) {
    b.slope = slope;
    b.midline = intercept;
  } else {
    b.slope = 0;
    b.midline = middle;
  }
  return true;
}

YBarHeightStatsResult EnInk::YBarHeightStats(int fromRun, int toRun, int minHeight) const {
  std::vector<int32_t> sizes;
  int64_t sum = 0;
  int32_t largest = 0;
  int32_t smoothed = INT32_MAX;
  for (int r = fromRun; r <= toRun; ++r) {
    const BBox b = PointRangeBox(raw, yRuns.At(r)->key, yRuns.At(r)->value);
    if (b.height < minHeight) continue;
    const int32_t l = std::max(b.height, b.width);
    const size_t k = sizes.size();
    const int32_t before1 = k >= 1 ? sizes[k - 1] : INT32_MAX;
    const int32_t before2 = k >= 2 ? sizes[k - 2] : INT32_MAX;
    // The smallest maximum over three neighbouring sizes, so one tiny run cannot pull it down: 40,
    // 10, 38, 44 gives 40. It needs the writing order and must be taken before the sort. With
    // fewer than three sizes it ends up as the largest.
    smoothed = std::min(smoothed, std::max({l, before1, before2}));
    sizes.push_back(l);
    sum += l;
    largest = std::max(largest, l);
  }
  const int32_t count = static_cast<int32_t>(sizes.size());
  if (count == 0) return {0, 0, 0, 0, INT32_MAX};
  HeapSort(sizes.data(), count);
  const int32_t median =
      count % 2 ? sizes[count / 2]
                : static_cast<int32_t>((int64_t{sizes[count / 2 - 1]} + sizes[count / 2]) / 2);
  return {count, static_cast<int32_t>(sum / count), median, largest, std::min(smoothed, largest)};
}

bool EnInk::EstimateYBarHeight(int y) {
  EnYBar& b = *yBars.At(y);
  const int32_t h = YBarRawBox(y).height;
  const auto minHeight = static_cast<int>(static_cast<double>(h) * 0.1);
  const YBarHeightStatsResult s =
      YBarHeightStats(FirstRunFrom(traces.At(b.firstTrace)->firstRaw),
                      LastRunUpTo(traces.At(b.lastTrace)->lastRaw), minHeight);
  if (s.count < 2) {
    b.height = h;
  } else {
    // The weights add up to 1000. Mean 40, median 38, max 90, smoothed minimum 30 and box height
    // 100 give 45. Run sizes can be widths, so the result is capped at the box height.
    const int64_t d = (300 * int64_t{s.mean} + 400 * int64_t{s.median} + 75 * int64_t{s.max} +
                       150 * int64_t{s.smoothedMin} + 75 * int64_t{h}) /
                      1000;
    b.height = d > h ? h : static_cast<int32_t>(d);
  }
  // Ink without any height fails here, since later code divides by the height.
  return b.height != 0;
}

void EnInk::MarkLineBreak(int y) {
  if (lineJumpCount == 0) {
    lineJumpCount = 1;
    // The average line jump starts at three band heights, in units of 1/1024.
    lineJumpSum = 3072;
  }
  if (yBars.Count() == 0) return;
  EnYBar& cur = *yBars.At(y);
  if (yBars.Count() == 1 || y <= yBars.Head()) {
    cur.lineBreak = 1;
    traces.At(cur.firstTrace)->wordStart = 1;
    return;
  }
  const EnYBar& prev = *yBars.At(y - 1);
  // A y-bar before its first estimate has no height to measure the jump in.
  if (!prev.valid || prev.height <= 0) return;
  const BBox cb = YBarRawBox(y), pb = YBarRawBox(y - 1);
  // The lines may slope, so they are compared at one x: the middle of the overlap of both boxes,
  // or of the gap between them.
  int xm;
  if (cb.left > pb.right) {
    xm = (cb.left + pb.right) >> 1;
  } else if (cb.left > pb.left) {
    xm = cb.right > pb.right ? (cb.left + pb.right) >> 1 : (cb.left + cb.right) >> 1;
  } else {
    xm = cb.right > pb.right ? (pb.left + pb.right) >> 1 : (cb.right + pb.left) >> 1;
  }
  const auto b = static_cast<int64_t>(LineAt(y, static_cast<float>(xm), cur.midline));
  const auto c = static_cast<int64_t>(LineAt(y - 1, static_cast<float>(xm), prev.midline));
  const int64_t diff = std::llabs(b - c);
  const int64_t h = prev.height;
  // True when the jump exceeds half the average jump. At the start that is 1.5 heights; after one
  // downward jump of 2 heights the average is 2.5 and the limit 1.25.
  if (static_cast<double>(h) * lineJumpSum < static_cast<double>(diff) * lineJumpCount * 2 * 1024) {
    cur.lineBreak = 1;
    traces.At(cur.firstTrace)->wordStart = 1;
    // Only jumps down the page feed the average; a jump upward still starts a line.
    if (b < c) {
      lineJumpSum += static_cast<float>((c - b) * 1024 / h);
      ++lineJumpCount;
    }
  }
}

void EnInk::MarkWordBreak(int t) {
  if (yBars.Count() == 0) return;
  const EnYBar& last = *yBars.Back();
  if (t == traces.Head() || (last.lineBreak && t == last.firstTrace)) traces.At(t)->wordStart = 1;
  int h;
  // A bar without an estimate borrows the height of the one before. With neither, no gap can be
  // judged.
  if (last.valid) {
    h = last.height;
  } else if (yBars.Count() >= 2 && yBars.At(yBars.LastIndex() - 1)->valid) {
    h = yBars.At(yBars.LastIndex() - 1)->height;
  } else {
    return;
  }
  if (t <= traces.Head()) return;
  const BBox box = TraceRawBox(t, t);
  const int l = box.left;
  int r = INT32_MIN, widest = 0;
  // Goes back through the current word, its first trace included, for its right edge and widest
  // trace.
  for (int i = t - 1; i >= traces.Head(); --i) {
    const BBox b = TraceRawBox(i, i);
    r = std::max(r, b.right);
    widest = std::max(widest, b.width);
    if (traces.At(i)->wordStart) break;
  }
  const bool joined = int64_t{std::max(widest, box.width)} * 1024 >= kJoinedRun * h;
  const int64_t gap = lineOfWords && joined ? kLineWordGap : kWordGap;
  // With height 50, a gap must exceed 50, or reach 30 in a line with a joined stroke at least 75
  // wide.
  if (r < l && (int64_t{l} - r) * 1024 > gap * h) traces.At(t)->wordStart = 1;
}

void EnInk::Resample(int y) {
  res.MarkTail();
  // Heights below 16 would give a step under 2, so those bars are sampled at every unit.
  int step = yBars.At(y)->height / 8;
  if (step < 2) step = 1;
  const int lastTrace = yBars.At(y)->lastTrace;
  for (int i = firstUnresampled; i <= lastTrace; ++i) {
    EnTrace& tr = *traces.At(i);
    auto take = [this](int rawIndex, const InkPoint& p) {
      // Must be stored before the append, because the tail is still the index the new point will
      // get.
      resSource[res.Tail() % res.Capacity()] = rawIndex;
      return Append(res, p);
    };
    // Copies the pen-up point before the trace, which keeps traces apart in the resampled list.
    if (res.Count() > 0 && tr.firstRaw > 0 && !take(tr.firstRaw - 1, *raw.At(tr.firstRaw - 1)))
      return;
    tr.firstRes = res.Tail();
    if (!take(tr.firstRaw, *raw.At(tr.firstRaw))) return;
    tr.lastRes = res.LastIndex();
    int64_t f = 0;
    for (int j = tr.firstRaw + 1; j <= tr.lastRaw; ++j) {
      const InkPoint& p0 = *raw.At(j - 1);
      const InkPoint& p1 = *raw.At(j);
      const int64_t dx = p1.x - p0.x, dy = p1.y - p0.y;
      const auto o = static_cast<int64_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
      // f is the distance covered since the last point taken. With step 10, a piece of length 25
      // gives points at 10 and 20 and leaves f at 5, so the next point lies 5 into the next piece.
      // f stays below step, so d is at least 1 and a piece of length 0 never reaches the division.
      int64_t d = step - f;
      for (; d <= o; d += step) {
        const InkPoint q{static_cast<int32_t>((int64_t{p1.x} * d + int64_t{p0.x} * (o - d)) / o),
                         static_cast<int32_t>((int64_t{p1.y} * d + int64_t{p0.y} * (o - d)) / o),
                         p1.flags};
        if (!take(j, q)) return;
      }
      f = o + step - d;
      tr.lastRes = res.LastIndex();
    }
  }
  // Moved only after all traces succeeded; an early return leaves it unchanged.
  firstUnresampled = lastTrace + 1;
}

void EnInk::ComputeCurvature(int first, int last) {
  const int n = last - first + 1;
  if (n <= 3) {
    for (int i = first; i <= last; ++i) *curvature.At(i) = EnCurvature{};
    return;
  }
  int ux0, uy0;
  UnitDir2048(*res.At(first), *res.At(first + 1), &ux0, &uy0);
  for (int i = first + 1; i <= last - 1; ++i) {
    int ux, uy;
    UnitDir2048(*res.At(i), *res.At(i + 1), &ux, &uy);
    // The length of the change between two unit directions: 0 on a straight line, up to 4096 for a
    // full reversal.
    curvature.At(i)->turning = std::min(4096, OctLength(ux - ux0, uy - uy0));
    ux0 = ux;
    uy0 = uy;
  }
  curvature.At(first)->turning = curvature.At(first + 1)->turning;
  curvature.At(last)->turning = curvature.At(last - 1)->turning;
  curvature.At(first)->turningDelta = 0;
  curvature.At(last)->turningDelta = 0;
  for (int i = first + 1; i <= last - 1; ++i) {
    curvature.At(i)->turningDelta =
        (curvature.At(i + 1)->turning - curvature.At(i - 1)->turning) / 2;
  }
}

// Around a sharp corner turning rises and then falls, so its delta has a maximum before the corner
// and a minimum after it. Turnings 0, 0, 300, 900, 300, 0, 0 have them at points 2 and 4, and the
// cusp goes on point 3 between them.
void EnInk::MarkCusps(int first, int last) {
  auto delta = [this](int i) { return curvature.At(i)->turningDelta; };
  int p = 0;
  for (int i = first + 1; i <= last - 1; ++i) {
    if (!Down(*res.At(i))) {
      // 0 means no maximum is pending; a pen lift clears it so that a corner is not matched across
      // traces.
      p = 0;
      continue;
    }
    if (delta(i) >= delta(i - 1) && delta(i + 1) < delta(i)) {
      p = i;
    } else if (p > 0 && delta(i - 1) >= delta(i) && delta(i) < delta(i + 1)) {
      const int m = (i + p) / 2;
      if (curvature.At(m)->turning > 512 && delta(p) - delta(i) > 128)
        res.At(m)->flags |= kFlagCusp;
      p = 0;
    }
  }
}

void EnInk::CorrectSlant(int y) {
  const int first = res.Mark();
  if (firstUnresampled <= traces.Head()) return;
  const int last = traces.At(firstUnresampled - 1)->lastRes;
  if (last < first) return;
  curvature.SetTail(last + 1);
  ComputeCurvature(first, last);
  MarkCusps(first, last);

  std::vector<int32_t> slant;
  auto turning = [this](int i) { return curvature.At(i)->turning; };
  // Starts and stops two points inside the range because the test looks two neighbours each way.
  for (int s = first + 2; s <= last - 2 && slant.size() < 128; ++s) {
    if (!Down(*res.At(s))) continue;
    const int dy = res.At(s + 1)->y - res.At(s - 1)->y;
    // Only falling strokes are measured, and of these only the straightest points, since curves
    // say little about slant.
    if (dy >= 0) continue;
    const int t = turning(s);
    if (!(t < turning(s - 2) && t < turning(s - 1) && t < turning(s + 1) && t < turning(s + 2)))
      continue;
    const int64_t w = int64_t{res.At(s + 1)->x - res.At(s - 1)->x} * 1024 / dy;
    // Steps leaning 45 degrees or more are ignored as not being stems.
    if (w > -1024 && w < 1024) slant.push_back(static_cast<int32_t>(w));
  }
  if (slant.empty()) return;
  const int n = static_cast<int>(slant.size());
  HeapSort(slant.data(), n);
  const int64_t median = n % 2 ? slant[n / 2] : (int64_t{slant[n / 2 - 1]} + slant[n / 2]) / 2;
  // Fewer than four samples give a weaker correction: one sample applies a quarter of the median,
  // four or more all of it.
  const int64_t g = std::min(n, 4);
  const BBox box = YBarRawBox(y);
  const auto xc = static_cast<float>((int64_t{box.left} + box.right) / 2);
  const auto yref = static_cast<int64_t>(LineAt(y, xc, yBars.At(y)->midline));
  for (int i = first; i <= last; ++i) {
    InkPoint& p = *res.At(i);
    // Shears the points around the midline height. With median 256 and four samples, a point 40
    // above it moves 10 to the left.
    p.x -= static_cast<int32_t>((p.y - yref) * median * g / 4096);
  }
}

}  // namespace penlore::english
