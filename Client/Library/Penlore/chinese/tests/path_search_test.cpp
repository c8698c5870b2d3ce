#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "InkFixture.h"
#include "ModelBuilder.h"
#include "NgramWriter.h"
#include "penlore/chinese/CandLattice.h"
#include "penlore/chinese/LMSet.h"
#include "penlore/chinese/PathSearch.h"
#include "penlore/classifier/CharClassifier.h"

namespace penlore {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kYi = 0x4E00, kRen = 0x4EBA, kKao = 0x4E02, kDe = 0x7684, kMark = 0x3005;

uint32_t State(int order, int idx) { return (static_cast<uint32_t>(order) << 29) | idx; }

// The five drawn characters as the classifier's classes.
const Bytes& FiveCharModel() {
  static const Bytes model = [] {
    testing::ModelBuilder b;
    for (const testing::DrawnChar& c : testing::FiveCharacters()) b.Add(c.code, c.ink);
    return b.Build().bytes();
  }();
  return model;
}

// The fixture's characters: 一 十 口 人 川.
const testing::Ink& InkOf(int k) {
  static const std::vector<testing::DrawnChar> chars = testing::FiveCharacters();
  return chars[static_cast<std::size_t>(k)].ink;
}

// A line written into a workspace with one section per character (or per stroke), searched
// over a real lattice and classifier with a language-model set.
struct Line {
  std::unique_ptr<InkWorkspace> ws = NewWorkspace();
  CharSegmenter seg{ws.get()};
  CharClassifier classifier;
  chinese::LMSet lm;
  Bytes lmData;
  CandLattice lat{ws.get(), &seg, &classifier};
  PathSearch search{ws.get(), &lat, &lm, nullptr};
  std::vector<std::pair<int, int>> sections;

  explicit Line(Bytes model = {}) : lmData(std::move(model)) {
    seg.SetMode(SEG_FREE);
    EXPECT_EQ(
        classifier.LoadModel(FiveCharModel().data(), static_cast<int>(FiveCharModel().size())), 1);
    if (!lmData.empty()) {
      EXPECT_EQ(lm.Load(lmData.data(), static_cast<int>(lmData.size())), 1);
    }
  }
  // Character k at slot x, a quarter of its drawn size; each stroke its own section when split.
  void Write(int k, int x, bool split = false) {
    const int first = ws->traces.Tail();
    std::vector<InkPoint> batch;
    for (const HwrPoint& p : InkOf(k)) {
      batch.push_back(IsPenUp(p) ? InkPoint{-1, -1, 0} : InkPoint{x * 300 + p.x / 4, p.y / 4, 1});
    }
    ASSERT_EQ(ws->points.AddPoints(batch.data(), static_cast<int>(batch.size())), 1);
    ASSERT_EQ(ws->BuildTraces(), 1);
    for (int t = first; t < ws->traces.Tail(); ++t) {
      ws->traces.At(t)->box = ws->PointsBox(ws->Trace(t).firstPoint, ws->Trace(t).lastPoint);
      if (split) sections.emplace_back(t, t);
    }
    if (!split) sections.emplace_back(first, ws->traces.LastIndex());
  }
  // Lays the sections and lets lattice and search take them from section firstChanged on, as
  // the engine does per stroke.
  void Take(int firstChanged = 0) {
    ws->sections.Clear();
    for (const auto& r : sections) {
      const int s = ws->sections.Tail();
      ws->sections.Push(InkSection{r.first, r.second, ws->TracesBox(r.first, r.second)});
      for (int t = r.first; t <= r.second; ++t) ws->traces.At(t)->section = s;
    }
    ws->sections.SetMark(firstChanged);
    lat.Update();
    search.RemoveStale();
    lat.Commit();
  }
  int32_t MaxPosition() const {
    int32_t m = 0;
    for (const PathNode* n = search.Root(); n != search.End(); n = n->next) {
      m = std::max(m, static_cast<int32_t>(n->position));
    }
    return m;
  }
  SentenceResultSet Search() {
    for (int guard = 0; guard < 1000 && ws->traces.SelLast() != ws->traces.LastIndex(); ++guard) {
      if (search.Advance(0) != 0) break;
    }
    SentenceResultSet set;
    search.Collect(&set);
    return set;
  }
};

std::vector<int32_t> Codes(const SentenceResult& r) {
  std::vector<int32_t> out;
  for (int k = 0; k < r.count; ++k) out.push_back(r.cands[k].code);
  return out;
}

TEST(PenlorePathSearch, OneLiveNodeGivesItsCandidatesAsSentences) {
  Line line;
  line.Write(2, 0);
  line.Take();
  const SentenceResultSet set = line.Search();
  const LatticeNode* node = line.lat.GetNode(line.lat.FindNode(0, line.ws->traces.LastIndex()));
  ASSERT_NE(node, nullptr);
  ASSERT_GT(node->count, 1);
  ASSERT_EQ(set.count, std::min(node->count, 10));
  EXPECT_EQ(set.results[0].cands[0].code, 0x53E3);  // 口 itself first
  for (int k = 0; k < set.count; ++k) {
    const SentenceResult& r = set.results[k];
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.cands[0].code, static_cast<int32_t>(node->codes[k]));
    EXPECT_EQ(r.score, node->scores[k]);
    EXPECT_EQ(r.cands[0].firstTrace, 0);
    EXPECT_EQ(r.cands[0].lastTrace, line.ws->traces.LastIndex());
  }
}

