#include <gtest/gtest.h>

#include <vector>

#include "InkFixture.h"
#include "penlore/chinese/InkMeasureNames.h"
#include "penlore/chinese/InkMeasures.h"

namespace penlore {
namespace {

TEST(PenloreInkMeasures, DirectionCodesFollowTheSectors) {
  struct Case {
    InkPoint p, q;
    int code;
  } cases[] = {
      {{0, 1, 1}, {0, 0, 1}, 2},       // one pixel up: dx counts as 1, s = 1024
      {{0, 274, 1}, {1024, 0, 1}, 4},  // on a threshold: the next sector
      {{0, 273, 1}, {1024, 0, 1}, 5}, {{0, 0, 1}, {10, 0, 1}, 6},    // level right
      {{0, 0, 1}, {1024, 274, 1}, 6},                                // s = -274
      {{0, 0, 1}, {1024, 275, 1}, 7}, {{0, 0, 1}, {1, 100, 1}, 11},  // steeply down
      {{0, 0, 1}, {-10, 0, 1}, 17},                                  // level left
      {{0, 0, 1}, {-1, 100, 1}, 12},                                 // down, a little left
      {{0, 0, 1}, {-100, -1, 1}, 18},                                // left, a little up
      {{0, 0, 1}, {-1, -100, 1}, 23},                                // up, a little left
      {{0, 600, 1}, {1024, 0, 1}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectionCodeOf(c.p, c.q), c.code) << c.q.x << "," << c.q.y;
  }
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{0, 1}, {0, 0}, {10, 4}}));
  EXPECT_EQ(DirectionCode(*ws, 0, 1), 2);
  EXPECT_EQ(PointPairSpan(*ws, 1, 2), 11 + 2);
  EXPECT_EQ(Extent(*ws, 1, 2), 13);
  EXPECT_EQ(DirectionDistance(1, 23), 2);
  EXPECT_EQ(DirectionDistance(0, 12), 12);
  EXPECT_EQ(DirectionDistance(20, 3), 7);
}

// Traces whose single spans are the given widths, one pixel high, in a row.
std::unique_ptr<InkWorkspace> TracesOfWidths(const std::vector<int>& widths) {
  auto ws = NewWorkspace();
  int x = 0;
  for (int w : widths) {
    AddStroke(*ws, {{x, 0}, {x + w - 1, 0}});
    x += w + 20;
  }
  return ws;
}

TEST(PenloreInkMeasures, RobustMeanDampsOutliers) {
  struct Case {
    std::vector<int> widths;
    int mean;
  } cases[] = {
      {{10, 10, 100}, 50},  // the outlier pulls the sum to half of 2 x 100
      {{10, 25}, 17},       // above twice the mean: 7/10 of it
      {{30, 10}, 25},       // under half the mean counts twice
      {{50, 5}, 50},        // under a fifth of the mean: ignored
      {{40}, 40},
  };
  for (const Case& c : cases) {
    auto ws = TracesOfWidths(c.widths);
    int last = static_cast<int>(c.widths.size()) - 1;
    EXPECT_EQ(RobustTraceWidth(*ws, 0, last), c.mean) << c.widths.size();
    EXPECT_EQ(RobustTraceSize(*ws, 0, last), c.mean) << c.widths.size();
    EXPECT_EQ(RobustTraceHeight(*ws, 0, last), 1);
  }
}

