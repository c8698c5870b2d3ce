#include <algorithm>
#include <cstdint>
#include <iterator>

#include "penlore/chinese/PathSearch.h"

namespace penlore {
namespace {

// kCommonStarts: the ideographs that keep their full score at a sentence start, sorted.
#include "StartHalving.inc"

constexpr uint16_t kMarks[] = {0x201C, 0x201D, 0x3002, 0x3005, 0x300A, 0x300B,
                               0x301D, 0x301E, 0xFF01, 0xFF02, 0xFF0C, 0xFF1B};

}  // namespace

bool InStartHalvingSet(uint32_t code) {
  if (code > 0xFFFF) return false;
  const auto c = static_cast<uint16_t>(code);
  if (c >= 0x4E00 && c <= 0x9FA5) {
    return !std::binary_search(std::begin(kCommonStarts), std::end(kCommonStarts), c);
  }
  return std::binary_search(std::begin(kMarks), std::end(kMarks), c);
}

}  // namespace penlore
