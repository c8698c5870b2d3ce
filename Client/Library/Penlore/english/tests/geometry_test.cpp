// The English ink's geometry functions and character classes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "penlore/english/EnGeometry.h"

namespace penlore::english {
namespace {

// Checks integer ink geometry and the character class tables against fixed expected values, mostly
// by walking a local table of cases and streaming the failing case into the message. No state
// passes between tests, so they can run in any order. Some helpers serve as the yardstick for
// others: Dir24 judges the vectors of DirUnit24, OctLength measures what UnitDir2048 returns, and
// CharToClass and ClassToChar are run against each other. For the shaky-ink tests, PadLine makes
// repeatable pen samples and MeanOffLine scores how far points stray from the ideal line.
// Directions take y as growing upward.
TEST(EnGeometry, OctLengthReadsSixteenBitComponents) {
  struct Case {
    int dx, dy, want;
  } cases[] = {
      {3, -4, 5},         {0, 0, 0},         {-7, 0, 7},
      {10, 10, 15},       {65536 + 5, 0, 5},  // only the low 16 bits count
      {-32768, 2, 32769},                     // the most negative 16-bit value keeps its magnitude
  };
  // The expected values fit the larger magnitude plus half the smaller, rounded down, not a true
  // square root: {3, -4} gives 4 + 3/2 = 5, {10, 10} gives 10 + 5 = 15, and {-32768, 2} gives
  // 32768 + 1 = 32769.
  for (const Case& c : cases) EXPECT_EQ(OctLength(c.dx, c.dy), c.want) << c.dx << "," << c.dy;
}

TEST(EnGeometry, Dir24SectorsClockwiseFromUp) {
  struct Case {
    int x2, y2;
    int want;
  } cases[] = {
      {10, 0, 6},    // right
      {-10, 0, 17},  // left
      {0, 4, 0},     // straight up: dx 0 is taken as 1
      {0, -4, 11},   // straight down
      {0, 1, 2},     // one unit up: dy / 1 is a 45-degree slope
      {10, 1, 5},         {10, 10, 2},   {-10, -10, 14},
      {10, -10, 8},       {-10, 10, 20},  // 45 degrees falls by the integer slope tests
      {65536 + 10, 0, 6},                 // 16-bit coordinates
  };
  // A sector spans 15 degrees, so right, 90 degrees clockwise from up, opens sector 6. Straight
  // down gives 11 rather than 12 because dx 0 becomes 1, which turns (0, -4) to about 166 degrees,
  // just inside 165 to 180.
  for (const Case& c : cases) EXPECT_EQ(Dir24(0, 0, c.x2, c.y2), c.want) << c.x2 << "," << c.y2;
  // A full turn in small steps visits the sectors in clockwise order, each once.
  std::vector<int> seen;
  // Counting degrees down turns clockwise. The sweep starts 1 degree past up and ends at 359, so
  // it stops inside sector 23 and never records sector 0 a second time.
  for (int deg = 89; deg > 89 - 360; deg -= 2) {
    const double a = deg * 3.14159265358979 / 180;
    const int code = Dir24(0, 0, static_cast<int>(std::lround(1000 * std::cos(a))),
                           static_cast<int>(std::lround(1000 * std::sin(a))));
    // Only changes of sector are recorded, so a step backwards or a skipped sector would show up
    // in the size or the order checked below.
    if (seen.empty() || seen.back() != code) seen.push_back(code);
  }
  ASSERT_EQ(seen.size(), 24u);
  for (int k = 0; k < 24; ++k) EXPECT_EQ(seen[k], k);
}

TEST(EnGeometry, DirUnit24PointsIntoItsSectorAndIgnoresBadCodes) {
  for (int k = 0; k < 24; ++k) {
    float s = 9, c = 9;
    // The sine comes out first and is the y part; the cosine is the x part. Both are scaled by
    // 1000 before the cast, since truncating a unit vector to int would lose its direction.
    DirUnit24(static_cast<uint8_t>(k), &s, &c);
    // The unit vector lies in its own sector.
    EXPECT_EQ(Dir24(0, 0, static_cast<int>(1000 * c), static_cast<int>(1000 * s)), k);
  }
  // Code 24 is the first one out of range. The 9s lie outside what a sine or cosine can be, so
  // finding them again shows that nothing was written.
  float s = 9, c = 9;
  DirUnit24(24, &s, &c);
  EXPECT_EQ(s, 9);
  EXPECT_EQ(c, 9);
}

TEST(EnGeometry, UnitDir2048KeepsDirectionAtFixedLength) {
  struct Case {
    int dx, dy;
  } cases[] = {{10, 0}, {0, -3}, {3, 4}, {-700, 200}, {1, 1}, {-32000, 31000}};
  for (const Case& c : cases) {
    int ux = 0, uy = 0;
    UnitDir2048(InkPoint{5, 5, 1}, InkPoint{5 + c.dx, 5 + c.dy, 1}, &ux, &uy);
    // The fixed length is in OctLength's measure, not the Euclidean one. A Euclidean 2048 along
    // {3, 4} would be about (1229, 1638), which measures 1638 + 614 = 2252 and would fail here.
    EXPECT_NEAR(OctLength(ux, uy), 2048, 8) << c.dx << "," << c.dy;
    EXPECT_EQ(ux > 0, c.dx > 0);
    EXPECT_EQ(uy < 0, c.dy < 0);
  }
  // Starting from 1 makes sure the zeros are really written when the two points coincide.
  int ux = 1, uy = 1;
  UnitDir2048(InkPoint{5, 5, 1}, InkPoint{5, 5, 1}, &ux, &uy);  // no move: no direction
  EXPECT_EQ(ux, 0);
  EXPECT_EQ(uy, 0);
}

TEST(EnGeometry, DedupInkPointsDropsNearAndRepeatedPoints) {
  struct Case {
    std::string name;
    std::vector<InkPoint> in;
    std::vector<InkPoint> want;
    std::vector<int> source;
  } cases[] = {
      {"closer than 4", {{0, 0, 1}, {1, 1, 1}, {5, 0, 1}}, {{0, 0, 1}, {5, 0, 1}}, {0, 2}},
      {"leading, repeated and trailing pen-ups",
       {{-1, -1, 0}, {0, 0, 1}, {10, 0, 1}, {-1, -1, 0}, {-1, -1, 0}, {20, 0, 1}, {-1, -1, 0}},
       {{0, 0, 1}, {10, 0, 1}, {-1, -1, 0}, {20, 0, 1}, {-1, -1, 0}},
       {1, 2, 3, 5, 6}},
      {"the same place after a pen-up starts a stroke",
       {{0, 0, 1}, {-1, -1, 0}, {0, 0, 1}},
       {{0, 0, 1}, {-1, -1, 0}, {0, 0, 1}},
       {0, 1, 2}},
      {"nothing", {}, {}, {}},
  };
  for (Case& c : cases) {
    // The extra slot gives the empty case a real buffer, and -7 is no valid index, so an entry
    // left unwritten is noticed.
    std::vector<int> source(c.in.size() + 1, -7);
    // Points are compacted in place, and source[i] tells which input index the kept point i came
    // from. In the pen-up case the leading marker (0) and the repeat (4) go, while one closing
    // marker stays, leaving 1, 2, 3, 5, 6.
    const int n = DedupInkPoints(c.in.data(), source.data(), static_cast<int>(c.in.size()));
    ASSERT_EQ(n, static_cast<int>(c.want.size())) << c.name;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(c.in[i].x, c.want[i].x) << c.name << " " << i;
      EXPECT_EQ(c.in[i].y, c.want[i].y) << c.name << " " << i;
      EXPECT_EQ(c.in[i].flags, c.want[i].flags) << c.name << " " << i;
      EXPECT_EQ(source[i], c.source[i]) << c.name << " " << i;
    }
  }
}

TEST(EnGeometry, SmoothStrokePullsCornersAndLeavesShortStrokes) {
  std::vector<InkPoint> two = {{0, 0, 1}, {9, 9, 1}};
  // With two points there is no inner point to move, so both must come back as they were.
  SmoothStroke(two.data(), 2);
  EXPECT_EQ(two[1].x, 9);
  std::vector<InkPoint> corner = {{0, 0, 1}, {4, 8, 1}, {8, 0, 1}};
  SmoothStroke(corner.data(), 3);
  EXPECT_EQ(corner[1].x, 4);
  // The result fits weights of 1, 2, 1 over a point and its neighbours: (0 + 2 * 8 + 0) / 4 = 4.
  EXPECT_EQ(corner[1].y, 4);
  EXPECT_EQ(corner[2].y, 0);  // the ends stay
  std::vector<InkPoint> line = {{0, 0, 1}, {5, 10, 1}, {10, 20, 1}, {15, 30, 1}};
  SmoothStroke(line.data(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(line[i].y, 10 * i);  // evenly spaced straight ink stays
}

// Pad points every `step` pixels along a line from (x0, y0) in direction (dx, dy) (a unit
// vector), each moved across the line by shake times a fixed pseudo-random offset of about a
// pixel, rounded to the pixel as a pad gives them; closed by a pen-up point.
std::vector<InkPoint> PadLine(double x0, double y0, double dx, double dy, int points, double shake,
                              double step = 2.5) {
  static const double kOffsets[] = {0.9,  -1.2, 0.3, 1.1,  -0.7, -1.4, 0.6, 1.3,
                                    -0.2, -1.0, 1.2, -0.5, 0.8,  -1.3, 0.1, 1.0};
  std::vector<InkPoint> out;
  for (int k = 0; k < points; ++k) {
    // The offset is applied along (-dy, dx), the normal of the line. For a level line from (10,
    // 40) with shake 1, point 1 has offset -1.2 and lands at (12.5, 38.8), rounded to (13, 39).
    const double across = shake * kOffsets[k % 16];
    out.push_back(InkPoint{static_cast<int32_t>(std::lround(x0 + step * k * dx - across * dy)),
                           static_cast<int32_t>(std::lround(y0 + step * k * dy + across * dx)), 1});
  }
  out.push_back(InkPoint{-1, -1, 0});
  return out;
}

// The mean distance of a stroke's points from the line through (x0, y0) along (dx, dy).
double MeanOffLine(const std::vector<std::pair<double, double>>& pts, double x0, double y0,
                   double dx, double dy) {
  double sum = 0;
  // The cross product equals the distance only while (dx, dy) has length 1. The list must not be
  // empty, as the sum is divided by its size.
  for (const auto& [x, y] : pts) sum += std::abs((x - x0) * dy - (y - y0) * dx);
  return sum / static_cast<double>(pts.size());
}

TEST(EnGeometry, SmoothShakyInkLeavesSteadyInkAlone) {
  // A circle of radius r sampled every `step` pixels.
  auto circle = [](double r, double step) {
    std::vector<InkPoint> out;
    // k * step is the arc length walked so far, so dividing it by r gives the angle. The centre at
    // (2r, 2r) keeps the coordinates positive.
    for (int k = 0; k * step < 2 * r * 3.14159; ++k) {
      const double a = k * step / r;
      out.push_back(InkPoint{static_cast<int32_t>(std::lround(2 * r + r * std::cos(a))),
                             static_cast<int32_t>(std::lround(2 * r + r * std::sin(a))), 1});
    }
    return out;
  };
  const struct {
    const char* name;
    std::vector<InkPoint> pts;
  } cases[] = {
      {"a level line", PadLine(10, 40, 1, 0, 40, 0)},
      {"a slanted line", PadLine(10, 40, 0.6, 0.8, 40, 0)},
      {"a circle on the pixel grid", circle(20, 2.5)},
      {"a large circle with samples far apart", circle(60, 15)},
      {"a line shaken by a tenth of a pixel", PadLine(10, 40, 0.8, -0.6, 40, 0.1)},
      {"two points", {{0, 0, 1}, {3, 9, 1}}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    // An empty result means the ink is to be used as given. Rounding to whole pixels alone must
    // not count as shaking, which is why the slanted line and the grid circle are here.
    EXPECT_TRUE(SmoothShakyInk(c.pts.data(), static_cast<int>(c.pts.size()), 5).empty()) << c.name;
  }
}

TEST(EnGeometry, SmoothShakyInkSteadiesEachStrokeAndKeepsItsEndsAndCorners) {
  const struct {
    const char* name;
    double x0, y0, dx, dy;
  } lines[] = {
      {"level", 10, 40, 1, 0}, {"rising", 10, 40, 0.6, 0.8}, {"falling", 30, 90, 0.8, -0.6}};
  for (const auto& l : lines) {
    // Two strokes of the same line, the second further on, and a pen-up between them.
    std::vector<InkPoint> pts = PadLine(l.x0, l.y0, l.dx, l.dy, 40, 1);
    // The first stroke runs 39 * 2.5 = 97.5 units, so starting at 120 leaves a gap. Both strokes
    // lie on one line, so a single MeanOffLine call can score them together.
    const std::vector<InkPoint> second =
        PadLine(l.x0 + 120 * l.dx, l.y0 + 120 * l.dy, l.dx, l.dy, 40, 1);
    pts.insert(pts.end(), second.begin(), second.end());
    const int n = static_cast<int>(pts.size());
    const auto out = SmoothShakyInk(pts.data(), n, 5);
    ASSERT_EQ(out.size(), pts.size()) << l.name;
    std::vector<std::pair<double, double>> before, after;
    for (int k = 0; k < n; ++k) {
      const InkPoint& p = pts[static_cast<size_t>(k)];
      const auto [x, y] = out[static_cast<size_t>(k)];
      // The order of these tests keeps the indexing in range: k == 0 stops before k - 1 is read,
      // and the last point is a pen-up, so its own flag stops before k + 1 is read.
      const bool end = k == 0 || p.flags == 0 || pts[static_cast<size_t>(k - 1)].flags == 0 ||
                       pts[static_cast<size_t>(k + 1)].flags == 0;
      if (p.flags == 0) {
        // Pen-up markers come back unscaled, while pen-down points are multiplied by the factor 5
        // passed in.
        EXPECT_EQ(x, p.x) << l.name << " pen-up " << k;
        EXPECT_EQ(y, p.y) << l.name << " pen-up " << k;
      } else if (end) {
        EXPECT_EQ(x, p.x * 5) << l.name << " stroke end " << k;
        EXPECT_EQ(y, p.y * 5) << l.name << " stroke end " << k;
      } else {
        before.emplace_back(p.x, p.y);
        // Dividing by 5.0 brings the result back to pad pixels, keeping the fractions, so that
        // both means are in the same unit.
        after.emplace_back(x / 5.0, y / 5.0);
      }
    }
    EXPECT_LT(MeanOffLine(after, l.x0, l.y0, l.dx, l.dy),
              MeanOffLine(before, l.x0, l.y0, l.dx, l.dy) / 3)
        << l.name;
  }

  // A shaky stroke down and back up, as an "n" is written: it turns where the pen turned.
  std::vector<InkPoint> cusp = PadLine(40, 90, 0.1, -1, 21, 1, 3.5);
  // The closing pen-up is removed so that the way down and the way up form one stroke, with the
  // turn at index 20 of the 21 points.
  cusp.pop_back();
  const InkPoint turn = cusp.back();
  const std::vector<InkPoint> up = PadLine(turn.x, turn.y, 0.1, 1, 21, 1, 3.5);
  // The first point of the way up is skipped: it is the turn itself moved by the first offset, and
  // would put a second point beside the cusp.
  cusp.insert(cusp.end(), up.begin() + 1, up.end());
  const auto out = SmoothShakyInk(cusp.data(), static_cast<int>(cusp.size()), 5);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[20].first, turn.x * 5);
  EXPECT_EQ(out[20].second, turn.y * 5);
}

TEST(EnGeometry, LineFitFindsTheLineOrFails) {
  std::vector<IntPoint3> on = {{0, 1, 0}, {1, 3, 0}, {2, 5, 0}, {5, 11, 0}};
  float slope = 0, intercept = 0;
  ASSERT_TRUE(LineFit(on.data(), 4, &slope, &intercept));
  EXPECT_FLOAT_EQ(slope, 2);
  EXPECT_FLOAT_EQ(intercept, 1);
  std::vector<IntPoint3> vertical = {{7, 1, 0}, {7, 9, 0}, {7, 4, 0}};
  // Equal x values leave the slope undefined, so the fit must report failure; so must a count of
  // 0.
  EXPECT_FALSE(LineFit(vertical.data(), 3, &slope, &intercept));
  EXPECT_FALSE(LineFit(on.data(), 0, &slope, &intercept));
}

TEST(EnGeometry, SortsAscendByTheirKey) {
  std::vector<IntPoint3> pts = {{1, 5, 0}, {2, -3, 0}, {3, 9, 0}, {4, 0, 0}, {5, 5, 0}};
  SortPointsByY(pts.data(), 5);
  // Two points share y = 5, so the check allows equal neighbours and leaves their order open.
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_LE(pts[i - 1].y, pts[i].y);
  EXPECT_EQ(pts[0].x, 2);
  std::vector<ScorePair> pairs = {{0.5f, 1}, {-2.f, 2}, {7.f, 3}};
  SortScorePairs(pairs.data(), 3);
  // The score is the key and the value travels with it: -2 carries 2 to the front, ahead of 0.5
  // with 1 and 7 with 3.
  EXPECT_EQ(pairs[0].value, 2);
  EXPECT_EQ(pairs[2].value, 3);
}

TEST(EnGeometry, ChordSpreadMeasuresBulgeAcrossTheChord) {
  EnPoints pts;
  // Nine points run level from x = 0 to 800 with one peak of 200 at x = 400, so the chord is 800
  // and the spread across it is 200.
  for (int i = 0; i <= 8; ++i) pts.Push(InkPoint{i * 100, i == 4 ? 200 : 0, 1});
  int spread = -1, chord = -1;
  ChordSpread(pts, 0, 8, 1, &spread, &chord);
  EXPECT_EQ(chord, 800);
  EXPECT_NEAR(spread, 200, 2);
  ChordSpread(pts, 0, 8, 0, &spread, &chord);  // a step of 0 is taken as 1, not a hang
  EXPECT_NEAR(spread, 200, 2);
  EnPoints same;
  same.Push(InkPoint{3, 3, 1});
  // First and last are the same point, so there is no chord direction to measure against. The
  // variables still hold the earlier results, so the zeros must be written.
  ChordSpread(same, 0, 0, 1, &spread, &chord);
  EXPECT_EQ(spread, 0);
  EXPECT_EQ(chord, 0);
}

TEST(EnGeometry, SegmentsIntersectCases) {
  struct Case {
    std::string name;
    InkPoint p1, p2, p3, p4;
    bool want;
    int x, y;
  } cases[] = {
      {"crossing", {0, 0, 1}, {10, 10, 1}, {0, 10, 1}, {10, 0, 1}, true, 5, 5},
      {"touching", {0, 0, 1}, {10, 0, 1}, {5, 0, 1}, {5, 10, 1}, true, 5, 0},
      {"collinear overlap", {0, 0, 1}, {10, 0, 1}, {5, 0, 1}, {15, 0, 1}, false, 0, 0},
      {"parallel", {0, 0, 1}, {10, 10, 1}, {1, 0, 1}, {11, 10, 1}, false, 0, 0},
      {"apart", {0, 0, 1}, {1, 1, 1}, {5, 5, 1}, {6, 4, 1}, false, 0, 0},
      {"large crossing",
       {-30000, -30000, 1},
       {30000, 30000, 1},
       {-30000, 30000, 1},
       {30000, -30000, 1},
       true,
       0,
       0},
      // Both ends lie below the diagonal; 32-bit products would wrap one side's sign.
      {"large near miss",
       {-30000, -30000, 1},
       {30000, 30000, 1},
       {30000, -30000, 1},
       {-29000, -29010, 1},
       false,
       0,
       0},
  };
  for (const Case& c : cases) {
    int xy[2] = {-1, -1};
    // An endpoint resting on the other segment counts as a hit, but collinear segments do not,
    // even when they overlap, as they have no single crossing point.
    EXPECT_EQ(SegmentsIntersect(c.p1, c.p2, c.p3, c.p4, xy), c.want) << c.name;
    if (!c.want) continue;
    EXPECT_EQ(xy[0], c.x) << c.name;
    EXPECT_EQ(xy[1], c.y) << c.name;
  }
  // The third point is to the right of the diagonal. The product 60000 * 60000 = 3,600,000,000
  // exceeds the 32-bit signed maximum of 2,147,483,647 and would wrap to a negative number.
  EXPECT_GT(Cross3({-30000, -30000, 1}, {30000, 30000, 1}, {30000, -30000, 1}), 0);
}

TEST(EnGeometry, CharacterClassesRoundTrip) {
  const std::string punctuation = "$@?!();:\".,'- /\\";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int want = 0;
    if (c >= 'a' && c <= 'z') want = 1 + c - 'a';
    if (c >= 'A' && c <= 'Z') want = 27 + c - 'A';
    if (c >= '0' && c <= '9') want = 53 + c - '0';
    // The 16 punctuation marks take classes 63 to 78 in string order, so '$' is 63, the space 76
    // and the backslash 78. Byte 0 and bytes from 0x80 up stay in class 0.
    const size_t at = b > 0 && b < 0x80 ? punctuation.find(c) : std::string::npos;
    if (at != std::string::npos) want = 63 + static_cast<int>(at);
    EXPECT_EQ(CharToClass(c), want) << "byte " << b;
    // Class 0 gathers every byte without a class, so it cannot be turned back into the byte it
    // came from.
    if (want != 0) {
      EXPECT_EQ(ClassToChar(want), c) << "byte " << b;
    }
  }
  // Going the other way shows that classes 1 to 78 each have a character of their own.
  for (int k = 1; k < 79; ++k) EXPECT_EQ(CharToClass(ClassToChar(k)), k) << k;
  // Written, never read back.
  EXPECT_EQ(ClassToChar(0), '|');
  EXPECT_EQ(ClassToChar(79), '~');
  EXPECT_EQ(ClassToChar(80), '_');
  for (char c : {'|', '~', '_'}) EXPECT_EQ(CharToClass(c), 0);
  for (int k : {-1, 81, 255}) EXPECT_EQ(ClassToChar(k), 0);
}

}  // namespace
}  // namespace penlore::english
