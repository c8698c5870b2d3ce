#pragma once
// Division for the ink measures and the segmenter's scores, whose formulas divide by box sizes,
// section widths and sums that can be zero on degenerate ink. A zero divisor gives the caller's
// neutral value: 100 where the quotient is a percentage, the unchanged score where it
// attenuates one. Products are formed in 64 bits by the callers; the quotient is clamped back
// into 32 bits, so no ink coordinates can overflow a score.
#include <cstdint>
#include <limits>

namespace penlore {

inline int32_t SafeDiv(int64_t num, int64_t den, int32_t neutral) {
  if (den == 0) return neutral;
  int64_t q = num / den;
  if (q > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (q < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(q);
}

}  // namespace penlore
