#pragma once
// All ink of one writing for the Chinese line recognizer: points, the traces cut from them, the
// sections (runs of traces that may form one character) and the segmenter's records. Every
// container is a fixed ring inside the workspace; recognition allocates nothing per stroke.
#include <cstdint>
#include <limits>

#include "penlore/HwrPoint.h"
#include "penlore/PointBuffer.h"
#include "penlore/RingBuffer.h"

namespace penlore {

inline constexpr int32_t kUnassigned = std::numeric_limits<int32_t>::max();

// One stroke, or a part of one after a ligature cut.
struct InkTrace {
  int32_t firstPoint = kUnassigned;
  int32_t lastPoint = 0;
  int32_t section = kUnassigned;
  BBox box = {};
};

// A run of consecutive traces that is a candidate character.
struct InkSection {
  int32_t firstTrace = 0;
  int32_t lastTrace = 0;  // inclusive
  BBox box = {};
};

// A piece of a trace: a rising run in line mode, a size-limited part otherwise.
struct TracePiece {
  int32_t trace = 0;
  int32_t firstPoint = 0;
  int32_t lastPoint = 0;
  BBox box = {};
  BBox boxBefore = {};
  BBox boxAfter = {};
  int32_t cutStart = -1;
  int32_t cutEnd = -1;
  int32_t cutStrength = 0;
  int32_t cutLikelihood = 0;  // 0..100
};

struct LigatureCut {
  int32_t cutStart = 0;
  int32_t cutEnd = 0;
};

// A stretch of ink that looks like English or cursive script.
struct ScriptSpan {
  int32_t firstTrace = 0;
  int32_t lastTrace = 0;
  int32_t likeCursive = 0;
  int32_t likeEnScript = 0;
};

// A special-character span (kinds 11 to 13) or a reliable boundary (kind 1), ordered by trace.
struct ExtraSpan {
  int32_t firstTrace = 0;
  int32_t lastTrace = 0;
  int32_t extraID = 0;
  int32_t relia = 0;
};

using TraceRing = RingBuffer<InkTrace, 512>;

// A value copy of the trace ring, independent of the workspace it was taken from.
class TraceSnapshot {
 public:
  TraceSnapshot() = default;
  explicit TraceSnapshot(const TraceRing& traces) : traces_(traces) {}
  const InkTrace* At(int32_t i) const { return traces_.At(i); }
  int32_t Capacity() const { return traces_.Capacity(); }
  int32_t Head() const { return traces_.Head(); }
  int32_t Tail() const { return traces_.Tail(); }

 private:
  TraceRing traces_;
};

class InkWorkspace {
 public:
  InkWorkspace() = default;
  InkWorkspace(const InkWorkspace&) = delete;
  InkWorkspace& operator=(const InkWorkspace&) = delete;

  // Empties every ring and restarts the cut strengths; the writing area stays.
  void Reset();
  void SetWritingArea(int32_t left, int32_t top, int32_t right, int32_t bottom);
  bool HasWritingArea() const { return hasWritingArea_; }
  TraceSnapshot SnapshotTraces() const { return TraceSnapshot(traces); }

  // Cuts the points of the last batch into traces: 1 done, 0 refused. A batch whose strokes
  // would take the ring past its capacity is refused whole and changes nothing, so trace
  // indices stay below 512 within one writing. Strokes without a pen-down point make no trace.
  int BuildTraces();

  // Boxes; every range is inclusive. A box of points is half-open (right = largest x + 1) and
  // its width and height count one more again; an empty range gives width and height 0.
  BBox PointsBox(int32_t first, int32_t last) const;
  BBox TracesBox(int32_t first, int32_t last) const;
  int32_t TracesWidth(int32_t first, int32_t last) const;
  int32_t TracesHeight(int32_t first, int32_t last) const;
  BBox SectionsBox(int32_t first, int32_t last) const;
  int32_t SectionsWidth(int32_t first, int32_t last) const;
  int32_t SectionsHeight(int32_t first, int32_t last) const;
  // The points from the first point of trace t1 to the last of t2, those between them too.
  BBox TraceRangeBox(int32_t t1, int32_t t2) const;
  BBox SectionBox(int32_t s) const;
  // Exactly one trace whose width is at least a fifth of the writing area's; false before a
  // writing area is set.
  bool IsSingleWideTrace() const;

  // Trace and section edits of the segmenter; each answers 1 when done and 0 when refused (an
  // index outside the rings, or no room left). Boxes of split traces are the caller's.
  int SplitTrace(int32_t lastOfFirst, int32_t firstOfSecond, int32_t t);
  int SplitSection(int32_t t);
  int MergeSections(int32_t a, int32_t b);

  const InkPoint& Point(int32_t i) const { return *points.At(i); }
  const InkTrace& Trace(int32_t t) const { return *traces.At(t); }
  const InkSection& Section(int32_t s) const { return *sections.At(s); }
  const TracePiece& Piece(int32_t k) const { return *pieces.At(k); }
  bool IsTrace(int32_t t) const { return t >= traces.Head() && t < traces.Tail(); }
  bool IsSection(int32_t s) const { return s >= sections.Head() && s < sections.Tail(); }

  PointBuffer points;
  RingBuffer<TracePiece, 1024> pieces;
  int32_t passCutStrength = -1;
  int32_t maxCutStrength = -1;
  TraceRing traces;
  RingBuffer<InkSection, 512> sections;
  RingBuffer<LigatureCut, 256> ligatureCuts;
  RingBuffer<ScriptSpan, 256> scriptSpans;
  RingBuffer<ExtraSpan, 256> extraSpans;
  BBox writingArea = {};

 private:
  bool hasWritingArea_ = false;
};

}  // namespace penlore
