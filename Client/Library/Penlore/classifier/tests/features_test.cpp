#include <gtest/gtest.h>

#include <algorithm>

#include "GuardedMemory.h"
#include "ModelBuilder.h"
#include "penlore/FixedTables.h"
#include "penlore/classifier/ClassifierEngine.h"
#include "penlore/classifier/FeatureProbe.h"

namespace penlore::testing {
namespace {

int PlaneSum(const std::vector<int16_t>& v, int plane) {
  int sum = 0;
  for (size_t i = plane; i < v.size(); i += 8) sum += v[i];
  return sum;
}

TEST(PenloreFeatures, DotNormalisesToTheCentreAndGivesAZeroVector) {
  Ink dot = {{300, 40}, {300, 40}, {300, 40}, kPenUp};
  std::vector<HwrPoint> work(kWorkPoints), out(kMaxResampled);
  int n = ResampleInk(dot.data(), static_cast<int>(dot.size()), work.data(), kWorkPoints,
                      out.data(), kMaxResampled);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[0].x, 8191);
  EXPECT_EQ(out[0].y, 8191);
  EXPECT_TRUE(IsPenUp(out[1]));
  InkFeatures f = ExtractFeatures(dot);
  ASSERT_EQ(f.proto.size(), 392u);
  for (int16_t v : f.proto) EXPECT_EQ(v, 0);
}

TEST(PenloreFeatures, HorizontalLineTouchesOnlyItsDirectionPlane) {
  struct Case {
    Ink ink;
    int plane;
  } cases[] = {{Strokes({{{100, 500}, {900, 500}}}), 0}, {Strokes({{{900, 500}, {100, 500}}}), 4}};
  for (const Case& c : cases) {
    InkFeatures f = ExtractFeatures(c.ink);
    for (int plane = 0; plane < 8; ++plane) {
      if (plane == c.plane)
        EXPECT_GT(PlaneSum(f.proto, plane), 0) << plane;
      else
        EXPECT_EQ(PlaneSum(f.proto, plane), 0) << "plane " << plane << " of a line in " << c.plane;
    }
  }
}

TEST(PenloreFeatures, PinyinVariantStretchesAWideInkOverAllItsRows) {
  // Two lines along the top and the bottom of a box eight times as wide as tall: the pinyin
  // features stretch the height over all five cell rows, while the character features keep
  // the aspect and leave the outer rows empty.
  const Ink wide = Strokes({{{100, 100}, {900, 100}}, {{100, 200}, {900, 200}}});
  auto rowSum = [](const std::vector<int16_t>& v, int cols, int row) {
    int sum = 0;
    for (int cell = row * cols; cell < (row + 1) * cols; ++cell)
      for (int d = 0; d < 8; ++d) sum += v[static_cast<size_t>(cell) * 8 + d];
    return sum;
  };
  FeatureProbe pinyin(1, FeatureVariant::kPinyin);
  InkFeatures p;
  ASSERT_TRUE(pinyin.Extract(wide.data(), static_cast<int>(wide.size()), &p));
  ASSERT_EQ(p.proto.size(), 320u);
  EXPECT_GT(rowSum(p.proto, 8, 0), 0);
  EXPECT_GT(rowSum(p.proto, 8, 4), 0);
  const InkFeatures c = ExtractFeatures(wide);
  ASSERT_EQ(c.proto.size(), 392u);
  EXPECT_EQ(rowSum(c.proto, 7, 0), 0);
  EXPECT_EQ(rowSum(c.proto, 7, 6), 0);
}

TEST(PenloreFeatures, TwoStrokesGiveOneOffStrokeSegment) {
  // Two downward strokes in the 64 x 64 frame; the pen moves diagonally up between them.
  auto features = [](const Ink& ink) {
    std::vector<int16_t> v(392);
    AddDirectionFeatures(ink.data(), static_cast<int>(ink.size()), ClassifierZones(), v.data());
    return v;
  };
  Ink two = Strokes({{{10, 10}, {10, 50}}, {{50, 10}, {50, 50}}});
  std::vector<int16_t> v = features(two);
  // Every grid position's weights sum to 4: a stroke step counts at both ends, a move step
  // at its start only.
  EXPECT_EQ(PlaneSum(v, 2), 2 * 40 * 8);
  EXPECT_EQ(PlaneSum(v, 7), 40 * 4);
  for (int plane : {0, 1, 3, 4, 5, 6}) EXPECT_EQ(PlaneSum(v, plane), 0) << plane;
  Ink three = Strokes({{{10, 10}, {10, 50}}, {{50, 10}, {50, 50}}, {{60, 10}, {60, 50}}});
  EXPECT_EQ(PlaneSum(features(three), 7), 40 * 4 + 10 * 4);
}

TEST(PenloreFeatures, CornerGivesTwoFrames) {
  InkFeatures f = ExtractFeatures(Strokes({{{100, 100}, {100, 900}, {900, 900}}}));
  ASSERT_EQ(f.frameCount, 2);
  EXPECT_NEAR(f.frames[0], 0, 4);
  EXPECT_GT(f.frames[1], 150);
  EXPECT_GT(f.frames[4], 150);
  EXPECT_NEAR(f.frames[5], 0, 4);
  // The first frame looks ahead to the second; the last repeats itself.
  EXPECT_EQ(f.frames[2], f.frames[0] + f.frames[4]);
  EXPECT_EQ(f.frames[6], f.frames[4]);
}

TEST(PenloreFeatures, ResamplingKeepsInsideItsArraysForEndlessInk) {
  // Both arrays end at a guard page: a write past either crashes.
  GuardedMemory work(sizeof(HwrPoint) * (kWorkPoints - kMaxResampled));
  GuardedMemory out(sizeof(HwrPoint) * kMaxResampled);
  Ink scribble;
  for (int i = 0; i < 20000; ++i) {
    scribble.push_back({static_cast<int16_t>(i % 2 ? 0 : 3000), static_cast<int16_t>(i % 3000)});
    if (i % 50 == 49) scribble.push_back(kPenUp);
  }
  int n = ResampleInk(scribble.data(), static_cast<int>(scribble.size()),
                      reinterpret_cast<HwrPoint*>(work.data()), kWorkPoints - kMaxResampled,
                      reinterpret_cast<HwrPoint*>(out.data()), kMaxResampled);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, kMaxResampled);
  EXPECT_TRUE(IsPenUp(reinterpret_cast<HwrPoint*>(out.data())[n - 1]));
  // The engine takes such a list too.
  InkFeatures f = ExtractFeatures(scribble);
  EXPECT_EQ(f.proto.size(), 392u);
}

