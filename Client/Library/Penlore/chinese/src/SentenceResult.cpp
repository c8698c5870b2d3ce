#include "penlore/chinese/SentenceResult.h"

#include <algorithm>

namespace penlore {

// A count out of range is clamped, so a damaged record never copies past its array.
SentenceResult& SentenceResult::operator=(const SentenceResult& other) {
  if (this == &other) return *this;
  count = other.count;
  score = other.score;
  int n = std::clamp(other.count, 0, kMaxCands);
  std::copy(other.cands, other.cands + n, cands);
  return *this;
}

SentenceResultSet& SentenceResultSet::operator=(const SentenceResultSet& other) {
  if (this == &other) return *this;
  count = other.count;
  int n = std::clamp(other.count, 0, kMaxResults);
  std::copy(other.results, other.results + n, results);
  return *this;
}

}  // namespace penlore
