// The segmenter in area and free mode, join marking and merging, script runs and special
// spans: each on a real workspace fed through the segmenter, or set up on one where a rule
// needs a state that ink alone reaches only by chance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "InkFixture.h"
#include "penlore/chinese/CharSegmenter.h"
#include "platform/debug.h"

namespace penlore {
namespace {

using ::testing::ElementsAre;
using Runs = std::vector<std::pair<int, int>>;

// An area one character big, characters written over one another.
struct AreaWriting : Writing {
  AreaWriting() : Writing(SEG_AREA) { seg->SetWritingArea(0, 0, 100, 100); }
};

// 寸: the bar, the post with its hook (started under the bar), the dot left of the post.
void WriteCun(Writing& w) {
  w.Stroke({10, 30}, {90, 30});
  w.Stroke(PathPoints({{65, 45}, {65, 88}, {60, 83}}, 8));
  w.Stroke({35, 40}, {43, 50});
}

std::vector<std::pair<int, int>> SpanList(const InkWorkspace& ws) {
  std::vector<std::pair<int, int>> out;
  for (int i = ws.extraSpans.Head(); i < ws.extraSpans.Tail(); ++i) {
    out.emplace_back(ws.extraSpans.At(i)->firstTrace, ws.extraSpans.At(i)->lastTrace);
  }
  return out;
}

std::vector<std::pair<int, int>> ScriptList(const InkWorkspace& ws) {
  std::vector<std::pair<int, int>> out;
  for (int i = ws.scriptSpans.Head(); i < ws.scriptSpans.Tail(); ++i) {
    out.emplace_back(ws.scriptSpans.At(i)->firstTrace, ws.scriptSpans.At(i)->lastTrace);
  }
  return out;
}

// Lays the given sections over the writing's ink and accepts a boundary after each but the
// last, with the given cut and rival scores.
void Accept(Writing& w, std::initializer_list<std::pair<int, int>> sections, int cut, int rival) {
  SetSections(*w.ws, sections);
  w.seg->cutList.Clear();
  w.seg->rivalList.Clear();
  for (int s = w.ws->sections.Head(); s < w.ws->sections.LastIndex(); ++s) {
    seglist::InsertAt(w.seg->cutList, w.seg->cutList.Tail(), w.ws->Section(s).lastTrace, cut);
    seglist::InsertAt(w.seg->rivalList, w.seg->rivalList.Tail(), w.ws->Section(s).lastTrace, rival);
  }
  w.seg->stableCut = -1;
  w.seg->possibleJoins.Clear();
  w.seg->decidedCuts.Clear();
  w.seg->sureJoins.Clear();
}

// --- Roads: one per mode ---

TEST(PenloreSegmenterModes, TwoCharactersWrittenOverEachOtherInAnAreaGiveTwoSections) {
  AreaWriting w;
  w.Stroke({10, 50}, {90, 50});  // 十
  w.Stroke({50, 10}, {50, 90});
  w.Stroke({10, 20}, {90, 20});  // 工, over it
  w.Stroke({20, 20}, {20, 90});
  w.Stroke({80, 20}, {80, 90});
  EXPECT_EQ(w.Sections(), (Runs{{0, 1}, {2, 4}}));
  EXPECT_THAT(w.CutKeys(), ElementsAre(1));
  // The boundary beat the crossing join of its sides.
  EXPECT_GE(w.seg->CutScoreAt(0), w.seg->RivalScoreAt(0));
}

TEST(PenloreSegmenterModes, CunGetsAKindTwelveSpanAndStaysOneCharacter) {
  AreaWriting w;
  WriteCun(w);
  ASSERT_EQ(SpanList(*w.ws), (Runs{{2, 2}}));
  const ExtraSpan& span = *w.ws->extraSpans.At(0);
  EXPECT_EQ(span.extraID, 12);
  EXPECT_GE(span.relia, 100);
  // The dot was cut off at first; a sure 寸 puts it back and the boundary becomes a sure join.
  EXPECT_EQ(w.Sections(), (Runs{{0, 2}}));
  EXPECT_EQ(w.seg->cutList.Count(), 0);
  EXPECT_EQ(w.seg->rivalList.Count(), 0);
  EXPECT_EQ(w.seg->stableCut, -1);
}

TEST(PenloreSegmenterModes, FreeModeLearnsTheCharacterSizeWritten) {
  Writing w(SEG_FREE);
  ASSERT_EQ(w.seg->charWidth, -1);
  // Two characters of three downward strokes, 31 wide and 41 tall, the first stroke shorter.
  for (int x : {0, 70}) {
    w.Stroke({x, 20}, {x, 45});
    w.Stroke({x + 15, 10}, {x + 15, 50});
    w.Stroke({x + 30, 10}, {x + 30, 50});
  }
  EXPECT_EQ(w.Sections(), (Runs{{0, 2}, {3, 5}}));
  EXPECT_GT(w.seg->charWidth, 0);
  EXPECT_LE(w.seg->charWidth, 31);
  EXPECT_GT(w.seg->charHeight, 0);
  EXPECT_LE(w.seg->charHeight, 41);
}

// Before a size is learned, free mode measures its joins against the writing's own size, so
// a character whose strokes stand apart is not read as its strokes.
TEST(PenloreSegmenterModes, FreeModeKeepsCharactersOfSeparateStrokesWhole) {
  struct Shape {
    const char* name;
    std::vector<std::pair<Pt, Pt>>
        strokes;  // one character, 40 square at x = 0, the next 40 right of it
  };
  const Shape shapes[] = {
      {"two dots over a cross",
       {{{2, 2}, {8, 8}}, {{30, 2}, {36, 8}}, {{0, 22}, {40, 22}}, {{20, 14}, {20, 40}}}},
      {"a dot over a bar over a post",
       {{{18, 0}, {22, 6}}, {{0, 14}, {40, 14}}, {{20, 20}, {20, 40}}}},
      {"two posts under a bar", {{{0, 4}, {40, 4}}, {{6, 10}, {6, 40}}, {{34, 10}, {34, 40}}}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Writing w(SEG_FREE);
    const int n = static_cast<int>(shape.strokes.size());
    for (int x : {0, 80, 160}) {
      for (const auto& [a, b] : shape.strokes) w.Stroke({a.x + x, a.y}, {b.x + x, b.y});
    }
    EXPECT_EQ(w.Sections(), (Runs{{0, n - 1}, {n, 2 * n - 1}, {2 * n, 3 * n - 1}}));
  }
}

TEST(PenloreSegmenterModes, AnEnglishWordOnALineIsOneScriptRun) {
  Writing w;
  ASSERT_EQ(w.seg->scriptType, 1);
  w.Stroke(PathPoints({{0, 50},
                       {8, 20},
                       {16, 50},
                       {24, 20},
                       {32, 50},
                       {40, 20},
                       {48, 50},
                       {56, 20},
                       {64, 50},
                       {72, 20},
                       {80, 50},
                       {88, 20},
                       {96, 50},
                       {104, 20},
                       {112, 50}},
                      4));
  ASSERT_GT(w.ws->traces.Count(), 1);  // cut at its ligatures
  EXPECT_EQ(ScriptList(*w.ws), (Runs{{0, w.ws->traces.LastIndex()}}));
  EXPECT_GE(w.ws->scriptSpans.At(0)->likeCursive, 60);
  EXPECT_GE(w.ws->scriptSpans.At(0)->likeEnScript, 60);
}

// A tall thin stroke with a tiny falling stroke cut off beside it (八 over-cut), then a
// character further on; the sections are laid out as the cut passes left them.
struct OverCut {
  Writing w;
  OverCut() {
    w.seg->SetSplitLigatures(0);
    w.Stroke({20, 5}, {22, 55});   // 0: tall
    w.Stroke({26, 30}, {30, 34});  // 1: tiny, falling right
    w.Stroke({70, 10}, {70, 50});  // 2, 3: a character further right
    w.Stroke({60, 30}, {100, 30});
    w.Stroke({130, 10}, {130, 50});  // 4
  }
};

TEST(PenloreSegmenterModes, TheOverCutLineGoesToTheDebugSinkNotStandardOutput) {
  OverCut o;
  Accept(o.w, {{0, 0}, {1, 1}, {2, 3}, {4, 4}}, 60, 10);
  std::vector<std::string> lines;
  platform::SetDebugOutputSink([&lines](const std::string& text) { lines.push_back(text); });
  ::testing::internal::CaptureStdout();
  o.w.seg->MergePass();
  std::string out = ::testing::internal::GetCapturedStdout();
  platform::SetDebugOutputSink(nullptr);
  EXPECT_EQ(out, "");
  EXPECT_THAT(lines, ElementsAre("merge scetion 1 ,tr[1 , 1] to priSection (analyse chichar eight "
                                 "over cut)\n"));
  EXPECT_EQ(o.w.Sections(), (Runs{{0, 1}, {2, 3}, {4, 4}}));
  EXPECT_THAT(o.w.CutKeys(), ElementsAre(1, 3));
}

TEST(PenloreSegmenterModes, TheOverCutMergeTakesOnlyAOneTraceSectionAfterTheHead) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<int, int>> sections;
  } cases[] = {
      // The tiny stroke's section heads the sections: there is none before it.
      {"head section", {{1, 1}, {2, 3}, {4, 4}}},
      // The tiny stroke shares its section with the next character.
      {"two traces", {{0, 0}, {1, 3}, {4, 4}}},
  };
  for (const Case& c : cases) {
    OverCut o;
    Accept(o.w, c.sections, 60, 10);
    const Runs before = o.w.Sections();
    o.w.seg->MergePass();
    EXPECT_EQ(o.w.Sections(), before) << c.what;
  }
}

// --- Area and free mode boundaries ---

TEST(PenloreSegmenterModes, InAnAreaALostCandidateAfterTheFirstEndsTheVerification) {
  // Four strokes far apart in one section; no crossings, so every join score is 55.
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> candidates;  // trace, score, best first
    std::vector<int> accepted;
  } cases[] = {
      {"a loser after the first stops", {{0, 90}, {1, 30}, {2, 70}}, {0}},
      {"a losing first does not", {{1, 30}, {0, 90}, {2, 70}}, {0, 2}},
      {"winners only", {{0, 90}, {2, 70}}, {0, 2}},
  };
  for (const Case& c : cases) {
    AreaWriting w;
    for (int t = 0; t < 4; ++t) w.Stroke({25 * t, 10}, {25 * t + 10, 20});
    Accept(w, {{0, 3}}, 0, 0);
    w.seg->areaCandidates.Clear();
    for (const auto& k : c.candidates) {
      seglist::InsertAt(w.seg->areaCandidates, w.seg->areaCandidates.Tail(), k.first, k.second);
    }
    w.seg->VerifyCandidates(0, 3, SectionSizes{});
    EXPECT_EQ(w.CutKeys(), c.accepted) << c.what;
  }
}

