// The character classifier's training ink and the geometry model: the ways the ink is written
// differently keep what they must (every point, the strokes' ends), and the geometry features
// tell a wide character from a narrow one.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "GeoTrainer.h"
#include "ModelTrainer.h"
#include "TrainingInk.h"
#include "penlore/classifier/ClassifierEngine.h"
#include "penlore/classifier/FeatureProbe.h"
#include "penlore/classifier/ModelFormat.h"

namespace penlore::tools {
namespace {

// Three strokes of 2, 3 and 2 points.
Ink ThreeStrokes() {
  return {{10, 10}, {40, 10}, kPenUp,  {20, 0},  {20, 20},
          {20, 40}, kPenUp,   {5, 30}, {35, 30}, kPenUp};
}

std::vector<std::vector<std::pair<int, int>>> StrokesOf(const Ink& ink) {
  std::vector<std::vector<std::pair<int, int>>> out(1);
  for (const HwrPoint& p : ink) {
    if (IsPenUp(p)) {
      out.emplace_back();
    } else {
      out.back().emplace_back(p.x, p.y);
    }
  }
  out.pop_back();
  return out;
}

std::vector<std::pair<int, int>> SortedPoints(const Ink& ink) {
  std::vector<std::pair<int, int>> all;
  for (const auto& s : StrokesOf(ink)) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  return all;
}

TEST(TrainingInk, ChangesKeepEveryPointAndTheStrokesTheyMust) {
  struct Case {
    const char* what;
    InkChanges changes;
    size_t strokes;
  };
  InkChanges reverse, swap, join, reverseEach, slips, shuffled, joinEach;
  reverse.reverse = true;
  swap.swap = true;
  join.join = true;
  reverseEach.reverseEach = 1;
  slips.slips = 2;
  shuffled.shuffled = 3;
  joinEach.joinEach = 1;
  const Case cases[] = {{"reversed", reverse, 3},
                        {"swapped", swap, 3},
                        {"joined", join, 2},
                        {"every stroke reversed", reverseEach, 3},
                        {"two strokes moved", slips, 3},
                        {"a run shuffled", shuffled, 3},
                        {"joined wherever", joinEach, 2}};
  const Ink ink = ThreeStrokes();
  for (const Case& c : cases) {
    Rng rng(7);
    const Ink out = ChangeInk(ink, c.changes, rng);
    EXPECT_EQ(StrokesOf(out).size(), c.strokes) << c.what;
    EXPECT_EQ(SortedPoints(out), SortedPoints(ink)) << c.what;
    EXPECT_NE(StrokesOf(out), StrokesOf(ink)) << c.what;
  }
}

TEST(TrainingInk, EveryStrokeReversedKeepsTheOrderAndFlipsEachStroke) {
  InkChanges all;
  all.reverseEach = 1;
  Rng rng(5);
  const auto before = StrokesOf(ThreeStrokes()),
             after = StrokesOf(ChangeInk(ThreeStrokes(), all, rng));
  ASSERT_EQ(after.size(), before.size());
  for (size_t s = 0; s < before.size(); ++s)
    EXPECT_TRUE(std::equal(after[s].begin(), after[s].end(), before[s].rbegin())) << s;
}

TEST(TrainingInk, ResampledNoiselessInkKeepsEveryStrokesEnds) {
  InkChanges dense;
  dense.resample = true;
  dense.spacing = 0.02;
  dense.uneven = true;
  Rng rng(3);
  const auto before = StrokesOf(ThreeStrokes()),
             after = StrokesOf(ChangeInk(ThreeStrokes(), dense, rng));
  ASSERT_EQ(after.size(), before.size());
  for (size_t s = 0; s < before.size(); ++s) {
    EXPECT_EQ(after[s].front(), before[s].front());
    EXPECT_EQ(after[s].back(), before[s].back());
    EXPECT_GT(after[s].size(), before[s].size()) << "a sample about every 1 px of 40";
  }
}

TEST(GeoTrainer, AWideCharacterAndANarrowOneDifferInShape) {
  CharStrokes wide{0x4E00, {{{100, 400}, {900, 400}}}};
  CharStrokes narrow{0x4E28, {{{500, 850}, {500, -50}}}};
  int16_t w[kGeoFeatures], n[kGeoFeatures];
  GeoSample(wide, 0, w);
  GeoSample(narrow, 0, n);
  EXPECT_GT(w[6], 0) << "wider than tall";
  EXPECT_LT(n[6], 0) << "taller than wide";
  EXPECT_GT(w[1], n[1]) << "width against the line";

  GeoOptions o;
  o.samplesPerClass = 4;
  o.threads = 2;
  const PrototypeModel geo = TrainGeoModel({wide, narrow}, {}, o);
  ASSERT_EQ(geo.classes.size(), 3u);
  EXPECT_EQ(geo.classes[0].code, 0x4E00);
  EXPECT_EQ(geo.classes[1].code, 0x4E28);
  EXPECT_EQ(geo.classes[2].code, 0xFFFF) << "the catch-all, last";
  EXPECT_EQ(geo.codebook.subVectors, kGeoFeatures);
}

// How much the trained projection tells a pen's two directions along a line apart: the
// weights of opposite direction planes of a cell (cell * 8 + p and + 4) compared, their
// difference against their sum over every row.
double DirectionShare(const std::vector<CharStrokes>& chars, double blur) {
  TrainOptions o;
  o.samplesPerClass = 8;
  o.threads = 2;
  o.directionBlur = blur;
  const std::vector<uint8_t> sections = TrainModel(chars, {}, o);
  const auto read = ReadModelSections(sections.data(), sections.size());
  EXPECT_TRUE(read && !read->empty() && (*read)[0].prototype && (*read)[0].prototype->transform);
  if (!read || read->empty() || !(*read)[0].prototype || !(*read)[0].prototype->transform) return 1;
  const ModelTransform& t = *(*read)[0].prototype->transform;
  EXPECT_EQ(t.cols, kCharacterFeatures);
  double apart = 0, together = 0;
  for (int r = 0; r < t.rows; ++r)
    for (int cell = 0; cell < t.cols / 8; ++cell)
      for (int p = 0; p < 4; ++p) {
        const double a = t.matrix[r * t.cols + cell * 8 + p],
                     b = t.matrix[r * t.cols + cell * 8 + p + 4];
        apart += (a - b) * (a - b);
        together += (a + b) * (a + b);
      }
  return apart / std::max(together, 1.0);
}

// A stroke written backwards moves its ink into the opposite direction planes; the blur keeps
// the projection from resting on that, so such ink lands beside the class's own.
TEST(ModelTrainer, DirectionBlurMakesTheProjectionAlikeForBothWaysOfAStroke) {
  const std::vector<CharStrokes> chars = {
      {0x5001,
       {{{200, 700}, {200, 100}}, {{200, 700}, {800, 700}, {800, 100}}, {{200, 100}, {800, 100}}}},
      {0x5002, {{{100, 400}, {900, 400}}}},
      {0x5003, {{{500, 850}, {500, -50}}}},
      {0x5004, {{{200, 650}, {800, 650}}, {{100, 150}, {900, 150}}}},
      {0x5005, {{{100, 400}, {900, 400}}, {{500, 850}, {500, -50}}}},
      {0x5006, {{{500, 850}, {150, -50}}, {{480, 500}, {900, -50}}}},
  };
  const double free = DirectionShare(chars, 0), blurred = DirectionShare(chars, 8);
  EXPECT_LT(blurred, free / 4) << "free " << free << ", blurred " << blurred;
}

// How far the trained projection puts a character's ink from the same ink written in another
// order (strokes reversed and the order turned round), against how far apart the classes'
// ink lies: the mean squared distances of the projected features.
double OrderShare(const std::vector<CharStrokes>& chars, double blur) {
  TrainOptions o;
  o.samplesPerClass = 8;
  o.threads = 2;
  o.orderBlur = blur;
  o.dims = 6;  // the directions that tell the six classes apart
  const std::vector<uint8_t> sections = TrainModel(chars, {}, o);
  FeatureProbe probe(sections);
  std::vector<std::vector<int16_t>> plain;
  double moved = 0;
  for (const CharStrokes& c : chars) {
    const Ink ink = RenderJittered(c, InkSeed(SeedRange::kFixture, c.code, 0));
    std::vector<Ink> strokes(1);
    for (const HwrPoint& p : ink) {
      strokes.back().push_back(p);
      if (IsPenUp(p)) strokes.emplace_back();
    }
    strokes.pop_back();
    Ink other;
    for (auto s = strokes.rbegin(); s != strokes.rend(); ++s) {
      std::reverse(s->begin(), s->end() - 1);  // the pen-up stays last
      other.insert(other.end(), s->begin(), s->end());
    }
    InkFeatures a, b;
    EXPECT_TRUE(probe.Extract(ink.data(), static_cast<int>(ink.size()), &a));
    EXPECT_TRUE(probe.Extract(other.data(), static_cast<int>(other.size()), &b));
    EXPECT_EQ(a.proto.size(), b.proto.size());
    for (size_t i = 0; i < a.proto.size() && i < b.proto.size(); ++i)
      moved += (a.proto[i] - b.proto[i]) * double(a.proto[i] - b.proto[i]);
    plain.push_back(a.proto);
  }
  double apart = 0;
  int pairs = 0;
  for (size_t x = 0; x < plain.size(); ++x)
    for (size_t y = x + 1; y < plain.size(); ++y, ++pairs)
      for (size_t i = 0; i < plain[x].size() && i < plain[y].size(); ++i)
        apart += (plain[x][i] - plain[y][i]) * double(plain[x][i] - plain[y][i]);
  return (moved / chars.size()) / std::max(apart / std::max(pairs, 1), 1.0);
}

// Writers who do not know a character's order write its strokes in any order and either way;
// the order prior keeps the projection from resting on that, so such ink lands nearer its
// own class.
TEST(ModelTrainer, OrderBlurBringsInkInAnotherOrderNearerItsOwn) {
  const std::vector<CharStrokes> chars = {
      {0x5001,
       {{{200, 700}, {200, 100}}, {{200, 700}, {800, 700}, {800, 100}}, {{200, 100}, {800, 100}}}},
      {0x5004, {{{200, 650}, {800, 650}}, {{100, 150}, {900, 150}}}},
      {0x5005, {{{100, 400}, {900, 400}}, {{500, 850}, {500, -50}}}},
      {0x5006, {{{500, 850}, {150, -50}}, {{480, 500}, {900, -50}}}},
      {0x5007, {{{150, 800}, {850, 800}}, {{500, 800}, {500, 0}}, {{200, 0}, {800, 0}}}},
      {0x5008, {{{100, 850}, {900, -50}}, {{900, 850}, {100, -50}}, {{100, 400}, {900, 400}}}},
  };
  // The prior's pairs are other inks than these, so it takes off a share, not all of it.
  const double free = OrderShare(chars, 0), blurred = OrderShare(chars, 8);
  EXPECT_LT(blurred, free * 0.85) << "free " << free << ", blurred " << blurred;
}

}  // namespace
}  // namespace penlore::tools
