// The model tools on their own: the model writer against its reader, the stroke data parser
// and the ink renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "penlore/EngineUtil.h"
#include "penlore/classifier/ModelFormat.h"
#include "penlore/tools/InkRender.h"
#include "penlore/tools/StrokeData.h"

namespace penlore::tools {
namespace {

PrototypeModel SamplePrototype() {
  PrototypeModel m;
  m.words[kWordPrescored] = 1;
  m.words[5] = -7;
  m.words[kWordShift] = 2;
  m.transform = ModelTransform{3, 4, 9, {1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -32768}};
  m.codebook = {3, 2, 1, 3, 5, -11, {10, -20, 30, -40, 32767, 0}, {}, {}};
  m.coarse = ModelCoarse{4, 77, {0, 1, 2, 2, 1, 0}, {1, 0, 0, 1, 1}, {3, 2}};
  m.codes = {0, 1, 2, 2, 1, 0, 1, 1, 1, 0, 0, 0, 2, 2, 2};  // 5 prototypes, 15 bytes: padded
  m.runEnds = {2, 5, 65535};
  m.classWords[1] = 42;
  m.classes = {{0x200, 0x4E00, 0}, {0x700, 0x4E01, 1}, {0x300, 0xFFFF, 2}};
  m.weight = 3;
  return m;
}

SequenceModel SampleSequence() {
  SequenceModel m;
  m.words[kWordPrescored] = 1;
  m.words[12] = 99;
  m.codebook = {
      2, 4, 4, 1, 0, 0, {1, 2, 3, 4, -5, -6, -7, -8}, {9, 8, 7, 65535, 5, 4, 3, 2}, {-100, 200}};
  m.codes = {1, 0, 1};
  m.transitions = {{1, 2, 3, 4}, {-5, 6, -7, 8}};
  m.states = {{0, 0, 2, 3, 0}, {1, 1, 2, 0, 17}};
  m.listWords[0] = -3;
  m.stateLists = {1, 0, 1};  // odd: padded
  m.classes = {{0x200, 0x41, 0, 2}, {0x100, 0x4E00, 1, 2}};
  m.weight = 7;
  return m;
}

void ExpectSame(const ModelTransform& a, const ModelTransform& b) {
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.cols, b.cols);
  EXPECT_EQ(a.shift, b.shift);
  EXPECT_EQ(a.matrix, b.matrix);
}

void ExpectSame(const ModelCodebook& a, const ModelCodebook& b, bool prototype) {
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.stride, b.stride);
  EXPECT_EQ(a.dim, b.dim);
  EXPECT_EQ(a.subVectors, b.subVectors);
  if (prototype) {
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.bias, b.bias);
  }
  EXPECT_EQ(a.means, b.means);
  EXPECT_EQ(a.invVariances, b.invVariances);
  EXPECT_EQ(a.biases, b.biases);
}

void ExpectSame(const std::optional<ModelCoarse>& a, const std::optional<ModelCoarse>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) return;
  EXPECT_EQ(a->activationTotal, b->activationTotal);
  EXPECT_EQ(a->unnamed, b->unnamed);
  EXPECT_EQ(a->clusterCodes, b->clusterCodes);
  EXPECT_EQ(a->groupCluster, b->groupCluster);
  EXPECT_EQ(a->clusterSizes, b->clusterSizes);
}

