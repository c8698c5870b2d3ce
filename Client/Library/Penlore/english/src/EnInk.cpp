// The English ink object: intake, traces, boxes, x order and the selections handed on.
#include "penlore/english/EnInk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

namespace penlore::english {
namespace {

// Coordinates are scaled by 5 and must stay 16-bit through the shear of the slant correction,
// which can move x by up to the y span: the span is kept below a tenth of the 16-bit range.
constexpr int64_t kMaxSpan = 3276;

// Small writing is enlarged before the input steps, so that their pixel rules (the
// de-duplication distance, the smoothing's reach) meet small letters at an ordinary size:
// writing less tall than kSmallHeight pad pixels, or whose x-height is under kSmallXHeight,
// below the sizes the character net learns from (a word is one to three x-heights tall, so
// its height alone misses the small words with ascenders and descenders). It is enlarged
// until its height reaches kTargetHeight or its x-height kTargetXHeight, whichever comes
// first, and at most kMostMagnify times. Ink under kLeastHeight tall (a dot, a tap) is left as
// it is, so its points still fall together.
constexpr int64_t kSmallHeight = 36;
constexpr int64_t kSmallXHeight = 20;
constexpr int64_t kTargetHeight = 120;
constexpr int64_t kTargetXHeight = 80;
constexpr int64_t kMostMagnify = 10;
constexpr int64_t kLeastHeight = 6;

bool Down(const InkPoint& p) { return (p.flags & 1) != 0; }

// The writing's x-height as its strokes show it: the median height of the runs the pen draws
// up or down without turning (wiggles under a tenth of the ink's height left out). Letters
// are mostly such runs from the baseline to the x-height; ascenders and descenders make
// longer ones, bars and joins shorter ones.
int64_t StrokeRunHeight(const InkPoint* points, int count, int64_t inkHeight) {
  const int64_t least = std::max<int64_t>(1, inkHeight / 10);
  std::vector<int64_t> runs;
  int64_t start = 0, extreme = 0, low = 0, high = 0;
  int dir = 0;  // +1 rising, -1 falling, 0 not yet known
  bool in = false;
  auto close = [&] {
    if (in && dir != 0 && std::abs(extreme - start) >= least)
      runs.push_back(std::abs(extreme - start));
    in = false;
  };
  for (int i = 0; i < count; ++i) {
    if (!Down(points[i])) {
      close();
      continue;
    }
    const int64_t y = points[i].y;
    if (!in) {
      in = true;
      low = high = y;
      dir = 0;
    } else if (dir == 0) {
      low = std::min(low, y);
      high = std::max(high, y);
      if (high - low >= least) {
        dir = y == high ? 1 : -1;
        start = dir > 0 ? low : high;
        extreme = y;
      }
    } else if ((y - extreme) * dir > 0) {
      extreme = y;
    } else if ((extreme - y) * dir >= least) {
      // The pen came back from its extreme: the run ends there and the next one begins.
      runs.push_back(std::abs(extreme - start));
      start = extreme;
      extreme = y;
      dir = -dir;
    }
  }
  close();
  if (runs.empty()) return inkHeight;
  const size_t at = (runs.size() - 1) / 2;
  std::nth_element(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(at), runs.end());
  return runs[at];
}

// Enlarged small writing keeps the few points a stroke the pad gave it, far apart at the
// enlarged size; the smoothing of the input steps, which moves each point towards its
// neighbours, would then flatten the letters' curves. Points are added evenly between two
// points of a stroke further apart than kMostGap, an eighth of the enlarged height, as an
// ordinary-sized hand would have given them. Each added point carries the source index of the
// point before it and is marked in made.
constexpr int64_t kMostGap = kTargetHeight / 8;

int FillSparseStrokes(const InkPoint* points, const int* source, int n, std::vector<InkPoint>* out,
                      std::vector<int>* outSource, std::vector<char>* made) {
  out->clear();
  outSource->clear();
  made->clear();
  for (int k = 0; k < n; ++k) {
    if (k > 0 && Down(points[k]) && Down(points[k - 1])) {
      const int64_t dx = int64_t{points[k].x} - points[k - 1].x;
      const int64_t dy = int64_t{points[k].y} - points[k - 1].y;
      const auto d = static_cast<int64_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
      const int64_t pieces = (d + kMostGap - 1) / kMostGap;
      for (int64_t j = 1; j < pieces; ++j) {
        out->push_back(InkPoint{static_cast<int32_t>(points[k - 1].x + dx * j / pieces),
                                static_cast<int32_t>(points[k - 1].y + dy * j / pieces),
                                points[k].flags});
        outSource->push_back(source[k - 1]);
        made->push_back(1);
      }
    }
    out->push_back(points[k]);
    outSource->push_back(source[k]);
    made->push_back(0);
  }
  return static_cast<int>(out->size());
}

// Small writing the pad rounded to whole pixels is also read as other plausible originals:
// each point moved up to a quarter pixel along both axes, the directions alternating from
// point to point in a fixed pattern that each reading turns one of its four ways. Points close to
// their neighbours move less (none kNearest pixels apart, the whole quarter from kFarthest on): a
// dense stroke's points come from one smooth pen path, which a sharp zigzag would not follow.
constexpr double kQuarterPixel = 16;  // in 64ths of a pixel
constexpr double kNearest = 0.5, kFarthest = 2.5;
constexpr int kTurns[][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

// The moves of the points for the given reading (1 and up), in 64ths of a pixel.
std::vector<std::pair<int64_t, int64_t>> SubPixelMoves(const InkPoint* points, int n, int reading) {
  const int* turn = kTurns[reading - 1];
  std::vector<std::pair<int64_t, int64_t>> out(static_cast<size_t>(n));
  auto apart = [points](int a, int b) {
    return std::hypot(static_cast<double>(points[a].x) - points[b].x,
                      static_cast<double>(points[a].y) - points[b].y);
  };
  for (int i = 0; i < n; ++i) {
    if (!Down(points[i])) continue;
    double sum = 0;
    int neighbours = 0;
    for (const int k : {i - 1, i + 1}) {
      if (k < 0 || k >= n || !Down(points[k])) continue;
      sum += apart(i, k);
      ++neighbours;
    }
    const double gap = neighbours > 0 ? sum / neighbours : kFarthest;
    const double move =
        kQuarterPixel * std::clamp((gap - kNearest) / (kFarthest - kNearest), 0.0, 1.0);
    out[static_cast<size_t>(i)] = {std::lround((i % 2 ? 1 : -1) * turn[0] * move),
                                   std::lround(((i / 2) % 2 ? 1 : -1) * turn[1] * move)};
  }
  return out;
}

}  // namespace

EnInk::EnInk() {
  traces.raw = &raw;
  traces.res = &res;
  yBars.traces = &traces;
  segments.res = &res;
  segments.yBars = &yBars;
  parts.segments = &segments;
  atoms.parts = &parts;
  diacritics.traces = &traces;
  diacritics.segments = &segments;
}

EnInk::~EnInk() { parts.previousDir = kNone; }

void EnInk::SetMode() { parts.previousDir = kNone; }

void EnInk::Reset() {
  raw.Clear();
  res.Clear();
  curvature.Clear();
  projections.Clear();
  traces.Clear();
  traces.order.clear();
  yRuns.Clear();
  yBars.Clear();
  segments.Clear();
  parts.Clear();
  atoms.Clear();
  diacritics.Clear();
  firstUnresampled = 0;
  lineJumpCount = 0;
  lineJumpSum = 0;
  parts.previousDir = kNone;
  divisor_ = 1;
  magnify16_ = 16;
  overflow_ = false;
  minX_ = maxX_ = minY_ = maxY_ = 0;
}

int EnInk::SubPixelReadings() const {
  return subPixelRoom_ ? 1 + static_cast<int>(std::size(kTurns)) : 1;
}

bool EnInk::Admit(const InkPoint* points, int count, bool final) {
  if (count > raw.Capacity()) return false;
  int strokes = 0;
  bool down = false;
  for (int i = 0; i < count; ++i) {
    if (Down(points[i]) && !down) ++strokes;
    down = Down(points[i]);
  }
  if (strokes > kMaxStrokes || traces.Count() + strokes > traces.Capacity()) return false;
  // Only a batch after earlier ink takes a separator point.
  if (raw.Count() + (raw.Count() > 0 ? 1 : 0) + count > raw.Capacity()) return false;

  const bool first = raw.Tail() == 0;
  InkPoint o = origin;
  if (first) {
    o = InkPoint{0, 0, 1};
    for (int i = 0; i < count; ++i) {
      if (Down(points[i])) {
        o = points[i];
        break;
      }
    }
  }
  int64_t x0 = first ? 0 : minX_, x1 = first ? 0 : maxX_;
  int64_t y0 = first ? 0 : minY_, y1 = first ? 0 : maxY_;
  for (int i = 0; i < count; ++i) {
    if (!Down(points[i])) continue;
    const int64_t x = int64_t{points[i].x} - o.x, y = int64_t{points[i].y} - o.y;
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  const int64_t span = std::max(x1 - x0, y1 - y0);
  if (first) {
    divisor_ = static_cast<int>(std::min<int64_t>(span / (kMaxSpan + 1) + 1, INT32_MAX));
    origin = o;
    // Only writing that comes whole is enlarged: a first batch of real-time ink does not tell
    // the size of what follows it.
    const int64_t height = y1 - y0;
    magnify16_ = 16;
    subPixelRoom_ = false;
    // The runs are measured only where enlarging can follow: not on every real-time batch.
    const int64_t xHeight = magnifySmallInk && final && divisor_ == 1 && height >= kLeastHeight
                                ? StrokeRunHeight(points, count, height)
                                : 0;
    if (xHeight > 0 && (height < kSmallHeight || xHeight < kSmallXHeight)) {
      magnify16_ = static_cast<int>(std::max<int64_t>(
          16, std::min({16 * kTargetHeight / height, 16 * kTargetXHeight / xHeight,
                        16 * kMostMagnify, 16 * kMaxSpan / std::max<int64_t>(span, 1)})));
      subPixelRoom_ = magnify16_ > 16 && xHeight < kSmallXHeight;
    }
  } else if (span * magnify16_ / 16 / divisor_ > kMaxSpan) {
    return false;
  }
  minX_ = x0;
  maxX_ = x1;
  minY_ = y0;
  maxY_ = y1;
  return true;
}

void EnInk::AddPoints(InkPoint* points, int* count) {
  int n = *count;
  raw.MarkTail();
  int separator = -1;
  if (raw.Count() > 0) {
    separator = raw.Tail();
    if (!Append(raw, InkPoint{-1, -1, 0})) return;
  }
  const bool move = subPixelRoom_ && subPixelReading > 0 &&
                    subPixelReading <= static_cast<int>(std::size(kTurns));
  // Only a reading that moves points needs their moves: ordinary ink takes none.
  const std::vector<std::pair<int64_t, int64_t>> moves =
      move ? SubPixelMoves(points, n, subPixelReading) : std::vector<std::pair<int64_t, int64_t>>();
  for (int i = 0; i < n; ++i) {
    if (!Down(points[i])) continue;
    const auto [dx, dy] = move ? moves[static_cast<size_t>(i)] : std::pair<int64_t, int64_t>{0, 0};
    points[i].x = static_cast<int32_t>(((int64_t{points[i].x} - origin.x) * 64 + dx) * magnify16_ /
                                       1024 / divisor_);
    points[i].y = static_cast<int32_t>(((int64_t{points[i].y} - origin.y) * 64 + dy) * magnify16_ /
                                       1024 / divisor_);
  }
  std::vector<int> source(static_cast<size_t>(std::max(n, 0)));
  // A shaking pen is steadied on all the caller's points, the ones cleaning drops as well; the
  // points kept, and so the source index, are those of the caller's ink as it came.
  const std::vector<std::pair<int32_t, int32_t>> steadied =
      steadyShakyInk ? SmoothShakyInk(points, n, 5) : std::vector<std::pair<int32_t, int32_t>>{};
  n = DedupInkPoints(points, source.data(), n);
  *count = n;
  std::vector<InkPoint> filled;
  std::vector<int> filledSource;
  std::vector<char> made;
  if (magnify16_ > 16) {
    n = FillSparseStrokes(points, source.data(), n, &filled, &filledSource, &made);
    points = filled.data();
    source.swap(filledSource);
  }
  ScaleInkPoints(points, n, 5);
  for (int k = 0; k < n && !steadied.empty(); ++k) {
    if (!Down(points[k]) || (!made.empty() && made[static_cast<size_t>(k)])) continue;
    const auto& [x, y] = steadied[static_cast<size_t>(source[static_cast<size_t>(k)])];
    points[k].x = x;
    points[k].y = y;
  }

  int b = 0;
  for (int i = 0; i < n; ++i) {
    if (Down(points[i])) continue;
    SmoothStroke(points + b, i - b);
    if (i > 0 && i + 1 < n) {
      points[i].x = (points[i - 1].x + points[i + 1].x) / 2;
      points[i].y = (points[i - 1].y + points[i + 1].y) / 2;
    }
    b = i + 1;
  }
  if (n > 0 && Down(points[n - 1])) SmoothStroke(points + b, n - b);

  if (separator >= 0) {
    if (n == 0) {
      raw.SetTail(separator);  // nothing joins: no dangling separator
    } else {
      const InkPoint& before = *raw.At(separator - 1);
      raw.At(separator)->x = (before.x + points[0].x) / 2;
      raw.At(separator)->y = (before.y + points[0].y) / 2;
      sourceIndex[separator % raw.Capacity()] = -1;
    }
  }
  for (int k = 0; k < n; ++k) {
    if (k == n - 1 && !Down(points[k])) break;
    const int at = raw.Tail();
    if (!Append(raw, points[k])) return;
    sourceIndex[at % raw.Capacity()] = source[static_cast<size_t>(k)];
  }
}

void EnInk::BuildTraces() {
  traces.MarkTail();
  int i = raw.Mark();
  if (i < raw.Tail() && !Down(*raw.At(i))) ++i;
  int a = i;
  auto append = [this](int first, int last) {
    if (last < first) return;
    EnTrace t;
    t.firstRaw = first;
    t.lastRaw = last;
    Append(traces, t);
  };
  for (; i < raw.Tail(); ++i) {
    if (Down(*raw.At(i))) continue;
    append(a, i - 1);
    a = i + 1;
  }
  if (raw.Count() > 0 && Down(*raw.Back())) append(a, raw.LastIndex());
}

int EnInk::Process(InkPoint* points, int* count, bool final) {
  int n = (points != nullptr && count != nullptr && *count > 0) ? *count : 0;
  if (!Admit(points, n, final)) {
    if (count) *count = 0;
    return kInkTooMuch;
  }
  AddPoints(points, &n);
  if (count) *count = n;
  if (overflow_) return kInkTooMuch;
  if (final && raw.Tail() < 5) return kInkTooFew;

  BuildTraces();
  BuildYRuns();
  if (overflow_) return kInkTooMuch;
  if (!GroupTraces(final)) return overflow_ ? kInkTooMuch : -1;
  if (overflow_) return kInkTooMuch;

  const int end = (yBars.Count() > 0 && yBars.Back()->valid) ? yBars.Tail() : yBars.LastIndex();
  int lineStart = -1;
  for (int i = yBars.Mark(); i < end; ++i) {
    if (yBars.At(i)->lastTrace < firstUnresampled) continue;
    Resample(i);
    if (overflow_) return kInkTooMuch;
    if (res.Count() > 0) res.Back()->flags |= kFlagYBarEnd;
    CorrectSlant(i);
    MarkExtrema();
    BuildSegments(i);
    BuildParts();
    BuildAtoms();
    FindDiacritics();
    if (overflow_) return kInkTooMuch;
    if (yBars.At(i)->lineBreak) lineStart = i;
  }
  if (final) {
    const int gesture = CheckGesture();
    if (gesture != 1) return gesture;
  }

  int c = traces.Head();
  if (yBars.Count() > 0) {
    if (final) {
      c = traces.Tail();
    } else if (yBars.Count() == 1) {
      c = yBars.Back()->valid ? traces.Tail() : traces.Head();
    } else if (lineStart >= 0) {
      c = yBars.At(lineStart)->firstTrace;
    }
  }
  UpdateSelections(c);
  return 0;
}

BBox EnInk::PointRangeBox(const EnPoints& pts, int from, int to) {
  BBox b{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 0, 0};
  bool any = false;
  for (int i = from; i <= to; ++i) {
    const InkPoint& p = *pts.At(i);
    if (!Down(p)) continue;
    any = true;
    b.top = std::max(b.top, p.y);
    b.bottom = std::min(b.bottom, p.y);
    b.left = std::min(b.left, p.x);
    b.right = std::max(b.right, p.x);
  }
  if (any) {
    b.width = b.right - b.left;
    b.height = b.top - b.bottom;
  }
  return b;
}

BBox EnInk::TraceRawBox(int a, int b) const {
  return PointRangeBox(raw, traces.At(a)->firstRaw, traces.At(b)->lastRaw);
}

BBox EnInk::TraceResBox(int a, int b) const {
  return PointRangeBox(res, traces.At(a)->firstRes, traces.At(b)->lastRes);
}

BBox EnInk::YBarRawBox(int y) const {
  return TraceRawBox(yBars.At(y)->firstTrace, yBars.At(y)->lastTrace);
}

BBox EnInk::YBarResBox(int y) const {
  return TraceResBox(yBars.At(y)->firstTrace, yBars.At(y)->lastTrace);
}

bool EnInk::SameWord(int segA, int segB) const {
  for (int t = segments.At(segA)->trace + 1; t <= segments.At(segB)->trace; ++t) {
    if (traces.At(t)->wordStart) return false;
  }
  return true;
}

void EnInk::SortTracesByX() {
  const int head = traces.Head(), n = traces.Count();
  std::vector<int32_t> centre(static_cast<size_t>(n));
  traces.order.resize(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    const BBox b = TraceRawBox(head + k, head + k);
    centre[static_cast<size_t>(k)] = static_cast<int32_t>((int64_t{b.left} + b.right) / 2);
    traces.order[static_cast<size_t>(k)] = head + k;
  }
  HeapSortBy(traces.order.data(), n,
             [&](int32_t t) { return centre[static_cast<size_t>(t - head)]; });
  for (int k = 0; k < n; ++k) traces.At(traces.order[static_cast<size_t>(k)])->xRank = k;
}

int EnInk::NextByX(int t) const {
  const size_t next = static_cast<size_t>(traces.At(t)->xRank) + 1;
  return next >= traces.order.size() ? traces.Tail() : traces.order[next];
}

int EnInk::TraceOfPoint(int r) const {
  // Only resampled traces have a point range.
  const int end = std::min(traces.Tail(), firstUnresampled);
  for (int t = traces.Head(); t < end; ++t) {
    if (traces.At(t)->firstRes <= r && r <= traces.At(t)->lastRes) return t;
  }
  return -1;
}

void EnInk::UpdateSelections(int c) {
  if (traces.Head() < c) {
    const EnTrace& r = *traces.At(c - 1);
    raw.ExtendSelection(r.lastRaw);
    res.ExtendSelection(r.lastRes);
    traces.ExtendSelection(c - 1);
    segments.ExtendSelection(r.lastSegment);
    parts.ExtendSelection(r.lastPart);
    atoms.ExtendSelection(r.lastAtom);
    int b = -1;
    for (int t = traces.Head(); t < c; ++t) {
      if (traces.At(t)->diacritic != kNone) b = std::max(b, traces.At(t)->diacritic);
    }
    if (b >= 0) {
      diacritics.ExtendSelection(b);
    } else {
      diacritics.ResetSelection();
    }
    return;
  }
  raw.ResetSelection();
  res.ResetSelection();
  traces.ResetSelection();
  segments.ResetSelection();
  parts.ResetSelection();
  atoms.ResetSelection();
  diacritics.ResetSelection();
}

}  // namespace penlore::english
