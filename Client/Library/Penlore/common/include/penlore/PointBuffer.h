#pragma once
// The point ring of an ink: strokes separated by pen-up points.
#include "penlore/HwrPoint.h"
#include "penlore/RingBuffer.h"

namespace penlore {

class PointBuffer : public RingBuffer<InkPoint, 4096> {
 public:
  // Largest batch AddPoints takes, exclusive.
  static constexpr int kMaxBatch = 1024;

  // Appends one batch, a stroke with its closing pen-up point: 1 accepted, 0 refused (empty,
  // kMaxBatch points or more, a lone pen-up point, or a full ring). The mark moves to where the
  // batch begins; a batch after held points is preceded by a pen-up separator halfway between
  // them. The batch's closing pen-up point is not stored, and points that find the ring full
  // are dropped.
  int AddPoints(const InkPoint* pts, int n);
};

inline bool IsPenDown(const InkPoint& p) { return (p.flags & 1) != 0; }

}  // namespace penlore
