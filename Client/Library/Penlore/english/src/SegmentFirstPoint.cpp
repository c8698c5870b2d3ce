// Where a word of an English result starts in the caller's ink: a word boundary names a
// segment, the segment its stroke, and the stroke's first raw point the caller's point it
// was copied from. The ink keeps these starts when its recognition finishes, since it is reset
// before the caller reads the words.
#include <cstddef>

#include "penlore/english/EnInk.h"
#include "penlore/english/EnRecognizer.h"

namespace penlore::english {
namespace {

int LiveSegmentFirstPoint(const EnInk& ink, int segment) {
  const int trace = ink.segments.At(segment)->trace;
  if (trace < ink.traces.Head() || trace >= ink.traces.Tail()) return -1;
  const int raw = ink.traces.At(trace)->firstRaw;
  if (raw < ink.raw.Head() || raw >= ink.raw.Tail()) return -1;
  return ink.sourceIndex[raw % ink.raw.Capacity()];
}

}  // namespace

void EnInk::KeepSegmentStarts() {
  startsBase = segments.Head();
  segmentStarts.clear();
  for (int s = segments.Head(); s < segments.Tail(); ++s)
    segmentStarts.push_back(LiveSegmentFirstPoint(*this, s));
}

int SegmentFirstPoint(EnRecognizer& recognizer, int segment) {
  const EnInk* ink = recognizer.GetInk();
  if (!ink) return -1;
  const int64_t at = int64_t{segment} - ink->startsBase;
  if (at < 0 || at >= static_cast<int64_t>(ink->segmentStarts.size())) return -1;
  return ink->segmentStarts[static_cast<size_t>(at)];
}

}  // namespace penlore::english