TEST(PenloreSegmenterModes, CrossJoinTurnsNegativeAboveABlockSumOf495) {
  AreaWriting w;
  for (int t = 0; t < 3; ++t) w.Stroke({85, 85 + 5 * t}, {95, 85 + 5 * t});
  ASSERT_EQ(w.seg->crossFirstRow, 0);
  ASSERT_EQ(w.seg->crossLastRow, 2);
  // Row 0 holds M(0, 1) and M(0, 2); the block after trace 0 sums both.
  int head = w.seg->crossMatrix.Head();
  for (auto [m01, m02, join] : {std::tuple{400, 95, 0}, std::tuple{400, 96, -1},
                                std::tuple{0, 0, 55}, std::tuple{20, 0, 35}}) {
    *w.seg->crossMatrix.At(head) = m01;
    *w.seg->crossMatrix.At(head + 1) = m02;
    EXPECT_EQ(w.seg->CrossJoin(0, 2, 0), join) << m01 << "+" << m02;
  }
  // A negative join score lets any candidate with a score of 0 or more through.
  *w.seg->crossMatrix.At(head) = 1000;
  Accept(w, {{0, 2}}, 0, 0);
  w.seg->areaCandidates.Clear();
  seglist::InsertAt(w.seg->areaCandidates, 0, 0, 0);
  w.seg->VerifyCandidates(0, 2, SectionSizes{});
  EXPECT_THAT(w.CutKeys(), ElementsAre(0));
  EXPECT_LT(w.seg->RivalScoreAt(0), 0);
}

