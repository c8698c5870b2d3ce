#include "penlore/PointBuffer.h"

#include <cstdint>

namespace penlore {

int PointBuffer::AddPoints(const InkPoint* pts, int n) {
  if (pts == nullptr || n <= 0 || n >= kMaxBatch) return 0;
  if (n == 1 && !IsPenDown(pts[0])) return 0;
  if (Full()) return 0;
  MarkTail();
  if (Count() > 0) {
    const InkPoint& last = *Back();
    // Halfway, truncating toward zero; summed in 64 bits so no coordinates overflow.
    auto mid = [](int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} + b) / 2); };
    Push(InkPoint{mid(last.x, pts[0].x), mid(last.y, pts[0].y), 0});
  }
  int end = IsPenDown(pts[n - 1]) ? n : n - 1;
  for (int i = 0; i < end; ++i) Push(pts[i]);  // a full ring drops the rest
  return 1;
}

}  // namespace penlore