TEST(PenloreModelWriter, SectionsParseBackFieldForField) {
  const PrototypeModel g = SamplePrototype();
  const SequenceModel h = SampleSequence();
  PrototypeModel bare = g;  // no transform, no coarse clusters
  bare.transform.reset();
  bare.coarse.reset();
  ModelWriter w;
  w.Add("gmm", g);
  w.Add("hmm", h);
  w.Add("geo", bare);
  auto read = ReadModelSections(w.bytes().data(), w.bytes().size());
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 3u);
  const char* tags[] = {"gmm", "hmm", "geo"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*read)[i].tag, tags[i]);
  for (int i : {0, 2}) {
    SCOPED_TRACE(tags[i]);
    const PrototypeModel& want = i == 0 ? g : bare;
    ASSERT_TRUE((*read)[i].prototype.has_value());
    const PrototypeModel& got = *(*read)[i].prototype;
    // The writer fills the counting words from the data.
    PrototypeModel filled = want;
    filled.words[kWordCount3] = 3;
    filled.words[kWordCodeFactor] = 3;
    filled.words[kWordCodes3] = 5;
    for (int k = 1; k <= 11; ++k) EXPECT_EQ(got.words[k], filled.words[k]) << "word " << k;
    ASSERT_EQ(got.transform.has_value(), want.transform.has_value());
    if (want.transform) ExpectSame(*got.transform, *want.transform);
    ExpectSame(got.codebook, want.codebook, true);
    ExpectSame(got.coarse, want.coarse);
    EXPECT_EQ(got.codes, want.codes);
    EXPECT_EQ(got.runEnds, want.runEnds);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got.classWords[k], want.classWords[k]);
    ASSERT_EQ(got.classes.size(), want.classes.size());
    for (size_t k = 0; k < want.classes.size(); ++k) {
      EXPECT_EQ(got.classes[k].setFlags, want.classes[k].setFlags);
      EXPECT_EQ(got.classes[k].code, want.classes[k].code);
      EXPECT_EQ(got.classes[k].run, want.classes[k].run);
    }
    EXPECT_EQ(got.weight, want.weight);
  }
  ASSERT_TRUE((*read)[1].sequence.has_value());
  const SequenceModel& s = *(*read)[1].sequence;
  EXPECT_EQ(s.words[kWordCount3], 2);
  EXPECT_EQ(s.words[kWordCodeFactor], 4);
  EXPECT_EQ(s.words[kWordTransitions4], 2);
  EXPECT_EQ(s.words[kWordCodes4], 3);
  EXPECT_EQ(s.words[kWordTransform4], 0);
  EXPECT_EQ(s.words[12], 99);
  EXPECT_FALSE(s.transform.has_value());
  ExpectSame(s.codebook, h.codebook, false);
  ExpectSame(s.coarse, h.coarse);
  EXPECT_EQ(s.codes, h.codes);
  ASSERT_EQ(s.transitions.size(), 2u);
  EXPECT_EQ(s.transitions[1].stay, -5);
  EXPECT_EQ(s.transitions[1].final, 8);
  ASSERT_EQ(s.states.size(), 2u);
  EXPECT_EQ(s.states[1].firstList, 1);
  EXPECT_EQ(s.states[1].reserved, 17);
  EXPECT_EQ(s.listWords[0], -3);
  EXPECT_EQ(s.stateLists, h.stateLists);
  ASSERT_EQ(s.classes.size(), 2u);
  EXPECT_EQ(s.classes[1].code, 0x4E00);
  EXPECT_EQ(s.classes[1].stateOffset, 1);
  EXPECT_EQ(s.classes[1].stateCount, 2);
  EXPECT_EQ(s.weight, 7);
}

TEST(PenloreModelWriter, DamagedSectionsDoNotParse) {
  ModelWriter w;
  w.Add("gmm", SamplePrototype());
  const std::vector<uint8_t> good = w.bytes();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"cut short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {"a byte too many",
       [](std::vector<uint8_t>& b) {
         b.push_back(0);
         b[4] += 1;
       }},
      {"unknown kind", [&](std::vector<uint8_t>& b) { b[w.FieldOffset("gmm.kind")] = 5; }},
      {"class count past the end",
       [&](std::vector<uint8_t>& b) { b[w.FieldOffset("gmm.L")] = 200; }},
      {"negative class count",
       [&](std::vector<uint8_t>& b) { b[w.FieldOffset("gmm.L") + 3] = 0x80; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    EXPECT_FALSE(ReadModelSections(bytes.data(), bytes.size()).has_value()) << c.what;
  }
}

