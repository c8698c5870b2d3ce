// Traditional and simplified forms and homophones over the generated tables.
#include "Conversion.h"

#include "Penlore.h"
#include "penlore/EmbeddedData.h"

PENLORE_EMBEDDED(trad2simp)
PENLORE_EMBEDDED(simp2trad)
PENLORE_EMBEDDED(homophone_index)
PENLORE_EMBEDDED(syllable_start)
PENLORE_EMBEDDED(syllable_chars)

namespace penlore {
namespace {

// Binary search over (key, value) pairs; the index of the pair, or -1.
int FindPair(const Units& pairs, uint16_t key) {
  // An empty table gives hi = -1, so the loop is skipped and the answer is -1. Where a key
  // repeats, any of its pairs may be the one found.
  int lo = 0, hi = static_cast<int>(pairs.count / 2) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const uint16_t k = pairs[2 * static_cast<size_t>(mid)];
    if (key > k)
      lo = mid + 1;
    else if (key < k)
      hi = mid - 1;
    else
      return mid;
  }
  return -1;
}

// The code is cut to 16 bits first. A character without a pair is returned as it is, so 0 does not
// signal a missing entry.
uint16_t Convert(const Units& pairs, int code) {
  const auto c = static_cast<uint16_t>(code);
  if (c == 0) return 0;
  const int at = FindPair(pairs, c);
  return at < 0 ? c : pairs[2 * static_cast<size_t>(at) + 1];
}

}  // namespace

ConversionTables Tables() {
  return {UnitsOf(penlore_data_trad2simp, penlore_data_trad2simp_end),
          UnitsOf(penlore_data_simp2trad, penlore_data_simp2trad_end),
          UnitsOf(penlore_data_homophone_index, penlore_data_homophone_index_end),
          UnitsOf(penlore_data_syllable_start, penlore_data_syllable_start_end),
          UnitsOf(penlore_data_syllable_chars, penlore_data_syllable_chars_end)};
}

// Needs room for at least one unit, since out[0] is written without a check; Inkr_GetHomophone
// makes sure of it. Readings are gathered one after another without removing repeats, so a
// character listed under two of them appears twice.
int Homophones(const ConversionTables& t, uint16_t c, uint16_t* out, int outMax) {
  // The search may land in the middle of c's pairs, so the index is then moved back to the first
  // of them.
  int at = FindPair(t.homophoneIndex, c);
  if (at < 0) {
    out[0] = c;
    return 1;
  }
  while (at > 0 && t.homophoneIndex[2 * static_cast<size_t>(at - 1)] == c) --at;
  int written = 0;
  const size_t pairs = t.homophoneIndex.count / 2;
  for (size_t k = static_cast<size_t>(at); k < pairs && t.homophoneIndex[2 * k] == c; ++k) {
    const size_t s = t.homophoneIndex[2 * k + 1];
    if (s >= t.syllableStart.count) break;
    // With starts 0, 3 and 7, syllable 1 covers entries 3 to 6; the last syllable runs to the end
    // of the characters.
    const size_t end =
        s + 1 < t.syllableStart.count ? t.syllableStart[s + 1] : t.syllableChars.count;
    for (size_t i = t.syllableStart[s]; i < end && i < t.syllableChars.count; ++i) {
      if (written >= outMax) return written;
      out[written++] = t.syllableChars[i];
    }
  }
  return written;
}

}  // namespace penlore

extern "C" {

uint16_t Inkr_Trad2Simp(int code) { return penlore::Convert(penlore::Tables().tradToSimp, code); }

uint16_t Inkr_Simp2Trad(int code) { return penlore::Convert(penlore::Tables().simpToTrad, code); }

int Inkr_GetHomophone(int code, uint16_t* out, int outMax) {
  if (!out || outMax < 1) return 0;
  return penlore::Homophones(penlore::Tables(), static_cast<uint16_t>(code), out, outMax);
}

}  // extern "C"