TEST(PenloreInkMeasures, CharacterEstimatesOverHandWorkedInk) {
  // Four crosses' worth of diagonals, 11 x 11 each, in two pairs 30 apart, and a fifth.
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{0, 0}, {10, 10}}));
  ASSERT_TRUE(AddStroke(*ws, {{10, 0}, {0, 10}}));
  ASSERT_TRUE(AddStroke(*ws, {{40, 0}, {50, 10}}));
  ASSERT_TRUE(AddStroke(*ws, {{50, 0}, {40, 10}}));
  ASSERT_TRUE(AddStroke(*ws, {{80, 0}, {90, 10}}));
  SetSections(*ws, {{0, 4}});
  EXPECT_EQ(TraceGapMax(*ws, 1), 40);
  EXPECT_EQ(TraceGapDX(*ws, 1), 40);
  EXPECT_EQ(TraceGapDY(*ws, 1), -10);
  EXPECT_EQ(Step(*ws, 0), 10);
  EXPECT_EQ(GroupOverlapX(*ws, 0, 1, 2, 3), 11 + 11 - 51);
  EXPECT_EQ(GroupOverlapX(*ws, 0, 0, 1, 1), 11);
  EXPECT_EQ(GroupOverlapY(*ws, 0, 1, 2, 3), 11);
  EXPECT_EQ(GroupCenterX2(*ws, 0, 2), (12 * 11 + 12 * 11 + 12 * 91) / 36);
  EXPECT_EQ(GroupCenterY2(*ws, 0, 4), 11);
  // Two closed groups of size 11 against a section 11 high.
  EXPECT_EQ(EstimateCharSize(*ws, 0, 0), 11);
  EXPECT_EQ(EstimateCharWidth(*ws, 0, 0), 11);
  EXPECT_EQ(EstimateCharHeight(*ws, 0, 0), 11);

  // A wide trace and a small one: the robust size is 26, one group of size 30 closes, and the
  // flat section (11 high) caps the size estimate at 11 - 26 / 5.
  auto wide = NewWorkspace();
  ASSERT_TRUE(AddStroke(*wide, {{0, 0}, {29, 10}}));
  ASSERT_TRUE(AddStroke(*wide, {{60, 0}, {70, 10}}));
  SetSections(*wide, {{0, 1}});
  EXPECT_EQ(RobustTraceSize(*wide, 0, 1), 26);
  EXPECT_EQ(EstimateCharSize(*wide, 0, 0), 6);
  EXPECT_EQ(SizeEstimate(*wide, 0, 0), 6);
  EXPECT_EQ(EstimateCharWidth(*wide, 0, 0), 30);
  EXPECT_EQ(EstimateCharHeight(*wide, 0, 0), 11);  // no group: min(R, section height)
}

// One stroke that rises, falls and rises again: points 0..6, peak 2, valley 4.
const std::initializer_list<Pt> kZigZag = {{0, 20},  {5, 15},  {10, 10}, {15, 15},
                                           {20, 20}, {25, 15}, {30, 10}};

TEST(PenloreInkMeasures, CornersAndHooksAlongATrace) {
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, kZigZag));
  EXPECT_EQ(CornerAfter(*ws, 0, 0), 2);
  EXPECT_EQ(CornerAfter(*ws, 0, 2), 4);
  EXPECT_EQ(CornerAfter(*ws, 0, 4), 6);
  EXPECT_EQ(CornerAfter(*ws, 0, 6), 6);
  EXPECT_EQ(CornerBefore(*ws, 0, 6), 4);
  EXPECT_EQ(CornerBefore(*ws, 0, 1), 0);
  EXPECT_EQ(PrevTurn(*ws, 0, 0), 0);

  int start = 0;
  EXPECT_EQ(FindHook(*ws, 0, 0, &start), 4);
  EXPECT_EQ(start, 2);
  // From the valley the stroke rises to its end: no peak, no further valley.
  EXPECT_EQ(FindRisingRun(*ws, 0, 4, &start), -1);
  EXPECT_EQ(start, -1);

  auto rise_fall = NewWorkspace();
  ASSERT_TRUE(AddStroke(*rise_fall, {{0, 20}, {5, 15}, {10, 10}, {15, 15}, {20, 20}}));
  EXPECT_EQ(FindHook(*rise_fall, 0, 0, &start), -1);
  EXPECT_EQ(start, 2);

  auto down_left = NewWorkspace();
  ASSERT_TRUE(AddStroke(*down_left, {{0, 0}, {-5, 5}, {-10, 10}}));
  EXPECT_EQ(FindHook(*down_left, 0, 0, &start), -1);
  EXPECT_EQ(start, -1);
}

