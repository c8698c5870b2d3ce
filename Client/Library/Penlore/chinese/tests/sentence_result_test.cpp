/*
 * Checks that copying sentence results transfers the counts and the entries they cover, and leaves
 * the rest of an assigned target as it was. A helper derives each field from the index and a base,
 * so an expected value shows which source an entry came from. The rule is tried on single results,
 * then on whole sets, and last with counts outside the arrays.
 */
#include <gtest/gtest.h>

#include <memory>

#include "penlore/chinese/SentenceResult.h"

namespace penlore {
namespace {

// With base 1000, candidate 31 has code 1031 and confidence 217, and the score is 100000.
SentenceResult Sentence(int count, int base) {
  SentenceResult r;
  r.count = count;
  r.score = base * 100;
  for (int i = 0; i < count; ++i) r.cands[i] = SentenceCand{i, i + 1, base + i, -i, 7 * i};
  return r;
}

TEST(PenloreSentenceResult, StartsEmpty) {
  auto set = std::make_unique<SentenceResultSet>();
  EXPECT_EQ(set->count, 0);
  for (const SentenceResult& r : set->results) {
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.score, 0);
    for (const SentenceCand& c : r.cands) {
      EXPECT_EQ(c.code, 0);
      EXPECT_EQ(c.confidence, 0);
    }
  }
}

TEST(PenloreSentenceResult, CopiesOnlyWhatTheCountsHold) {
  SentenceResult full = Sentence(32, 1000);
  SentenceResult target = Sentence(3, 5);
  target = full;
  EXPECT_EQ(target.count, 32);
  EXPECT_EQ(target.cands[31].code, 1031);
  EXPECT_EQ(target.cands[31].confidence, 7 * 31);

  SentenceResult shorter = Sentence(2, 50);
  SentenceResult kept = Sentence(6, 9);
  kept = shorter;
  EXPECT_EQ(kept.count, 2);
  EXPECT_EQ(kept.score, 5000);
  EXPECT_EQ(kept.cands[1].code, 51);
  EXPECT_EQ(kept.cands[1].confidence, 7);
  EXPECT_EQ(kept.cands[2].code, 11);  // beyond the count: the target's own

  auto five = std::make_unique<SentenceResultSet>();
  five->count = 5;
  for (int i = 0; i < 5; ++i) five->results[i] = Sentence(i + 1, 100 * i);
  auto two = std::make_unique<SentenceResultSet>();
  two->count = 2;
  two->results[0] = Sentence(4, 7000);
  two->results[1] = Sentence(1, 8000);
  *five = *two;
  EXPECT_EQ(five->count, 2);
  EXPECT_EQ(five->results[0].count, 4);
  EXPECT_EQ(five->results[0].cands[3].code, 7003);
  EXPECT_EQ(five->results[1].score, 800000);
  // Past the copied count of 2, the target's own results stay.
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(five->results[i].count, i + 1) << i;
    EXPECT_EQ(five->results[i].cands[0].code, 100 * i) << i;
  }

  SentenceResultSet copy(*five);
  EXPECT_EQ(copy.count, 2);
  EXPECT_EQ(copy.results[0].cands[3].code, 7003);
  // A newly constructed copy has nothing earlier to keep, so result 2 is empty although the source
  // still holds one.
  EXPECT_EQ(copy.results[2].count, 0);
  // Clear resets the set's count but leaves the results in place.
  copy.Clear();
  EXPECT_EQ(copy.count, 0);
  EXPECT_EQ(copy.results[0].count, 4);
}

TEST(PenloreSentenceResult, ADamagedCountNeverCopiesPastTheArrays) {
  SentenceResult bad = Sentence(3, 1);
  bad.count = 1000;
  SentenceResult target;
  target = bad;
  // The count itself is copied unchanged; only the number of entries copied is bounded.
  EXPECT_EQ(target.count, 1000);
  EXPECT_EQ(target.cands[2].code, 3);
  auto set = std::make_unique<SentenceResultSet>();
  set->count = -4;
  SentenceResultSet other(*set);
  EXPECT_EQ(other.count, -4);
  EXPECT_EQ(other.results[0].count, 0);
}

}  // namespace
}  // namespace penlore
