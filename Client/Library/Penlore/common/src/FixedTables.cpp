/*
 * Builds the lookup tables from their formulas and derives step angles from one of them. Each
 * accessor fills a function-local static on its first call, which C++ runs once even with several
 * threads, and later calls return the same storage. The zone tables share one builder that
 * combines a horizontal and a vertical split of each grid position.
 */
#include "penlore/FixedTables.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace penlore {
namespace {

const double kPi = std::acos(-1.0);

// Each grid position belongs to the two nearest cells of an axis with the weights
// scale * (1 - f) and scale * f, f its offset from the first cell's centre.
void AxisShare(int p, int cells, int positions, int scale, int* i0, int* i1, int* w0, int* w1) {
  // The position's centre in cell units, shifted so that cell centres fall on whole numbers.
  // Position 4 of 32 over 7 cells gives 0.48, so at scale 2 cells 0 and 1 get weight 1 each. The
  // second weight is the remainder of scale, so rounding cannot change the sum.
  double c = (p + 0.5) * cells / positions - 0.5;
  int a = static_cast<int>(std::floor(c));
  double f = c - a;
  // Before the first centre, the first cell takes the full weight.
  if (a < 0) {
    a = 0;
    f = 0;
  }
  // Past the last centre, the last cell takes it all, and the second entry repeats that cell with
  // weight 0.
  if (a >= cells - 1) {
    a = cells - 1;
    f = 0;
  }
  *i0 = a;
  *i1 = a + 1 < cells ? a + 1 : a;
  *w0 = static_cast<int>(std::lround(scale * (1.0 - f)));
  *w1 = scale - *w0;
}

// gridRows: the grid rows the ink reaches; rows below them repeat the last one.
ZoneTables MakeZones(int cols, int rows, int scale, int gridRows = 32) {
  ZoneTables t{};
  for (int gy = 0; gy < 32; ++gy) {
    int y0, y1, wy0, wy1;
    AxisShare(gy < gridRows ? gy : gridRows - 1, rows, gridRows, scale, &y0, &y1, &wy0, &wy1);
    for (int gx = 0; gx < 32; ++gx) {
      int x0, x1, wx0, wx1;
      AxisShare(gx, cols, 32, scale, &x0, &x1, &wx0, &wx1);
      int base = (gy * 32 + gx) * 4;
      const int cx[4] = {x0, x1, x0, x1};
      const int cy[4] = {y0, y0, y1, y1};
      // The four products add up to scale * scale: 4 for scale 2 and 225 for scale 15, which still
      // fits a byte.
      const int w[4] = {wx0 * wy0, wx1 * wy0, wx0 * wy1, wx1 * wy1};
      for (int k = 0; k < 4; ++k) {
        t.cell[base + k] = static_cast<uint8_t>(cy[k] * cols + cx[k]);
        t.weight[base + k] = static_cast<uint8_t>(w[k]);
      }
    }
  }
  return t;
}

}  // namespace

const uint8_t* AspectLengths() {
  static const auto table = [] {
    std::array<uint8_t, 65> a{};
    // The formula would give 0 here; 9 keeps some thickness for ink whose shorter side is under
    // 1/64 of the longer.
    a[0] = 9;
    for (int i = 1; i <= 64; ++i)
      a[i] = static_cast<uint8_t>(std::lround(64.0 * std::sqrt(std::sin(kPi / 2 * i / 64.0))));
    return a;
  }();
  return table.data();
}

const int32_t* DensityWeights() {
  static const auto table = [] {
    std::array<int32_t, 65> q{};
    q[0] = 1;
    for (int d = 1; d <= 63; ++d) q[d] = 256 / (d + 1);
    q[64] = 0;
    return q;
  }();
  return table.data();
}

const int32_t* LogAddTable() {
  static const auto table = [] {
    std::array<int32_t, kLogAddSize> t{};
    for (int i = 0; i < kLogAddSize; ++i)
      t[i] = static_cast<int32_t>(std::lround(4096.0 * std::log1p(std::exp(-4.0 * i / 4096.0))));
    return t;
  }();
  return table.data();
}

const int16_t* SqrtTable() {
  static const auto table = [] {
    std::array<int16_t, 1024> t{};
    for (int v = 0; v < 1024; ++v) t[v] = static_cast<int16_t>(std::lround(16.0 * std::sqrt(v)));
    return t;
  }();
  return table.data();
}

const uint8_t* AtanTable() {
  static const auto table = [] {
    std::array<uint8_t, 65> t{};
    for (int i = 0; i <= 64; ++i)
      t[i] = static_cast<uint8_t>(std::lround(std::atan(i / 64.0) * 128.0 / kPi));
    return t;
  }();
  return table.data();
}

const int16_t* SineTable() {
  static const auto table = [] {
    std::array<int16_t, 65> t{};
    for (int k = 0; k <= 64; ++k)
      t[k] = static_cast<int16_t>(std::lround(64.0 * std::sin(2 * kPi * k / 256.0)));
    return t;
  }();
  return table.data();
}

const ZoneTables& ClassifierZones() {
  static const ZoneTables t = MakeZones(7, 7, 2);
  return t;
}

const ZoneTables& PinyinZones() {
  static const ZoneTables t = MakeZones(8, 5, 2, kPinyinGridRows);
  return t;
}

const ZoneTables& EnglishZones() {
  static const ZoneTables t = MakeZones(3, 3, 15);
  return t;
}

int StepAngle(int dx, int dy) {
  // No movement gives the same 0 as a step to the right, so a caller that must tell them apart has
  // to test for it first.
  if (dx == 0 && dy == 0) return 0;
  long ax = std::labs(dx), ay = std::labs(dy);
  // The angle within the first octant from the table, then unfolded.
  int a;
  // The larger component is the divisor, so it is not zero and the index stays within 0..64.
  if (ax >= ay)
    a = AtanTable()[ay * 64 / ax];
  else
    a = 64 - AtanTable()[ax * 64 / ay];
  // Mirrors the octant angle by sign, x before y: (-3, -3) goes from 32 to 96 and then to 160.
  if (dx < 0) a = 128 - a;
  if (dy < 0) a = 256 - a;
  // A slight upward slope such as (100, -1) reaches 256 here and wraps to 0.
  return a & 255;
}

}  // namespace penlore