TEST(PenloreInkMeasures, WithoutPiecesNothingIsFoundOrCovered) {
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{0, 0}, {10, 10}}));
  ASSERT_TRUE(AddStroke(*ws, {{10, 0}, {0, 10}}));
  SetSections(*ws, {{0, 1}});
  int first = 0, last = 0;
  FindFeatArcs(*ws, 0, 1, &first, &last, 0);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(TraceArcCrossing(*ws, 0, 1), 0);
  int all = 0, x = 0, y = 0;
  GroupArcCoverage(*ws, 0, 0, 10, 10, &all, &x, &y);
  EXPECT_EQ(all, 100);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
  ShadowOverlap(*ws, 0, 0, 1, 1, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(PenloreInkMeasures, PiecesCrossCoverAndOverlap) {
  // Two crossing diagonals, each one piece.
  auto cross = NewWorkspace();
  ASSERT_TRUE(AddStroke(*cross, {{0, 0}, {10, 10}}));
  ASSERT_TRUE(AddStroke(*cross, {{10, 0}, {0, 10}}));
  AddPiece(*cross, 0, 0, 1);
  AddPiece(*cross, 1, 3, 4);
  SetSections(*cross, {{0, 1}});
  int first = 0, last = 0;
  FindFeatArcs(*cross, 1, 1, &first, &last, 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  FindFeatArcs(*cross, 0, 1, &first, &last, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 1);
  FindFeatArcs(*cross, 0, 1, &first, &last, 1);  // both touch the range's ends
  EXPECT_EQ(first, -1);
  EXPECT_EQ(TraceArcCrossing(*cross, 0, 1), 11);
  EXPECT_EQ(TraceOverlap(*cross, 0, 1), 11);
  int all = 0, x = 0, y = 0;
  GroupArcCoverage(*cross, 0, 0, 10, 10, &all, &x, &y);
  EXPECT_EQ(all, 2400 / 96);
  EXPECT_EQ(x, 1200 / 48);
  EXPECT_EQ(y, 1200 / 48);
  InkDensity(*cross, 0, 0, 100, 0, &all, &x, &y);
  EXPECT_EQ(all, 100);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 25);

  // Two parallel diagonals 5 apart barely cross; their boxes share a band 6 wide, 11 high.
  auto parallel = NewWorkspace();
  ASSERT_TRUE(AddStroke(*parallel, {{0, 0}, {10, 10}}));
  ASSERT_TRUE(AddStroke(*parallel, {{5, 0}, {15, 10}}));
  AddPiece(*parallel, 0, 0, 1);
  AddPiece(*parallel, 1, 3, 4);
  EXPECT_EQ(TraceArcCrossing(*parallel, 0, 1), 1);
  ShadowOverlap(*parallel, 0, 0, 1, 1, &x, &y);
  EXPECT_EQ(x, 700 / 24);
  EXPECT_EQ(y, 1200 / 24);
  OverlapShares(*parallel, 0, 0, 1, 1, 99, 99, &x, &y);
  EXPECT_EQ(x, 29);
  EXPECT_EQ(y, 50);
}

TEST(PenloreInkMeasures, JoinOffsetsShiftTowardMinusInfinity) {
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{0, 0}, {10, 10}}));
  BBox a{0, 11, 0, 11, 12, 12};
  BBox b{0, 11, 100, 111, 12, 12};
  int dx = 0, dy = 0;
  JoinOffsets(*ws, a, b, BBox{}, 0, &dx, &dy);
  EXPECT_EQ(dx, 71);
  EXPECT_EQ(dy, 2);  // min(|-2|, |(-11 >> 1) + 2| = 4)
  CentreOffsets(*ws, a, b, 0, &dx, &dy);
  EXPECT_EQ(dx, 71);
  EXPECT_EQ(dy, 2);
}

