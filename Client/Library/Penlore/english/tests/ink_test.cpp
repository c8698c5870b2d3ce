// The English ink object: intake limits, cleaning, batches, traces and their x order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "InkSketch.h"

namespace penlore::english::testing {
namespace {

TEST(EnInkProcess, TooLittleInkYieldsNoWord) {
  struct Case {
    std::string name;
    std::vector<InkPoint> pts;
  } cases[] = {
      {"four points", {{0, 0, 1}, {20, 0, 1}, {40, 0, 1}, {60, 0, 1}, {-1, -1, 0}}},
      {"a dot of close points",
       {{0, 0, 1}, {1, 0, 1}, {2, 1, 1}, {1, 2, 1}, {0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {-1, -1, 0}}},
      {"no points", {}},
      {"only pen-ups", {{-1, -1, 0}, {-1, -1, 0}}},
  };
  for (Case& c : cases) {
    auto ink = NewInk();
    EXPECT_EQ(ProcessAll(*ink, c.pts), kInkTooFew) << c.name;
    EXPECT_EQ(ink->traces.Count(), 0) << c.name;
    EXPECT_FALSE(ink->HasSelectedTraces()) << c.name;
  }
}

TEST(EnInkProcess, TooMuchInkIsRefusedBeforeAnythingIsHeld) {
  std::vector<InkPoint> many;
  for (int i = 0; i < 4097; ++i) many.push_back(InkPoint{i * 5 % 2000, i / 400 * 10, 1});
  std::vector<InkPoint> strokes;
  for (int s = 0; s < 129; ++s) {
    strokes.push_back(InkPoint{s * 30, 0, 1});
    strokes.push_back(InkPoint{s * 30 + 10, 20, 1});
    strokes.push_back(InkPoint{-1, -1, 0});
  }
  struct Case {
    std::string name;
    std::vector<InkPoint> pts;
  } cases[] = {{"4097 points", many}, {"129 strokes", strokes}};
  for (Case& c : cases) {
    auto ink = NewInk();
    int n = static_cast<int>(c.pts.size());
    EXPECT_EQ(ink->Process(c.pts.data(), &n, true), kInkTooMuch) << c.name;
    EXPECT_EQ(n, 0) << c.name;
    EXPECT_EQ(ink->raw.Count(), 0) << c.name;
    EXPECT_EQ(ink->traces.Count(), 0) << c.name;
    EXPECT_EQ(ink->yRuns.Count(), 0) << c.name;
    EXPECT_EQ(ink->yBars.Count(), 0) << c.name;
  }
  // One stroke fewer is taken.
  auto ink = NewInk();
  strokes.resize(strokes.size() - 3);
  EXPECT_NE(ProcessAll(*ink, strokes), kInkTooMuch);
  EXPECT_EQ(ink->traces.Count(), 128);
}

TEST(EnInkProcess, AFirstBatchMayFillTheRingExactly) {
  // A word-like stroke padded with repeated points to the capacity, its closing pen-up
  // included: a first batch needs no separator before it.
  std::vector<InkPoint> pts = InkSketch().Stroke(Humps(0, 0, 60, 40, 4)).Points();
  auto plain = NewInk();
  ASSERT_EQ(ProcessAll(*plain, pts), 0);
  ASSERT_EQ(plain->raw.Capacity(), kInkPointCapacity);
  pts.insert(pts.begin() + 1, static_cast<size_t>(kInkPointCapacity) - pts.size(), pts[1]);
  ASSERT_EQ(static_cast<int>(pts.size()), kInkPointCapacity);
  auto ink = NewInk();
  int n = static_cast<int>(pts.size());
  EXPECT_EQ(ink->Process(pts.data(), &n, true), 0);
  EXPECT_EQ(ink->raw.Count(), plain->raw.Count());  // the repeats are dropped again
  EXPECT_EQ(ink->traces.Count(), 1);
}

TEST(EnInkProcess, ResamplingPastTheRingIsTooMuchInk) {
  // A long flat scribble: a band 4 units high gives a fine step over 3,000 units of ink.
  Polyline flat;
  for (int i = 0; i <= 150; ++i) flat.push_back(P{i * 20.0, i % 2 ? 4.0 : 0.0});
  auto ink = NewInk();
  EXPECT_EQ(ProcessAll(*ink, InkSketch().Stroke(flat).Points()), kInkTooMuch);
  EXPECT_LE(ink->res.Count(), ink->res.Capacity());
}

TEST(EnInkProcess, PenUpsAroundTheInkAreDropped) {
  auto ink = NewInk();
  std::vector<InkPoint> pts = InkSketch().LeadingPenUps(2).Stroke(Humps(0, 0, 60, 40, 4)).Points();
  pts.push_back(InkPoint{-1, -1, 0});
  const InkPoint firstDown = pts[2];
  int n = static_cast<int>(pts.size());
  ASSERT_EQ(ink->Process(pts.data(), &n, true), 0);
  EXPECT_EQ(n, ink->raw.Count() + 1);  // the closing pen-up is kept in the batch, not stored
  ASSERT_EQ(ink->traces.Count(), 1);
  EXPECT_EQ(ink->traces.At(0)->firstRaw, 0);
  EXPECT_EQ(ink->traces.At(0)->lastRaw, ink->raw.LastIndex());
  EXPECT_TRUE(ink->raw.At(0)->flags & 1);
  EXPECT_TRUE(ink->raw.Back()->flags & 1);
  EXPECT_EQ(ink->sourceIndex[0], 2);      // the caller's third point
  EXPECT_EQ(ink->origin.x, firstDown.x);  // the first pen-down point, not a pen-up marker
  EXPECT_EQ(ink->origin.y, firstDown.y);
  EXPECT_TRUE(ink->HasSelectedTraces());
}

TEST(EnInkProcess, SecondBatchJoinsAtTheMidpointAndSharesTheOrigin) {
  auto ink = NewInk();
  std::vector<InkPoint> first =
      InkSketch().Offset(1000, 500).Stroke(Humps(0, 0, 60, 40, 4)).Points();
  std::vector<InkPoint> second =
      InkSketch().Offset(1200, 500).Stroke(Humps(0, 0, 60, 40, 4)).Points();
  const InkPoint origin = first[0], join = second[0];
  int n = static_cast<int>(first.size());
  ASSERT_EQ(ink->Process(first.data(), &n, false), 0);
  const int held = ink->raw.Tail();
  n = static_cast<int>(second.size());
  ASSERT_EQ(ink->Process(second.data(), &n, true), 0);

  EXPECT_EQ(ink->origin.x, origin.x);
  const InkPoint& sep = *ink->raw.At(held);
  const InkPoint& before = *ink->raw.At(held - 1);
  const InkPoint& after = *ink->raw.At(held + 1);
  EXPECT_EQ(sep.flags & 1, 0);
  EXPECT_EQ(after.x, (join.x - origin.x) * 5);
  EXPECT_EQ(after.y, (join.y - origin.y) * 5);
  EXPECT_EQ(sep.x, (before.x + after.x) / 2);
  EXPECT_EQ(sep.y, (before.y + after.y) / 2);
  ASSERT_EQ(ink->traces.Count(), 2);
  EXPECT_EQ(ink->traces.At(1)->firstRaw, held + 1);
  EXPECT_EQ(ink->sourceIndex[held + 1], 0);  // first point of its own batch
}

TEST(EnInkProcess, ALoneRunIsFoundAgainWhenTheNextBatchArrives) {
  auto ink = NewInk();
  std::vector<InkPoint> down = InkSketch().Stroke({{0, 100}, {0, 0}}).Points();
  std::vector<InkPoint> up = InkSketch().Stroke({{30, 0}, {30, 100}}).Points();
  int n = static_cast<int>(down.size());
  ink->Process(down.data(), &n, false);
  ASSERT_EQ(ink->yRuns.Count(), 1);
  n = static_cast<int>(up.size());
  ink->Process(up.data(), &n, true);
  // The first batch's fall stays a run (reaching over the level pen-up to the second batch's
  // first point), and the second batch's rise follows it.
  ASSERT_EQ(ink->yRuns.Count(), 2);
  const int rise = ink->traces.At(1)->firstRaw;
  EXPECT_EQ(ink->yRuns.At(0)->key, 0);
  EXPECT_EQ(ink->yRuns.At(0)->value, rise);
  EXPECT_EQ(ink->yRuns.At(1)->key, rise);
  EXPECT_EQ(ink->yRuns.At(1)->value, ink->raw.LastIndex());
}

TEST(EnInkProcess, AShakyPenIsSteadiedOnTheCallersOwnPoints) {
  // Two words of arches from a pen that shakes by about a pixel: every point moved by a fixed
  // pseudo-random offset.
  const std::vector<InkPoint> steady =
      InkSketch(2.5).Stroke(Humps(0, 0, 60, 40, 4)).Stroke(Humps(220, 0, 60, 40, 3)).Points();
  std::vector<InkPoint> pts = steady;
  static const int kShake[] = {1, -1, 0, 1, -1, -1, 0, 1, 0, -1, 1, 0, 1, -1, 0, 1, -1};
  for (size_t k = 0; k < pts.size(); ++k) {
    if (pts[k].flags == 0) continue;
    pts[k].x += kShake[k % 17];
    pts[k].y += kShake[(k + 5) % 17];
  }
  auto steadied = NewInk();
  auto asGiven = NewInk();
  auto unshaken = NewInk();
  ASSERT_EQ(ProcessAll(*unshaken, steady), 0);
  asGiven->steadyShakyInk = false;
  std::vector<InkPoint> a = pts, b = pts;
  int na = static_cast<int>(a.size()), nb = static_cast<int>(b.size());
  ASSERT_EQ(steadied->Process(a.data(), &na, true), 0);
  ASSERT_EQ(asGiven->Process(b.data(), &nb, true), 0);

  // The same caller's points are kept, in the same strokes.
  EXPECT_EQ(na, nb);
  ASSERT_EQ(steadied->raw.Count(), asGiven->raw.Count());
  ASSERT_EQ(steadied->traces.Count(), 2);
  ASSERT_EQ(asGiven->traces.Count(), 2);
  for (int r = 0; r < steadied->raw.Count(); ++r) {
    EXPECT_EQ(steadied->sourceIndex[r], asGiven->sourceIndex[r]) << r;
    EXPECT_EQ(steadied->raw.At(r)->flags & 1, asGiven->raw.At(r)->flags & 1) << r;
  }
  // Only their positions move: the ink the features are taken on turns on its way almost only
  // as much as the arches do.
  auto turning = [](const EnInk& ink) {
    double sum = 0, before = 0;
    bool have = false;
    for (int r = 1; r < ink.res.Count(); ++r) {
      const InkPoint &p = *ink.res.At(r - 1), &q = *ink.res.At(r);
      if ((p.flags & q.flags & 1) == 0) {
        have = false;
        continue;
      }
      if (p.x == q.x && p.y == q.y) continue;
      const double dir = std::atan2(q.y - p.y, q.x - p.x);
      if (have) sum += std::abs(std::remainder(dir - before, 2 * kPi));
      before = dir;
      have = true;
    }
    return sum;
  };
  const double arches = turning(*unshaken);
  EXPECT_LT(turning(*steadied) - arches, (turning(*asGiven) - arches) / 4);
}

TEST(EnInkTraces, XOrderAndEqualCentres) {
  auto ink = NewInk();
  // A vertical and a horizontal stroke share their x centre; a third lies left of both.
  std::vector<InkPoint> pts = InkSketch()
                                  .Stroke({{100, 0}, {100, 100}})
                                  .Stroke({{50, 50}, {150, 50}})
                                  .Stroke({{-100, 0}, {-100, 100}})
                                  .Points();
  ASSERT_EQ(ProcessAll(*ink, pts), 0);
  ink->SortTracesByX();
  // The heap sort puts the later of two equal traces first.
  EXPECT_EQ(ink->traces.order, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(ink->FirstByX(), 2);
  EXPECT_EQ(ink->LastByX(), 0);
  EXPECT_EQ(ink->NextByX(2), 1);
  EXPECT_EQ(ink->NextByX(1), 0);
  EXPECT_EQ(ink->NextByX(0), ink->traces.Tail());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ink->traces.At(ink->traces.order[k])->xRank, k);
}

TEST(EnInkTraces, BoxesAreYUpAndIgnorePenUps) {
  auto ink = NewInk();
  ASSERT_EQ(
      ProcessAll(*ink, InkSketch().Stroke({{0, 0}, {0, 40}}).Stroke({{30, 10}, {60, 10}}).Points()),
      0);
  const BBox b = ink->TraceRawBox(0, 1);  // spans the separator between the traces
  EXPECT_EQ(b.top, 200);
  EXPECT_EQ(b.bottom, 0);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.right, 300);
  EXPECT_EQ(b.width, 300);
  EXPECT_EQ(b.height, 200);
  const BBox none = EnInk::PointRangeBox(ink->raw, ink->traces.At(0)->lastRaw + 1,
                                         ink->traces.At(0)->lastRaw + 1);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.height, 0);
  EXPECT_EQ(none.top, INT32_MIN);
}

}  // namespace
}  // namespace penlore::english::testing
