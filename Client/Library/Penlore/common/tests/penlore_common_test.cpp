/*
 * Checks the fixed tables against values worked out from their formulas, and the point, zone and
 * text helpers on small inputs. The zone tests rely on the table layout of four entries per
 * position, and on eight direction values per cell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "penlore/EngineUtil.h"
#include "penlore/FixedTables.h"

namespace penlore {
namespace {

TEST(PenloreFixedTables, FollowTheirFormulas) {
  const uint8_t* a = AspectLengths();
  EXPECT_EQ(a[0], 9);
  EXPECT_EQ(a[1], 10);
  // sin(29.5 degrees) is about 0.493, its root 0.702, and 64 times that rounds to 45.
  EXPECT_EQ(a[21], 45);
  EXPECT_EQ(a[64], 64);
  const int32_t* q = DensityWeights();
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[1], 128);
  EXPECT_EQ(q[63], 4);
  EXPECT_EQ(q[64], 0);
  EXPECT_EQ(LogAddTable()[0], 2839);
  EXPECT_EQ(SineTable()[64], 64);
  EXPECT_EQ(SineTable()[0], 0);
}

TEST(PenloreFixedTables, StepAngleCountsDownwardFromTheRight) {
  EXPECT_EQ(StepAngle(5, 0), 0);
  EXPECT_EQ(StepAngle(0, 5), 64);
  EXPECT_EQ(StepAngle(-5, 0), 128);
  EXPECT_EQ(StepAngle(0, -5), 192);
  // The diagonals check the unfolding: both start from the table's last entry, 32.
  EXPECT_EQ(StepAngle(3, 3), 32);
  EXPECT_EQ(StepAngle(-3, -3), 160);
}

TEST(PenloreFixedTables, ZoneWeightsCoverEveryPositionAlike) {
  // total is the square of the table's scale, so a position near an edge weighs as much as one in
  // the middle.
  struct Case {
    const ZoneTables* t;
    int cells;
    int total;
  } cases[] = {{&ClassifierZones(), 49, 4}, {&PinyinZones(), 40, 4}, {&EnglishZones(), 9, 225}};
  for (const Case& c : cases) {
    for (int pos = 0; pos < 32 * 32; ++pos) {
      int sum = 0;
      for (int k = 0; k < 4; ++k) {
        ASSERT_LT(c.t->cell[pos * 4 + k], c.cells);
        sum += c.t->weight[pos * 4 + k];
      }
      EXPECT_EQ(sum, c.total) << pos;
    }
  }
}

TEST(PenloreFixedTables, PinyinGridRowsReachEveryCell) {
  // The pinyin plane's 30 rows give grid rows 0 to 14 only; those must spread over all 40 cells.
  std::vector<bool> reached(40, false);
  // Spread over 32 grid rows instead of 15, the five cell rows would leave the lowest two without
  // weight from these positions.
  for (int pos = 0; pos < kPinyinGridRows * 32; ++pos)
    for (int k = 0; k < 4; ++k)
      if (PinyinZones().weight[pos * 4 + k] > 0) reached[PinyinZones().cell[pos * 4 + k]] = true;
  EXPECT_EQ(std::count(reached.begin(), reached.end(), true), 40);
}

TEST(PenloreSqrtCompress, CapsLargeValuesAtTheEntryOf512) {
  std::vector<int16_t> v = {-5, 0, 1, 4, 1023, 1024, 30000};
  SqrtCompress(v.data(), static_cast<int>(v.size()));
  // A negative value becomes 0, 1023 still has its own entry, and from 1024 on the entry of 512
  // applies, round(16 * 22.63) = 362.
  EXPECT_EQ(v, (std::vector<int16_t>{0, 0, 16, 32, 512, 362, 362}));
}

TEST(PenlorePointUtilities, DedupShiftAndBoxSkipPenUps) {
  // The repeated pen-up collapses as well, leaving (5, 7), (9, 8), the marker and (6, 20). A
  // marker counted into the box would pull its minimum to -1.
  std::vector<HwrPoint> p = {{5, 7}, {5, 7}, {9, 8}, {-1, -1}, {-1, -1}, {6, 20}, {6, 20}};
  int n = static_cast<int>(p.size());
  DedupPoints(p.data(), &n);
  ASSERT_EQ(n, 4);
  HwrBox box = HwrPointsBox(p.data(), n);
  EXPECT_EQ(box.minX, 5);
  EXPECT_EQ(box.minY, 7);
  EXPECT_EQ(box.maxX, 9);
  EXPECT_EQ(box.maxY, 20);
  EXPECT_EQ(HwrPointsShift(p.data(), n), n);
  EXPECT_EQ(p[0].x, 0);
  EXPECT_EQ(p[3].y, 13);
  EXPECT_TRUE(IsPenUp(p[2]));
}

TEST(PenlorePointUtilities, Fit64GivesTheShorterSideItsAspectLength) {
  struct Case {
    int w, h;
    int spanX, spanY;
  } cases[] = {{192, 64, 64, 45}, {64, 192, 45, 64}, {100, 100, 64, 64}};
  // The two corner points span the whole box. For 192 x 64 the far corner lands on x = 63 and y =
  // 9 + 44 = 53, and the near one on y = 9, a span of 45.
  for (const Case& c : cases) {
    std::vector<HwrPoint> p = {{0, 0},
                               {static_cast<int16_t>(c.w - 1), static_cast<int16_t>(c.h - 1)}};
    HwrPointsFit64(p.data(), 2);
    EXPECT_EQ(p[1].x - p[0].x + 1, c.spanX) << c.w << "x" << c.h;
    EXPECT_EQ(p[1].y - p[0].y + 1, c.spanY) << c.w << "x" << c.h;
    // The shorter side is centred.
    if (c.spanY < 64) {
      EXPECT_EQ(p[0].y, (64 - c.spanY) / 2);
    }
  }
}

TEST(PenlorePointUtilities, ScaleMapsTheBoxIntoTheTarget) {
  // The box is 64 x 32 points, taken from the two real points around the marker.
  std::vector<HwrPoint> p = {{10, 10}, {-1, -1}, {73, 41}};
  HwrPointsScale(p.data(), 3, 32, 32);
  EXPECT_EQ(p[0].x, 0);
  EXPECT_EQ(p[2].x, 63 * 32 / 64);
  EXPECT_EQ(p[2].y, 31 * 32 / 32);
  EXPECT_TRUE(IsPenUp(p[1]));
}

TEST(PenloreZoneDir, StepAddsAtTheStartCellAndPairAtBoth) {
  const ZoneTables& t = ClassifierZones();
  // 392 is 49 cells times 8 directions. The step to the right has direction 0, so its weight
  // belongs in value 0.
  std::vector<int16_t> one(392), both(392);
  ZoneDirStep(one.data(), t, 0, 0, 1, 0);
  ZoneDirPair(both.data(), t, 0, 0, 1, 0);
  // Position (0, 0) and (1, 0) share the grid cell (0, 0) of cell 0.
  EXPECT_EQ(one[0], 4);
  EXPECT_EQ(both[0], 8);
  // The corner position lies before the first cell centre on both axes, so its other three entries
  // carry weight 0.
  for (int i = 1; i < 392; ++i) EXPECT_EQ(one[i], 0) << i;
  std::vector<int16_t> none(392);
  ZoneDirPair(none.data(), t, 5, 5, 5, 5);
  for (int16_t v : none) EXPECT_EQ(v, 0);
}

TEST(PenloreTextUtilities, LinesEndAtNulOrLineFeed) {
  EXPECT_EQ(LineLength("gmm\nrest"), 3);
  EXPECT_EQ(LineCompare("hmm\n", "hmm"), 0);
  EXPECT_EQ(LineCompare("hmm", "hm"), 1);
  char out[8];
  // The return value counts the characters without the NUL written after them.
  EXPECT_EQ(LineCopy(out, "geo\nx"), 3);
  EXPECT_STREQ(out, "geo");
  EXPECT_EQ(NameCmpN("qik\n", "qik", 3), 0);
  EXPECT_EQ(NameCmpN("qix", "qik", 3), 1);
}

}  // namespace
}  // namespace penlore