TEST(PenloreFeatures, RotationCorrectionsStraightenTiltedInk) {
  auto distance = [](const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    long d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += long{a[i] - b[i]} * (a[i] - b[i]);
    return d;
  };
  struct Case {
    const char* name;
    int32_t flags;
    std::vector<uint32_t> codes;
  } cases[] = {{"correction A", kFlagSequence | kFlagRotateA, {0x5341, 0x53E3}},
               {"correction B", kFlagSequence | kFlagRotateB, {0x5341, 0x5DDD}}};
  for (const Case& c : cases) {
    for (const DrawnChar& ch : FiveCharacters()) {
      if (std::find(c.codes.begin(), c.codes.end(), ch.code) == c.codes.end()) continue;
      std::vector<int16_t> upright = ExtractFeatures(ch.ink).proto;
      for (double degrees : {-12.0, -6.0, 6.0, 12.0}) {
        Ink tilted = Rotated(ch.ink, degrees);
        EXPECT_LT(distance(ExtractFeatures(tilted, c.flags).proto, upright),
                  distance(ExtractFeatures(tilted).proto, upright))
            << c.name << " " << std::hex << ch.code << std::dec << " at " << degrees;
      }
    }
  }
}

TEST(PenloreFeatures, RotationByQuarterTurnsAndSmallAngles) {
  Ink p = {{100, 0}, kPenUp, {0, 100}};
  RotatePoints(p.data(), 3, 64);
  EXPECT_EQ(p[0].x, 0);
  EXPECT_EQ(p[0].y, 100);
  EXPECT_TRUE(IsPenUp(p[1]));
  EXPECT_EQ(p[2].x, -100);
  Ink q = {{640, 0}};
  RotatePoints(q.data(), 1, -32);  // 45 degrees back
  EXPECT_NEAR(q[0].x, 450, 5);
  EXPECT_NEAR(q[0].y, -450, 5);
  Ink r = {{1, 0}};
  RotatePoints(r.data(), 1, 128);  // (-1, 0) would read as a pen-up coordinate
  EXPECT_EQ(r[0].x, 0);
}

}  // namespace
}  // namespace penlore::testing
