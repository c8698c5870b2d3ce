/*
 * Keeps handwriting as nested index ranges, points inside traces and traces inside sections, and
 * answers box and size queries over them. BuildTraces cuts the points after the mark into traces,
 * and the box queries clamp their range to what the rings hold before uniting edges. Splitting and
 * merging move ring entries and then renumber the section stored in the traces, so both directions
 * of the trace and section link have to change together.
 */
#include "penlore/chinese/InkWorkspace.h"

#include <algorithm>

namespace penlore {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, kMin, kMax)); }

// Gathers the extreme edges of boxes or points; an empty gathering reports size 0.
struct BoxUnion {
  // The edges start inverted, so the first Add replaces all four. With nothing added, Finish hands
  // back these inverted edges with width and height 0.
  BBox b{kMax, kMin, kMax, kMin, 0, 0};
  bool any = false;

  void AddPoint(const InkPoint& p) {
    // A point covers one pixel, with bottom and right one past it: x = 5 gives left 5 and right 6.
    Add(p.y, Clamp32(int64_t{p.y} + 1), p.x, Clamp32(int64_t{p.x} + 1));
  }
  void AddBox(const BBox& x) { Add(x.top, x.bottom, x.left, x.right); }
  void Add(int32_t top, int32_t bottom, int32_t left, int32_t right) {
    b.top = std::min(b.top, top);
    b.bottom = std::max(b.bottom, bottom);
    b.left = std::min(b.left, left);
    b.right = std::max(b.right, right);
    any = true;
  }
  // Width and height with the + 1 of the workspace's boxes.
  BBox Finish() const {
    BBox r = b;
    if (any) {
      // Subtracts in 64 bits because edges near both ends of the range differ by more than int32_t
      // holds; Clamp32 then saturates.
      r.width = Clamp32(int64_t{b.right} - b.left + 1);
      r.height = Clamp32(int64_t{b.bottom} - b.top + 1);
    }
    return r;
  }
  // Has no + 1, unlike Finish: edges 5 and 6 give 1 here and a width of 2 there.
  int32_t Width() const { return any ? Clamp32(int64_t{b.right} - b.left) : 0; }
  int32_t Height() const { return any ? Clamp32(int64_t{b.bottom} - b.top) : 0; }
};

// Clamps [first, last] to the held indices of ring; false when nothing is left.
template <typename Ring>
bool HeldRange(const Ring& ring, int32_t* first, int32_t* last) {
  *first = std::max(*first, ring.Head());
  *last = std::min(*last, ring.LastIndex());
  return *first <= *last;
}

template <typename Ring>
BoxUnion UnionOfBoxes(const Ring& ring, int32_t first, int32_t last) {
  BoxUnion u;
  if (HeldRange(ring, &first, &last)) {
    for (int32_t i = first; i <= last; ++i) u.AddBox(ring.At(i)->box);
  }
  return u;
}

}  // namespace

// Leaves the writing area and its flag as they are, so they carry over to the next ink.
void InkWorkspace::Reset() {
  points.Clear();
  pieces.Clear();
  traces.Clear();
  sections.Clear();
  ligatureCuts.Clear();
  scriptSpans.Clear();
  extraSpans.Clear();
  passCutStrength = -1;
  maxCutStrength = -1;
}

void InkWorkspace::SetWritingArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  writingArea = BBox{
      top, bottom, left, right, Clamp32(int64_t{right} - left), Clamp32(int64_t{bottom} - top)};
  hasWritingArea_ = true;
}

// Walks the strokes twice, first to count and then to push, so a batch that does not fit returns 0
// without leaving some of its traces behind. A batch without strokes still returns 1.
int InkWorkspace::BuildTraces() {
  if (traces.Full()) return 0;
  int32_t start = points.Mark();
  if (start < points.Tail() && !IsPenDown(Point(start))) ++start;
  // Walks the batch's strokes; a stroke is the run of pen-down points before a pen-up point
  // or the end. Runs without points (two pen-up points in a row) make no trace.
  auto each_stroke = [&](auto&& emit) {
    int32_t b = start;
    for (int32_t i = start; i < points.Tail(); ++i) {
      if (IsPenDown(Point(i))) continue;
      // Down, down, up, down at indices 0 to 3 emits 0..1 here and 3..3 after the loop.
      if (b <= i - 1) emit(b, i - 1);
      b = i + 1;
    }
    if (b <= points.LastIndex()) emit(b, points.LastIndex());
  };
  int32_t count = 0;
  each_stroke([&](int32_t, int32_t) { ++count; });
  if (count > traces.Capacity() - traces.Count()) return 0;
  traces.MarkTail();
  each_stroke([&](int32_t first, int32_t last) {
    // Only the point range is filled in; box and section are not set here.
    InkTrace t;
    t.firstPoint = first;
    t.lastPoint = last;
    traces.Push(t);
  });
  return 1;
}

BBox InkWorkspace::PointsBox(int32_t first, int32_t last) const {
  BoxUnion u;
  if (HeldRange(points, &first, &last)) {
    for (int32_t i = first; i <= last; ++i) {
      if (IsPenDown(Point(i))) u.AddPoint(Point(i));
    }
  }
  return u.Finish();
}

