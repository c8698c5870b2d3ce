/*
 * Point-array helpers, line-oriented text helpers and the accumulation of stroke directions into
 * zone cells. The box of the real points is the base from which shifting, scaling and fitting move
 * the ink in place, leaving pen-up markers untouched. A movement becomes one of eight direction
 * codes, and the zone table of its position spreads a weight over that direction's slot in up to
 * four cells. The square-root table then narrows the range of such sums.
 */
#include "penlore/EngineUtil.h"

#include <cstring>
#include <utility>

#include "penlore/FixedTables.h"

namespace penlore {
namespace {

bool IsReal(const HwrPoint& p) { return !IsPenUp(p); }

int16_t Clamp16(long v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

// Compacts in place by comparing with the last point kept, so a run of equal points, pen-up
// markers included, shrinks to one. A count of zero or less is left as it is.
void DedupPoints(HwrPoint* points, int* n) {
  if (*n <= 0) return;
  int out = 1;
  for (int i = 1; i < *n; ++i) {
    if (points[i].x == points[out - 1].x && points[i].y == points[out - 1].y) continue;
    points[out++] = points[i];
  }
  *n = out;
}

int NameCmpN(const char* a, const char* b, int n) { return std::memcmp(a, b, n) == 0 ? 0 : 1; }

HwrBox HwrPointsBox(const HwrPoint* points, int n) {
  // Starts inverted, so the first real point sets all four sides; with no real point the inverted
  // box is replaced by zeros.
  HwrBox box{32767, 32767, -32768, -32768};
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (!IsReal(points[i])) continue;
    any = true;
    if (points[i].x < box.minX) box.minX = points[i].x;
    if (points[i].y < box.minY) box.minY = points[i].y;
    if (points[i].x > box.maxX) box.maxX = points[i].x;
    if (points[i].y > box.maxY) box.maxY = points[i].y;
  }
  return any ? box : HwrBox{0, 0, 0, 0};
}

void* MemFill(void* buffer, int value, size_t n) { return std::memset(buffer, value, n); }

int LineLength(const char* text) {
  int n = 0;
  while (text[n] != '\0' && text[n] != '\n') ++n;
  return n;
}

// The result is only equal (0) or different (1), not an ordering; a line feed and a NUL end a line
// alike.
int LineCompare(const char* a, const char* b) {
  int la = LineLength(a), lb = LineLength(b);
  return la == lb && std::memcmp(a, b, la) == 0 ? 0 : 1;
}

int LineCopy(char* dest, const char* src) {
  int n = LineLength(src);
  // memmove lets the two texts overlap. dest needs room for the line plus the NUL, and the line
  // feed is not copied.
  std::memmove(dest, src, n);
  dest[n] = '\0';
  return n;
}

int HwrPointsShift(HwrPoint* points, int n) {
  HwrBox box = HwrPointsBox(points, n);
  for (int i = 0; i < n; ++i) {
    if (!IsReal(points[i])) continue;
    points[i].x = static_cast<int16_t>(points[i].x - box.minX);
    points[i].y = static_cast<int16_t>(points[i].y - box.minY);
  }
  return n;
}

void HwrPointsScale(HwrPoint* points, int n, int w, int h) {
  HwrBox box = HwrPointsBox(points, n);
  long width = box.maxX - box.minX, height = box.maxY - box.minY;
  for (int i = 0; i < n; ++i) {
    if (points[i].x == -1 || points[i].y == -1) continue;
    // The + 1 keeps the divisor above zero for ink of no width and the result below w: x from 10
    // to 73 with w = 32 puts the last point at 63 * 32 / 64 = 31.
    points[i].x = Clamp16((points[i].x - box.minX) * 1024L * w / (width + 1) / 1024);
    points[i].y = Clamp16((points[i].y - box.minY) * 1024L * h / (height + 1) / 1024);
  }
}

void HwrPointsFit64(HwrPoint* points, int n) {
  HwrBox box = HwrPointsBox(points, n);
  long w = box.maxX - box.minX + 1, h = box.maxY - box.minY + 1;
  const uint8_t* aspect = AspectLengths();
  bool wide = w > h;
  long longer = wide ? w : h, shorter = wide ? h : w;
  // The ratio in 64ths picks the shorter side's length: a 192 x 64 box gives 21, so t = 45 and
  // offset = 9. The shorter side never exceeds the longer, so the index stays within 0..64.
  long t = aspect[(shorter * 65536 / longer) / 1024];
  long offset = (64 - t) / 2;
  for (int i = 0; i < n; ++i) {
    if (points[i].x == -1 || points[i].y == -1) continue;
    long u = points[i].x - box.minX, v = points[i].y - box.minY;
    // From here u runs along the longer side; the second swap puts the results back on x and y.
    if (!wide) std::swap(u, v);
    long along = (u * 65536 / longer) / 1024;
    long across = offset + (v * 1024 * t / shorter) / 1024;
    if (!wide) std::swap(along, across);
    points[i].x = static_cast<int16_t>(along);
    points[i].y = static_cast<int16_t>(across);
  }
}

int StepDirection(int dx, int dy) {
  // Only the signs count, so (100, 1) is already the diagonal 1. With y downward, right is 0, down
  // 2, left 4, up 6, and 8 means no movement.
  static const int kCodes[3][3] = {{5, 4, 3}, {6, 8, 2}, {7, 0, 1}};  // [sx + 1][sy + 1]
  int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
  return kCodes[sx + 1][sy + 1];
}

namespace {

void AddAtCell(int16_t* values, const ZoneTables& tables, int x, int y, int d) {
  if (x < 0 || y < 0 || x > 63 || y > 63) return;
  // Two plane positions share one grid position, and each cell owns eight consecutive values, one
  // per direction.
  int base = ((y / 2) * 32 + x / 2) * 4;
  for (int k = 0; k < 4; ++k) {
    int16_t& v = values[8 * tables.cell[base + k] + d];
    v = Clamp16(static_cast<long>(v) + tables.weight[base + k]);
  }
}

}  // namespace

void ZoneDirStep(int16_t* values, const ZoneTables& tables, int x1, int y1, int x2, int y2) {
  int d = StepDirection(x2 - x1, y2 - y1);
  if (d == 8) return;  // no movement has no direction
  AddAtCell(values, tables, x1, y1, d);
}

void ZoneDirPair(int16_t* values, const ZoneTables& tables, int x1, int y1, int x2, int y2) {
  int d = StepDirection(x2 - x1, y2 - y1);
  if (d == 8) return;
  AddAtCell(values, tables, x1, y1, d);
  AddAtCell(values, tables, x2, y2, d);
}

void SqrtCompress(int16_t* values, int n) {
  const int16_t* table = SqrtTable();
  for (int i = 0; i < n; ++i) {
    int v = values[i];
    // Values of 1024 and more take the entry of 512, which keeps the index inside the table's 1024
    // entries.
    values[i] = v < 0 ? 0 : table[v >= 1024 ? 512 : v];
  }
}

}  // namespace penlore