TEST(PenloreSegmenterModes, FreeSplitScoreIgnoresAnUnlearnedSizeAndUnsetCaps) {
  Writing w(SEG_FREE);
  const BBox L{0, 40, 0, 30, 30, 40}, R{0, 40, 50, 80, 30, 40}, U{0, 40, 0, 80, 80, 40};
  // Expected sizes equal to the parts': the first step leaves them, and so does a learned
  // size equal to them.
  const int unlearned = w.seg->FreeSplitScore(L, R, U, 30, 40, -1, -1);
  w.seg->charWidth = 30;
  w.seg->charHeight = 40;
  EXPECT_EQ(w.seg->FreeSplitScore(L, R, U, 30, 40, -1, -1), unlearned);
  w.seg->charWidth = w.seg->charHeight = 400;
  EXPECT_NE(w.seg->FreeSplitScore(L, R, U, 30, 40, -1, -1), unlearned);
  // The extra caps: -1 leaves the score as 0 does; 100 lowers it.
  w.seg->charWidth = w.seg->charHeight = -1;
  ASSERT_GT(unlearned, 0);
  EXPECT_EQ(w.seg->FreeSplitScore(L, R, U, 30, 40, 0, 0), unlearned);
  EXPECT_LT(w.seg->FreeSplitScore(L, R, U, 30, 40, 100, 100), unlearned);
}