BBox InkWorkspace::TracesBox(int32_t first, int32_t last) const {
  return UnionOfBoxes(traces, first, last).Finish();
}

int32_t InkWorkspace::TracesWidth(int32_t first, int32_t last) const {
  return UnionOfBoxes(traces, first, last).Width();
}

int32_t InkWorkspace::TracesHeight(int32_t first, int32_t last) const {
  return UnionOfBoxes(traces, first, last).Height();
}

BBox InkWorkspace::SectionsBox(int32_t first, int32_t last) const {
  return UnionOfBoxes(sections, first, last).Finish();
}

int32_t InkWorkspace::SectionsWidth(int32_t first, int32_t last) const {
  return UnionOfBoxes(sections, first, last).Width();
}

int32_t InkWorkspace::SectionsHeight(int32_t first, int32_t last) const {
  return UnionOfBoxes(sections, first, last).Height();
}

BBox InkWorkspace::TraceRangeBox(int32_t t1, int32_t t2) const {
  return PointsBox(Trace(t1).firstPoint, Trace(t2).lastPoint);
}

BBox InkWorkspace::SectionBox(int32_t s) const {
  return TraceRangeBox(Section(s).firstTrace, Section(s).lastTrace);
}

// True when the only trace spans at least a fifth of the writing area: an area 1000 wide needs a
// trace 200 wide.
bool InkWorkspace::IsSingleWideTrace() const {
  if (!hasWritingArea_ || traces.Count() != 1) return false;
  const BBox& b = Trace(traces.Head()).box;
  return 5 * (int64_t{b.right} - b.left) >= writingArea.width;
}

int InkWorkspace::SplitTrace(int32_t lastOfFirst, int32_t firstOfSecond, int32_t t) {
  if (!IsTrace(t) || traces.Full()) return 0;
  // Copies from the back so that no entry is overwritten before it has moved. The Full check above
  // guarantees the extra slot.
  for (int32_t i = traces.LastIndex(); i > t; --i) *traces.At(i + 1) = *traces.At(i);
  traces.SetTail(traces.Tail() + 1);
  InkTrace& first = *traces.At(t);
  InkTrace& second = *traces.At(t + 1);
  second.firstPoint = firstOfSecond;
  // Has to read the old end before the first part is shortened below: trace 10..50 split at 28 and
  // 31 becomes 10..28 and 31..50.
  second.lastPoint = first.lastPoint;
  second.section = first.section;
  first.lastPoint = lastOfFirst;
  return 1;
}

// Cuts section s after trace t. With traces 4..9 and t = 6 it leaves 4..6 in s and puts 7..9 in s
// + 1. A cut after the last trace changes nothing and returns 1.
int InkWorkspace::SplitSection(int32_t t) {
  if (!IsTrace(t)) return 0;
  int32_t s = Trace(t).section;
  if (!IsSection(s) || t < Section(s).firstTrace || t > Section(s).lastTrace) return 0;
  if (t == Section(s).lastTrace) return 1;
  if (sections.Full()) return 0;
  int32_t old_last = Section(s).lastTrace;
  sections.At(s)->lastTrace = t;
  // SectionBox reads the section's trace range, so lastTrace must be shortened first.
  sections.At(s)->box = SectionBox(s);
  for (int32_t i = sections.LastIndex(); i > s; --i) *sections.At(i + 1) = *sections.At(i);
  sections.SetTail(sections.Tail() + 1);
  InkSection& next = *sections.At(s + 1);
  next.firstTrace = t + 1;
  next.lastTrace = old_last;
  next.box = SectionBox(s + 1);
  // The new section's traces and those of later sections all move up by one, matching the shifted
  // entries; unassigned traces keep their marker.
  for (int32_t i = t + 1; i < traces.Tail(); ++i) {
    if (traces.At(i)->section != kUnassigned) ++traces.At(i)->section;
  }
  return 1;
}

// Folds sections a to b, those in between included, into a. With a = 1 and b = 3, d is 2 and the
// old section 4 becomes 2.
int InkWorkspace::MergeSections(int32_t a, int32_t b) {
  if (!IsSection(a) || !IsSection(b) || b < a) return 0;
  if (a == b) return 1;
  int32_t d = b - a;
  int32_t old_last = Section(a).lastTrace;
  sections.At(a)->lastTrace = Section(b).lastTrace;
  sections.At(a)->box = SectionBox(a);
  for (int32_t i = b + 1; i < sections.Tail(); ++i) *sections.At(i - d) = *sections.At(i);
  sections.SetTail(sections.Tail() - d);
  int32_t new_last = Section(a).lastTrace;
  // Traces up to a's old end already carry a, so renumbering starts after them, but not before the
  // first held trace.
  for (int32_t i = std::max(old_last + 1, traces.Head()); i < traces.Tail(); ++i) {
    InkTrace& tr = *traces.At(i);
    if (i <= new_last) {
      tr.section = a;
    } else if (tr.section != kUnassigned) {
      tr.section -= d;
    }
  }
  return 1;
}

}  // namespace penlore
