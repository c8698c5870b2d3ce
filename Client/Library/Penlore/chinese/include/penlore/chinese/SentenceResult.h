#pragma once
// The Chinese recognizer's results: alternative sentences for the ink so far. Plain fixed
// records; a copy carries only the entries inside the counts and leaves the target's others.
#include <cstdint>

namespace penlore {

// One character of a sentence. A negative code is a word code the lattice expands; score is
// the character's share of the sentence score.
struct SentenceCand {
  int32_t firstTrace = 0;
  int32_t lastTrace = 0;
  int32_t code = 0;
  int32_t score = 0;
  int32_t confidence = 0;
};

struct SentenceResult {
  static constexpr int kMaxCands = 32;

  SentenceResult() = default;
  SentenceResult(const SentenceResult& other) { *this = other; }
  SentenceResult& operator=(const SentenceResult& other);

  int32_t count = 0;
  int32_t score = 0;
  SentenceCand cands[kMaxCands] = {};
};

struct SentenceResultSet {
  static constexpr int kMaxResults = 10;

  SentenceResultSet() = default;
  SentenceResultSet(const SentenceResultSet& other) { *this = other; }
  SentenceResultSet& operator=(const SentenceResultSet& other);
  // The sentences keep their contents until overwritten.
  void Clear() { count = 0; }

  int32_t count = 0;
  SentenceResult results[kMaxResults] = {};
};

}  // namespace penlore