TEST(PenloreSegmenterModes, FreeJoinScoreIsZeroWithoutHeight) {
  Writing w(SEG_FREE);
  w.Stroke({0, 30}, {30, 30});
  w.Stroke({40, 30}, {70, 30});
  ASSERT_EQ(w.ws->TracesBox(0, 1).bottom - w.ws->TracesBox(0, 1).top, 1);
  for (auto [height, zero] : {std::pair{-1, true}, std::pair{0, true}, std::pair{20, false}}) {
    w.seg->charHeight = height;
    w.seg->charWidth = 30;
    int score = w.seg->FreeJoinScore(0, 1, 0);
    if (zero) {
      EXPECT_EQ(score, 0) << height;
    } else {
      EXPECT_NE(score, 0) << height;
    }
  }
}

// --- Join marking and merging ---

TEST(PenloreSegmenterModes, LineJoinScoreTreatsAZeroCutAsTheStrongestJoin) {
  Writing w;
  w.Stroke({0, 15}, {12, 50});
  w.Stroke({18, 15}, {30, 50});
  auto score = [&w](int cut) {
    Accept(w, {{0, 0}, {1, 1}}, cut, 0);
    return w.seg->LineJoinScore(0, 41);
  };
  const int zero = score(0);
  ASSERT_GT(zero, 0);
  EXPECT_EQ(score(1), zero);
  EXPECT_EQ(score(30), zero);
  EXPECT_LT(score(60), zero);
}