TEST(PenloreInkMeasures, BackJumpsAndRunStats) {
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{100, 0}, {110, 10}}));
  ASSERT_TRUE(AddStroke(*ws, {{0, 0}, {10, 10}}));
  SetSections(*ws, {{0, 1}});
  int found = 0;
  EXPECT_EQ(FindBackJump(*ws, 20, 0, &found), 0);
  EXPECT_EQ(found, 1);
  SetSections(*ws, {{0, 0}, {1, 1}});
  EXPECT_EQ(FindBackJump(*ws, 20, 0, &found), -1);  // a single trace
  EXPECT_EQ(found, 0);

  // A zig-zag with a strong inner piece, and a trace with a flat piece inside its section.
  auto runs = NewWorkspace();
  ASSERT_TRUE(AddStroke(*runs, {{0, 0}, {5, 5}, {10, 0}, {15, 5}}));
  ASSERT_TRUE(AddStroke(*runs, {{30, 0}, {34, 4}, {38, 4}, {42, 8}, {46, 0}}));
  AddPiece(*runs, 0, 1, 2, 40);
  AddPiece(*runs, 1, 6, 7, 2);
  SetSections(*runs, {{0, 0}, {1, 1}});
  int avg_width = 0, units = 0, margin = 0, last_count = 0;
  SegmentRunStats(*runs, 20, 0, 1, &found, &avg_width, &units, &margin, &last_count);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(units, 305 / 100);  // two sections and 42 / 40 of a unit
  EXPECT_EQ(avg_width, (17 + 18) * 100 / 305);
  EXPECT_EQ(margin, 4 * 6 / 18);  // the flat piece sits 4 below the top
  EXPECT_EQ(last_count, 1);
}

// Three traces: two close together, the third far right; one section.
std::unique_ptr<InkWorkspace> CloseCloseFar() {
  auto ws = NewWorkspace();
  AddStroke(*ws, {{0, 0}, {10, 10}});
  AddStroke(*ws, {{12, 0}, {22, 10}});
  AddStroke(*ws, {{100, 0}, {110, 10}});
  SetSections(*ws, {{0, 2}});
  return ws;
}

TEST(PenloreInkMeasures, TraceContextReachesTheTracesThatBelong) {
  auto ws = CloseCloseFar();
  struct Case {
    int t, first, last;
  } cases[] = {
      {0, 0, 1},  // first trace of the section: first is itself; the far trace stays out
      {1, 0, 2},  // the close trace before joins
      {2, 2, 3},  // last trace: last is the trace after it
  };
  for (const Case& c : cases) {
    int first = -9, last = -9;
    TraceContext(*ws, c.t, 20, &first, &last);
    EXPECT_EQ(first, c.first) << c.t;
    EXPECT_EQ(last, c.last) << c.t;
  }
}

TEST(PenloreInkMeasures, FindCharEndScoresTheBreaks) {
  auto ws = CloseCloseFar();
  int first = 0, last = 0, start = 0, end = 0;
  EXPECT_FALSE(FindCharEnd(*ws, 0, 20, &first, &last, &start, &end));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 1);  // the far jump after trace 1 ends the character
  EXPECT_EQ(start, 86);
  EXPECT_EQ(end, 0);  // trace 1 follows trace 0 closely
  EXPECT_TRUE(FindCharEnd(*ws, 1, 20, &first, &last, &start, &end));
  EXPECT_EQ(end, 100 - 3600 / (3 * 83));
  EXPECT_EQ(BoundaryReliability(*ws, 1, 20, &first, &last, &start, &end), 1);

  // A settled run that ends after t inside the section decides at once.
  ws->extraSpans.Push(ExtraSpan{1, 1, 1, 80});
  EXPECT_FALSE(FindCharEnd(*ws, 0, 20, &first, &last, &start, &end));
  EXPECT_EQ(last, 1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  // And one that ends before t bounds the start.
  ws->extraSpans.Clear();
  ws->extraSpans.Push(ExtraSpan{0, 0, 1, 80});
  FindCharEnd(*ws, 1, 20, &first, &last, &start, &end);
  EXPECT_EQ(first, 1);
}

}  // namespace
}  // namespace penlore
