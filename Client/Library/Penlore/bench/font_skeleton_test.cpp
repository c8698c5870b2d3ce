// The font skeleton behind the held-out font families: thinning, tracing, and the real fonts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "FontSkeleton.h"

namespace penlore::bench {
namespace {

// A bitmap of w x h with the rectangles (x0, y0, x1, y1 inclusive) set.
Bitmap Draw(int w, int h, std::initializer_list<std::array<int, 4>> boxes) {
  Bitmap b;
  b.width = w, b.height = h;
  b.bits.assign(static_cast<size_t>(w) * h, 0);
  for (const auto& r : boxes)
    for (int y = r[1]; y <= r[3]; ++y)
      for (int x = r[0]; x <= r[2]; ++x) b.bits[y * w + x] = 1;
  return b;
}

int Count(const Bitmap& b) {
  int n = 0;
  for (uint8_t v : b.bits) n += v;
  return n;
}

double Length(const tools::Polyline& p) {
  double l = 0;
  for (size_t i = 1; i < p.size(); ++i) l += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  return l;
}

TEST(PenloreFontSkeleton, ThickBarsThinToLinesTracedFromTheirUpperLeftEnds) {
  // A bar 5 pixels thick thins to one pixel line along its middle.
  Bitmap bar = Draw(40, 12, {{{3, 4, 36, 8}}});
  Thin(&bar);
  EXPECT_GT(Count(bar), 20);
  EXPECT_LT(Count(bar), 40);
  for (int x = 8; x < 32; ++x) EXPECT_TRUE(bar.At(x, 6)) << x;
  std::vector<tools::Polyline> lines = TraceSkeleton(bar, 4);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].front().x, lines[0].back().x) << "written left to right";

  // A plus: the pen passes straight through the crossing, so the first line is the whole
  // vertical (its upper end comes first) and the rest are the arms, none of them a spur.
  Bitmap plus = Draw(41, 41, {{{18, 2, 22, 38}}, {{2, 18, 38, 22}}});
  Thin(&plus);
  lines = TraceSkeleton(plus, 4);
  ASSERT_GE(lines.size(), 2u);
  ASSERT_LE(lines.size(), 3u);
  EXPECT_LT(lines[0].front().y, 10);
  EXPECT_GT(lines[0].back().y, 30);
  EXPECT_NEAR(lines[0].front().x, 20, 2);
  double total = 0;
  for (const auto& l : lines) total += Length(l);
  EXPECT_GT(total, 60);

  // A ring has no ends: it is traced once, as a closed line.
  Bitmap ring =
      Draw(30, 30, {{{4, 4, 25, 7}}, {{4, 22, 25, 25}}, {{4, 4, 7, 25}}, {{22, 4, 25, 25}}});
  Thin(&ring);
  lines = TraceSkeleton(ring, 4);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GT(Length(lines[0]), 50);
}

TEST(PenloreFontSkeleton, TracesTheInstalledFontsInTheStrokeDataBox) {
  FontSkeleton sans;
  // U+5341 (ten): a horizontal and a vertical line crossing, in the 1024-unit box, y up.
  const tools::CharStrokes ten = sans.Strokes(0x5341);
  ASSERT_GE(ten.strokes.size(), 2u);
  ASSERT_LE(ten.strokes.size(), 4u);
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const auto& s : ten.strokes)
    for (const auto& q : s) {
      minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
      minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
    }
  EXPECT_GT(maxX - minX, 600);
  EXPECT_GT(maxY - minY, 600);
  EXPECT_GT(minY, -200);
  EXPECT_LT(maxY, 1000);
  // A code the font lacks gives no strokes.
  EXPECT_TRUE(sans.Strokes(0xE000).strokes.empty());

  FontSkeleton chancery(kChanceryFont, true);
  EXPECT_FALSE(chancery.Strokes('a').strokes.empty());
  EXPECT_GT(chancery.Advance('m'), chancery.Advance('i'));
  EXPECT_THROW(FontSkeleton("/nonexistent/font.ttf"), tools::DataError);
}

}  // namespace
}  // namespace penlore::bench
