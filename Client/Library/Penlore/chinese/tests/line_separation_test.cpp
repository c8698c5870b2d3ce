// Line separation of whole writings and the projection split of tall lines, on small inks
// drawn here: rows of block characters written left to right.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "penlore/chinese/LineSeparation.h"

namespace penlore {
namespace {

using Ink = std::vector<HwrPoint>;

struct Written {
  Ink ink;
  std::vector<int> rowFirst;  // first point of every row
  std::vector<int> rowLast;   // last pen-down point of every row
};

// A stroke from a to b with a point every 2 units, closed by a pen-up.
void Stroke(Ink* ink, int x1, int y1, int x2, int y2) {
  const int steps = std::max({std::abs(x2 - x1), std::abs(y2 - y1), 2}) / 2;
  for (int i = 0; i <= steps; ++i) {
    ink->push_back(HwrPoint{static_cast<int16_t>(x1 + (x2 - x1) * i / steps),
                            static_cast<int16_t>(y1 + (y2 - y1) * i / steps)});
  }
  ink->push_back(kPenUp);
}

// A block character of `size` at (x, y): a frame filled with bars 4 apart, so that its ink
// spreads evenly over its rows as a written character's does.
void Block(Ink* ink, int x, int y, int size) {
  Stroke(ink, x, y, x, y + size);
  Stroke(ink, x, y, x + size, y);
  Stroke(ink, x + size, y, x + size, y + size);
  for (int k = 4; k < size; k += 4) Stroke(ink, x + 2, y + k, x + size - 2, y + k);
}

// Rows of `perRow` characters; row r starts at the left, `lineGap` below the row before.
Written Rows(int rows, int perRow, int size, int gap, int lineGap, int left = 20, int top = 20) {
  Written w;
  for (int r = 0; r < rows; ++r) {
    w.rowFirst.push_back(static_cast<int>(w.ink.size()));
    for (int c = 0; c < perRow; ++c)
      Block(&w.ink, left + c * (size + gap), top + r * (size + lineGap), size);
    w.rowLast.push_back(static_cast<int>(w.ink.size()) - 2);
  }
  return w;
}

struct InkBox {
  int left = 32767, top = 32767, right = -32768, bottom = -32768;
};

InkBox BoxOf(const Ink& ink) {
  InkBox b;
  for (const HwrPoint& p : ink) {
    if (IsPenUp(p)) continue;
    b.left = std::min<int>(b.left, p.x), b.right = std::max<int>(b.right, p.x);
    b.top = std::min<int>(b.top, p.y), b.bottom = std::max<int>(b.bottom, p.y);
  }
  return b;
}

using SplitFn = int (*)(const HwrPoint*, int, int, int, int, int, int, int, int, int, int32_t*);

int Split(SplitFn fn, const Ink& ink, std::vector<int32_t>* breaks) {
  breaks->assign(static_cast<size_t>(kBreakFields) * kMaxBreaks, -7);
  const InkBox b = BoxOf(ink);
  return fn(ink.data(), static_cast<int>(ink.size()), b.left, b.top, b.right, b.bottom, 0, 0, 1024,
            768, breaks->data());
}

TEST(LineSeparation, RowsWithAJumpBackAreLines) {
  const struct {
    const char* name;
    SplitFn fn;
  } entries[] = {{"Chinese", SplitLinesZh}, {"English", SplitLinesEn}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    std::vector<int32_t> breaks;
    const Written two = Rows(2, 4, 40, 20, 40);
    ASSERT_EQ(Split(e.fn, two.ink, &breaks), 1);
    EXPECT_EQ(breaks[0], two.rowLast[0]);
    EXPECT_EQ(breaks[1], two.rowFirst[1]);
    EXPECT_EQ(breaks[2], -7);  // the other fields are not written
    EXPECT_EQ(breaks[kBreakFields], -7);

    const Written three = Rows(3, 5, 30, 15, 35);
    ASSERT_EQ(Split(e.fn, three.ink, &breaks), 2);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(breaks[kBreakFields * k], three.rowLast[k]);
      EXPECT_EQ(breaks[kBreakFields * k + 1], three.rowFirst[k + 1]);
    }
    EXPECT_EQ(Split(e.fn, Rows(1, 6, 40, 20, 0).ink, &breaks), 0);
  }
}

TEST(LineSeparation, InkThatCannotBeSeveralLinesIsOne) {
  std::vector<int32_t> breaks;
  Ink dots;  // two short strokes a jump apart in a big area
  Stroke(&dots, 100, 100, 102, 102);
  Stroke(&dots, 110, 110, 112, 112);
  EXPECT_EQ(Split(SplitLinesZh, dots, &breaks), 0);

  Ink two;  // two strokes far from a straight line, closer than a line jump
  Stroke(&two, 0, 0, 100, 0);
  Stroke(&two, 120, 200, 220, 200);
  EXPECT_EQ(Split(SplitLinesZh, two, &breaks), 0);
  EXPECT_EQ(Split(SplitLinesEn, two, &breaks), 0);

  Ink flat;  // every point on one row: the box has no area
  Stroke(&flat, 10, 50, 60, 50);
  Stroke(&flat, 90, 50, 140, 50);
  EXPECT_EQ(Split(SplitLinesZh, flat, &breaks), 0);
  Ink column;
  Stroke(&column, 50, 10, 50, 60);
  Stroke(&column, 50, 700, 50, 760);
  EXPECT_EQ(Split(SplitLinesEn, column, &breaks), 1);
}

TEST(LineSeparation, OnlyMinusOneMinusOneLiftsThePen) {
  // The first row's last stroke ends on (-1, 0), an ordinary point.
  Written w = Rows(2, 4, 40, 20, 300, 1, 0);
  Ink ink(w.ink.begin(), w.ink.begin() + w.rowLast[0] + 1);
  ink.push_back(HwrPoint{-1, 0});
  ink.push_back(kPenUp);
  const int second = static_cast<int>(ink.size());
  ink.insert(ink.end(), w.ink.begin() + w.rowFirst[1], w.ink.end());
  std::vector<int32_t> breaks;
  ASSERT_EQ(Split(SplitLinesEn, ink, &breaks), 1);
  EXPECT_EQ(breaks[0], second - 2);
  EXPECT_EQ(breaks[1], second);
}

TEST(LineSeparation, HostileInkStaysInItsBounds) {
  // Far more lines than break records, and more resampled points than the array holds.
  Ink many;
  for (int r = 0; r < 400; ++r) {
    Stroke(&many, 0, r * 80, 20, r * 80);
    Stroke(&many, 30, r * 80, 50, r * 80 + 10);
  }
  std::vector<int32_t> breaks;
  EXPECT_EQ(Split(SplitLinesZh, many, &breaks), kMaxBreaks);
  EXPECT_EQ(breaks[kBreakFields * (kMaxBreaks - 1) + 1], 256 * (many.size() / 400));
  // Strokes that scribble back and forth in a small box: their length, not their size, would
  // take the resampled ink past its array. The step grows; both lines are still found.
  Ink scribble;
  for (int top : {0, 300}) {
    for (int i = 0; i < 20000; ++i)
      scribble.push_back(HwrPoint{static_cast<int16_t>(i % 2 ? 10 : 0),
                                  static_cast<int16_t>(top + (i % 2 ? 10 : 0))});
    scribble.push_back(kPenUp);
  }
  EXPECT_EQ(Split(SplitLinesEn, scribble, &breaks), 1);
  EXPECT_EQ(breaks[1], 20001);
  // The longest list the exports pass: 25,000 dots, each a jump from the one before.
  Ink dots;
  for (int i = 0; i < 25000; ++i) {
    dots.push_back(
        HwrPoint{static_cast<int16_t>(10 * (i % 100)), static_cast<int16_t>(10 * (i / 100))});
    dots.push_back(kPenUp);
  }
  EXPECT_EQ(Split(SplitLinesZh, dots, &breaks), kMaxBreaks);
  // One long line of widely spaced strokes: more pieces than are scored one by one.
  Ink spaced;
  for (int i = 0; i < 200; ++i) Stroke(&spaced, 25 * i, 100 + (i % 3) * 5, 25 * i + 8, 108);
  EXPECT_GE(Split(SplitLinesZh, spaced, &breaks), 0);
}

// A column of rows, one character per row: taller than wide.
Written Column(int rows) { return Rows(rows, 1, 60, 0, 30); }

int Drift(const Ink& ink, std::vector<DriftRecord>* out) {
  out->assign(kMaxDriftBreaks, DriftRecord{});
  const InkBox b = BoxOf(ink);
  return DriftSplit(ink.data(), static_cast<int>(ink.size()), b.left, b.top, b.right, b.bottom, 0,
                    0, 1024, 768, out->data());
}

TEST(DriftSplit, StackedRowsBreakBetweenThem) {
  std::vector<DriftRecord> out;
  const Written two = Column(2);
  ASSERT_EQ(Drift(two.ink, &out), 1);
  EXPECT_EQ(out[0].lastBefore, two.rowLast[0]);
  EXPECT_EQ(out[0].firstAfter, two.rowFirst[1]);
  // One row written left to right: its jumps go right.
  EXPECT_EQ(Drift(Rows(1, 3, 60, 10, 0).ink, &out), 0);
  // A box of 2048 or more in either direction.
  Ink tall = two.ink;
  tall.push_back(HwrPoint{20, 2100});
  tall.push_back(HwrPoint{22, 2102});
  tall.push_back(kPenUp);
  EXPECT_EQ(Drift(tall, &out), 0);
}

TEST(DriftSplit, OnlyTallLinesAreExamined) {
  std::vector<int32_t> breaks;
  // The column splits as Chinese; English never examines it.
  const Written column = Column(2);
  ASSERT_EQ(Split(SplitLinesZh, column.ink, &breaks), 1);
  EXPECT_EQ(breaks[0], column.rowLast[0]);
  EXPECT_EQ(breaks[1], column.rowFirst[1]);
  EXPECT_EQ(Split(SplitLinesEn, column.ink, &breaks), 0);
  // The same rows under a wide first stroke: a box 1.5 times as tall as wide is not examined.
  Ink wide;
  Stroke(&wide, 20, 20, 120, 20);
  wide.insert(wide.end(), column.ink.begin(), column.ink.end());
  EXPECT_EQ(Split(SplitLinesZh, wide, &breaks), 0);
}

}  // namespace
}  // namespace penlore
