#pragma once
// Small helpers the segmenter's passes share.
#include <algorithm>
#include <cstdint>

#include "penlore/HwrPoint.h"
#include "penlore/chinese/InkMeasures.h"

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

// The percentage operators the scores combine with.
inline int64_t Clamp100(int64_t x) { return std::min<int64_t>(100, x); }
// Either of two likelihoods.
inline int64_t Or(int64_t p, int64_t q) { return p + (100 - p) * q / 100; }
// A blend led by the clearly larger of two values.
inline int64_t Dom(int64_t p, int64_t q) {
  if (p >= 2 * q) return (p >> 1) + (100 - (p >> 1)) * q / 100;
  if (q >= 2 * p) return (q >> 1) + (100 - (q >> 1)) * p / 100;
  return (p + q) >> 1;
}
// How far one axis must lead the other before it alone decides.
inline int64_t Lead(int64_t x) { return std::min<int64_t>(2 * x, std::max<int64_t>(80, x + 30)); }
// The chord direction of trace t, from its first to its last point.
inline int32_t ChordOf(const InkWorkspace& w, int32_t t) {
  return DirectionCode(w, w.Trace(t).firstPoint, w.Trace(t).lastPoint);
}
// A trace wide for its height that rises (or runs flat and twice as wide): a hook.
inline bool HookShape(const BBox& b, int32_t dir) {
  int32_t ratio = b.width / std::max(1, b.height);
  return (ratio >= 1 && InRange(dir, 3, 4)) || (ratio >= 2 && InRange(dir, 5, 6));
}
inline int32_t PieceChord(const InkWorkspace& w, const TracePiece& p) {
  return DirectionCode(w, p.firstPoint, p.lastPoint);
}

}  // namespace penlore
