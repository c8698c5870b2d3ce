#pragma once
// Small helpers the segmenter's passes share.
#include <algorithm>
#include <cstdint>

#include "penlore/HwrPoint.h"

namespace penlore {

// Adds box b to a by their edges. A box united this way is sized without the + 1 that a box of
// points carries: width = right - left, height = bottom - top.
inline BBox EdgeUnion(BBox a, const BBox& b) {
  a.top = std::min(a.top, b.top);
  a.bottom = std::max(a.bottom, b.bottom);
  a.left = std::min(a.left, b.left);
  a.right = std::max(a.right, b.right);
  a.width = a.right - a.left;
  a.height = a.bottom - a.top;
  return a;
}

inline bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace penlore
