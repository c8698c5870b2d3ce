/*
 * Feeds ink to a segmenter stroke by stroke and checks the state it leaves: sections that cover
 * the traces in order, and the cut and rival lists, which run in parallel and are keyed by the
 * trace that ends a section. Earlier tests write whole characters and read the outcome. Later ones
 * call single steps, such as finding candidates, scoring them and verifying them. Such a step
 * works on state that normal writing would already have settled, so these tests keep the
 * workspace's ink, lay a section over it by hand and seed the lists themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "InkFixture.h"
#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkMeasures.h"

namespace penlore {
namespace {

using ::testing::ElementsAre;
using Runs = std::vector<std::pair<int, int>>;

// --- The segmenter's object, its intake and what the lattice reads ---

TEST(PenloreCharSegmenter, ThreeSpacedCharactersGiveThreeSections) {
  Writing w;
  // Each cross adds two traces, so the three end at traces 1, 3 and 5. A boundary is keyed by the
  // trace before it, which gives the keys 1 and 3; the last cross has nothing after it and gets no
  // key.
  for (int c = 0; c < 3; ++c) w.Cross(70 * c);
  EXPECT_EQ(w.Sections(), (Runs{{0, 1}, {2, 3}, {4, 5}}));
  EXPECT_THAT(w.CutKeys(), ElementsAre(1, 3));
  EXPECT_EQ(w.seg->rivalList.Count(), 2);
  EXPECT_GE(w.seg->CutScaleIfAny(), 120);
  EXPECT_GT(w.seg->CutScoreAt(0), w.seg->RivalScoreAt(0));
  // The score getters take an index into the list, not a trace. With two boundaries only 0 and 1
  // exist, and an index past the end reads as 0.
  EXPECT_EQ(w.seg->CutScoreAt(7), 0);  // no such boundary
  // The bar and the post of one cross are a sure join.
  EXPECT_TRUE(seglist::Contains(w.seg->sureJoins, 4));
}

// Refusal has to come before any state is touched. The test therefore compares the sections,
// boundaries, sure joins and point count with copies taken before the first refused call.
TEST(PenloreCharSegmenter, ARefusedStrokeChangesNothing) {
  Writing w;
  w.Cross(0);
  w.Cross(70);
  const Runs sections = w.Sections();
  const std::vector<int> cuts = w.CutKeys();
  const int points = w.ws->points.Count();
  const int sure = w.seg->sureJoins.Count();
  // 1023 steps make 1024 points, so the length passed below matches the buffer and the refusal is
  // about the count alone.
  std::vector<InkPoint> too_long = LinePoints({0, 0}, {1023, 0}, 1023);
  InkPoint pen_up{-1, -1, 0};
  struct Case {
    const char* what;
    const InkPoint* pts;
    int n;
  } cases[] = {{"no points", &pen_up, 0},
               {"1024 points", too_long.data(), 1024},
               {"a lone pen-up point", &pen_up, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(w.seg->AddStroke(c.pts, c.n), 0) << c.what;
    EXPECT_EQ(w.Sections(), sections) << c.what;
    EXPECT_EQ(w.CutKeys(), cuts) << c.what;
    EXPECT_EQ(w.seg->sureJoins.Count(), sure) << c.what;
    EXPECT_EQ(w.ws->points.Count(), points) << c.what;
  }
}

// With segmentation off, ink only stretches the one section: after cross c its last trace is 2c +
// 1, so 1, 3 and 5. No boundary list is kept.
TEST(PenloreCharSegmenter, WithoutSegmentationOneSectionGrows) {
  Writing none(SEG_NONE);
  for (int c = 0; c < 3; ++c) {
    none.Cross(70 * c);
    EXPECT_EQ(none.Sections(), (Runs{{0, 2 * c + 1}})) << c;
  }
  EXPECT_EQ(none.seg->cutList.Count(), 0);
  EXPECT_EQ(none.ws->sections.Mark(), 0);
  EXPECT_EQ(none.seg->MayMerge(0, 0), 1);

  // One script run over all ink, and no segmentation either.
  Writing script;
  script.seg->SetScriptType(2);
  // An unknown type must leave type 2 in force. The single run over all four traces below shows
  // that it did.
  script.seg->SetScriptType(7);  // ignored
  for (int c = 0; c < 2; ++c) script.Cross(70 * c);
  EXPECT_EQ(script.Sections(), (Runs{{0, 3}}));
  ASSERT_EQ(script.ws->scriptSpans.Count(), 1);
  const ScriptSpan& run = *script.ws->scriptSpans.At(0);
  EXPECT_EQ(run.firstTrace, 0);
  EXPECT_EQ(run.lastTrace, 3);
  // Here the run comes from the script type and not from a measurement, so both likelihoods stay
  // at -1.
  EXPECT_EQ(run.likeCursive, -1);
  EXPECT_EQ(run.likeEnScript, -1);
}

TEST(PenloreCharSegmenter, OnlyANewModeResets) {
  Writing w;
  w.Cross(0);
  w.Cross(70);
  ASSERT_EQ(w.seg->cutList.Count(), 1);
  // Setting the mode already in force must keep the accepted boundary, and stableCut still points
  // at entry 0. A real change drops boundaries, sure joins and stableCut together, since they were
  // found under the other mode's rules.
  w.seg->SetMode(SEG_LINE);
  EXPECT_EQ(w.seg->cutList.Count(), 1);
  EXPECT_EQ(w.seg->stableCut, 0);
  w.seg->SetMode(9);  // not a mode
  EXPECT_EQ(w.seg->Mode(), SEG_LINE);
  EXPECT_EQ(w.seg->cutList.Count(), 1);
  w.seg->SetMode(SEG_AREA);
  EXPECT_EQ(w.seg->Mode(), SEG_AREA);
  EXPECT_EQ(w.seg->cutList.Count(), 0);
  EXPECT_EQ(w.seg->sureJoins.Count(), 0);
  EXPECT_EQ(w.seg->stableCut, -1);
  EXPECT_EQ(w.seg->cutScale, 120);
}

TEST(PenloreCharSegmenter, LineGeometryOutsideLineModeIsTheSavedArea) {
  for (int mode : {SEG_AREA, SEG_FREE}) {
    Writing w(mode);
    // The centre is (20 + 80) / 2 = 50 and the height 80 - 20 = 60. The stroke below runs far
    // outside this area on purpose: outside line mode the ink must not move either value.
    w.seg->SetWritingArea(10, 20, 110, 80);
    w.Stroke({0, 0}, {300, 300});
    int centre = 0, height = 0;
    w.seg->LineGeometry(0, 0, &centre, &height);
    EXPECT_EQ(centre, 50) << mode;
    EXPECT_EQ(height, 60) << mode;
  }
  // In line mode a candidate high above the line moves the centre up.
  Writing line;
  line.Stroke({0, 0}, {40, 10});
  int centre = 0, height = 0;
  line.seg->LineGeometry(0, 0, &centre, &height);
  EXPECT_LT(centre, 30);
}

TEST(PenloreCharSegmenter, WritingAreaSizesFollowTheMode) {
  Writing line;
  line.seg->SetWritingArea(0, 10, 500, 70);
  EXPECT_EQ(line.seg->lineCenterY, 40);
  EXPECT_EQ(line.seg->charHeight, 41);
  EXPECT_EQ(line.seg->charWidth, 41);
  Writing area(SEG_AREA);
  area.seg->SetWritingArea(5, 10, 105, 70);
  EXPECT_EQ(area.seg->areaWidth, 100);
  EXPECT_EQ(area.seg->areaHeight, 60);
  // Spoils the working size so that Reset has something to restore. It comes back as 105 - 5 = 100
  // from the saved area.
  area.seg->areaWidth = 1;
  area.seg->Reset();
  EXPECT_EQ(area.seg->areaWidth, 100);
  Writing free_mode(SEG_FREE);
  EXPECT_EQ(free_mode.seg->charWidth, -1);
}

TEST(PenloreCharSegmenter, AnAreaOfTheWholeIntRangeSaturatesItsSizes) {
  // The engine refuses such areas; the segmenter's own arithmetic still must not overflow.
  Writing line;
  line.seg->SetWritingArea(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  // The top and bottom add up to -1, and half of that rounded down is -1; rounding toward zero
  // would give 0. The span between them is 2^32 - 1, too large for an int, so the sizes stop at
  // INT32_MAX.
  EXPECT_EQ(line.seg->lineCenterY, -1);
  EXPECT_EQ(line.seg->charHeight, INT32_MAX);
  Writing area(SEG_AREA);
  area.seg->SetWritingArea(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  EXPECT_EQ(area.seg->areaWidth, INT32_MAX);
  // Reset works the area sizes out again, so it must saturate as well.
  area.seg->Reset();
  EXPECT_EQ(area.seg->areaHeight, INT32_MAX);
}

// MayMerge takes the first and last section of a range, both included. The close posts may join as
// two or three: all three span 32 across and 42 down. The spaced bars may join only as a pair,
// since three of them span 44 across but just 25 down. A range of one section is accepted in every
// case.
TEST(PenloreCharSegmenter, MayMergeForTwoAndThreeSections) {
  struct Case {
    const char* ink;
    std::vector<std::pair<Pt, Pt>> strokes;
    int two, three;
  } cases[] = {
      {"three crosses",
       {{{0, 30}, {40, 30}},
        {{20, 10}, {20, 50}},
        {{70, 30}, {110, 30}},
        {{90, 10}, {90, 50}},
        {{140, 30}, {180, 30}},
        {{160, 10}, {160, 50}}},
       0,
       0},
      {"three close posts", {{{0, 12}, {0, 50}}, {{16, 12}, {16, 46}}, {{32, 10}, {32, 52}}}, 1, 1},
      {"four spaced bars",
       {{{0, 20}, {0, 45}}, {{22, 20}, {22, 45}}, {{44, 20}, {44, 45}}, {{66, 20}, {66, 45}}},
       1,
       0},
  };
  for (const Case& c : cases) {
    Writing w;
    for (const auto& s : c.strokes) w.Stroke(s.first, s.second);
    // Stops here if the ink gave fewer sections, because the calls below name sections up to 2.
    ASSERT_GE(w.ws->sections.Count(), 3) << c.ink;
    EXPECT_EQ(w.seg->MayMerge(0, 1), c.two) << c.ink;
    EXPECT_EQ(w.seg->MayMerge(0, 2), c.three) << c.ink;
    EXPECT_EQ(w.seg->MayMerge(1, 1), 1) << c.ink;
  }
}

TEST(PenloreCharSegmenter, TheSameInkAfterResetGivesTheSameSections) {
  auto write = [](Writing& w) {
    w.Cross(0);
    w.Stroke(PathPoints({{70, 20}, {80, 50}, {130, 10}, {140, 50}}, 8));
    w.Cross(170);
    w.Stroke({230, 15}, {235, 50});
  };
  Writing fresh;
  write(fresh);
  Writing reused;
  reused.Cross(500);
  reused.Stroke({600, 10}, {560, 50});
  // Both resets are needed. The segmenter's lists refer to traces by index while the workspace
  // holds the traces, so clearing only one would leave old keys beside new ink or old ink under
  // empty lists.
  reused.seg->Reset();
  reused.ws->Reset();
  write(reused);
  EXPECT_EQ(reused.Sections(), fresh.Sections());
  EXPECT_EQ(reused.CutKeys(), fresh.CutKeys());
  EXPECT_EQ(reused.ws->traces.Count(), fresh.ws->traces.Count());
  for (int i = 0; i < fresh.seg->cutList.Count(); ++i) {
    EXPECT_EQ(reused.seg->CutScoreAt(i), fresh.seg->CutScoreAt(i)) << i;
    EXPECT_EQ(reused.seg->RivalScoreAt(i), fresh.seg->RivalScoreAt(i)) << i;
  }
}

// Random strokes until the rings fill: the sections always cover the traces in order, every
// accepted boundary ends a section, and once a stroke is refused every later one is.
TEST(PenloreCharSegmenter, RandomWritingStaysInsideItsRings) {
  // A long line, and a small box written over and over (area mode's usual writing).
  const std::pair<int, int> runs[] = {
      {SEG_LINE, 3000}, {SEG_AREA, 3000}, {SEG_AREA, 100}, {SEG_FREE, 3000}, {SEG_NONE, 3000}};
  for (auto [mode, width] : runs) {
    Writing w(mode);
    w.seg->SetWritingArea(0, 0, width, 60);
    // The seed differs for each run, yet the ink is the same on every machine: the standard fixes
    // the output of mt19937, and plain remainders avoid the library distributions, whose results
    // may differ between implementations.
    std::mt19937 rng(600 + mode + width);
    int refused_at = -1;
    for (int k = 0; k < 600; ++k) {
      std::vector<InkPoint> pts;
      // Starts move 9 to the right each time and wrap. At width 3000 they wrap at 2900, after 323
      // strokes; at width 100 they wrap at 60, after 7, which piles the ink up.
      int x = (k * 9) % std::max(60, width - 100);
      int y = 10 + static_cast<int>(rng() % 40);
      // Every third stroke has 1 to 40 points and the others 1 to 6, so long traces mix with dots.
      int n = 1 + static_cast<int>(rng() % (k % 3 == 0 ? 40 : 6));
      for (int i = 0; i < n; ++i) {
        // Steps run from -5 to 9, so a stroke drifts right by 2 a point on average but also turns
        // back.
        x += static_cast<int>(rng() % 15) - 5;
        y += static_cast<int>(rng() % 21) - 10;
        pts.push_back(InkPoint{x, y, 1});
      }
      int taken = w.Stroke(pts);
      if (!taken && refused_at < 0) refused_at = k;
      // Fails when a stroke is accepted after an earlier one was refused.
      ASSERT_TRUE(!taken || refused_at < 0) << "mode " << mode << " stroke " << k;
      const InkWorkspace& ws = *w.ws;
      // The ring limits are checked after refused strokes too; the walk over the sections below
      // runs only when the ink changed.
      ASSERT_LE(ws.traces.Count(), 512);
      ASSERT_LE(ws.points.Count(), 4096);
      ASSERT_LE(ws.pieces.Count(), 1024);
      ASSERT_LE(ws.sections.Count(), 512);
      ASSERT_LE(ws.ligatureCuts.Count(), 256);
      ASSERT_LE(ws.extraSpans.Count(), 256);
      ASSERT_LE(w.seg->crossMatrix.Count(), 16384);
      if (!taken) continue;
      // next is the trace at which the coming section has to begin. Checking it at each section
      // rules out gaps and overlaps, and its final value, the tail, shows that no trace is left
      // uncovered.
      int next = ws.traces.Head();
      for (int s = ws.sections.Head(); s < ws.sections.Tail(); ++s) {
        ASSERT_EQ(ws.Section(s).firstTrace, next) << "mode " << mode << " stroke " << k;
        for (int t = next; t <= ws.Section(s).lastTrace; ++t) ASSERT_EQ(ws.Trace(t).section, s);
        next = ws.Section(s).lastTrace + 1;
      }
      ASSERT_EQ(next, ws.traces.Tail()) << "mode " << mode << " stroke " << k;
      if (mode != SEG_NONE) {
        // n sections have n - 1 boundaries between them, and each accepted cut score needs its
        // rival at the same index. Any step that splits or merges sections has to update all three
        // together.
        ASSERT_EQ(w.seg->cutList.Count(), ws.sections.Count() - 1) << "mode " << mode << " " << k;
        ASSERT_EQ(w.seg->rivalList.Count(), w.seg->cutList.Count()) << "mode " << mode << " " << k;
        for (int i = 0; i < w.seg->cutList.Count(); ++i) {
          ASSERT_EQ(w.seg->cutList.At(i)->key, ws.Section(i).lastTrace)
              << "mode " << mode << " " << k;
        }
      }
    }
    EXPECT_GE(refused_at, 0) << "mode " << mode;
    const InkWorkspace& ws = *w.ws;
    // At least one ring must be the reason for the refusal. The crossing matrix is not among them,
    // because it drops its oldest rows to make room instead of refusing ink.
    EXPECT_TRUE(ws.traces.Full() || ws.points.Full() || ws.pieces.Full() || ws.sections.Full() ||
                ws.ligatureCuts.Full() || ws.extraSpans.Full())
        << "mode " << mode;
  }
}

TEST(PenloreCharSegmenter, AreaCrossingsMatchTheMeasureAndStayBounded) {
  Writing w(SEG_AREA);
  w.seg->SetWritingArea(0, 0, 400, 400);
  // All ink in the area's lower right corner, where no boundary fills the area enough to be a
  // candidate: nothing is accepted and the matrix range only grows.
  for (int k = 0; k < 200; ++k) {
    // k % 3 turns the strokes downward, level and upward in turn within a small patch, so many of
    // them cross.
    int x = 300 + (k * 37) % 50, y = 340 + (k * 53) % 40;
    ASSERT_EQ(w.Stroke({x, y}, {x + 60, y + 40 - (k % 3) * 40}), 1) << k;
  }
  const CharSegmenter& seg = *w.seg;
  EXPECT_EQ(seg.crossLastRow, 199);
  EXPECT_GT(seg.crossFirstRow, 0);  // the oldest rows made room
  int64_t rows = seg.crossLastRow - seg.crossFirstRow + 1;
  // The matrix holds one entry for each pair of rows, so n rows take n(n - 1) / 2. 181 rows take
  // 16290 entries and 182 would take 16471, over the limit of 16384; 200 traces therefore cannot
  // all stay.
  EXPECT_EQ(seg.crossMatrix.Count(), rows * (rows - 1) / 2);
  EXPECT_LE(seg.crossMatrix.Count(), 16384);
  int crossing = 0;
  for (int j = seg.crossFirstRow; j < seg.crossLastRow; ++j) {
    for (int k = j + 1; k <= seg.crossLastRow; ++k) {
      ASSERT_EQ(seg.CrossAt(j, k), TraceArcCrossing(*w.ws, j, k)) << j << "," << k;
      // Counts real crossings, so that the comparison cannot pass on a matrix of zeros.
      crossing += seg.CrossAt(j, k) > 0;
    }
  }
  EXPECT_GT(crossing, 0);
}

// --- Pieces and ligature cuts ---

struct PieceCase {
  const char* what;
  int mode;
  std::vector<InkPoint> stroke;
  std::vector<std::pair<int, int>> pieces;  // first and last point
};

// y grows downward, so a rise goes from a larger y to a smaller one. With four steps to a leg,
// corners fall on points 0, 4, 8, 12 and 16. Two rises with falls between them give the pieces 0
// to 4 and 8 to 12, while a rise that ends the stroke gives none.
TEST(PenloreCharSegmenter, PiecesOfAStroke) {
  const PieceCase cases[] = {
      {"down-left", SEG_LINE, LinePoints({50, 10}, {10, 50}, 8), {}},
      {"rise then fall", SEG_LINE, PathPoints({{0, 50}, {20, 10}, {40, 50}}, 4), {{0, 4}}},
      {"fall then rise to the end", SEG_LINE, PathPoints({{0, 10}, {20, 50}, {40, 10}}, 4), {}},
      {"rise, fall, rise, fall",
       SEG_LINE,
       PathPoints({{0, 50}, {20, 10}, {30, 50}, {50, 10}, {60, 50}}, 4),
       {{0, 4}, {8, 12}}},
      {"a short trace in area mode", SEG_AREA, LinePoints({100, 100}, {104, 102}, 4), {{0, 4}}},
  };
  for (const PieceCase& c : cases) {
    Writing w(c.mode);
    w.seg->SetWritingArea(0, 0, 1000, 200);
    // Keeps the stroke in one trace, so that trace 0 can be compared with the box of all its
    // points.
    w.seg->SetSplitLigatures(0);
    ASSERT_EQ(w.Stroke(c.stroke), 1) << c.what;
    std::vector<std::pair<int, int>> got;
    for (int k = w.ws->pieces.Head(); k < w.ws->pieces.Tail(); ++k) {
      got.emplace_back(w.ws->Piece(k).firstPoint, w.ws->Piece(k).lastPoint);
    }
    EXPECT_EQ(got, c.pieces) << c.what;
    if (c.pieces.empty()) {
      BBox b = w.ws->PointsBox(0, static_cast<int>(c.stroke.size()) - 1);
      EXPECT_EQ(w.ws->Trace(0).box.left, b.left) << c.what;
      EXPECT_EQ(w.ws->Trace(0).box.width, b.width) << c.what;
    }
  }
}

TEST(PenloreCharSegmenter, APieceThatNeverClearsTheInkBeforeItIsNotCut) {
  Writing w;
  // Far left first, then a rise that stays left of where the stroke began.
  ASSERT_EQ(w.Stroke(PathPoints({{60, 40}, {0, 50}, {30, 20}, {40, 50}}, 6)), 1);
  // The rise is still found as a piece, but its right end at x = 30 stays left of the start at x =
  // 60. Its cut fields keep their empty values, and the stroke remains one trace although
  // splitting is on.
  ASSERT_EQ(w.ws->pieces.Count(), 1);
  const TracePiece& p = w.ws->Piece(0);
  EXPECT_EQ(p.cutStart, -1);
  EXPECT_EQ(p.cutEnd, -1);
  EXPECT_EQ(p.cutStrength, 0);
  EXPECT_EQ(p.cutLikelihood, 0);
  EXPECT_EQ(w.ws->traces.Count(), 1);
}

TEST(PenloreCharSegmenter, ALigatureBetweenTwoCharactersIsCut) {
  Writing w;
  std::vector<InkPoint> stroke = PathPoints({{0, 20}, {10, 50}, {60, 10}, {70, 50}}, 8);
  ASSERT_EQ(w.Stroke(stroke), 1);
  ASSERT_EQ(w.ws->pieces.Count(), 1);
  const TracePiece& p = w.ws->Piece(0);
  EXPECT_GE(p.cutLikelihood, 50);
  ASSERT_EQ(w.ws->traces.Count(), 2);
  ASSERT_EQ(w.ws->ligatureCuts.Count(), 1);
  // The first trace ends where the cut starts and the second begins where it ends, so points
  // strictly between the two belong to neither trace.
  EXPECT_EQ(w.ws->Trace(0).lastPoint, p.cutStart);
  EXPECT_EQ(w.ws->Trace(1).firstPoint, p.cutEnd);
  EXPECT_EQ(w.ws->Trace(1).lastPoint, static_cast<int>(stroke.size()) - 1);
  EXPECT_LT(p.cutStart, p.cutEnd);
  EXPECT_EQ(w.Sections(), (Runs{{0, 0}, {1, 1}}));

  // Without ligature splitting the stroke stays whole.
  Writing whole;
  whole.seg->SetSplitLigatures(0);
  ASSERT_EQ(whole.Stroke(stroke), 1);
  EXPECT_EQ(whole.ws->traces.Count(), 1);
}

TEST(PenloreCharSegmenter, TwoCutsInOnePassSplitTheRightTraces) {
  // Both pieces are found while the stroke is still trace 0. The first cut pushes everything after
  // it to trace 1, so the second piece's trace number must move along before its own cut, or the
  // wrong trace would be split.
  Writing w;
  ASSERT_EQ(w.Stroke(PathPoints({{0, 20}, {10, 50}, {60, 10}, {70, 50}, {120, 10}, {130, 50}}, 8)),
            1);
  ASSERT_EQ(w.ws->pieces.Count(), 2);
  ASSERT_EQ(w.ws->traces.Count(), 3);
  const TracePiece& first = w.ws->Piece(0);
  const TracePiece& second = w.ws->Piece(1);
  EXPECT_EQ(first.trace, 0);
  EXPECT_EQ(second.trace, 1);  // moved up by the first cut
  EXPECT_EQ(w.ws->Trace(0).lastPoint, first.cutStart);
  EXPECT_EQ(w.ws->Trace(1).firstPoint, first.cutEnd);
  EXPECT_EQ(w.ws->Trace(1).lastPoint, second.cutStart);
  EXPECT_EQ(w.ws->Trace(2).firstPoint, second.cutEnd);
  EXPECT_EQ(w.Sections().size(), 3u);
}

TEST(PenloreCharSegmenter, CutLikelihoodFollowsTheChordDirection) {
  Writing w;
  std::vector<InkPoint> stroke = PathPoints({{0, 20}, {10, 50}, {60, 10}, {70, 50}}, 8);
  // Must come before the first stroke. That stroke would otherwise be cut in two, and trace 1
  // below would not be the one with the chord points.
  w.seg->SetSplitLigatures(0);
  ASSERT_EQ(w.Stroke(stroke), 1);
  // Chords for the same piece: up and left at 45 to 60 degrees (21), and shallower right (6).
  w.Stroke(std::vector<InkPoint>{{300, 40, 1}, {290, 25, 1}, {330, 40, 1}});
  int base = w.ws->Trace(1).firstPoint;
  ASSERT_EQ(DirectionCode(*w.ws, base, base + 1), 21);
  ASSERT_EQ(DirectionCode(*w.ws, base, base + 2), 6);
  // A copy, so only the end points change between the calls. The cut fields keep the values found
  // for the real piece, and any difference in likelihood comes from the chord.
  TracePiece piece = w.ws->Piece(0);
  int full = w.seg->CutLikelihood(piece);
  EXPECT_GT(full, 0);
  piece.firstPoint = base;
  piece.lastPoint = base + 1;
  EXPECT_EQ(w.seg->CutLikelihood(piece), 0);
  piece.lastPoint = base + 2;
  EXPECT_GT(w.seg->CutLikelihood(piece), 0);
}

// --- Line-mode candidates, scores and verification ---

TEST(PenloreCharSegmenter, AOneTraceSectionIsLeftAlone) {
  Writing w;
  w.Stroke({0, 30}, {40, 30});
  EXPECT_EQ(w.seg->ExamineSectionLine(0, 40, 10, 10, 40, 40, 1), 0);
  EXPECT_EQ(w.seg->lineCandidates.Count(), 0);
  EXPECT_EQ(w.seg->sureJoins.Count(), 0);
  EXPECT_EQ(w.seg->cutList.Count(), 0);
}

TEST(PenloreCharSegmenter, ACrossScoresNoCutBetweenItsStrokes) {
  Writing w;
  w.Cross(0);
  // The post's centre is not right of the bar's (gap factor 0), and the pen does not travel
  // past the bar (no gap): the score is 0.
  EXPECT_EQ(w.seg->CutScore(0, 41), 0);
  EXPECT_TRUE(seglist::Contains(w.seg->sureJoins, 0));
}

TEST(PenloreCharSegmenter, SureJoinsAreSkipped) {
  Writing w;
  w.Stroke({0, 30}, {40, 30});
  w.Stroke({70, 30}, {110, 30});
  w.seg->Reset();  // forget the boundary; keep the ink
  w.ws->sections.Clear();
  // One section is laid over both bars, and trace 1 has to be given its number as well: the
  // workspace keeps the link in both directions.
  w.ws->sections.Push(InkSection{0, 1, w.ws->TracesBox(0, 1)});
  w.ws->traces.At(1)->section = 0;
  seglist::SetInsert(w.seg->sureJoins, 0);
  w.seg->CandidateCuts(0, 1, SectionSizes{41});
  EXPECT_EQ(w.seg->lineCandidates.Count(), 0);
  // The same call now finds the boundary after trace 0, which shows that the sure join alone had
  // held it back.
  w.seg->sureJoins.Clear();
  w.seg->CandidateCuts(0, 1, SectionSizes{41});
  ASSERT_EQ(w.seg->lineCandidates.Count(), 1);
  EXPECT_EQ(w.seg->lineCandidates.At(0)->key, 0);
}

TEST(PenloreCharSegmenter, ALostBoundaryIsWithdrawnAndBecomesASureJoin) {
  Writing w;
  w.Cross(0);
  ASSERT_EQ(w.seg->cutList.Count(), 0);
  // Pretend the bar and the post had been cut apart.
  seglist::InsertAt(w.seg->cutList, 0, 0, 80);
  seglist::InsertAt(w.seg->rivalList, 0, 0, 10);
  w.seg->firstChangedTrace = 1;
  // Writing the cross had already made this a sure join, and CandidateCuts passes over those.
  // Without the clearing the planted boundary would never be scored again.
  w.seg->sureJoins.Clear();
  w.seg->CandidateCuts(0, 1, SectionSizes{41});
  EXPECT_EQ(w.seg->cutList.Count(), 0);
  EXPECT_EQ(w.seg->rivalList.Count(), 0);
  EXPECT_TRUE(seglist::Contains(w.seg->sureJoins, 0));
  EXPECT_TRUE(seglist::Contains(w.seg->decidedCuts, 0));
  // The mark moves back from 1 to 0, because withdrawing the boundary after trace 0 changes the
  // section that trace 0 is in.
  EXPECT_EQ(w.seg->firstChangedTrace, 0);
  EXPECT_EQ(w.seg->lineCandidates.Count(), 0);
}

TEST(PenloreCharSegmenter, ACutEqualToItsJoinScoreIsAccepted) {
  for (int margin : {0, -1}) {
    Writing w;
    w.Stroke({0, 30}, {40, 30});
    w.Stroke({70, 30}, {110, 30});
    w.seg->Reset();
    w.ws->sections.Clear();
    w.ws->sections.Push(InkSection{0, 1, w.ws->TracesBox(0, 1)});
    w.ws->traces.At(1)->section = 0;
    // The sizes repeat the SectionSizes given to VerifyCandidates below, so this is the very score
    // the candidate will meet. A tie goes to the boundary; one point less loses.
    int join = w.seg->JoinScore(0, 0, 41, 10, 10, 41, 41, 1);
    seglist::InsertAt(w.seg->lineCandidates, 0, 0, join + margin);
    w.seg->VerifyCandidates(0, 1, SectionSizes{41, 10, 10, 41, 41, 1});
    if (margin == 0) {
      ASSERT_EQ(w.seg->cutList.Count(), 1);
      EXPECT_EQ(w.seg->CutScoreAt(0), join);
      EXPECT_EQ(w.seg->RivalScoreAt(0), join);
      EXPECT_EQ(w.Sections(), (Runs{{0, 0}, {1, 1}}));
    } else {
      EXPECT_EQ(w.seg->cutList.Count(), 0);
      EXPECT_EQ(w.Sections(), (Runs{{0, 1}}));
    }
  }
}

TEST(PenloreCharSegmenter, TheNeighbourRuleMovesThirtyPoints) {
  // Two flat strokes side by side under a tall one that starts far above them.
  auto score = [](int before) {
    Writing w;
    w.Stroke({0, 40}, {30, 42});
    w.Stroke({35, 40}, {60, 41});
    w.Stroke({70, 10}, {70, 30});
    w.seg->Reset();
    w.ws->sections.Clear();
    w.ws->sections.Push(InkSection{0, 2, w.ws->TracesBox(0, 2)});
    for (int t = 0; t < 3; ++t) w.ws->traces.At(t)->section = 0;
    w.ws->extraSpans.Clear();
    seglist::InsertAt(w.seg->cutList, 0, 0, before);
    seglist::InsertAt(w.seg->rivalList, 0, 0, 10);
    // CutScore also changes the score of the accepted boundary before it, so it has to finish
    // before CutScoreAt is read. Inside one make_pair call the order of the two would be
    // unspecified.
    int s = w.seg->CutScore(1, 40);
    return std::make_pair(s, w.seg->CutScoreAt(0));
  };
  // A previous boundary at 49 does not set off the rule. One at 80 does: it drops to 60, while the
  // boundary being scored gains 30.
  auto [plain, untouched] = score(49);
  auto [raised, lowered] = score(80);
  EXPECT_EQ(untouched, 49);
  EXPECT_EQ(raised, plain + 30);
  EXPECT_EQ(lowered, 60);
}

TEST(PenloreCharSegmenter, ReliableBoundariesAreRecordedInTraceOrder) {
  Writing w;
  for (int t = 0; t < 6; ++t) w.Stroke({10 * t, 30}, {10 * t + 4, 34});
  w.seg->Reset();
  w.ws->extraSpans.Clear();
  w.ws->sections.Clear();
  w.ws->sections.Push(InkSection{0, 5, w.ws->TracesBox(0, 5)});
  for (int t = 0; t < 6; ++t) w.ws->traces.At(t)->section = 0;
  // The score is ten times the trace, so the relia values 30 and 40 tell which calls placed the
  // two spans.
  for (int t : {3, 1, 4, 3, 5}) w.seg->RecordBoundary(t, 10 * t);
  std::vector<int> ends;
  for (int i = 0; i < w.ws->extraSpans.Count(); ++i) {
    const ExtraSpan& s = *w.ws->extraSpans.At(i);
    EXPECT_EQ(s.extraID, 1);
    EXPECT_EQ(s.relia, 10 * s.lastTrace);
    ends.push_back(s.lastTrace);
  }
  // 1 lies before every span and is not placed; the second 3 finds its twin and only marks the
  // tail; 5 ends the section.
  EXPECT_THAT(ends, ElementsAre(3, 4));
  EXPECT_EQ(w.ws->extraSpans.Mark(), 2);
}

}  // namespace
}  // namespace penlore
