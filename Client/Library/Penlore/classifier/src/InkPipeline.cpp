// Setting the ink: resampling, rotation corrections, prototype features, segment frames and
// the stroke summary. Every working array comes from the engine's arena.
#include <cstring>

#include "EngineInternal.h"
#include "penlore/FixedTables.h"

namespace penlore {
namespace {

constexpr int kNormSide = 16383;
constexpr int kResampleStep = 255;
constexpr int64_t kNeighbourhood = 429026;  // squared distance 655

// Indexes outside the list count as not real, so callers can ask about i - 1 and i + 1 at either
// end without a bounds check.
bool Real(const HwrPoint* p, int n, int i) { return i >= 0 && i < n && !IsPenUp(p[i]); }

// Integer square root, rounded down, found one binary digit at a time from the largest power of
// four not above v. For 10 it starts at 4, and r goes 0, 4, 3.
int64_t ISqrt(int64_t v) {
  if (v <= 0) return 0;
  int64_t r = 0, bit = int64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

// Resamples one stroke at equal arc length into out (room points); returns the count.
int ResampleStroke(const HwrPoint* s, int k, HwrPoint* out, int room) {
  if (room <= 0 || k <= 0) return 0;
  int w = 0;
  // The first point is kept whatever the length, so a dot or a stroke shorter than one step gives
  // exactly one point.
  out[w++] = s[0];
  int64_t carry = 0;
  for (int j = 1; j < k && w < room; ++j) {
    const HwrPoint a = s[j - 1], b = s[j];
    if (a.x == b.x && a.y == b.y) continue;
    int64_t dx = b.x - a.x, dy = b.y - a.y;
    int64_t len = ISqrt(dx * dx + dy * dy);
    if (len == 0) continue;
    // carry is the length walked since the last emitted point, which keeps the spacing even across
    // corners. After a first segment of length 300 one point is out and carry is 45, so the next
    // segment emits its first point at 210.
    int64_t next = kResampleStep - carry;
    int emitted = 0;
    while (next <= len && w < room) {
      out[w++] = {static_cast<int16_t>(a.x + dx * next / len),
                  static_cast<int16_t>(a.y + dy * next / len)};
      next += kResampleStep;
      ++emitted;
    }
    carry = carry + len - int64_t{kResampleStep} * emitted;
  }
  return w;
}

// Weights 1, 2, 2, 2, 1 over the points two before to two after, the ends repeated.
void SmoothStroke(HwrPoint* p, int k) {
  if (k < 2) return;
  // The smoothing is done in place, so the two previous points are remembered as they were before
  // it; reading them back from p would smooth them twice.
  HwrPoint before2 = p[0], before1 = p[0];
  for (int i = 0; i < k; ++i) {
    HwrPoint self = p[i];
    HwrPoint after1 = p[i + 1 < k ? i + 1 : k - 1];
    HwrPoint after2 = p[i + 2 < k ? i + 2 : k - 1];
    int x = before2.x + 2 * before1.x + 2 * self.x + 2 * after1.x + after2.x;
    int y = before2.y + 2 * before1.y + 2 * self.y + 2 * after1.y + after2.y;
    // The weights add up to 8, hence the shift by 3. For x values 0, 8, 16 the first point becomes
    // (2 * 8 + 16) / 8 = 4, so stroke ends are drawn inwards a little.
    p[i] = {static_cast<int16_t>(x >> 3), static_cast<int16_t>(y >> 3)};
    before2 = before1;
    before1 = self;
  }
}

}  // namespace

// Scales a copy of the ink so that the longer side of its box becomes kNormSide, then resamples,
// smooths and dedups stroke by stroke, closing each stroke with a pen-up. work and out must not
// overlap, since later strokes are still read from work while out is being written.
int ResampleInk(const HwrPoint* points, int count, HwrPoint* work, int workRoom, HwrPoint* out,
                int outRoom) {
  if (!points || count <= 0 || workRoom <= 0 || outRoom <= 0) return 0;
  // Lists of any length arrive: the copy keeps what fits.
  int n = count < workRoom ? count : workRoom;
  std::memcpy(work, points, sizeof(HwrPoint) * n);
  HwrBox box = HwrPointsBox(work, n);
  int64_t side =
      box.maxX - box.minX > box.maxY - box.minY ? box.maxX - box.minX : box.maxY - box.minY;
  for (int i = 0; i < n; ++i) {
    if (IsPenUp(work[i])) continue;
    // All the points coincide, so there is no side to divide by; the ink goes to the middle of the
    // square.
    if (side == 0) {
      work[i] = {kNormSide / 2, kNormSide / 2};
    } else {
      // Both axes are divided by the same side, which keeps the aspect. In a box 100 wide and 50
      // high the far corner lands on (16383, 8191).
      work[i] = {static_cast<int16_t>((work[i].x - box.minX) * int64_t{kNormSide} / side),
                 static_cast<int16_t>((work[i].y - box.minY) * int64_t{kNormSide} / side)};
    }
  }
  int written = 0;
  int i = 0;
  while (i < n) {
    while (i < n && IsPenUp(work[i])) ++i;
    int start = i;
    while (i < n && !IsPenUp(work[i])) ++i;
    // Only pen-ups were left, so there is no further stroke.
    if (i == start) break;
    int room = outRoom - written - 1;  // one place for the closing pen-up
    if (room <= 0) break;
    int k = ResampleStroke(work + start, i - start, out + written, room);
    SmoothStroke(out + written, k);
    DedupPoints(out + written, &k);
    written += k;
    out[written++] = kPenUp;
  }
  return written;
}

void AddDirectionFeatures(const HwrPoint* p, int n, const ZoneTables& zones, int16_t* values) {
  bool haveEnd = false;
  HwrPoint strokeEnd{0, 0};
  for (int i = 0; i < n; ++i) {
    if (IsPenUp(p[i])) {
      // Only a pen-up directly after a real point updates strokeEnd, so repeated pen-ups keep the
      // end of the last stroke. Before the first stroke haveEnd is false and no pen move is
      // counted.
      if (Real(p, n, i - 1)) {
        strokeEnd = p[i - 1];
        haveEnd = true;
      }
      continue;
    }
    if (Real(p, n, i - 1)) {
      BresenhamSteps(p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, [&](int x1, int y1, int x2, int y2) {
        ZoneDirPair(values, zones, x1, y1, x2, y2);
      });
    } else if (haveEnd) {
      // The pen's move between strokes counts at the start of every step only.
      BresenhamSteps(strokeEnd.x, strokeEnd.y, p[i].x, p[i].y, [&](int x1, int y1, int x2, int y2) {
        ZoneDirStep(values, zones, x1, y1, x2, y2);
      });
    }
  }
}

namespace {

constexpr int kPlaneWidth = 64;

// Line-density equalisation of one line of the plane (a row of 64 when rows, else a column
// of length): densities added into sum.
void LineDensity(const uint8_t* plane, int fixed, bool rows, int length, int32_t* sum) {
  // Each cell gets a weight looked up by the width of the gap it lies in, with the line's borders
  // acting as set cells. With cells 3 and 7 set in a line of 10, cells 0-2 get q[3], 3-6 get q[4]
  // and 7-9 get q[2].
  const int32_t* q = DensityWeights();
  int32_t d[kPlaneWidth] = {};
  int s = 0;
  for (int j = 1; j < length; ++j) {
    bool set = rows ? plane[fixed * kPlaneWidth + j] : plane[j * kPlaneWidth + fixed];
    if (!set) continue;
    for (int c = s; c < j; ++c) d[c] = q[j - s];
    // This value stays only when j is the line's last cell; otherwise the next gap starts at s and
    // overwrites it.
    d[j] = 20;
    s = j;
  }
  if (s != length - 1)
    for (int c = s; c < length; ++c) d[c] = q[length - 1 - s];
  for (int c = 0; c < length; ++c) sum[c] += d[c];
}

// Turns densities into a coordinate map through their running sum, so dense parts get more room
// and sparse ones less. For length 5 and densities 4, 2, 1, 1 the map is 0, 2, 3, 3, 4. The first
// and last cells stay put, and without any density the map is the identity.
void DensityMap(const int32_t* d, int length, int32_t* map) {
  int64_t total = 0;
  for (int i = 0; i < length - 1; ++i) total += d[i];
  int64_t cum = 0;
  for (int i = 0; i < length; ++i) {
    map[i] = total > 0 ? static_cast<int32_t>(cum * (length - 1) / total) : i;
    if (i < length - 1) cum += d[i];
  }
}

// The pinyin variant's box: x stretched to 0-63 and y to 0-29 whatever the aspect.
void StretchToPinyinPlane(HwrPoint* p, int n) {
  HwrBox box = HwrPointsBox(p, n);
  // The added 1 keeps the largest coordinate inside the plane and a flat box from dividing by
  // zero: with x from 0 to 99, 99 maps to 63.
  const int64_t w = box.maxX - box.minX + 1, h = box.maxY - box.minY + 1;
  for (int i = 0; i < n; ++i) {
    if (IsPenUp(p[i])) continue;
    p[i] = {static_cast<int16_t>((p[i].x - box.minX) * 1024 * kPlaneWidth / w >> 10),
            static_cast<int16_t>((p[i].y - box.minY) * 1024 * (2 * kPinyinGridRows) / h >> 10)};
  }
}

// Steps 1 to 7 of the prototype features into values (cells x 8); returns the length.
int PrototypeFeatures(ScratchArena& arena, const HwrPoint* in, int n, const ZoneTables& zones,
                      FeatureVariant variant, int length, int16_t* values) {
  // Cleared before the early returns, so ink without usable points leaves all-zero features and a
  // length of 0. A negative result is kept for a full arena, which the caller treats as a failure.
  std::memset(values, 0, sizeof(int16_t) * length);
  int real = 0;
  for (int i = 0; i < n; ++i) real += !IsPenUp(in[i]);
  if (n < 2 || real == 0) return 0;
  const bool pinyin = variant == FeatureVariant::kPinyin;
  const int height = pinyin ? 2 * kPinyinGridRows : kPlaneWidth;
  ArenaScope scope(arena);
  HwrPoint* p = arena.AllocArray<HwrPoint>(n);
  uint8_t* plane = arena.AllocArray<uint8_t>(kPlaneWidth * kPlaneWidth);
  if (!p || !plane) return -1;
  std::memcpy(p, in, sizeof(HwrPoint) * n);
  if (pinyin) {
    StretchToPinyinPlane(p, n);
  } else {
    HwrPointsShift(p, n);
    HwrPointsFit64(p, n);
  }
  std::memset(plane, 0, kPlaneWidth * kPlaneWidth);
  for (int i = 0; i < n; ++i) {
    if (IsPenUp(p[i])) continue;
    plane[p[i].y * kPlaneWidth + p[i].x] = 1;
    // Lines are drawn within strokes only; the pen's move between strokes leaves no mark in the
    // plane.
    if (Real(p, n, i - 1))
      BresenhamSteps(p[i - 1].x, p[i - 1].y, p[i].x, p[i].y,
                     [&](int, int, int x2, int y2) { plane[y2 * kPlaneWidth + x2] = 1; });
  }
  int32_t colSum[kPlaneWidth] = {}, rowSum[kPlaneWidth] = {}, mapX[kPlaneWidth], mapY[kPlaneWidth];
  // Scanning rows measures how crowded each x position is, so the row scans feed colSum and mapX,
  // and the column scans feed rowSum and mapY.
  for (int row = 0; row < height; ++row) LineDensity(plane, row, true, kPlaneWidth, colSum);
  for (int col = 0; col < kPlaneWidth; ++col) LineDensity(plane, col, false, height, rowSum);
  DensityMap(colSum, kPlaneWidth, mapX);
  DensityMap(rowSum, height, mapY);
  for (int i = 0; i < n; ++i) {
    if (IsPenUp(p[i])) continue;
    p[i] = {static_cast<int16_t>(mapX[p[i].x]), static_cast<int16_t>(mapY[p[i].y])};
  }
  // The maps can put neighbouring points on the same cell, so repeats are removed again before
  // directions are taken.
  int m = n;
  DedupPoints(p, &m);
  AddDirectionFeatures(p, m, zones, values);
  SqrtCompress(values, length);
  return length;
}

// Turning points of the ink (marks), with the turn at every point.
struct Turns {
  uint8_t* mark;
  int16_t* turn;  // signed, -128..128
};

int Abs(int v) { return v < 0 ? -v : v; }

// Marks the points where strokes start, end or bend, in four passes: candidates, a contest within
// each neighbourhood, repair of the stroke ends, and thinning of adjacent marks. Angles are in
// steps of 256 to the full circle. The arrays stay allocated for the caller, who needs an
// ArenaScope around the call.
bool MarkTurningPoints(ScratchArena& arena, const HwrPoint* p, int n, Turns* t) {
  t->mark = arena.AllocArray<uint8_t>(n);
  t->turn = arena.AllocArray<int16_t>(n);
  uint8_t* initial = arena.AllocArray<uint8_t>(n);
  int16_t* dir = arena.AllocArray<int16_t>(n);
  if (!t->mark || !t->turn || !initial || !dir) return false;
  uint8_t* mark = t->mark;
  int16_t* turn = t->turn;
  for (int i = 0; i < n; ++i) {
    // A direction belongs to the step from i to i + 1. It is -1 where that step would leave the
    // stroke, which makes the turn 0 at both stroke ends.
    dir[i] = Real(p, n, i) && Real(p, n, i + 1)
                 ? static_cast<int16_t>(StepAngle(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y))
                 : -1;
    int tv = 0;
    if (i > 0 && dir[i - 1] >= 0 && dir[i] >= 0) {
      // Wraps the difference into half a circle either way: from direction 250 to 10 the turn is
      // 16, not -240. An exact half turn is stored as 128.
      tv = ((dir[i] - dir[i - 1] + 128) & 255) - 128;
      if (tv == -128) tv = 128;
    }
    turn[i] = static_cast<int16_t>(tv);
  }
  auto inner = [&](int i) { return Real(p, n, i - 1) && Real(p, n, i) && Real(p, n, i + 1); };
  int firstReal = -1, lastReal = -1;
  for (int i = 0; i < n; ++i) {
    if (!Real(p, n, i)) continue;
    if (firstReal < 0) firstReal = i;
    lastReal = i;
  }
  std::memset(mark, 0, n);
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    if (!Real(p, n, i)) {
      sum = 0;
      continue;
    }
    bool m = i == firstReal || i == n - 1 || !Real(p, n, i - 1) || !Real(p, n, i + 1);
    if (!m && inner(i)) {
      int a = Abs(turn[i]), b = Abs(turn[i - 1]), c = Abs(turn[i + 1]);
      // A sharp bend is a local peak of more than 8 steps. On a run of equal turns the first and
      // last points pass and the ones between do not.
      if (a > 8 && ((a >= b && a > c) || (a > b && a == c))) m = true;
      if (!m) {
        // Catches gentle curves, whose single turns stay small: they add up until a quarter circle
        // is reached. At 7 steps a point, the tenth gets the mark with a sum of 70. Any mark or
        // pen-up restarts the sum.
        sum += turn[i];
        if (Abs(sum) >= 64) m = true;
      }
    }
    if (m) {
      mark[i] = 1;
      sum = 0;
    }
  }
  // Refinement: within its neighbourhood a mark must turn most (the first of equals).
  std::memcpy(initial, mark, n);
  for (int i = 0; i < n; ++i) {
    // The contest reads the marks as they were before this pass, so clearing one does not change
    // the outcome for its neighbours.
    if (!initial[i]) continue;
    int lo = i, hi = i;
    auto near = [&](int j) {
      int64_t dx = p[j].x - p[i].x, dy = p[j].y - p[i].y;
      return Real(p, n, j) && dx * dx + dy * dy < kNeighbourhood;
    };
    while (near(lo - 1)) --lo;
    while (near(hi + 1)) ++hi;
    bool best = true, anyTurn = false;
    for (int j = lo; j <= hi; ++j) {
      if (turn[j] != 0) anyTurn = true;
      if (j == i || !initial[j]) continue;
      if (Abs(turn[j]) > Abs(turn[i]) || (Abs(turn[j]) == Abs(turn[i]) && j < i)) best = false;
    }
    // Where nothing in the neighbourhood turns there is nothing to compare, so the mark stays.
    mark[i] = best || !anyTurn;
  }
  // Runs to i == n so that a last stroke without a closing pen-up is handled too.
  for (int i = 0, start = 0; i <= n; ++i) {
    if (i < n && Real(p, n, i)) continue;
    // The stroke start..i-1.
    if (i > start) {
      int previous = -1, marks = 0;
      for (int j = start; j < i; ++j) {
        if (!mark[j]) continue;
        // Two successive marks on the same position would make a segment of no length, so the
        // later one is dropped.
        if (previous >= 0 && p[j].x == p[previous].x && p[j].y == p[previous].y) {
          mark[j] = 0;
          continue;
        }
        previous = j;
        ++marks;
      }
      // One mark cannot form a segment, so both ends of the stroke are marked.
      if (marks == 1) mark[start] = mark[i - 1] = 1;
      mark[i - 1] = 1;  // the point before a pen-up, or the last real point
    }
    start = i + 1;
  }
  if (firstReal >= 0) mark[firstReal] = 1;
  if (lastReal >= 0) mark[lastReal] = 1;
  // Thinning of adjacent marked inner points.
  for (int i = 1; i + 1 < n; ++i) {
    // Of two adjacent marks the one with the larger turn survives, the first on a tie. inner(i)
    // keeps a stroke's first point out of the contest, and secondIsLast lets the last point win,
    // so both ends keep their marks.
    if (!mark[i] || !mark[i + 1] || !inner(i)) continue;
    bool secondIsLast = !Real(p, n, i + 2);
    if (!secondIsLast && (!Real(p, n, i - 1) || Abs(turn[i + 1]) <= Abs(turn[i])))
      mark[i + 1] = 0;
    else
      mark[i] = 0;
  }
  return true;
}

// Segments between consecutive marks; returns their count (at most max), ends in seg.
int MarkedSegments(const HwrPoint* p, int n, const uint8_t* mark, HwrPoint* from, HwrPoint* to,
                   int max) {
  // previous is not reset at a pen-up, so the move from one stroke to the next becomes a segment
  // as well, unlike in CollectSegments.
  int count = 0, previous = -1;
  for (int i = 0; i < n && count < max; ++i) {
    if (!mark[i] || IsPenUp(p[i])) continue;
    if (previous >= 0) {
      from[count] = p[previous];
      to[count] = p[i];
      ++count;
    }
    previous = i;
  }
  return count;
}

// Describes the ink as one frame per segment: its own movement, then that movement added to the
// next segment's. The last segment has no successor and repeats its own. frames needs room for
// kMaxSegments frames.
bool SegmentFrames(EngineState* e, const HwrPoint* p, int n, int16_t* frames, int* count) {
  ArenaScope scope(e->arena);
  Turns t;
  HwrPoint* from = e->arena.AllocArray<HwrPoint>(kMaxSegments);
  HwrPoint* to = e->arena.AllocArray<HwrPoint>(kMaxSegments);
  if (!from || !to || !MarkTurningPoints(e->arena, p, n, &t)) return false;
  int segs = MarkedSegments(p, n, t.mark, from, to, kMaxSegments);
  if (segs == 0) {
    // A dot: one still frame.
    std::memset(frames, 0, sizeof(int16_t) * kFrameDim);
    *count = 1;
    return true;
  }
  // Expresses movement in 180ths of the normalised side: the full width gives 180, and 8191 gives
  // 89.
  auto dx = [&](int i) { return static_cast<int>((to[i].x - from[i].x) * 180 / kNormSide); };
  auto dy = [&](int i) { return static_cast<int>((to[i].y - from[i].y) * 180 / kNormSide); };
  for (int i = 0; i < segs; ++i) {
    int16_t* f = frames + i * kFrameDim;
    f[0] = static_cast<int16_t>(dx(i));
    f[1] = static_cast<int16_t>(dy(i));
    f[2] = static_cast<int16_t>(i + 1 < segs ? dx(i) + dx(i + 1) : dx(i));
    f[3] = static_cast<int16_t>(i + 1 < segs ? dy(i) + dy(i + 1) : dy(i));
  }
  *count = segs;
  return true;
}

// How much of the ink runs horizontally or vertically (positive) rather than diagonally
// (negative), -64..64, over the segments between turning points.
int Straightness(const HwrPoint* from, const HwrPoint* to, int segs) {
  int64_t weighted = 0, total = 0;
  for (int i = 0; i < segs; ++i) {
    int dx = Abs(to[i].x - from[i].x), dy = Abs(to[i].y - from[i].y);
    // Approximates the length without a square root as the longer side plus half the shorter.
    int len = dx > dy ? dx + dy / 2 : dy + dx / 2;
    if (len == 0) continue;
    // The remainder folds all four quadrants into one, so direction along an axis does not matter.
    // A segment scores 64 on an axis, 32 at 8 steps from it, 0 at 16 and -64 on the diagonal.
    int a = StepAngle(to[i].x - from[i].x, to[i].y - from[i].y) % 64;
    int off = a < 32 ? a : 64 - a;  // 0 on an axis, 32 on a diagonal
    int axis = off >= 16 ? 0 : 64 - off * 4;
    int diag = off <= 16 ? 0 : (off - 16) * 4;
    weighted += static_cast<int64_t>(axis - diag) * len;
    total += len;
  }
  return total > 0 ? static_cast<int>(weighted / total) : 0;
}

// Length-weighted deviation of the nearly axis-parallel segments from their axis, in steps.
int AxisDeviation(const HwrPoint* from, const HwrPoint* to, int segs) {
  int64_t sum = 0, total = 0;
  for (int i = 0; i < segs; ++i) {
    int dx = Abs(to[i].x - from[i].x), dy = Abs(to[i].y - from[i].y);
    int len = dx > dy ? dx + dy / 2 : dy + dx / 2;
    if (len == 0) continue;
    int a = StepAngle(to[i].x - from[i].x, to[i].y - from[i].y) % 64;
    // Gives the offset from the nearest axis a sign: a remainder of 60 means -4. Segments 16 or
    // more steps away count as diagonal and are left out.
    int dev = a < 32 ? a : a - 64;
    if (Abs(dev) >= 16) continue;
    sum += static_cast<int64_t>(dev) * len;
    total += len;
  }
  return total > 0 ? static_cast<int>(sum / total) : 0;
}

struct SegmentSet {
  HwrPoint* from;
  HwrPoint* to;
  int count;
};

// Leaves its arrays in the arena for the caller, so each caller opens an ArenaScope first. A false
// result means the arena was full.
bool CollectSegments(ScratchArena& arena, const HwrPoint* p, int n, SegmentSet* s) {
  Turns t;
  s->from = arena.AllocArray<HwrPoint>(kMaxSegments);
  s->to = arena.AllocArray<HwrPoint>(kMaxSegments);
  if (!s->from || !s->to || !MarkTurningPoints(arena, p, n, &t)) return false;
  // Only segments inside strokes show the writing's orientation.
  int count = 0, previous = -1;
  for (int i = 0; i < n && count < kMaxSegments; ++i) {
    if (IsPenUp(p[i])) {
      previous = -1;
      continue;
    }
    if (!t.mark[i]) continue;
    if (previous >= 0) {
      s->from[count] = p[previous];
      s->to[count] = p[i];
      ++count;
    }
    previous = i;
  }
  s->count = count;
  return true;
}

int RotatedStraightness(const SegmentSet& s, HwrPoint* a, HwrPoint* b, int k) {
  // Rotates copies, so every angle RotationB tries starts from the same segments and rounding does
  // not build up.
  std::memcpy(a, s.from, sizeof(HwrPoint) * s.count);
  std::memcpy(b, s.to, sizeof(HwrPoint) * s.count);
  RotatePoints(a, s.count, k);
  RotatePoints(b, s.count, k);
  return Straightness(a, b, s.count);
}

// RotatePoints turns about the origin, so the centre of the box is moved there and back. Going
// back can leave the 16-bit range, hence the clamp.
void RotateAboutCentre(HwrPoint* p, int n, int k) {
  HwrBox box = HwrPointsBox(p, n);
  int cx = (box.minX + box.maxX) / 2, cy = (box.minY + box.maxY) / 2;
  for (int i = 0; i < n; ++i)
    if (!IsPenUp(p[i]))
      p[i] = {static_cast<int16_t>(p[i].x - cx), static_cast<int16_t>(p[i].y - cy)};
  RotatePoints(p, n, k);
  for (int i = 0; i < n; ++i) {
    if (IsPenUp(p[i])) continue;
    p[i] = {Clamp16(p[i].x + cx), Clamp16(p[i].y + cy)};
    if (p[i].x == -1) p[i].x = 0;
    if (p[i].y == -1) p[i].y = 0;
  }
}

bool NearlyStraightStroke(const HwrPoint* p, int n, const SegmentSet& s) {
  int strokes = 0;
  for (int i = 0; i < n; ++i)
    if (!IsPenUp(p[i]) && !Real(p, n, i - 1)) ++strokes;
  // No more than one segment counts as straight, however many strokes there are.
  if (s.count <= 1) return true;
  if (strokes != 1 || s.count > 3) return false;
  int64_t longest = 0, sum = 0, sx = 0, sy = 0;
  for (int i = 0; i < s.count; ++i) {
    int dx = Abs(s.to[i].x - s.from[i].x), dy = Abs(s.to[i].y - s.from[i].y);
    int64_t len = dx > dy ? dx + dy / 2 : dy + dx / 2;
    if (len > longest) longest = len;
    sum += len;
    sx += dx;
    sy += dy;
  }
  int64_t l = 8 * longest < sum ? 8 * longest : sum;
  int64_t d = sx > sy ? sx + sy / 2 : sy + sx / 2;
  // The summed length must stay below 4/3 of the overall extent, and that extent below 4/3 of the
  // longest segment. Segments of 100 and 10 along x pass; two of 60 at a right angle fail, since 3
  // * 120 is not below 4 * 90.
  return 3 * l < 4 * d && 3 * d < 4 * longest;
}

// Correction A: turn the ink until its nearly axis-parallel strokes lie on the axes.
bool RotationA(ScratchArena& arena, HwrPoint* p, int n) {
  ArenaScope scope(arena);
  SegmentSet s;
  if (!CollectSegments(arena, p, n, &s)) return false;
  // A nearly straight stroke is left as written, since turning it onto an axis would erase its
  // slant.
  if (NearlyStraightStroke(p, n, s)) return true;
  int applied = 0;
  int estimate = -AxisDeviation(s.from, s.to, s.count);
  if (estimate == 0) return true;
  RotateAboutCentre(p, n, estimate);
  applied += estimate;
  const int limits[] = {0, 1, 3};
  for (int round = 0; round < 4; ++round) {
    ArenaScope again(arena);
    if (!CollectSegments(arena, p, n, &s)) return false;
    // Measured afresh after each turn. Later rounds apply a half and then a quarter of the
    // estimate and stop once it is small: 5 steps give a turn of 2 in round 1, but 1 in round 2,
    // which ends the loop.
    estimate = -AxisDeviation(s.from, s.to, s.count);
    if (round > 0) estimate = round == 1 ? estimate / 2 : estimate / 4;
    if (estimate == 0 || (round > 0 && Abs(estimate) <= limits[round - 1])) break;
    RotateAboutCentre(p, n, estimate);
    applied += estimate;
  }
  // A small total correction is half taken back: after 10 steps the ink is turned back by 5.
  if (applied > -15 && applied < 15 && applied != 0) RotateAboutCentre(p, n, -(applied >> 1));
  return true;
}

// Correction B: try every angle from -40 to 40 steps and take the best on the better side.
bool RotationB(ScratchArena& arena, HwrPoint* p, int n) {
  ArenaScope scope(arena);
  SegmentSet s;
  if (!CollectSegments(arena, p, n, &s)) return false;
  HwrPoint* a = arena.AllocArray<HwrPoint>(kMaxSegments);
  HwrPoint* b = arena.AllocArray<HwrPoint>(kMaxSegments);
  if (!a || !b) return false;
  if (s.count == 0) return true;
  int score[81];
  int hi = -1000, lo = 1000;
  for (int k = -40; k <= 40; ++k) {
    score[k + 40] = RotatedStraightness(s, a, b, k);
    if (score[k + 40] > hi) hi = score[k + 40];
    if (score[k + 40] < lo) lo = score[k + 40];
  }
  // The worst angle is at least as diagonal as the best one is straight, so the ink is left alone.
  if (hi + lo <= 0) return true;
  int left = 0, right = 0;
  // The side is chosen by the sum over its first 20 steps rather than by a single peak; equal sums
  // choose the negative side.
  for (int k = 1; k <= 20; ++k) {
    left += score[40 - k];
    right += score[40 + k];
  }
  int sign = right > left ? 1 : -1;
  int best = 0, bestScore = score[40];
  for (int k = 1; k <= 40; ++k) {
    // Strictly greater, so among equal scores the smallest turn wins, and no turn at all if
    // nothing beats the present angle.
    if (score[40 + sign * k] > bestScore) {
      bestScore = score[40 + sign * k];
      best = sign * k;
    }
  }
  if (best != 0) RotateAboutCentre(p, n, best);
  return true;
}

}  // namespace

void RotatePoints(HwrPoint* p, int n, int k) {
  k = ((k % 256) + 256) % 256;
  if (k >= 128) k -= 256;  // -128..127
  // Splits the angle into the nearest quarter turns, which are exact swaps of x and y, and a rest
  // of at most 32 steps for the sine table. For k = 50 that is one quarter and a rest of -14.
  int quarters = (k + (k >= 0 ? 32 : -32)) / 64;
  int rest = k - quarters * 64;  // -32..32
  const int16_t* sine = SineTable();
  int s = sine[rest < 0 ? -rest : rest] * (rest < 0 ? -1 : 1),
      c = sine[64 - (rest < 0 ? -rest : rest)];
  for (int i = 0; i < n; ++i) {
    if (IsPenUp(p[i])) continue;
    int x = p[i].x, y = p[i].y;
    for (int q = 0; q < (quarters < 0 ? -quarters : quarters); ++q) {
      int t = x;
      if (quarters > 0) {
        x = -y;
        y = t;
      } else {
        x = y;
        y = -t;
      }
    }
    // The division by 64 takes out the scale of the sine table.
    int nx = (c * x - s * y) / 64, ny = (s * x + c * y) / 64;
    p[i] = {Clamp16(nx == -1 ? 0 : nx), Clamp16(ny == -1 ? 0 : ny)};
  }
}

void ComputeStrokeSummary(const HwrPoint* p, int n, StrokeSummary* s) {
  std::memset(s, 0, sizeof *s);
  s->box = HwrPointsBox(p, n);
  for (int i = 0; i < n;) {
    while (i < n && IsPenUp(p[i])) ++i;
    int start = i;
    while (i < n && !IsPenUp(p[i])) ++i;
    if (i == start) break;
    // Details are kept for the first three strokes, but strokes counts them all, so it can exceed
    // the number of filled entries.
    if (s->strokes < 3) {
      s->first[s->strokes] = p[start];
      s->last[s->strokes] = p[i - 1];
      s->boxes[s->strokes] = HwrPointsBox(p + start, i - start);
    }
    ++s->strokes;
  }
  // Gaps: rows (columns) the ink spans that no stroke crosses, with the longer side as 64.
  int w = s->box.maxX - s->box.minX, h = s->box.maxY - s->box.minY;
  // The added 1 keeps scaled positions below 64, the size of rows and cols, and avoids dividing by
  // zero for a dot: with a side of 100, offset 100 maps to 63.
  int longer = (w > h ? w : h) + 1;
  bool rows[64] = {}, cols[64] = {};
  auto scaled = [&](int v, int origin) { return static_cast<int>((v - origin) * 64LL / longer); };
  for (int i = 0; i < n; ++i) {
    if (IsPenUp(p[i])) continue;
    // The first point of a stroke is paired with itself, so the move from the previous stroke
    // crosses nothing and the gap between them stays visible.
    HwrPoint a = Real(p, n, i - 1) ? p[i - 1] : p[i];
    int y0 = scaled(a.y, s->box.minY), y1 = scaled(p[i].y, s->box.minY);
    int x0 = scaled(a.x, s->box.minX), x1 = scaled(p[i].x, s->box.minX);
    for (int y = y0 < y1 ? y0 : y1; y <= (y0 < y1 ? y1 : y0); ++y) rows[y] = true;
    for (int x = x0 < x1 ? x0 : x1; x <= (x0 < x1 ? x1 : x0); ++x) cols[x] = true;
  }
  int spanRows = scaled(s->box.maxY, s->box.minY) + 1,
      spanCols = scaled(s->box.maxX, s->box.minX) + 1;
  int crossedRows = 0, crossedCols = 0;
  for (int i = 0; i < 64; ++i) {
    crossedRows += rows[i];
    crossedCols += cols[i];
  }
  // Converts the uncrossed rows back to ink units: 8 of them with longer at 128 give 16.
  s->vGap = (spanRows - crossedRows) * longer / 64;
  s->hGap = (spanCols - crossedCols) * longer / 64;
}

// Reads cols values and writes rows values. out must not overlap in, because each row reads the
// whole input again. The sum is kept in 64 bits and clamped only after the shift.
void ApplyTransform(const ClassifierModel& m, const int16_t* in, int16_t* out) {
  for (int r = 0; r < m.xf.rows; ++r) {
    int64_t sum = 0;
    const uint8_t* row = m.xf.matrix + 2LL * r * m.xf.cols;
    for (int c = 0; c < m.xf.cols; ++c) sum += int64_t{Rd16(row + 2 * c)} * in[c];
    out[r] = Clamp16(sum >> m.xf.shift);
  }
}

// Computes everything recognition needs from the ink and stores it in the engine. The results lie
// in the arena, so they last until it is next reset. Ink without points still returns 1, with a
// protoLen of 0; 0 means the arena ran out of room.
int EngineSetInk(EngineState* e, const HwrPoint* points, int count) {
  ScratchArena& arena = e->arena;
  arena.Reset();
  // Cleared before anything can fail, because the reset has already given up the memory the old
  // pointers refer to.
  e->proto = nullptr;
  e->protoLen = 0;
  e->frames = nullptr;
  e->frameCount = 0;
  std::memset(&e->summary, 0, sizeof e->summary);
  const ClassifierModel* gmm = e->slots[kGmmSlot];
  const ClassifierModel* hmm = e->slots[kHmmSlot];
  // The features stay below the working arrays, so they outlive this call.
  int protoRoom = gmm && gmm->xf.present ? gmm->xf.rows : e->rawProtoLen;
  int frameDim = hmm && hmm->xf.present ? hmm->xf.rows : kFrameDim;
  int16_t* proto = arena.AllocArray<int16_t>(protoRoom);
  int16_t* frames = hmm ? arena.AllocArray<int16_t>(int64_t{kMaxSegments} * frameDim) : nullptr;
  if (!proto || (hmm && !frames)) return 0;
  int base = arena.top;
  auto fail = [&] {
    while (arena.top > base) arena.Release();
    return 0;
  };
  HwrPoint* work = arena.AllocArray<HwrPoint>(kWorkPoints);
  if (!work) return fail();
  // One block serves both lists: the ink copy fills the front and the resampled points the last
  // kMaxResampled places, so they do not overlap.
  HwrPoint* p = work + kWorkPoints - kMaxResampled;
  int n = ResampleInk(points, count, work, kWorkPoints - kMaxResampled, p, kMaxResampled);
  // Rotation is tried only while recogType is negative. When both flags are set, B works on the
  // ink as A left it.
  if (e->recogType < 0) {
    if ((e->recogFlags & kFlagRotateA) && !RotationA(arena, p, n)) return fail();
    if ((e->recogFlags & kFlagRotateB) && !RotationB(arena, p, n)) return fail();
  }
  int16_t* raw = arena.AllocArray<int16_t>(e->rawProtoLen);
  if (!raw) return fail();
  int len = PrototypeFeatures(arena, p, n, *e->zones, e->variant, e->rawProtoLen, raw);
  if (len < 0) return fail();
  if (len > 0 && gmm && gmm->xf.present) {
    ApplyTransform(*gmm, raw, proto);
    len = gmm->xf.rows;
  } else {
    std::memcpy(proto, raw, sizeof(int16_t) * e->rawProtoLen);
  }
  int frameCount = 0;
  if (hmm && len > 0) {
    int16_t* plain = arena.AllocArray<int16_t>(kMaxSegments * kFrameDim);
    if (!plain || !SegmentFrames(e, p, n, plain, &frameCount)) return fail();
    for (int f = 0; f < frameCount; ++f) {
      // Frames are stored frameDim values apart. Without a transform that equals kFrameDim, so the
      // plain copy uses the same spacing.
      if (hmm->xf.present)
        ApplyTransform(*hmm, plain + f * kFrameDim, frames + f * frameDim);
      else
        std::memcpy(frames + f * kFrameDim, plain + f * kFrameDim, sizeof(int16_t) * kFrameDim);
    }
  }
  ComputeStrokeSummary(p, n, &e->summary);
  fail();  // drops the working arrays, keeps the features
  e->proto = proto;
  e->protoLen = len;
  e->frames = frames;
  e->frameDim = frameDim;
  e->frameCount = frameCount;
  return 1;
}

}  // namespace penlore
