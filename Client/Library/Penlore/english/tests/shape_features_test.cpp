// The shape features of small hand-made point lists.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "penlore/english/CharNet.h"

namespace penlore::english {
namespace {

using Pts = std::vector<std::array<int16_t, 2>>;

// Runs ShapeFeatures over small point lists and checks its return code, the length it reports and
// the three feature groups, which lie one after another in one output vector: direction, crossing,
// concavity. Line and Join build the strokes, with a (-1, -1) pair as the pen lift between them,
// and Of adds the closing pair and makes the call. The vector is filled with a marker value
// beforehand, so a test can tell a group that was skipped from one that came out as zeros.
struct Features {
  int rc;
  int dim;
  std::vector<int16_t> v;
  const int16_t* direction() const { return v.data(); }
  const int16_t* crossing() const { return v.data() + kDirectionFeatures; }
  const int16_t* concavity() const { return v.data() + kDirectionFeatures + kCrossingFeatures; }
};

constexpr int16_t kUntouched = 777;

// `dim` goes in as the room in the output and comes back as the length filled. The closing (-1,
// -1) is added here, so callers pass points without it.
Features Of(Pts pts) {
  pts.push_back({-1, -1});
  Features f{0, kShapeFeatures, std::vector<int16_t>(kShapeFeatures, kUntouched)};
  f.rc = ShapeFeatures(reinterpret_cast<const int16_t(*)[2]>(pts.data()),
                       static_cast<int>(pts.size()), f.v.data(), &f.dim);
  return f;
}

// Gives steps + 1 points, both ends included; `steps` must not be 0, as even the first point
// divides by it. Line(0, 10, 40, 10, 20) yields 21 points, 2 apart.
Pts Line(int x1, int y1, int x2, int y2, int steps) {
  Pts p;
  for (int i = 0; i <= steps; ++i) {
    p.push_back({static_cast<int16_t>(x1 + (x2 - x1) * i / steps),
                 static_cast<int16_t>(y1 + (y2 - y1) * i / steps)});
  }
  return p;
}

Pts Join(std::initializer_list<Pts> strokes) {
  Pts out;
  for (const Pts& s : strokes) {
    // The separator goes only between strokes; a trailing one would double the pair that Of adds.
    if (!out.empty()) out.push_back({-1, -1});
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

int Sum(const int16_t* v, int from, int to) {
  int s = 0;
  for (int i = from; i < to; ++i) s += v[i];
  return s;
}

TEST(EnShapeFeatures, OnePointWritesNothing) {
  const Features f = Of({{5, 5}});
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.dim, 0);
  for (int16_t v : f.v) ASSERT_EQ(v, kUntouched);
}

TEST(EnShapeFeatures, ADotOfTwoEqualPointsHasNoDirection) {
  const Features f = Of({{5, 5}, {5, 5}});
  EXPECT_EQ(f.dim, kShapeFeatures);
  EXPECT_EQ(Sum(f.direction(), 0, kDirectionFeatures), 0);
}

TEST(EnShapeFeatures, ALeftToRightLineFillsOnlyDirectionZero) {
  const Features f = Of(Line(0, 10, 40, 10, 20));
  int zero = 0;
  for (int i = 0; i < kDirectionFeatures; ++i) {
    // Each zone holds eight directions in a row, so i % 8 is the direction whatever the zone.
    if (i % 8 == 0) {
      zero += f.direction()[i];
    } else {
      EXPECT_EQ(f.direction()[i], 0) << i;
    }
  }
  EXPECT_GT(zero, 0);
}

TEST(EnShapeFeatures, APlusStartsRunsInEveryBand) {
  const Features f = Of(Join({Line(0, 20, 40, 20, 10), Line(20, 0, 20, 40, 10)}));
  for (int i = 0; i < kCrossingFeatures; ++i) EXPECT_GT(f.crossing()[i], 0) << i;
}

TEST(EnShapeFeatures, ConcavityTellsAUFromAnArch) {
  // Row 0 is the top: the U opens upward, the arch downward.
  Pts u = Join({Line(0, 0, 0, 30, 10)});
  for (const auto& p : Line(0, 30, 30, 30, 10)) u.push_back(p);
  for (const auto& p : Line(30, 30, 30, 0, 10)) u.push_back(p);
  Pts arch;
  for (const auto& p : u) arch.push_back({p[0], static_cast<int16_t>(30 - p[1])});
  const Features open = Of(u), closed = Of(arch);
  // The group is read as two blocks of 13 values; adding both makes the check independent of which
  // block took the hit.
  auto counter = [](const Features& f, int k) { return f.concavity()[k] + f.concavity()[13 + k]; };
  EXPECT_GT(counter(open, 6), 0);  // ink left, right and below
  EXPECT_EQ(counter(open, 4), 0);
  EXPECT_GT(counter(closed, 4), 0);  // ink left, right and above
  EXPECT_EQ(counter(closed, 6), 0);
}

TEST(EnShapeFeatures, SquareInkUsesTheWholeAspectTable) {
  Pts square = Line(0, 0, 40, 0, 8);
  for (const auto& p : Line(40, 0, 40, 40, 8)) square.push_back(p);
  for (const auto& p : Line(40, 40, 0, 40, 8)) square.push_back(p);
  for (const auto& p : Line(0, 40, 0, 0, 8)) square.push_back(p);
  const Features f = Of(square);
  EXPECT_EQ(f.dim, kShapeFeatures);
  for (int d : {0, 2, 4, 6}) {
    int sum = 0;
    // A side of the square touches only some of the nine zones, so each direction is summed over
    // all of them.
    for (int z = 0; z < 9; ++z) sum += f.direction()[8 * z + d];
    EXPECT_GT(sum, 0) << d;
  }
}

TEST(EnShapeFeatures, GroupsThatFindNoRoomAreLeftAsTheyWere) {
  // 30,000 points: the direction group reads the first 1,000; the copies of the other two groups
  // do not fit the scratch arena.
  Pts many;
  for (int i = 0; i < 30000; ++i)
    many.push_back({static_cast<int16_t>(i % 300), static_cast<int16_t>(i / 300)});
  const Features f = Of(many);
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.dim, kDirectionFeatures);
  EXPECT_GT(Sum(f.direction(), 0, kDirectionFeatures), 0);
  for (int i = kDirectionFeatures; i < kShapeFeatures; ++i)
    ASSERT_EQ(f.v[static_cast<size_t>(i)], kUntouched) << i;
  // Less room than a group needs leaves it and the later ones out.
  Pts line = Line(0, 10, 40, 10, 20);
  line.push_back({-1, -1});
  std::vector<int16_t> out(kShapeFeatures, kUntouched);
  // Three values more than the first two groups need: too few for the concavity group, so `dim`
  // must come back without those three.
  int dim = kDirectionFeatures + kCrossingFeatures + 3;
  EXPECT_EQ(ShapeFeatures(reinterpret_cast<const int16_t(*)[2]>(line.data()),
                          static_cast<int>(line.size()), out.data(), &dim),
            0);
  EXPECT_EQ(dim, kDirectionFeatures + kCrossingFeatures);
  EXPECT_EQ(out[kDirectionFeatures + kCrossingFeatures], kUntouched);
}

}  // namespace
}  // namespace penlore::english
