#include <algorithm>
#include <cstdint>
#include <iterator>

#include "penlore/chinese/CandLattice.h"

namespace penlore {
namespace {

struct MultiChar {
  uint16_t key;
  const char* text;
};

// Sorted by key: 0x1000-0x1099 digit pairs, then letter groups up to 0x2352.
constexpr MultiChar kMultiChars[] = {
#include "MultiCharTable.inc"
};

}  // namespace

const char* MultiCharText(uint32_t code) {
  const uint16_t key = static_cast<uint16_t>(code & 0xFFFF);
  const auto* end = std::end(kMultiChars);
  const auto* at = std::lower_bound(std::begin(kMultiChars), end, key,
                                    [](const MultiChar& m, uint16_t k) { return m.key < k; });
  return at != end && at->key == key ? at->text : nullptr;
}

}  // namespace penlore