TEST(PenloreSegmenterModes, ASinglePossibleJoinMergesWhateverThePenDid) {
  struct Case {
    const char* what;
    std::vector<InkPoint> first;
  } cases[] = {
      {"pen lifted", LinePoints({0, 20}, {20, 40}, 6)},
      // One stroke cut at its ligature: the pen stays down after the first part.
      {"pen down", PathPoints({{0, 20}, {10, 50}, {60, 10}, {70, 50}}, 8)},
  };
  for (const Case& c : cases) {
    Writing w;
    w.Stroke(c.first);
    if (w.ws->traces.Count() < 2) w.Stroke({40, 20}, {60, 40});
    ASSERT_EQ(w.ws->traces.Count(), 2) << c.what;
    Accept(w, {{0, 0}, {1, 1}}, 60, 10);
    seglist::SetInsert(w.seg->possibleJoins, 0);
    w.seg->MergePass();
    EXPECT_EQ(w.Sections(), (Runs{{0, 1}})) << c.what;
    EXPECT_EQ(w.seg->cutList.Count(), 0) << c.what;
    EXPECT_TRUE(seglist::Contains(w.seg->decidedCuts, 0)) << c.what;
  }
}

TEST(PenloreSegmenterModes, ASureJoinBeforeAPlainOneMergesAlone) {
  Writing w;
  for (int t = 0; t < 4; ++t) w.Stroke({50 * t, 20}, {50 * t + 20, 40});
  Accept(w, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 60, 10);
  seglist::SetInsert(w.seg->possibleJoins, 0);
  seglist::SetInsert(w.seg->possibleJoins, 1);
  seglist::SetInsert(w.seg->sureJoins, 0);
  w.seg->MergePass();
  EXPECT_EQ(w.Sections(), (Runs{{0, 1}, {2, 2}, {3, 3}}));
  EXPECT_THAT(w.CutKeys(), ElementsAre(1, 2));
}

TEST(PenloreSegmenterModes, AMergeKeepsStableCutOnTheBoundaryBeforeTheRegion) {
  struct Case {
    int merged_section;
    int stable_before, stable_after;
  } cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 1}, {0, -1, -1}};
  for (const Case& c : cases) {
    Writing w;
    for (int t = 0; t < 4; ++t) w.Stroke({50 * t, 20}, {50 * t + 20, 40});
    Accept(w, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 60, 10);
    w.seg->stableCut = c.stable_before;
    w.seg->MergePair(c.merged_section, c.merged_section);
    EXPECT_EQ(w.seg->stableCut, c.stable_after) << c.merged_section << " " << c.stable_before;
    EXPECT_EQ(w.seg->cutList.Count(), 2);
  }
}

TEST(PenloreSegmenterModes, InAnAreaAScoreAbove40KeepsItsBoundaryAgainstAHigherRival) {
  for (auto [cut, kept] : {std::pair{50, true}, std::pair{41, true}, std::pair{40, false}}) {
    AreaWriting w;
    w.Stroke({10, 10}, {40, 40});
    w.Stroke({60, 60}, {90, 90});
    Accept(w, {{0, 0}, {1, 1}}, cut, 90);
    w.seg->MergePass();
    if (kept) {
      EXPECT_EQ(w.Sections(), (Runs{{0, 0}, {1, 1}})) << cut;
      EXPECT_EQ(w.seg->CutScoreAt(0), cut) << cut;
      EXPECT_EQ(w.seg->RivalScoreAt(0), cut) << cut;  // the rival drops to the cut score
    } else {
      EXPECT_EQ(w.Sections(), (Runs{{0, 1}})) << cut;
      EXPECT_EQ(w.seg->cutList.Count(), 0) << cut;
    }
  }
}

TEST(PenloreSegmenterModes, TheCharacterSizeMovesTowardTheMergedSize) {
  Writing w(SEG_FREE);
  const BBox left{10, 50, 0, 12, 12, 40}, right{10, 50, 18, 30, 12, 40};
  struct Case {
    int from;
    bool rises;
  } cases[] = {{-1, true}, {10, true}, {400, false}};
  for (const Case& c : cases) {
    w.seg->charWidth = c.from;
    w.seg->UpdateCharSize(left, right);
    if (c.rises) {
      EXPECT_GT(w.seg->charWidth, c.from) << c.from;
    } else {
      EXPECT_LT(w.seg->charWidth, c.from) << c.from;
    }
    EXPECT_GE(w.seg->charWidth, std::min(c.from, 30)) << c.from;
  }
}

