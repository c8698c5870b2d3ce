/*
 * Writes ink into a workspace, has CandLattice turn runs of sections into nodes, and reads the
 * nodes back as pairs of first and last trace. Update builds nodes and marks outdated ones dead,
 * Classify fills candidates into nodes that end by a given trace, and Commit removes the dead from
 * the array. FreeWriting lets the segmenter find the sections as strokes arrive, while RuledInk
 * lays them by hand and loads a small model so that the shape rules can be checked by code. The
 * last test covers the MultiCharText table without any ink.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "InkFixture.h"
#include "ModelBuilder.h"
#include "penlore/chinese/CandLattice.h"
#include "penlore/classifier/CharClassifier.h"

namespace penlore {
namespace {

using ::testing::ElementsAre;
using Span = std::pair<int, int>;

// A multi-character code is a flag bit over a key whose hex digits read as decimal: 1100 is "in"
// and 1109 is "ing" in the MultiCharText rows below.
constexpr uint32_t kDe = 0x7684, kHao = 0x597D, kXiang = 0x60F3, kNeng = 0x80FD;
constexpr uint32_t kIn = kMultiCharBit | 0x1100, kIng = kMultiCharBit | 0x1109;

// The runs of traces of the lattice's nodes that are still in the array.
std::set<Span> Nodes(const CandLattice& lat, bool dead) {
  std::set<Span> out;
  for (int id = 0; id < lat.NodeCount(); ++id) {
    // An id outlives its node: after Commit, GetNode gives null while NodeCount still covers the
    // id and IsDead still says true. Without the null check, removed nodes would be counted among
    // the dead.
    if (lat.GetNode(id) && lat.IsDead(id) == dead)
      out.insert({lat.NodeFirst(id), lat.NodeLast(id)});
  }
  return out;
}

std::vector<int> Successors(CandLattice& lat, int trace) {
  int32_t* out = nullptr;
  const int n = lat.Successors(trace, &out);
  return std::vector<int>(out, out + n);
}

// Three crosses written stroke by stroke in free segmentation, where any run of up to three
// sections may be a character: sections 0-1, 2-3 and 4-5.
struct FreeWriting {
  // The lattice takes raw pointers from w, so w has to be declared first: members are built in
  // declaration order and destroyed in reverse.
  Writing w{SEG_FREE};
  CandLattice lat{w.ws.get(), w.seg.get(), nullptr};
  void Stroke(int k, bool commit) {
    // Two strokes make a cross, so k / 2 picks the cross and k % 2 the bar: k = 3 gives x = 70 and
    // the upright at x = 90 from y = 10 to 50.
    const int x = 70 * (k / 2);
    if (k % 2 == 0) {
      w.Stroke({x, 30}, {x + 40, 30});
    } else {
      w.Stroke({x + 20, 10}, {x + 20, 50});
    }
    lat.Update();
    if (commit) lat.Commit();
  }
};

TEST(PenloreCandLattice, NodesFollowTheSectionsStrokeByStroke) {
  FreeWriting f;
  for (int k = 0; k < 5; ++k) f.Stroke(k, true);
  // Sections 0-1, 2-3, 4: the three-section node 0-4 is live.
  EXPECT_EQ(Nodes(f.lat, false), (std::set<Span>{{0, 1}, {0, 3}, {2, 3}, {0, 4}, {2, 4}, {4, 4}}));
  const int three = f.lat.FindNode(0, 4);
  ASSERT_GE(three, 0);
  EXPECT_EQ(f.lat.NodeFirstSegment(three), 0);
  EXPECT_EQ(f.lat.NodeLastSegment(three), 2);

  // The sixth stroke joins the last section: every node ending at trace 4 dies, then goes.
  f.Stroke(5, false);
  EXPECT_TRUE(f.lat.IsDead(three));
  EXPECT_EQ(Nodes(f.lat, true), (std::set<Span>{{0, 4}, {2, 4}, {4, 4}}));
  EXPECT_TRUE(f.lat.IsTouched(f.lat.FindNode(0, 5)));
  EXPECT_FALSE(f.lat.IsTouched(f.lat.FindNode(0, 1)));
  // A successor is the last trace of a live node starting at the given trace: 0-1, 0-3 and 0-5
  // give 1, 3 and 5, and the dead 0-4 is left out.
  EXPECT_THAT(Successors(f.lat, 0), ElementsAre(1, 3, 5));
  EXPECT_THAT(Successors(f.lat, 4), ElementsAre(5));
  f.lat.Commit();
  EXPECT_EQ(f.lat.GetNode(three), nullptr);
  EXPECT_TRUE(f.lat.IsDead(three));
  EXPECT_EQ(f.lat.FindNode(0, 4), -1);
  EXPECT_TRUE(Nodes(f.lat, true).empty());
  EXPECT_EQ(f.lat.LiveCount(), 6);
  EXPECT_EQ(f.lat.MaxEnd(), 5);
  // Commit also clears the touched marks, so a mark afterwards tells what the latest update made
  // or confirmed.
  EXPECT_FALSE(f.lat.IsTouched(f.lat.FindNode(0, 5)));

  // A repeated update re-confirms what is there and adds nothing; ids stay.
  const int count = f.lat.NodeCount(), id = f.lat.FindNode(2, 5);
  f.lat.Update();
  EXPECT_EQ(f.lat.NodeCount(), count);
  EXPECT_EQ(f.lat.FindNode(2, 5), id);
  EXPECT_TRUE(f.lat.IsTouched(id));

  f.lat.Reset();
  EXPECT_EQ(f.lat.NodeCount(), 0);
  EXPECT_EQ(f.lat.MaxEnd(), -1);
  EXPECT_EQ(f.lat.FindNode(0, 5), -1);
  EXPECT_TRUE(Successors(f.lat, 0).empty());
}

TEST(PenloreCandLattice, SuccessorsSkipDeadNodesAndTheIndexHoldsFive) {
  FreeWriting f;
  for (int k = 0; k < 6; ++k) f.Stroke(k, false);
  // Six nodes start at trace 0 (0-0, 0-2 and 0-4 dead); the sixth, 0-5, is past the index.
  int fromZero = 0;
  for (int id = 0; id < f.lat.NodeCount(); ++id) fromZero += f.lat.NodeFirst(id) == 0;
  EXPECT_EQ(fromZero, 6);
  // A dead node keeps its place in the index until a commit: 0-0 to 0-4 fill all five places, so
  // 0-5 is in the array but is neither a successor nor found.
  EXPECT_THAT(Successors(f.lat, 0), ElementsAre(1, 3));
  EXPECT_EQ(f.lat.FindNode(0, 5), -1);
  EXPECT_THAT(Successors(f.lat, 2), ElementsAre(3, 5));
  EXPECT_TRUE(Successors(f.lat, -1).empty());
  EXPECT_TRUE(Successors(f.lat, CandLattice::kIndexTraces).empty());
}

// A workspace with hand-laid sections and a classifier that knows the ruled characters.
struct RuledInk {
  std::unique_ptr<InkWorkspace> ws = NewWorkspace();
  CharSegmenter seg{ws.get()};
  std::vector<uint8_t> model;
  CharClassifier classifier;

  RuledInk() {
    seg.SetMode(SEG_FREE);
    testing::ModelBuilder b;
    const std::vector<testing::DrawnChar> inks = testing::FiveCharacters();
    const uint32_t codes[] = {kDe, kHao, kXiang, kNeng, kIn, kIng};
    for (int i = 0; i < 6; ++i) {
      // There are six codes but five drawings: the last code, kIng, gets the drawing of kHao
      // turned by 45, which keeps i within inks.
      b.Add(codes[i], i < 5 ? inks[i].ink : testing::Rotated(inks[1].ink, 45));
    }
    model = b.Build().bytes();
    EXPECT_EQ(classifier.LoadModel(model.data(), static_cast<int>(model.size())), 1);
  }
  void Box(int t) {
    ws->traces.At(t)->box = ws->PointsBox(ws->Trace(t).firstPoint, ws->Trace(t).lastPoint);
  }
  // One stroke cut into two traces after point k of it: two sections linked by pen-down ink.
  void Joined(std::initializer_list<Pt> pts, int k) {
    ASSERT_EQ(AddStroke(*ws, pts), 1);
    const int t = ws->traces.LastIndex();
    const int first = ws->Trace(t).firstPoint;
    // No pen-up is left between the halves: with k = 2 a stroke of five points becomes points 0-2
    // and 3-4.
    ASSERT_EQ(ws->SplitTrace(first + k, first + k + 1, t), 1);
    Box(t);
    Box(t + 1);
  }
  // The rule penalties of the node over the traces, by code.
  std::map<uint32_t, int> Penalties(int first, int last) {
    CandLattice lat(ws.get(), &seg, &classifier);
    lat.Update();
    lat.Classify(last);
    const LatticeNode* node = lat.GetNode(lat.FindNode(first, last));
    std::map<uint32_t, int> out;
    if (node == nullptr) return out;
    // Penalties are stored as negative geoScores and turned positive here. A missing node has
    // already returned an empty map, which matches no row.
    for (int k = 0; k < node->count; ++k) out[node->codes[k]] = -node->geoScores[k];
    return out;
  }
};

// Two sections side by side: the first 40 high, the second 10 high and 20 to its right.
void Apart(RuledInk& r) {
  AddStroke(*r.ws, {{0, 0}, {20, 20}, {40, 40}});
  AddStroke(*r.ws, {{60, 25}, {80, 30}, {100, 35}});
  SetSections(*r.ws, {{0, 0}, {1, 1}});
}

TEST(PenloreCandLattice, ShapeRulesPenaliseWhatTheRunOfSectionsRulesOut) {
  // Each row lists all six codes, so a candidate that is not offered fails the comparison just as
  // a wrong penalty does; a 0 says that the code is present and unpunished.
  constexpr int P = CandLattice::kRulePenalty;
  struct Row {
    const char* name;
    std::function<void(RuledInk&)> write;
    Span node;
    std::map<uint32_t, int> penalties;
  } rows[] = {
      {"two apart sections, the second short and far",
       Apart,
       {0, 1},
       {{kDe, P}, {kHao, 0}, {kXiang, P}, {kNeng, P}, {kIn, P}, {kIng, P}}},
      {"one stroke down through two sections: 的 is not judged by height",
       [](RuledInk& r) {
         r.Joined({{0, 0}, {40, 20}, {0, 40}, {40, 50}, {0, 60}}, 2);
         SetSections(*r.ws, {{0, 0}, {1, 1}});
       },
       {0, 1},
       {{kDe, 0}, {kHao, 0}, {kXiang, 0}, {kNeng, 0}, {kIn, 0}, {kIng, P}}},
      {"one stroke across two sections: wide",
       [](RuledInk& r) {
         r.Joined({{0, 0}, {40, 20}, {50, 0}, {90, 20}}, 1);
         SetSections(*r.ws, {{0, 0}, {1, 1}});
       },
       {0, 1},
       {{kDe, 0}, {kHao, 0}, {kXiang, P}, {kNeng, P}, {kIn, 0}, {kIng, 0}}},
      {"one section is never ruled",
       Apart,
       {1, 1},
       {{kDe, 0}, {kHao, 0}, {kXiang, 0}, {kNeng, 0}, {kIn, 0}, {kIng, 0}}},
      {"three sections",
       [](RuledInk& r) {
         AddStroke(*r.ws, {{0, 0}, {20, 20}, {40, 40}});
         AddStroke(*r.ws, {{50, 0}, {50, 40}});
         AddStroke(*r.ws, {{60, 0}, {80, 20}, {100, 40}});
         SetSections(*r.ws, {{0, 0}, {1, 1}, {2, 2}});
       },
       {0, 2},
       {{kDe, P}, {kHao, P}, {kXiang, 0}, {kNeng, P}, {kIn, P}, {kIng, P}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RuledInk r;
    row.write(r);
    EXPECT_EQ(r.Penalties(row.node.first, row.node.second), row.penalties);
  }
}

TEST(PenloreCandLattice, ClassifyFillsEachNodeOnceAndCopiesKeepIt) {
  RuledInk r;
  Apart(r);
  CandLattice lat(r.ws.get(), &r.seg, &r.classifier);
  lat.Update();
  lat.Classify(0);  // only nodes ending by trace 0
  LatticeNode* first = lat.GetNode(lat.FindNode(0, 0));
  LatticeNode* both = lat.GetNode(lat.FindNode(0, 1));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(both, nullptr);
  EXPECT_GT(first->count, 0);
  // Node 0-1 ends at trace 1, past the limit of 0, so it exists without candidates until the next
  // call.
  EXPECT_EQ(both->count, 0);
  lat.Classify(1);
  ASSERT_GT(both->count, 0);
  EXPECT_LE(both->count, CandLattice::kClassifyCands);
  const std::unique_ptr<LatticeNode> copy = both->Copy();
  EXPECT_EQ(copy->firstTrace, 0);
  EXPECT_EQ(copy->lastTrace, 1);
  EXPECT_EQ(copy->flags, 0);
  EXPECT_EQ(copy->count, both->count);
  EXPECT_TRUE(std::equal(both->codes, both->codes + both->count, copy->codes));
  EXPECT_TRUE(std::equal(both->geoScores, both->geoScores + both->count, copy->geoScores));

  // Without a classifier nothing is classified; a later one is taken.
  CandLattice bare(r.ws.get(), &r.seg, nullptr);
  bare.Update();
  bare.Classify(1);
  EXPECT_EQ(bare.GetNode(bare.FindNode(0, 1))->count, 0);
  bare.SetClassifier(&r.classifier);
  // The node left empty by the call without a classifier is filled when the same call is repeated.
  bare.Classify(1);
  EXPECT_GT(bare.GetNode(bare.FindNode(0, 1))->count, 0);
}

TEST(PenloreMultiCharText, KeysAreDecimalDigitsInHex) {
  // A key is four hex digits read as decimal. 0x100A fails because A is no decimal digit, 0x0FFF
  // and 0x2353 lie outside 1000 to 2352, and a flag above the low 16 bits makes no difference
  // here: 0x10000 | 0x1009 still gives "09".
  const struct {
    uint32_t code;
    const char* text;
  } rows[] = {{0x1000, "00"},    {0x1009, "09"},          {kMultiCharBit | 0x1099, "99"},
              {0x1100, "in"},    {0x1109, "ing"},         {0x1182, "the"},
              {0x1250, "Qu"},    {0x1500, "you"},         {0x2351, "Cup"},
              {0x2352, "cm"},    {0x100A, nullptr},       {0x0FFF, nullptr},
              {0x2353, nullptr}, {0x10000 | 0x1009, "09"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    const char* text = MultiCharText(row.code);
    if (row.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, row.text);
    }
  }
  // Every key from 1000 to 2352 has a text of two or three letters or digits, none twice.
  std::set<std::string> seen;
  for (int n = 1000; n <= 2352; ++n) {
    // Each decimal digit moves to its own hex digit: 1182 becomes 0x1182.
    const uint32_t key = ((n / 1000) << 12) | ((n / 100 % 10) << 8) | ((n / 10 % 10) << 4) | n % 10;
    const char* text = MultiCharText(key);
    ASSERT_NE(text, nullptr) << n;
    const std::string s(text);
    EXPECT_TRUE(s.size() == 2 || s.size() == 3) << n;
    EXPECT_TRUE(seen.insert(s).second) << s;
  }
}

}  // namespace
}  // namespace penlore