const char kTwoStrokes[] =
    R"({"strokes": ["M 0 0 Z"], "medians": [[[100, 800], [500, 820], [900, 780]],
        [[500, 900], [510, 400], [480, -50]]]})";

TEST(PenloreStrokeData, MediansAreReadAndBadFilesRefused) {
  CharStrokes c = ParseCharStrokes(kTwoStrokes, 0x5341, "test");
  EXPECT_EQ(c.code, 0x5341u);
  ASSERT_EQ(c.strokes.size(), 2u);
  EXPECT_EQ(c.strokes[1].size(), 3u);
  EXPECT_DOUBLE_EQ(c.strokes[1][2].y, -50);
  const char* bad[] = {
      "",
      "[]",
      "{\"medians\": 3}",
      "{\"medians\": []}",
      "{\"medians\": [[]]}",
      "{\"medians\": [[[1, 2, 3]]]}",
      "{\"medians\": [[[1, \"2\"]]]}",
      "{\"medians\": [[[1e300, 2]]]}",
      "{\"strokes\": []}",
      R"({"medians": [[[1, 2]]]} trailing)",
  };
  for (const char* text : bad) EXPECT_THROW(ParseCharStrokes(text, 1, "bad"), DataError) << text;
  std::string deep(100000, '[');
  EXPECT_THROW(ParseCharStrokes("{\"medians\": " + deep, 1, "deep"), DataError);
}

TEST(PenloreInkRender, InkKeepsStrokesAndBoxAndFollowsItsSeed) {
  const CharStrokes c = ParseCharStrokes(kTwoStrokes, 0x5341, "test");
  PadStyle style;
  style.scale = 0.25;
  style.spacing = 3;
  style.left = 30;
  style.top = 40;
  Ink clean = RenderClean(c, style);
  EXPECT_EQ(StrokeCount(clean), 2);
  EXPECT_TRUE(IsPenUp(clean.back()));
  HwrBox box = HwrPointsBox(clean.data(), static_cast<int>(clean.size()));
  // x spans 100..900, y (flipped) 900 - 900 .. 900 + 50: scaled by a quarter from (30, 40).
  EXPECT_EQ(box.minX, 30);
  EXPECT_EQ(box.minY, 40);
  EXPECT_NEAR(box.maxX, 30 + 800 * 0.25, 1);
  EXPECT_NEAR(box.maxY, 40 + 950 * 0.25, 1);
  // Points lie no farther apart than the spacing (plus rounding).
  for (size_t i = 1; i < clean.size(); ++i) {
    if (IsPenUp(clean[i]) || IsPenUp(clean[i - 1])) continue;
    EXPECT_LE(std::hypot(clean[i].x - clean[i - 1].x, clean[i].y - clean[i - 1].y), 3 + 1.5);
  }

  const uint64_t seed = InkSeed(SeedRange::kTraining, c.code, 0);
  Ink a = RenderJittered(c, seed), b = RenderJittered(c, seed);
  Ink other = RenderJittered(c, InkSeed(SeedRange::kTest, c.code, 0));
  EXPECT_EQ(StrokeCount(a), 2);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].x == b[i].x && a[i].y == b[i].y) << i;
  bool differs = a.size() != other.size();
  for (size_t i = 0; !differs && i < a.size(); ++i)
    differs = a[i].x != other[i].x || a[i].y != other[i].y;
  EXPECT_TRUE(differs);
  // Jittered ink stays a character on the pad: positive coordinates, a box near its size.
  HwrBox j = HwrPointsBox(a.data(), static_cast<int>(a.size()));
  EXPECT_GE(j.minX, 0);
  EXPECT_GE(j.minY, 0);
  EXPECT_GT(j.maxY - j.minY, 100);
  EXPECT_LT(j.maxY - j.minY, 600);
}

}  // namespace
}  // namespace penlore::tools
