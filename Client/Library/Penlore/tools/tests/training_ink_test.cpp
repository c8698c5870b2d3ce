// The character classifier's training ink and the geometry model: the ways the ink is written
// differently keep what they must (every point, the strokes' ends), and the geometry features
// tell a wide character from a narrow one.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "GeoTrainer.h"
#include "TrainingInk.h"
#include "penlore/classifier/ClassifierEngine.h"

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
  InkChanges reverse, swap, join;
  reverse.reverse = true;
  swap.swap = true;
  join.join = true;
  const Case cases[] = {{"reversed", reverse, 3}, {"swapped", swap, 3}, {"joined", join, 2}};
  const Ink ink = ThreeStrokes();
  for (const Case& c : cases) {
    Rng rng(7);
    const Ink out = ChangeInk(ink, c.changes, rng);
    EXPECT_EQ(StrokesOf(out).size(), c.strokes) << c.what;
    EXPECT_EQ(SortedPoints(out), SortedPoints(ink)) << c.what;
    EXPECT_NE(StrokesOf(out), StrokesOf(ink)) << c.what;
  }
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

}  // namespace
}  // namespace penlore::tools
