/*
 * Checks how a set of n-gram models loads from tagged byte sections, scores and predicts through
 * its current slot, and puts learned successors ahead of the model's. Small bigram models are
 * built in memory, wrapped in sections and joined into one buffer, which the set reads in place,
 * so the buffer has to outlive it. A context state starts at 0 and passes by pointer from one
 * Score call to the next and on into Predict. Learned words need a second buffer, loaded before
 * the first LearnWord.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "NgramWriter.h"
#include "penlore/chinese/LMSet.h"

namespace penlore {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kA = 'A', kLe = 0x4E86, kMen = 0x4EEC, kShi = 0x662F, kDe = 0x7684;
// Packs the order into the top 3 bits and the entry index into the low 29, so State(1, 3) is
// 0x20000003. An index of 2^29 or more would spill into the order.
uint32_t State(int order, int idx) { return (static_cast<uint32_t>(order) << 29) | idx; }

// Order 1: the fallback, A, 了, 们, 是, 的; after A come 们, 的, 是, 了 (best first).
Bytes Bigram(int32_t weight2) {
  // The weight is passed doubled: 6 gives a weight of 3. The last number of a first-level row is
  // where its successors end, and they begin where the row before ended: A owns rows 0 to 3, while
  // the rows after it, also at 4, own none. A second-level row ends in the state it leads to, so
  // State(1, 3) is 们, entry 3 counting the fallback as 0. Moving a row means renumbering both.
  return Model(2, -60, weight2,
               {{{0, 0, 0, 0}},
                {{1, -50, 0, 0},
                 {kA, -10, 0, 4},
                 {kLe, -20, 0, 4},
                 {kMen, -21, 0, 4},
                 {kShi, -22, 0, 4},
                 {kDe, -23, 0, 4}},
                {{kLe, -4, 0, State(1, 2)},
                 {kMen, -1, 0, State(1, 3)},
                 {kShi, -3, 0, State(1, 4)},
                 {kDe, -2, 0, State(1, 5)}}});
}

// Takes the left side by value, so a chain of sections grows one temporary and leaves the named
// operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int Load(chinese::LMSet& set, const Bytes& b) {
  return set.Load(b.data(), static_cast<int>(b.size()));
}

// The score of A then 们 through the set.
std::vector<int> ScoresOfAThenMen(chinese::LMSet& set) {
  uint32_t state = 0;
  // A has to be scored first, because this call moves the state on to A. From state 0, 们 would
  // score its own -21 instead of the -1 it has after A.
  const int a = set.Score(&state, kA);
  return {a, set.Score(&state, kMen)};
}

TEST(PenloreLMSet, SectionsFillTheirSlots) {
  const Bytes model = Bigram(6), other = Bigram(10);
  const Bytes tim = LmsSection("tim", {1, 2, 3}), tel = LmsSection("tel", {});
  struct Row {
    const char* name;
    Bytes data;
    bool main, names;
    int weight;  // of the main model
  } rows[] = {
      {"chn only", LmsSection("chn", model), true, false, 3},
      {"tim and tel create nothing", tim + tel, false, false, 0},
      {"chn, tim, nam", LmsSection("chn", model) + tim + LmsSection("nam", other), true, true, 3},
      {"a later chn replaces the first", LmsSection("chn", model) + LmsSection("chn", other), true,
       false, 5},
      {"an untagged payload is the model", model, true, false, 3},
      {"an untagged model after tel", tel + other, true, false, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    chinese::LMSet set;
    // A slot other than 0 is chosen before loading to show that Load puts the current slot back to
    // 0.
    set.SetCurrent(4);
    ASSERT_EQ(Load(set, row.data), 1);
    EXPECT_EQ(set.current(), 0);
    EXPECT_EQ(set.HasCurrent(), row.main);
    EXPECT_EQ(set.Model(2) != nullptr, row.names);
    EXPECT_EQ(set.Model(1), nullptr);
    if (row.main) {
      EXPECT_EQ(set.Model(0)->GetWeight(), row.weight);
      // A scores -10, then 们 after A -1, each times the weight.
      EXPECT_THAT(ScoresOfAThenMen(set), ElementsAre(-10 * row.weight, -1 * row.weight));
    } else {
      EXPECT_THAT(ScoresOfAThenMen(set), ElementsAre(0, 0));
      uint32_t state = 0;
      uint16_t codes[4];
      // With no model in the slot, Predict answers -1, which differs from the 0 it gives for a
      // room of zero.
      int scores[4];
      EXPECT_EQ(set.Predict(&state, codes, scores, 4), -1);
    }
  }
}

TEST(PenloreLMSet, BrokenSectionsAreRefused) {
  Bytes cut = LmsSection("chn", Bigram(6));
  // The section's length now reaches one byte past the buffer.
  cut.resize(cut.size() - 1);
  Bytes badModel = Bigram(6);
  badModel[0] = 9;  // order 9
  Bytes longTag(20, 't');
  const struct Row {
    const char* name;
    Bytes data;
  } rows[] = {
      {"a section past the data", cut},
      {"a refused chn model", LmsSection("chn", badModel)},
      {"a refused nam model", LmsSection("nam", badModel)},
      {"a refused untagged model", LmsSection("tim", {}) + badModel},
      {"a tag line without its end", longTag},
      {"a tag without its length", Bytes{'t', 'e', 'l', '\n', 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    chinese::LMSet set;
    EXPECT_EQ(Load(set, row.data), 0);
    EXPECT_FALSE(set.HasCurrent());
  }
  chinese::LMSet set;
  EXPECT_EQ(set.Load(nullptr, 10), 0);
}

TEST(PenloreLMSet, SlotsWithoutAModelScoreNothing) {
  const Bytes data = LmsSection("chn", Bigram(6)) + LmsSection("nam", Bigram(4));
  chinese::LMSet set;  // binds data in place
  ASSERT_EQ(Load(set, data), 1);
  for (int slot : {3, 4, 5}) {  // the slots of modes 2, 5 and 3
    SCOPED_TRACE(slot);
    set.SetCurrent(slot);
    EXPECT_FALSE(set.HasCurrent());
    EXPECT_THAT(ScoresOfAThenMen(set), ElementsAre(0, 0));
    uint32_t state = 0;
    uint16_t codes[4];
    int scores[4];
    EXPECT_EQ(set.Predict(&state, codes, scores, 4), -1);
  }
  set.SetCurrent(2);
  // Bigram(4) has weight 2, so -10 and -1 become -20 and -2.
  EXPECT_THAT(ScoresOfAThenMen(set), ElementsAre(-20, -2));
  set.SetCurrent(9);  // out of range: ignored
  EXPECT_EQ(set.current(), 2);
}

TEST(PenloreLMSet, PredictPutsTheUsersSuccessorsFirstWithoutRepeats) {
  const Bytes data = LmsSection("chn", Bigram(6));
  chinese::LMSet set;  // binds data in place
  ASSERT_EQ(Load(set, data), 1);
  std::vector<uint8_t> words(8192);
  ASSERT_EQ(set.LoadUserWords(words.data(), static_cast<int>(words.size())), 1);
  const uint16_t word[] = {kA, kMen};
  // The result is the number of characters in the word: 2 here, 1 for a single character.
  EXPECT_EQ(set.LearnWord(word, 2), 2);

  uint32_t state = 0;
  set.Score(&state, kA);
  EXPECT_EQ(set.lastCode(), kA);
  uint16_t codes[5];
  int scores[5];
  ASSERT_EQ(set.Predict(&state, codes, scores, 5), 4);
  // 们 is both learned and a successor in the model but comes out once, so four of the five places
  // are filled and the last is not checked.
  EXPECT_THAT(codes, ::testing::ElementsAre(kMen, kDe, kShi, kLe, ::testing::_));
  // The learned successor scores 0. The others match the sizes of the table's -2, -3 and -4, not
  // multiplied by the weight 3.
  EXPECT_THAT(std::vector<int>(scores, scores + 4), ElementsAre(0, 2, 3, 4));
  // A room of one is filled by the user's successor alone.
  ASSERT_EQ(set.Predict(&state, codes, scores, 1), 1);
  EXPECT_EQ(codes[0], kMen);
  EXPECT_EQ(set.Predict(&state, codes, scores, 0), 0);

  // Without learned pairs the n-gram answers alone.
  ASSERT_EQ(set.LoadUserWords(nullptr, 0), 1);
  ASSERT_EQ(set.Predict(&state, codes, scores, 5), 4);
  EXPECT_THAT(std::vector<uint16_t>(codes, codes + 4), ElementsAre(kMen, kDe, kShi, kLe));
}

TEST(PenloreLMSet, LearningNeedsAUserDictionary) {
  chinese::LMSet set;
  const uint16_t one[] = {kMen};
  EXPECT_EQ(set.LearnWord(one, 1), 0);
  std::vector<uint8_t> words(8192);
  // A buffer of 8015 bytes is refused, and the refusal does not stop a later load of 8192 from
  // succeeding.
  EXPECT_EQ(set.LoadUserWords(words.data(), 8015), 0);
  ASSERT_EQ(set.LoadUserWords(words.data(), static_cast<int>(words.size())), 1);
  EXPECT_EQ(set.LearnWord(one, 1), 1);
}

}  // namespace
}  // namespace penlore
