// The pinyin classifier instance over the built-in model, and the alternative check of the
// real-time results, inside the library's own code.
#include "Pinyin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "GuardedMemory.h"
#include "RecogResults.h"
#include "penlore/chinese/SentenceResult.h"
#include "penlore/tools/InkRender.h"
#include "penlore/tools/SyllableInk.h"

namespace penlore::testing {
namespace {

using tools::Ink;

// Reads the font file on the first call and keeps it for the rest of the run, so each later
// drawing shares one parsed copy.
const tools::HersheyFont& Font() {
  static const tools::HersheyFont font = tools::ReadHersheyFont(PENLORE_HERSHEY_FONT);
  return font;
}

// Held-out ink: the test seed range, never drawn for training.
Ink HeldOut(const std::u16string& syllable, uint32_t index) {
  // The seed is made from the index and not from the syllable, so a given syllable and index draw
  // the same ink on every run, and hǎo #0 and zhōng #0 share one seed.
  tools::CharStrokes c = tools::SyllableStrokes(Font(), syllable, 0);
  return tools::RenderJittered(c, tools::InkSeed(tools::SeedRange::kTest, 0xD000, index));
}

// Splits a run of 0-ended labels: the units h, a, 0, m, a, 0 give "ha" and "ma". Each 0 opens a
// new string, so one more than the labels exists at the end. A last label without its 0 is dropped
// with it, and n = 0 gives an empty list.
std::vector<std::u16string> Candidates(const uint16_t* text, int n) {
  std::vector<std::u16string> out(1);
  for (int k = 0; k < n; ++k) {
    if (text[k] == 0)
      out.emplace_back();
    else
      out.back() += static_cast<char16_t>(text[k]);
  }
  out.pop_back();  // what follows the last 0
  return out;
}

TEST(PenlorePinyinClassifier, HeldOutSyllablesAreAmongTheTopThree) {
  for (const std::u16string syllable : {u"hǎo", u"zhōng"}) {
    for (uint32_t index = 0; index < 2; ++index) {
      // Each UTF-16 unit is cut to one byte here, so accented letters do not print properly; the
      // string only labels a failure.
      SCOPED_TRACE(std::string(syllable.begin(), syllable.end()) + " #" + std::to_string(index));
      const Ink ink = HeldOut(syllable, index);
      uint16_t out[128];
      int32_t scores[128];
      const int n = RecognizeSyllables(ink.data(), static_cast<int>(ink.size()), out, scores, 128);
      ASSERT_GT(n, 0);
      // Checked before the split, because Candidates would silently lose an unfinished last label.
      ASSERT_EQ(out[n - 1], 0);
      std::vector<std::u16string> c = Candidates(out, n);
      ASSERT_EQ(c.size(), 10u);
      // The size check above makes this a cut from ten to three, never a padding with empty
      // strings.
      c.resize(3);
      EXPECT_NE(std::find(c.begin(), c.end(), syllable), c.end());
      EXPECT_LE(scores[0], scores[1]);  // distances, best first
    }
  }
}

TEST(PenlorePinyinClassifier, OutputStaysWithinItsRoomAndCandidateCount) {
  const Ink ink = HeldOut(u"zhuāng", 0);
  const int count = static_cast<int>(ink.size());
  // A room that ends at an inaccessible page: a unit written past it crashes the test.
  for (int room : {1, 5, 9}) {
    SCOPED_TRACE(room);
    // Two bytes a unit: a room of 5 is 10 bytes.
    GuardedMemory guard(static_cast<size_t>(room) * 2);
    auto* out = reinterpret_cast<uint16_t*>(guard.data());
    // RecognizeSyllables must fill a short room to its last unit, even if that cuts a label.
    // RecognizePinyin, called next on the same buffer, may return less, but what it returns has to
    // end with a 0.
    EXPECT_EQ(RecognizeSyllables(ink.data(), count, out, nullptr, room), room);
    const int n = RecognizePinyin(ink.data(), count, out, room, 10);
    EXPECT_LE(n, room);
    if (n > 0) {
      EXPECT_EQ(out[n - 1], 0);
    }
  }
  // A claimed room far beyond what ten labels take costs nothing.
  std::vector<uint16_t> ample(128);
  // The buffer really holds 128 units, so the write must be bounded by the labels themselves. A
  // byte size worked out from this room in 32-bit int would overflow.
  EXPECT_GT(RecognizeSyllables(ink.data(), count, ample.data(), nullptr, INT32_MAX), 0);
  struct Row {
    int maxCand;
    size_t candidates;
  } rows[] = {{1, 1}, {3, 3}, {10, 10}, {25, 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.maxCand);
    // The fill value is neither 0 nor a label's letter, so finding it at index n shows that
    // nothing was written past the returned count.
    std::vector<uint16_t> out(2000, 0xBEEF);
    const int n = RecognizePinyin(ink.data(), count, out.data(), 2000, row.maxCand);
    ASSERT_GT(n, 0);
    EXPECT_EQ(out[static_cast<size_t>(n) - 1], 0);
    EXPECT_EQ(out[static_cast<size_t>(n)], 0xBEEF);
    EXPECT_EQ(Candidates(out.data(), n).size(), row.candidates);
  }
}

TEST(PenlorePinyinClassifier, InkWithoutStrokesGivesNothing) {
  const std::vector<HwrPoint> dot = {{10, 10}, {-1, -1}};
  const std::vector<HwrPoint> penUps = {{-1, -1}, {-1, -1}};
  const std::vector<HwrPoint> open = {{10, 10}, {40, 10}, {40, 50}};  // no closing pen-up
  uint16_t out[32];
  for (const auto* ink : {&dot, &penUps}) {
    // Filled again for each ink, so that units left by the first cannot count against the second.
    std::fill(std::begin(out), std::end(out), 0xBEEF);
    const int n = RecognizeSyllables(ink->data(), static_cast<int>(ink->size()), out, nullptr, 32);
    for (int k = n; k < 32; ++k) EXPECT_EQ(out[k], 0xBEEF);
  }
  // The end of the array closes the last stroke when no pen-up does.
  EXPECT_GT(RecognizeSyllables(open.data(), 3, out, nullptr, 32), 0);
  // Missing ink, no points, no output and no room each answer 0, not a negative error code.
  EXPECT_EQ(RecognizeSyllables(nullptr, 3, out, nullptr, 32), 0);
  EXPECT_EQ(RecognizeSyllables(open.data(), 0, out, nullptr, 32), 0);
  EXPECT_EQ(RecognizeSyllables(open.data(), 3, nullptr, nullptr, 32), 0);
  EXPECT_EQ(RecognizePinyin(open.data(), 3, out, 0, 3), 0);
}

// Builds a set from pairs of total score and character codes. An empty code list gives a result
// with count 0. Nothing checks the bounds here, so rows and codes must fit the set's own room.
SentenceResultSet SetOf(std::initializer_list<std::pair<int32_t, std::vector<int32_t>>> rows) {
  SentenceResultSet set;
  for (const auto& [score, codes] : rows) {
    SentenceResult& r = set.results[set.count++];
    r.score = score;
    r.count = static_cast<int32_t>(codes.size());
    for (size_t k = 0; k < codes.size(); ++k) r.cands[k].code = codes[k];
  }
  return set;
}

// An alternative's mean is its score divided by its number of codes. The ratios in the rows agree
// with the average mean of the later alternatives over the first mean, times 1024: (120 + 130) / 2
// = 125 against 100 gives 1280. In the row of four, 60 against 100 gives about 614, so a ratio far
// below 1024 trims too.
TEST(PenloreRealTimeResults, UnevenChineseAlternativesKeepOnlyTwo) {
  struct Row {
    const char* name;
    SentenceResultSet set;
    int count;
  } rows[] = {
      // Means 100, 100, 100: ratio 1024.
      {"even", SetOf({{200, {0x4E00, 0x4E01}}, {100, {0x4E00}}, {300, {0x4E00, 0x4E01, 0x4E03}}}),
       3},
      // Means 100 and 105: ratio 1075, 51 off.
      {"just within", SetOf({{100, {0x4E00}}, {105, {0x4E01}}}), 2},
      // Means 100, 120, 130: ratio 1280.
      {"uneven", SetOf({{100, {0x4E00}}, {240, {0x4E01, 0x4E02}}, {130, {0x4E03}}}), 2},
      {"uneven of four", SetOf({{100, {0x4E00}}, {50, {0x4E01}}, {60, {0x4E02}}, {70, {0x4E03}}}),
       2},
      {"a letter among them", SetOf({{100, {0x4E00}}, {240, {'a', 0x4E02}}, {130, {0x4E03}}}), 3},
      {"an empty alternative", SetOf({{100, {0x4E00}}, {240, {}}, {130, {0x4E03}}}), 3},
      {"a first score of 0", SetOf({{0, {0x4E00}}, {240, {0x4E01}}, {130, {0x4E03}}}), 3},
      {"one alternative", SetOf({{100, {0x4E00}}}), 1},
  };
  // The last rows must keep their count. A letter exempts the set although its means equal those
  // of the uneven row, and an empty alternative or a first score of 0 would otherwise mean a
  // division by zero. The trim works in place, hence the non-const row.
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    TrimUnevenAlternatives(&row.set);
    EXPECT_EQ(row.set.count, row.count);
  }
  // A null set has to be accepted; returning without a crash is the whole check.
  TrimUnevenAlternatives(nullptr);
}

}  // namespace
}  // namespace penlore::testing