TEST(PenlorePathSearch, SentencesDifferAndSegmentationsCompete) {
  // 十 as two sections (bar, post) before 口: the bar and the post may be one character or two.
  Line line;
  line.Write(1, 0, true);
  line.Write(2, 1);
  line.Take();
  const SentenceResultSet set = line.Search();
  ASSERT_GT(set.count, 1);
  std::set<std::vector<int32_t>> seen;
  std::set<int> lengths;
  for (int r = 0; r < set.count; ++r) {
    EXPECT_TRUE(seen.insert(Codes(set.results[r])).second) << "sentence " << r << " repeats";
    lengths.insert(set.results[r].count);
    // Every sentence covers the ink from the first trace to the last, character after character.
    const SentenceResult& s = set.results[r];
    EXPECT_EQ(s.cands[0].firstTrace, 0);
    EXPECT_EQ(s.cands[s.count - 1].lastTrace, line.ws->traces.LastIndex());
    for (int k = 1; k < s.count; ++k)
      EXPECT_EQ(s.cands[k].firstTrace, s.cands[k - 1].lastTrace + 1);
  }
  EXPECT_GE(lengths.size(), 2u);
  EXPECT_EQ(seen.count({0x5341, 0x53E3}), 1u);  // 十口 among them
  // Confidences: the best sentence's characters get a share of at most all paths (<= 0).
  for (int k = 0; k < set.results[0].count; ++k) EXPECT_LE(set.results[0].cands[k].confidence, 0);
  for (int k = 0; k < set.results[1].count; ++k) EXPECT_EQ(set.results[1].cands[k].confidence, 0);
}

TEST(PenlorePathSearch, ALongLineKeepsItsLast32Characters) {
  Line line;
  line.seg.SetMode(SEG_NONE);  // every section its own character
  for (int x = 0; x < 40; ++x) line.Write(0, x);
  line.Take();
  const SentenceResultSet set = line.Search();
  ASSERT_GE(set.count, 1);
  const SentenceResult& best = set.results[0];
  ASSERT_EQ(best.count, 32);
  EXPECT_EQ(best.cands[0].firstTrace, 8);
  EXPECT_EQ(best.cands[31].lastTrace, 39);
  // The first character carries the path up to it, the others their increments.
  int64_t sum = 0;
  for (int k = 0; k < best.count; ++k) sum += best.cands[k].score;
  EXPECT_EQ(sum, best.score);
}

TEST(PenlorePathSearch, LanguageModelScoresJoinTheTotalWithTheSentenceEnd) {
  // Only the fallback (-5) and the sentence end (-7) are known; weight 2.
  const Bytes unigram = Model(1, -60, 4, {{{0, 0, 0, 0}}, {{1, -5, 0, 0}, {2, -7, 0, 0}}});
  SentenceResultSet on, off;
  for (bool useLM : {true, false}) {
    Line line(LmsSection("chn", unigram));
    line.search.SetUseLM(useLM);
    line.Write(0, 0);
    line.Write(0, 1);
    line.Take();
    (useLM ? on : off) = line.Search();
  }
  ASSERT_GE(on.count, 1);
  ASSERT_GE(off.count, 1);
  ASSERT_EQ(Codes(on.results[0]), (std::vector<int32_t>{kYi, kYi}));
  ASSERT_EQ(Codes(off.results[0]), Codes(on.results[0]));
  // 一 keeps its full score at the start (never halved): two characters and the end.
  EXPECT_EQ(int64_t{on.results[0].score} - off.results[0].score, 2 * (-10) + (-14));
  int64_t sum = 0;
  for (int k = 0; k < off.results[0].count; ++k) sum += off.results[0].cands[k].score;
  EXPECT_EQ(sum, off.results[0].score);
}

