// Y-bars, line and word starts, resampling and the slant correction on sketched writing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "InkSketch.h"

namespace penlore::english::testing {
namespace {

// Sends sketched strokes through the ink processing and checks what it leaves in the EnInk: the
// y-bars with their midline and height, the line and word starts, the resampled points and the
// slant. Most tests go through ProcessAll on a fresh ink; the resampling test fills the raw
// points, trace and y-bar by hand and calls Resample alone. For the slant, Arches draws writing
// with a known lean and Lean measures what is left of it after processing.
TEST(EnYBars, FewRunsGiveAHorizontalLineThroughTheBoxMiddle) {
  auto ink = NewInk();
  ASSERT_EQ(ProcessAll(*ink, InkSketch().Stroke({{0, 100}, {50, 0}, {100, 100}}).Points()), 0);
  ASSERT_EQ(ink->yBars.Count(), 1);
  const EnYBar& y = *ink->yBars.At(0);
  const BBox box = ink->YBarRawBox(0);
  EXPECT_EQ(y.valid, 1);
  EXPECT_EQ(y.slope, 0);
  EXPECT_EQ(y.midline, static_cast<float>((box.top + box.bottom) / 2));
  EXPECT_EQ(y.ascender - y.topOfYBar, static_cast<float>(y.height));
}

TEST(EnYBars, VerticalZigzagCannotBeFitted) {
  Polyline zigzag;
  // All x are 0, so the points have no width along which a line could be fitted.
  for (int i = 0; i <= 10; ++i) zigzag.push_back(P{0, i % 2 ? 100.0 : 0.0});
  auto ink = NewInk();
  EXPECT_EQ(ProcessAll(*ink, InkSketch().Stroke(zigzag).Points()), -1);
}

TEST(EnYBars, ALineTwoHeightsLowerStartsANewLine) {
  auto ink = NewInk();
  ASSERT_EQ(
      ProcessAll(
          *ink,
          InkSketch().Stroke(Humps(0, 0, 60, 40, 5)).Stroke(Humps(0, -120, 60, 40, 5)).Points()),
      0);
  ASSERT_EQ(ink->yBars.Count(), 2);
  EXPECT_EQ(ink->yBars.At(0)->lineBreak, 1);
  EXPECT_EQ(ink->yBars.At(1)->lineBreak, 1);
  EXPECT_EQ(ink->traces.At(1)->wordStart, 1);
  EXPECT_EQ(ink->traces.At(1)->yBar, 1u);
  // The first line counts as a jump too, so two lines give 2.
  EXPECT_EQ(ink->lineJumpCount, 2);
  // The sketch is drawn at five units to one: the shift of 120 becomes 600, and the hump height of
  // 60 becomes 300.
  EXPECT_NEAR(ink->yBars.At(0)->midline - ink->yBars.At(1)->midline, 600, 30);
  EXPECT_NEAR(ink->yBars.At(1)->height, 300, 30);
}

TEST(EnYBars, AGapOfMoreThanOneHeightStartsAWord) {
  struct Case {
    // Measured from the right end of the first stroke, whose five humps of width 40 end at 200.
    // The humps are 60 high, so 90 is more than one height and 30 is less.
    double gap;
    int wordStart;
  } cases[] = {{90, 1}, {30, 0}};
  for (const Case& c : cases) {
    auto ink = NewInk();
    ASSERT_EQ(ProcessAll(*ink, InkSketch()
                                   .Stroke(Humps(0, 0, 60, 40, 5))
                                   .Stroke(Humps(200 + c.gap, 0, 60, 40, 5))
                                   .Points()),
              0);
    ASSERT_EQ(ink->yBars.Count(), 1) << c.gap;
    EXPECT_EQ(ink->traces.At(0)->wordStart, 1);
    EXPECT_EQ(ink->traces.At(1)->wordStart, c.wordStart) << c.gap;
    EXPECT_EQ(ink->yBars.At(0)->lineBreak, 1);
  }
}

TEST(EnYBars, ResamplingStepIsAnEighthOfTheHeight) {
  struct Case {
    // The division drops the remainder: 15 / 8 gives 1 and 23 / 8 gives 2.
    int height, step;
  } cases[] = {{8, 1}, {15, 1}, {16, 2}, {23, 2}, {24, 3}, {80, 10}};
  for (const Case& c : cases) {
    auto ink = NewInk();
    // 21 points, 12 apart, span 0 to 240. Every step in the table divides 240, so the last
    // resampled point falls on the end: step 10 gives 25 points.
    for (int i = 0; i <= 20; ++i) ink->raw.Push(InkPoint{i * 12, 0, 1});
    EnTrace t;
    t.lastRaw = 20;
    ink->traces.Push(t);
    EnYBar y;
    y.valid = 1;
    y.height = c.height;
    ink->yBars.Push(y);
    ink->Resample(0);
    ASSERT_EQ(ink->res.Count(), 240 / c.step + 1) << c.height;
    for (int i = 1; i < ink->res.Count(); ++i) {
      ASSERT_EQ(ink->res.At(i)->x - ink->res.At(i - 1)->x, c.step) << c.height << " at " << i;
    }
    EXPECT_EQ(ink->traces.At(0)->firstRes, 0);
    EXPECT_EQ(ink->traces.At(0)->lastRes, ink->res.LastIndex());
    EXPECT_EQ(ink->firstUnresampled, 1);
  }
}

// Upright arches, leaning by `shear`: one slant sample per arch, where its downstroke is straight.
std::vector<InkPoint> Arches(int n, double shear) {
  return InkSketch(20).Shear(shear).Stroke(Humps(0, 0, 600, 400, n)).Points();
}

// How far the downstrokes still lean: dx/dy from the first to the last falling point within the
// middle fifth of the band, where the arches are straight, averaged over the downstrokes.
double Lean(const EnInk& ink) {
  const EnYBar& y = *ink.yBars.At(0);
  const double mid = (y.baseline + y.topOfYBar) / 2, reach = y.height / 10.0;
  // A point counts as falling when its successor lies lower than its predecessor, so it needs a
  // neighbour on both sides.
  auto inside = [&](int i) {
    const InkPoint& p = *ink.res.At(i);
    return (p.flags & 1) && i + 1 < ink.res.Count() && i > 0 &&
           ink.res.At(i + 1)->y < ink.res.At(i - 1)->y && std::abs(p.y - mid) <= reach;
  };
  double sum = 0;
  int strokes = 0;
  for (int i = 0; i < ink.res.Count(); ++i) {
    if (!inside(i)) continue;
    // The look at j + 1 stays within the array, because `inside` holds for j only if j + 1 is
    // below the count.
    int j = i;
    while (inside(j + 1)) ++j;
    // A run of a single point has no height difference to divide by.
    if (j > i) {
      sum += double(ink.res.At(j)->x - ink.res.At(i)->x) / (ink.res.At(j)->y - ink.res.At(i)->y);
      ++strokes;
    }
    // Jumps to the end of the run, so that each downstroke is averaged in once.
    i = j;
  }
  EXPECT_GE(strokes, 1);
  // 99 lies far outside the tolerance of the callers, so a missing downstroke cannot pass as
  // upright writing.
  return strokes ? sum / strokes : 99;
}

TEST(EnSlant, LeaningWritingIsUprightAfterCorrection) {
  for (double shear : {0.0, 0.3, -0.3, 0.5}) {
    auto ink = NewInk();
    ASSERT_EQ(ProcessAll(*ink, Arches(6, shear)), 0) << shear;
    ASSERT_EQ(ink->yBars.Count(), 1) << shear;
    EXPECT_NEAR(Lean(*ink), 0, 0.06) << shear;
  }
}

TEST(EnSlant, FewSamplesShearByAQuarterEach) {
  const double shear = 0.4;
  for (int n = 1; n <= 3; ++n) {
    auto ink = NewInk();
    ASSERT_EQ(ProcessAll(*ink, Arches(n, shear)), 0) << n;
    // Each sample takes off a quarter of the lean: from 0.4, one sample leaves 0.3, two leave 0.2
    // and three leave 0.1.
    EXPECT_NEAR(Lean(*ink), shear * (4 - n) / 4, 0.06) << n << " samples";
  }
}

TEST(EnYBars, HugeInkIsReadLikeTheSameInkSmall) {
  std::vector<InkPoint> small = InkSketch(10)
                                    .Stroke(Humps(0, 0, 200, 120, 5))
                                    .Stroke(Humps(1000, 0, 200, 120, 6))
                                    .Stroke(Humps(2000, 0, 200, 120, 8))
                                    .Stroke(Humps(0, -600, 200, 120, 8))
                                    .Points();
  std::vector<InkPoint> huge = small;
  for (InkPoint& p : huge) {
    // Only pen-down points are scaled and moved; the pen-up entries must keep their values to go
    // on separating the strokes.
    if (p.flags & 1) {
      // Both offsets are multiples of 10, so dividing by 10 gives back whole coordinates, merely
      // shifted by -700 and 12345. That is why heights and point counts can be compared exactly
      // below.
      p.x = p.x * 10 - 7000;
      p.y = p.y * 10 + 123450;
    }
  }
  auto a = NewInk(), b = NewInk();
  ASSERT_EQ(ProcessAll(*a, small), 0);
  ASSERT_EQ(ProcessAll(*b, huge), 0);
  EXPECT_EQ(a->Divisor(), 1);
  EXPECT_EQ(b->Divisor(), 10);
  ASSERT_EQ(a->traces.Count(), 4);
  ASSERT_EQ(b->traces.Count(), a->traces.Count());
  for (int t = 0; t < a->traces.Count(); ++t) {
    EXPECT_EQ(b->traces.At(t)->firstRaw, a->traces.At(t)->firstRaw) << t;
    EXPECT_EQ(b->traces.At(t)->lastRaw, a->traces.At(t)->lastRaw) << t;
    EXPECT_EQ(b->traces.At(t)->wordStart, a->traces.At(t)->wordStart) << t;
    EXPECT_EQ(b->traces.At(t)->yBar, a->traces.At(t)->yBar) << t;
  }
  EXPECT_EQ(a->traces.At(1)->wordStart, 1);
  EXPECT_EQ(a->traces.At(3)->wordStart, 1);
  ASSERT_EQ(a->yBars.Count(), 2);
  ASSERT_EQ(b->yBars.Count(), 2);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(b->yBars.At(y)->height, a->yBars.At(y)->height) << y;
    EXPECT_EQ(b->yBars.At(y)->lineBreak, a->yBars.At(y)->lineBreak) << y;
    EXPECT_EQ(b->yBars.At(y)->lastTrace, a->yBars.At(y)->lastTrace) << y;
  }
  ASSERT_EQ(b->res.Count(), a->res.Count());
}

}  // namespace
}  // namespace penlore::english::testing
