#pragma once
// Integer vector measures, 24-sector directions, point cleaning and smoothing, small sorts, a
// line fit, segment intersection and the English character classes. Stateless; shared by the
// English ink pipeline and the English character and word recognizers.
#include <cstdint>
#include <utility>
#include <vector>

#include "penlore/HwrPoint.h"
#include "penlore/RingBuffer.h"

namespace penlore::english {

// The English ink's point rings.
using EnPoints = RingBuffer<InkPoint, 4096>;

struct IntPoint3 {
  int32_t x;
  int32_t y;
  int32_t z;  // carried along, not fitted
};

struct ScorePair {
  float score;
  int32_t value;
};

// Both components are read as 16-bit values: the larger magnitude plus half the smaller.
int OctLength(int dx, int dy);
// The direction a -> b as a vector of about 2048 units (OctLength measure).
void UnitDir2048(const InkPoint& a, const InkPoint& b, int* ux, int* uy);
// 15-degree sector 0..23 of the move (x1, y1) -> (x2, y2), clockwise from straight up, y up.
uint8_t Dir24(int x1, int y1, int x2, int y2);
// Sine and cosine of the sector's middle direction; a code above 23 leaves both unchanged.
void DirUnit24(uint8_t code, float* sin, float* cos);
// The widest spread of the points first, first + step, ... last across their chord, and the
// chord's OctLength; both 0 for a chord of length 0.
void ChordSpread(const EnPoints& pts, int first, int last, int step, int* spread, int* chord);
// Least-squares line y = slope * x + intercept; false when every x is the same (or n < 1).
bool LineFit(const IntPoint3* pts, int n, float* slope, float* intercept);
// Drops near duplicates and repeated or leading pen-up points in place; sourceIndex[k] gets the
// input position of kept point k. Returns the number kept.
int DedupInkPoints(InkPoint* pts, int* sourceIndex, int n);
void ScaleInkPoints(InkPoint* pts, int n, int factor);
// Pulls every inner point a quarter of the way towards its neighbours' mean.
void SmoothStroke(InkPoint* pts, int n);
// Ink whose pen shakes by a pixel or so: the pen-down points (pad pixels, before cleaning)
// smoothed within each stroke and multiplied by `scale`, one position per input point (pen-up
// points unchanged). Empty when the ink is steady enough to be left as it is.
std::vector<std::pair<int32_t, int32_t>> SmoothShakyInk(const InkPoint* pts, int n, int scale);
void SortPointsByY(IntPoint3* pts, int n);
void SortScorePairs(ScorePair* pairs, int n);
// Sign of the turn a -> b -> c (the cross product of c - a and b - a); the products are formed
// in 64 bits and the result is clamped to 32 bits, so large coordinates keep their sign.
int Cross3(const InkPoint& a, const InkPoint& b, const InkPoint& c);
// Whether p1-p2 and p3-p4 cross (touching counts, collinear does not); xy receives the crossing.
bool SegmentsIntersect(const InkPoint& p1, const InkPoint& p2, const InkPoint& p3,
                       const InkPoint& p4, int* xy);
// Character class 0..80; 0 when the character has none.
int CharToClass(char c);
// The class's character; 0 for a number outside 0..80.
char ClassToChar(int cls);
inline constexpr int kClassCount = 81;

// In-place ascending heap sort by key(element): builds a max-heap sifting down to the larger
// child, then swaps the maximum to the end. Equal keys come out in no fixed order.
template <typename T, typename Key>
void HeapSortBy(T* v, int n, Key key) {
  if (v == nullptr || n < 2) return;
  auto sift = [&](int root, int end) {
    for (;;) {
      int child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && key(v[child]) < key(v[child + 1])) ++child;
      if (!(key(v[root]) < key(v[child]))) return;
      std::swap(v[root], v[child]);
      root = child;
    }
  };
  for (int i = n / 2 - 1; i >= 0; --i) sift(i, n);
  for (int end = n - 1; end > 0; --end) {
    std::swap(v[0], v[end]);
    sift(0, end);
  }
}

}  // namespace penlore::english