// --- Script runs ---

const std::vector<InkPoint> kWord =
    PathPoints({{0, 50}, {8, 20}, {16, 50}, {24, 20}, {32, 50}, {40, 20}, {48, 50}}, 4);

std::vector<InkPoint> Shifted(std::vector<InkPoint> pts, int dx) {
  for (InkPoint& p : pts) p.x += dx;
  return pts;
}

TEST(PenloreSegmenterModes, ScriptRunsOnlyOnALineWithScriptTypeOne) {
  struct Case {
    const char* what;
    int mode, script_type;
    size_t runs;
  } cases[] = {{"line, type 1", SEG_LINE, 1, 1},
               {"line, type 0", SEG_LINE, 0, 0},
               {"area, type 1", SEG_AREA, 1, 0},
               {"free, type 1", SEG_FREE, 1, 0}};
  for (const Case& c : cases) {
    Writing w(c.mode);
    w.seg->SetScriptType(c.script_type);
    w.Stroke(kWord);
    EXPECT_EQ(ScriptList(*w.ws).size(), c.runs) << c.what;
  }
}

TEST(PenloreSegmenterModes, AScriptRunNeedsBothLikelihoods) {
  struct Case {
    const char* what;
    std::vector<InkPoint> stroke;
  } cases[] = {
      {"a word", kWord},
      {"wide, without the shape of letters", LinePoints({0, 30}, {300, 30}, 20)},
      {"letter-like but narrow", PathPoints({{0, 50}, {6, 40}, {12, 50}, {18, 40}, {24, 50}}, 3)},
  };
  int one_sided = 0;
  for (const Case& c : cases) {
    Writing w;
    w.Stroke(c.stroke);
    int cursive, english;
    w.seg->ScriptLikelihood(0, w.ws->traces.LastIndex(), &cursive, &english);
    bool both = cursive >= 60 && english >= 60;
    one_sided += !both && (cursive >= 60 || english >= 60);
    EXPECT_EQ(ScriptList(*w.ws).size(), both ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(one_sided, 2);  // each likelihood alone was tried
}

TEST(PenloreSegmenterModes, ANewStrokeFindsTheRunsFromItsStartAgain) {
  Writing w;
  w.Stroke(kWord);
  const Runs first = ScriptList(*w.ws);
  ASSERT_EQ(first.size(), 1u);
  w.Cross(100);
  EXPECT_EQ(ScriptList(*w.ws), first);  // the run before the new ink stays, once
  w.Stroke(Shifted(kWord, 200));
  const int last = w.ws->traces.LastIndex();
  Runs runs = ScriptList(*w.ws);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], first[0]);
  EXPECT_EQ(runs[1].second, last);
  EXPECT_GT(runs[1].first, first[0].second + 2);  // after the cross
}

// --- Special spans ---

TEST(PenloreSegmenterModes, OnlyKindTwelveGrowsAndByAtMostTwoTraces) {
  AreaWriting w;
  WriteCun(w);
  // More small marks beside the dot, each of which would pass the growth test.
  w.Stroke({36, 42}, {42, 48});
  w.Stroke({37, 43}, {41, 47});
  w.Stroke({36, 41}, {43, 49});
  Accept(w, {{0, 5}}, 0, 0);
  for (int kind : {11, 13, 12}) {
    int last = 2, relia = 130, id = kind;
    w.seg->ClassifyExtra(2, &last, &relia, &id);
    EXPECT_EQ(id, kind);
    if (kind == 12) {
      EXPECT_GT(last, 2);
      EXPECT_LE(last, 4);
    } else {
      EXPECT_EQ(last, 2) << kind;
    }
  }
}

}  // namespace
}  // namespace penlore
