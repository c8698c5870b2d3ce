// The shape features of a character hypothesis: zone-direction counts in a 64 x 64 frame,
// run starts of its 64 x 64 bitmap and background codes of its 32 x 32 bitmap. Each group works
// on its own copy of the points in one scratch arena per call.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "penlore/EngineUtil.h"
#include "penlore/FixedTables.h"
#include "penlore/classifier/ScratchArena.h"
#include "penlore/english/CharNet.h"

namespace penlore::english {
namespace {

constexpr int kArenaBytes = 102400;
constexpr int kMaxDirectionPoints = 1000;
constexpr int kMaxJoinSteps = 256;

bool Real(const HwrPoint& p) { return !(p.x == -1 || p.y == -1); }

// A copy of the first n points in the arena; null when it does not fit.
HwrPoint* CopyPoints(ScratchArena& arena, const int16_t (*points)[2], int n) {
  auto* copy = arena.AllocArray<HwrPoint>(n);
  if (copy == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) copy[i] = HwrPoint{points[i][0], points[i][1]};
  return copy;
}

bool DirectionFeatures(ScratchArena& arena, const int16_t (*points)[2], int n, int16_t* values) {
  int m = std::min(n, kMaxDirectionPoints);
  HwrPoint* pts = CopyPoints(arena, points, m);
  auto* line = arena.AllocArray<HwrPoint>(kMaxDirectionPoints);
  if (pts == nullptr || line == nullptr) return false;
  HwrPointsShift(pts, m);
  HwrPointsFit64(pts, m);
  DedupPoints(pts, &m);

  // Consecutive pen-down points joined by unit steps, pen-ups kept.
  int k = 0;
  for (int i = 0; i < m && k < kMaxDirectionPoints; ++i) {
    if (i > 0 && Real(pts[i]) && Real(pts[i - 1])) {
      BresenhamSteps(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y, [&](int, int, int x, int y) {
        if (k < kMaxDirectionPoints)
          line[k++] = HwrPoint{static_cast<int16_t>(x), static_cast<int16_t>(y)};
      });
    } else {
      line[k++] = pts[i];
    }
  }

  std::memset(values, 0, sizeof(int16_t) * kDirectionFeatures);
  const ZoneTables& zones = EnglishZones();
  bool haveEnd = false, afterUp = false;
  HwrPoint prev = kPenUp, strokeEnd = kPenUp;
  for (int i = 0; i < k; ++i) {
    const HwrPoint p = line[i];
    if (!Real(p)) {
      if (Real(prev)) {
        strokeEnd = prev;
        haveEnd = true;
      }
      afterUp = true;
    } else if (afterUp || !Real(prev)) {
      if (haveEnd) {
        int steps = 0;
        BresenhamSteps(strokeEnd.x, strokeEnd.y, p.x, p.y, [&](int x1, int y1, int x2, int y2) {
          if (steps++ < kMaxJoinSteps) ZoneDirStep(values, zones, x1, y1, x2, y2);
        });
      }
      afterUp = false;
    } else {
      ZoneDirPair(values, zones, prev.x, prev.y, p.x, p.y);
    }
    prev = p;
  }
  SqrtCompress(values, kDirectionFeatures);
  return true;
}

bool CrossingFeatures(ScratchArena& arena, const int16_t (*points)[2], int n, int16_t* values) {
  HwrPoint* pts = CopyPoints(arena, points, n);
  if (pts == nullptr) return false;
  HwrPointsShift(pts, n);
  const HwrBox box = HwrPointsBox(pts, n);
  const long w = box.maxX - box.minX + 1, h = box.maxY - box.minY + 1;
  for (int i = 0; i < n; ++i) {
    if (!Real(pts[i])) continue;
    pts[i].x = static_cast<int16_t>(((pts[i].x - box.minX) * 65536L / w) / 1024);
    pts[i].y = static_cast<int16_t>(((pts[i].y - box.minY) * 65536L / h) / 1024);
  }
  // The 64 x 64 bitmap as rows of bits, bit x for column x.
  uint64_t rows[64] = {};
  auto set = [&rows](int x, int y) {
    if (x >= 0 && y >= 0 && x < 64 && y < 64) rows[y] |= uint64_t{1} << x;
  };
  int last = -1;
  for (int i = 0; i < n; ++i) {
    if (!Real(pts[i])) continue;
    if (last < 0) {
      set(pts[i].x, pts[i].y);
    } else {
      BresenhamSteps(pts[last].x, pts[last].y, pts[i].x, pts[i].y,
                     [&](int, int, int x, int y) { set(x, y); });
    }
    last = i;
  }
  // Runs start where a row's ink follows background or the left edge (counted by band of 16
  // rows), and where a column's ink follows background or the top (by band of 16 columns).
  std::memset(values, 0, sizeof(int16_t) * kCrossingFeatures);
  for (int r = 0; r < 64; ++r) {
    values[r / 16] += static_cast<int16_t>(__builtin_popcountll(rows[r] & ~(rows[r] << 1)));
    const uint64_t below = rows[r] & ~(r > 0 ? rows[r - 1] : 0);
    for (int band = 0; band < 4; ++band)
      values[4 + band] +=
          static_cast<int16_t>(__builtin_popcountll((below >> (16 * band)) & 0xFFFF));
  }
  SqrtCompress(values, kCrossingFeatures);
  return true;
}

// For each of the eight directions, the pixels of a 32 x 32 bitmap that a walk from its edge in
// that direction reaches after its first ink pixel: rows of bits, bit x for column x, row 0 the
// top. The background code of a pixel is the directions that reach it so.
struct AfterInk {
  uint32_t left[32], right[32], top[32], bottom[32], downRight[32], upLeft[32], downLeft[32],
      upRight[32];
};

// The walks over the bitmap rows, all at once.
void MarkAfterInk(const uint32_t* rows, AfterInk* after) {
  for (int y = 0; y < 32; ++y) {
    const uint32_t row = rows[y];
    const uint32_t lowest = row & (0u - row);
    after->left[y] = row ? ~(lowest | (lowest - 1)) : 0;
    after->right[y] = row ? (1u << (31 - __builtin_clz(row))) - 1 : 0;
  }
  uint32_t down = 0, downRight = 0, downLeft = 0;
  for (int y = 0; y < 32; ++y) {
    after->top[y] = down;
    after->downRight[y] = downRight;
    after->downLeft[y] = downLeft;
    down |= rows[y];
    downRight = (downRight | rows[y]) << 1;
    downLeft = (downLeft | rows[y]) >> 1;
  }
  uint32_t up = 0, upLeft = 0, upRight = 0;
  for (int y = 31; y >= 0; --y) {
    after->bottom[y] = up;
    after->upLeft[y] = upLeft;
    after->upRight[y] = upRight;
    up |= rows[y];
    upLeft = (upLeft | rows[y]) >> 1;
    upRight = (upRight | rows[y]) << 1;
  }
}

bool ConcavityFeatures(ScratchArena& arena, const int16_t (*points)[2], int n, int16_t* values) {
  HwrPoint* pts = CopyPoints(arena, points, n);
  if (pts == nullptr) return false;
  HwrPointsShift(pts, n);
  HwrPointsScale(pts, n, 32, 32);
  uint32_t rows[32] = {};
  auto set = [&rows](int x, int y) {
    if (x >= 0 && y >= 0 && x < 32 && y < 32) rows[y] |= 1u << x;
  };
  bool strokeStart = true;
  for (int i = 0; i < n; ++i) {
    if (!Real(pts[i])) {
      strokeStart = true;
      continue;
    }
    if (strokeStart) {
      set(pts[i].x, pts[i].y);
      strokeStart = false;
      continue;
    }
    // 4-connected: a diagonal step also sets both pixels beside it.
    BresenhamSteps(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y,
                   [&](int x1, int y1, int x2, int y2) {
                     if (x1 != x2 && y1 != y2) {
                       set(x2, y1);
                       set(x1, y2);
                     }
                     set(x2, y2);
                   });
  }
  AfterInk after;
  MarkAfterInk(rows, &after);
  std::memset(values, 0, sizeof(int16_t) * kConcavityFeatures);
  static constexpr int kCounter[16] = {-1, -1, -1, 2, -1, -1, 3, 7, -1, 1, -1, 6, 0, 5, 4, -1};
  for (int y = 0; y < 32; ++y) {
    int16_t* half = values + (y < 16 ? 0 : 13);
    // The codes describe the background.
    for (uint32_t background = ~rows[y]; background != 0; background &= background - 1) {
      const int x = __builtin_ctz(background);
      auto bit = [x](const uint32_t* mask, int y2) {
        return static_cast<int>((mask[y2] >> x) & 1);
      };
      const int low = bit(after.bottom, y) | bit(after.right, y) << 1 | bit(after.top, y) << 2 |
                      bit(after.left, y) << 3;
      if (low != 15) {
        if (kCounter[low] >= 0) ++half[kCounter[low]];
        continue;
      }
      const bool downRight = bit(after.downRight, y), downLeft = bit(after.downLeft, y),
                 upRight = bit(after.upRight, y), upLeft = bit(after.upLeft, y);
      if (downRight && downLeft && upRight && upLeft) ++half[8];
      if (!downRight) ++half[9];
      if (!downLeft) ++half[10];
      if (!upRight) ++half[11];
      if (!upLeft) ++half[12];
    }
  }
  SqrtCompress(values, kConcavityFeatures);
  return true;
}

}  // namespace

int ShapeFeatures(const int16_t (*points)[2], int n, int16_t* out, int* dim) {
  if (points == nullptr || out == nullptr || dim == nullptr || n < 0) return -1;
  const int room = *dim;
  *dim = 0;
  int real = 0;
  for (int i = 0; i < n; ++i) real += Real(HwrPoint{points[i][0], points[i][1]}) ? 1 : 0;
  if (real < 2) return 0;
  std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[kArenaBytes]);
  if (!memory) return 0;
  ScratchArena arena;
  arena.Init(memory.get(), kArenaBytes);
  using Group = bool (*)(ScratchArena&, const int16_t(*)[2], int, int16_t*);
  struct Step {
    Group group;
    int size;
  } steps[] = {{DirectionFeatures, kDirectionFeatures},
               {CrossingFeatures, kCrossingFeatures},
               {ConcavityFeatures, kConcavityFeatures}};
  int at = 0;
  for (const Step& s : steps) {
    if (at + s.size > room) break;
    ArenaScope scope(arena);
    if (s.group(arena, points, n, out + at)) *dim = at + s.size;
    at += s.size;
  }
  return 0;
}

}  // namespace penlore::english
