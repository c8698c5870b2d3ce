/*
 * Drives InkWorkspace through its stages: strokes become points, BuildTraces cuts a batch of
 * points into traces at the pen-ups, and sections group consecutive traces. Traces and sections
 * refer to each other by index, so an edit has to renumber both sides, and the section split and
 * merge tests check both after each edit. Edits return 1 on success, also when there is nothing to
 * change, and 0 when refused with the workspace left as it was. Traces and sections live in rings
 * of 512 entries, which two of the tests fill to the limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "InkFixture.h"
#include "penlore/chinese/InkWorkspace.h"

namespace penlore {
namespace {

// right and bottom lie one past the largest coordinate, and width and height count one more still:
// x from 10 to 50 gives left 10, right 51 and width 42.
void ExpectBox(const BBox& b, int top, int bottom, int left, int right, int width, int height) {
  EXPECT_EQ(b.top, top);
  EXPECT_EQ(b.bottom, bottom);
  EXPECT_EQ(b.left, left);
  EXPECT_EQ(b.right, right);
  EXPECT_EQ(b.width, width);
  EXPECT_EQ(b.height, height);
}

TEST(PenloreInkWorkspace, StartsEmptyWithUnwrittenTraces) {
  auto ws = NewWorkspace();
  EXPECT_EQ(ws->passCutStrength, -1);
  EXPECT_EQ(ws->maxCutStrength, -1);
  EXPECT_EQ(ws->traces.Count(), 0);
  EXPECT_EQ(ws->Trace(17).firstPoint, kUnassigned);
  EXPECT_EQ(ws->Trace(17).lastPoint, 0);
  EXPECT_EQ(ws->Trace(17).section, kUnassigned);
  EXPECT_FALSE(ws->HasWritingArea());
}

TEST(PenloreInkWorkspace, BoxesCountOneMoreAndSkipPenUps) {
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{10, 20}}));
  ExpectBox(ws->PointsBox(0, 0), 20, 21, 10, 11, 2, 2);
  ASSERT_TRUE(AddStroke(*ws, {{30, 40}, {50, 25}}));
  // The separator (20, 30) lies between the strokes and is pen-up: it widens nothing.
  EXPECT_EQ(ws->PointsBox(1, 1).width, 0);
  EXPECT_EQ(ws->PointsBox(1, 1).height, 0);
  ExpectBox(ws->PointsBox(0, 3), 20, 41, 10, 51, 42, 22);
  ExpectBox(ws->TraceRangeBox(1, 1), 25, 41, 30, 51, 22, 17);
  ExpectBox(ws->TracesBox(0, 1), 20, 41, 10, 51, 42, 22);
  // TracesWidth is right - left, 51 - 10 = 41, one less than the box's own width of 42.
  EXPECT_EQ(ws->TracesWidth(0, 1), 41);
  EXPECT_EQ(ws->TracesHeight(0, 1), 21);
  SetSections(*ws, {{0, 0}, {1, 1}});
  ExpectBox(ws->SectionsBox(0, 1), 20, 41, 10, 51, 42, 22);
  EXPECT_EQ(ws->SectionsWidth(0, 1), 41);
  EXPECT_EQ(ws->SectionsHeight(1, 1), 16);
  ExpectBox(ws->SectionBox(1), 25, 41, 30, 51, 22, 17);
}

TEST(PenloreInkWorkspace, BuildTracesCutsTheBatchAtPenUps) {
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(ws->traces.Mark(), 0);
  // One batch of two strokes, a doubled pen-up between them, and an open end.
  InkPoint batch[] = {{5, 5, 1}, {6, 5, 1}, {0, 0, 0}, {0, 0, 0}, {7, 7, 1}, {8, 8, 1}};
  ASSERT_EQ(ws->points.AddPoints(batch, 6), 1);
  ASSERT_EQ(ws->BuildTraces(), 1);
  // The mark is the index of the first trace of the newest batch. Trace 0 came from the earlier
  // stroke, so the new batch starts at 1; the doubled pen-up makes no empty trace, and the open
  // end closes at point 9.
  EXPECT_EQ(ws->traces.Mark(), 1);
  ASSERT_EQ(ws->traces.Count(), 3);
  const int want[][2] = {{0, 2}, {4, 5}, {8, 9}};  // 3 is the separator
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(ws->Trace(t).firstPoint, want[t][0]) << t;
    EXPECT_EQ(ws->Trace(t).lastPoint, want[t][1]) << t;
    EXPECT_EQ(ws->Trace(t).section, kUnassigned) << t;
  }
}

TEST(PenloreInkWorkspace, RefusesABatchThatWouldPassTheTraceRing) {
  auto ws = NewWorkspace();
  // 510 single-point strokes, then a batch carrying three more.
  for (int i = 0; i < 510; ++i) ASSERT_TRUE(AddStroke(*ws, {{i % 64, i / 64}})) << i;
  InkPoint three[] = {{1, 1, 1}, {0, 0, 0}, {2, 2, 1}, {0, 0, 0}, {3, 3, 1}, {0, 0, 0}};
  ASSERT_EQ(ws->points.AddPoints(three, 6), 1);
  int mark = ws->traces.Mark();
  // A batch is taken whole or not at all: 510 + 3 would pass 512, so not even the two that fit are
  // added, and the mark stays.
  EXPECT_EQ(ws->BuildTraces(), 0);
  EXPECT_EQ(ws->traces.Count(), 510);
  EXPECT_EQ(ws->traces.Mark(), mark);
  // Two still fit, and then the ring is full.
  InkPoint two[] = {{1, 1, 1}, {0, 0, 0}, {2, 2, 1}, {0, 0, 0}};
  ASSERT_EQ(ws->points.AddPoints(two, 4), 1);
  // This builds the new batch alone; the points of the refused one are not tried again, or the
  // count would pass 512.
  EXPECT_EQ(ws->BuildTraces(), 1);
  EXPECT_EQ(ws->traces.Count(), 512);
  EXPECT_EQ(ws->traces.Tail(), 512);
  InkPoint one[] = {{4, 4, 1}};
  ASSERT_EQ(ws->points.AddPoints(one, 1), 1);
  EXPECT_EQ(ws->BuildTraces(), 0);
  EXPECT_EQ(ws->SplitTrace(0, 0, 3), 0);
  EXPECT_EQ(ws->traces.Count(), 512);
}

TEST(PenloreInkWorkspace, SingleWideTraceNeedsAWritingArea) {
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{0, 0}, {20, 0}}));  // right - left = 21
  EXPECT_FALSE(ws->IsSingleWideTrace());
  ws->SetWritingArea(0, 0, 105, 50);
  EXPECT_TRUE(ws->IsSingleWideTrace());  // 5 x 21 equals the width exactly
  ws->SetWritingArea(0, 0, 106, 50);
  EXPECT_FALSE(ws->IsSingleWideTrace());
  // The area is 40 wide, so 5 x 21 would pass; the second trace alone makes the answer false.
  ws->SetWritingArea(10, 0, 50, 50);
  ASSERT_TRUE(AddStroke(*ws, {{40, 40}}));
  EXPECT_FALSE(ws->IsSingleWideTrace());  // two traces
  ws->Reset();
  EXPECT_TRUE(ws->HasWritingArea());
  EXPECT_EQ(ws->writingArea.width, 40);
  EXPECT_EQ(ws->writingArea.height, 50);
}

TEST(PenloreInkWorkspace, SplitTraceMovesTheLaterTracesUp) {
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  ASSERT_TRUE(AddStroke(*ws, {{9, 9}, {9, 8}}));
  SetSections(*ws, {{0, 1}});
  // The arguments are the last point of the earlier part, the first point of the later part and
  // the trace. Point 2 lies between and ends up in neither.
  ASSERT_EQ(ws->SplitTrace(1, 3, 0), 1);
  ASSERT_EQ(ws->traces.Count(), 3);
  EXPECT_EQ(ws->Trace(0).lastPoint, 1);
  EXPECT_EQ(ws->Trace(1).firstPoint, 3);
  EXPECT_EQ(ws->Trace(1).lastPoint, 4);
  EXPECT_EQ(ws->Trace(1).section, 0);
  EXPECT_EQ(ws->Trace(2).firstPoint, 6);
  EXPECT_EQ(ws->SplitTrace(0, 0, 3), 0);  // no trace 3
}

TEST(PenloreInkWorkspace, SplitAndMergeWithNothingToDoChangeNothing) {
  auto ws = NewWorkspace();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(AddStroke(*ws, {{10 * i, 0}, {10 * i + 5, 5}}));
  SetSections(*ws, {{0, 1}, {2, 3}});
  struct Case {
    const char* what;
    int result;
    int (*edit)(InkWorkspace&);
  } cases[] = {
      {"split at a section's last trace", 1, [](InkWorkspace& w) { return w.SplitSection(1); }},
      {"merge a section with itself", 1, [](InkWorkspace& w) { return w.MergeSections(1, 1); }},
      {"merge backwards", 0, [](InkWorkspace& w) { return w.MergeSections(1, 0); }},
      {"merge past the ring", 0, [](InkWorkspace& w) { return w.MergeSections(0, 2); }},
      {"split past the traces", 0, [](InkWorkspace& w) { return w.SplitSection(4); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.edit(*ws), c.result) << c.what;
    ASSERT_EQ(ws->sections.Count(), 2) << c.what;
    EXPECT_EQ(ws->Section(0).lastTrace, 1) << c.what;
    EXPECT_EQ(ws->Section(1).firstTrace, 2) << c.what;
    for (int t = 0; t < 4; ++t) EXPECT_EQ(ws->Trace(t).section, t / 2) << c.what;
  }
}

// Random splits and merges against a list of section ends.
TEST(PenloreInkWorkspace, SplitsAndMergesKeepSectionsAndTracesInStep) {
  auto ws = NewWorkspace();
  const int kTraces = 40;
  for (int i = 0; i < kTraces; ++i) {
    ASSERT_TRUE(AddStroke(*ws, {{7 * i, i % 5}, {7 * i + 3, 10 + i % 3}}));
  }
  SetSections(*ws, {{0, kTraces - 1}});
  std::vector<int> ends = {kTraces - 1};  // last trace of each section
  std::mt19937 rng(7);
  for (int step = 0; step < 400; ++step) {
    if (rng() % 2) {
      int t = static_cast<int>(rng() % kTraces);
      ASSERT_EQ(ws->SplitSection(t), 1);
      // ends is sorted and its last entry is the last trace, so the search finds the section
      // holding t. With {9, 39}, t = 20 gives {9, 20, 39}, while t = 9 is already an end and adds
      // nothing.
      auto at = std::lower_bound(ends.begin(), ends.end(), t);
      if (*at != t) ends.insert(at, t);
    } else {
      int n = static_cast<int>(ends.size());
      int a = static_cast<int>(rng() % n);
      int b = std::min(n - 1, a + static_cast<int>(rng() % 3));
      ASSERT_EQ(ws->MergeSections(a, b), 1);
      // Merging a to b keeps the end of b and drops those from a up to it: {9, 20, 39} with a = 0,
      // b = 1 leaves {20, 39}. With a == b nothing is erased.
      ends.erase(ends.begin() + a, ends.begin() + b);
    }
    ASSERT_EQ(ws->sections.Count(), static_cast<int>(ends.size())) << step;
    int first = 0;
    for (int s = 0; s < static_cast<int>(ends.size()); ++s) {
      const InkSection& sec = ws->Section(s);
      ASSERT_EQ(sec.firstTrace, first) << step << " section " << s;
      ASSERT_EQ(sec.lastTrace, ends[s]) << step << " section " << s;
      for (int t = first; t <= ends[s]; ++t) ASSERT_EQ(ws->Trace(t).section, s) << step;
      first = ends[s] + 1;
    }
  }
  // Edited sections carry the box of their points.
  for (int s = 0; s < ws->sections.Count(); ++s) {
    BBox want = ws->SectionBox(s);
    // A section over all traces may still be the one from SetSections, whose box no edit has set.
    if (ws->Section(s).firstTrace == 0 && ws->Section(s).lastTrace == kTraces - 1) continue;
    EXPECT_EQ(ws->Section(s).box.left, want.left) << s;
    EXPECT_EQ(ws->Section(s).box.width, want.width) << s;
    EXPECT_EQ(ws->Section(s).box.height, want.height) << s;
  }
}

TEST(PenloreInkWorkspace, SplitSectionRefusesAFullRing) {
  auto ws = NewWorkspace();
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(AddStroke(*ws, {{i, 0}}));
  ws->sections.Push(InkSection{0, 1, {}});
  ws->traces.At(0)->section = ws->traces.At(1)->section = 0;
  for (int t = 2; t < 512; ++t) {
    // Tail is read before the push, since it is the index that the pushed section will get.
    ws->traces.At(t)->section = ws->sections.Tail();
    ws->sections.Push(InkSection{t, t, {}});
  }
  // Sections never outnumber traces, so only a stale record fills the ring beside a section
  // that can still be split.
  ASSERT_TRUE(ws->sections.Push(InkSection{600, 600, {}}));
  // 511 sections plus the stale one fill the ring, so the split has no room for another and must
  // leave everything alone.
  EXPECT_EQ(ws->SplitSection(0), 0);
  EXPECT_EQ(ws->sections.Count(), 512);
  EXPECT_EQ(ws->Section(0).lastTrace, 1);
  EXPECT_EQ(ws->Trace(5).section, 4);
}

TEST(PenloreInkWorkspace, SnapshotOutlivesResetAndRefill) {
  auto ws = NewWorkspace();
  ASSERT_TRUE(AddStroke(*ws, {{0, 0}, {5, 5}, {9, 9}}));
  ASSERT_TRUE(AddStroke(*ws, {{20, 0}, {25, 5}}));
  TraceSnapshot snap = ws->SnapshotTraces();
  ws->Reset();
  EXPECT_EQ(ws->traces.Count(), 0);
  EXPECT_EQ(ws->passCutStrength, -1);
  ASSERT_TRUE(AddStroke(*ws, {{1, 1}}));
  ASSERT_TRUE(AddStroke(*ws, {{2, 2}}));
  EXPECT_EQ(snap.Head(), 0);
  EXPECT_EQ(snap.Tail(), 2);
  EXPECT_EQ(snap.At(0)->lastPoint, 2);
  EXPECT_EQ(snap.At(1)->lastPoint, 5);
  // Indices wrap at 512, so 513 reads the slot of trace 1.
  EXPECT_EQ(snap.At(512 + 1)->lastPoint, 5);
  // Reset starts the points from 0 again: two single-point strokes with a separator between them
  // put the second at point 2.
  EXPECT_EQ(ws->Trace(1).lastPoint, 2);
}

}  // namespace
}  // namespace penlore