TEST(PenlorePathSearch, EdgeScoresFollowTheCodeKind) {
  // 人 then 人 scores -2; the letters h, e, r -3, -6, -9; 々 -30; 丂 -20; 的 -12.
  const Bytes bigram = Model(2, -60, 4,
                             {{{0, 0, 0, 0}},
                              {{1, -40, 0, 0},
                               {'e', -6, 0, 0},
                               {'h', -3, 0, 0},
                               {'r', -9, 0, 0},
                               {kMark, -30, 0, 0},
                               {kKao, -20, 0, 0},
                               {kRen, -10, 0, 1},
                               {kDe, -12, 0, 1}},
                              {{kRen, -2, 0, State(1, 6)}}});
  Line line(LmsSection("chn", bigram));
  PathSearch& s = line.search;
  PathEdge ren;
  ren.code = kRen;
  ASSERT_EQ(s.EdgeLMScore(nullptr, kRen, &ren.lmState), -20);
  uint32_t state = 0;
  const struct {
    const char* name;
    const PathEdge* prev;
    uint32_t code;
    int32_t score;
  } rows[] = {
      {"人 after 人", &ren, kRen, -4},
      {"々 after 人 scores as 人", &ren, kMark, -4},
      {"々 at the start scores as itself", nullptr, kMark, -60},
      {"her: the mean of its letters", nullptr, kMultiCharBit | 0x1225, (-6 - 12 - 18) / 3},
      {"a class without a text", nullptr, kMultiCharBit | 0x100A, 0},
      {"丂 halved at the start", nullptr, kKao, -20},
      {"丂 whole after a character", &ren, kKao, -40},
      {"的 whole at the start", nullptr, kDe, -24},
      {"an unknown character falls back", &ren, 0x9F98, -80},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(s.EdgeLMScore(row.prev, row.code, &state), row.score);
  }
  EXPECT_TRUE(InStartHalvingSet(kKao));
  EXPECT_TRUE(InStartHalvingSet(0x4E04));
  for (uint32_t c :
       {0x4E00u, 0x4E01u, 0x4E03u, 0x7684u, 0x662Fu, 0x4E0Du, 0x4E86u, 0x4EBAu, 0x41u}) {
    EXPECT_FALSE(InStartHalvingSet(c)) << c;
  }
  for (uint32_t c : {0x201Cu, 0x3002u, 0xFF1Bu}) EXPECT_TRUE(InStartHalvingSet(c)) << c;
}

TEST(PenlorePathSearch, AdvanceWaitsForTheOpenSectionAndTakesEachTraceOnce) {
  Line line;
  PathSearch& s = line.search;
  EXPECT_EQ(s.Advance(0), 1);  // no ink
  line.Write(0, 0);
  line.Write(3, 1);
  line.Take();
  ASSERT_EQ(s.Advance(0), 0);  // the first section
  EXPECT_EQ(line.ws->traces.SelHead(), 0);
  EXPECT_EQ(line.ws->traces.SelLast(), 0);
  const int nodes = s.nodeCount(), edges = s.edgeCount();
  EXPECT_GT(nodes, 0);
  // The next section is the last, still open: with waiting nothing moves.
  EXPECT_EQ(s.Advance(1), 1);
  EXPECT_EQ(s.nodeCount(), nodes);
  EXPECT_EQ(s.edgeCount(), edges);
  EXPECT_EQ(line.ws->traces.SelLast(), 0);
  ASSERT_EQ(s.Advance(0), 0);
  EXPECT_EQ(line.ws->traces.SelLast(), line.ws->traces.LastIndex());
  const int all = s.nodeCount();
  EXPECT_EQ(s.Advance(0), 1);  // every trace searched
  EXPECT_EQ(s.nodeCount(), all);
  s.Reset();
  EXPECT_EQ(s.nodeCount(), 0);
  EXPECT_EQ(s.bestScore(), INT32_MIN);
}

TEST(PenlorePathSearch, ChangedSectionsDropOnlyThePathsThroughThem) {
  Line line;
  line.Write(0, 0);
  line.Write(0, 1);
  line.Write(0, 2);
  line.Take();
  ASSERT_GE(line.Search().count, 1);
  ASSERT_EQ(line.MaxPosition(), 3);
  // Another stroke joins the last section: paths into it go, the ones before it stay.
  line.Write(0, 2);
  line.sections.pop_back();
  line.sections.back() = {2, 3};
  line.Take(2);
  EXPECT_GT(line.search.nodeCount(), 0);
  EXPECT_EQ(line.MaxPosition(), 2);
  const SentenceResultSet again = line.Search();
  ASSERT_GE(again.count, 1);
  const SentenceResult& best = again.results[0];
  EXPECT_EQ(best.cands[best.count - 1].firstTrace, 2);
  EXPECT_EQ(best.cands[best.count - 1].lastTrace, 3);
}

}  // namespace
}  // namespace penlore
