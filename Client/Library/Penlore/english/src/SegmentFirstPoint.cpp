// Where a word of an English result starts in the caller's ink: a word boundary names a
// segment, the segment its stroke, and the stroke's first raw point the caller's point it
// was copied from.
#include "penlore/english/EnInk.h"
#include "penlore/english/EnRecognizer.h"

namespace penlore::english {

int SegmentFirstPoint(EnRecognizer& recognizer, int segment) {
  const EnInk* ink = recognizer.GetInk();
  if (!ink || segment < ink->segments.Head() || segment >= ink->segments.Tail()) return -1;
  const int trace = ink->segments.At(segment)->trace;
  if (trace < ink->traces.Head() || trace >= ink->traces.Tail()) return -1;
  const int raw = ink->traces.At(trace)->firstRaw;
  if (raw < ink->raw.Head() || raw >= ink->raw.Tail()) return -1;
  return ink->sourceIndex[raw % ink->raw.Capacity()];
}

}  // namespace penlore::english
