#include "penlore/chinese/ScoreTables.h"

#include <array>
#include <climits>
#include <cmath>

#include "penlore/FixedTables.h"

namespace penlore {
namespace chinese {

int32_t LogAdd(int32_t a, int32_t b) {
  // T[i] = round(4096 ln(1 + e^(-i/512))): one entry per step of 8 in the difference.
  static const auto table = [] {
    std::array<int32_t, 4096> t{};
    for (int i = 0; i < 4096; ++i) {
      t[i] = static_cast<int32_t>(std::lround(4096.0 * std::log1p(std::exp(-i / 512.0))));
    }
    return t;
  }();
  const int32_t hi = a > b ? a : b;
  const int32_t lo = a > b ? b : a;
  // An unsigned difference, so that INT32_MIN is farther than any score.
  const uint32_t i = (static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo)) >> 3;
  if (i >= table.size()) return hi;
  // At the top of the range the sum stays the largest score.
  const int64_t sum = int64_t{hi} + table[i];
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

int32_t ScaledSqrt(uint32_t n) { return n < 1024 ? SqrtTable()[n] : 512; }

}  // namespace chinese
}  // namespace penlore
