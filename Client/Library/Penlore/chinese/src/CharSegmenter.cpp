/*
 * Divides the growing ink into sections, runs of traces that are characters or parts of them.
 * AddStroke takes in the points, builds traces, merges the sections after the last stable cut back
 * into one region, and then examines and joins that region again. Cuts are keyed by the last trace
 * of the section before them, and a cut's index matches that section's index, which is how the
 * scoring at the end finds the cut between two neighbours. MayMerge and LineGeometry answer from
 * the state the last stroke left. SetMode must come before SetWritingArea, which derives its sizes
 * from the mode.
 */
#include "penlore/chinese/CharSegmenter.h"

#include <algorithm>
#include <cstdlib>

#include "penlore/SafeDiv.h"
#include "penlore/chinese/InkMeasures.h"

namespace penlore {

namespace seglist {

// In a list held in falling order of value this is the place to insert v, behind its equals: for
// 90, 70, 70, 40 and v = 70 it is the index of 40. Tail when no value is lower.
int32_t FindFirstBelow(const PairBuffer& list, int32_t v) {
  int32_t i = list.Head();
  while (i < list.Tail() && list.At(i)->value >= v) ++i;
  return i;
}

// Scans the whole list, so the keys may be in any order.
int32_t FindKey(const PairBuffer& list, int32_t k, int32_t* found) {
  *found = 0;
  for (int32_t i = list.Head(); i < list.Tail(); ++i) {
    if (list.At(i)->key == k) {
      *found = 1;
      return i;
    }
  }
  return -1;
}

bool InsertAt(PairBuffer& list, int32_t i, int32_t k, int32_t v) {
  if (list.Full() || i < list.Head() || i > list.Tail()) return false;
  // Moves entries from the tail down, so that none is overwritten before it has been copied.
  for (int32_t n = list.Tail(); n > i; --n) *list.At(n) = *list.At(n - 1);
  *list.At(i) = IntPair{k, v};
  list.SetTail(list.Tail() + 1);
  return true;
}

void RemoveAt(PairBuffer& list, int32_t i) {
  if (i < list.Head() || i >= list.Tail()) return;
  for (int32_t n = i; n + 1 < list.Tail(); ++n) *list.At(n) = *list.At(n + 1);
  list.SetTail(list.Tail() - 1);
}

// Keys must be ascending. Returns the first place whose key is not below k: with keys 3, 7, 9, k =
// 7 gives the second entry with found 1, k = 8 the third with found 0, and k = 10 gives Tail.
int32_t FindCut(const PairBuffer& list, int32_t k, int32_t* found, int32_t start) {
  int32_t i = std::max(start, list.Head());
  while (i < list.Tail() && list.At(i)->key < k) ++i;
  *found = i < list.Tail() && list.At(i)->key == k ? 1 : 0;
  return i;
}

// The same search over plain numbers. When t is absent, the result is where it has to go to keep
// the order.
int32_t FindSorted(const IntRing& list, int32_t t, int32_t* found, int32_t start) {
  int32_t i = std::max(start, list.Head());
  while (i < list.Tail() && *list.At(i) < t) ++i;
  *found = i < list.Tail() && *list.At(i) == t ? 1 : 0;
  return i;
}

namespace {
void InsertSortedAt(IntRing& list, int32_t i, int32_t t) {
  // A full ring drops the new value without a sign to the caller.
  if (list.Full()) return;
  for (int32_t n = list.Tail(); n > i; --n) *list.At(n) = *list.At(n - 1);
  *list.At(i) = t;
  list.SetTail(list.Tail() + 1);
}
// Does not check i; callers pass only an index that FindSorted has just found.
void RemoveSortedAt(IntRing& list, int32_t i) {
  for (int32_t n = i; n + 1 < list.Tail(); ++n) *list.At(n) = *list.At(n + 1);
  list.SetTail(list.Tail() - 1);
}
}  // namespace

void SetInsert(IntRing& list, int32_t t) {
  int32_t found;
  int32_t i = FindSorted(list, t, &found, list.Head());
  if (!found) InsertSortedAt(list, i, t);
}

// Two calls with the same t cancel out, provided the ring had room for it.
void SetToggle(IntRing& list, int32_t t) {
  int32_t found;
  int32_t i = FindSorted(list, t, &found, list.Head());
  if (found) {
    RemoveSortedAt(list, i);
  } else {
    InsertSortedAt(list, i, t);
  }
}

void SetErase(IntRing& list, int32_t t) {
  int32_t found;
  int32_t i = FindSorted(list, t, &found, list.Head());
  if (found) RemoveSortedAt(list, i);
}

bool Contains(const IntRing& list, int32_t t) {
  int32_t found;
  FindSorted(list, t, &found, list.Head());
  return found != 0;
}

}  // namespace seglist

using namespace seglist;

CharSegmenter::CharSegmenter(InkWorkspace* ws) : workspace(ws) {}

void CharSegmenter::SetMode(int32_t m) {
  // Setting the current mode again keeps all state. Otherwise Reset runs while mode still has its
  // old value, so it clears the lists of the mode being left.
  if (m < SEG_NONE || m > SEG_FREE || m == mode) return;
  Reset();
  mode = m;
}

// Takes effect with the next stroke and resets nothing. AddStroke skips segmentation for 2 and
// adds the script pass in line mode for 1; other values are ignored.
void CharSegmenter::SetScriptType(int32_t t) {
  if (t >= 0 && t <= 2) scriptType = t;
}

void CharSegmenter::SetWritingArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The engine takes only areas of a sane size; an area's sizes and centre are still worked
  // out wide and clamped, so that no area can overflow them.
  const int32_t height = SafeDiv(int64_t{bottom} - top, 1, 0);
  const int32_t width = SafeDiv(int64_t{right} - left, 1, 0);
  // The character size on a line is two thirds of the area's height plus 1: an area from 0 to 90
  // gives 61.
  const int32_t lineSize = SafeDiv((int64_t{bottom} - top) * 2 / 3 + 1, 1, 0);
  saved_.left = left;
  saved_.top = top;
  saved_.right = right;
  saved_.bottom = bottom;
  saved_.centerY = SafeDiv((int64_t{top} + bottom) >> 1, 1, 0);
  // Reset restores the live sizes from saved_, so it has to hold the line size in line mode and
  // the area's own size otherwise.
  if (mode == SEG_LINE) {
    saved_.height = saved_.width = lineSize;
  } else {
    saved_.height = height;
    saved_.width = width;
  }
  if (mode == SEG_LINE) {
    lineCenterY = saved_.centerY;
    charHeight = charWidth = lineSize;
  } else if (mode == SEG_AREA) {
    areaTop = top;
    areaBottom = bottom;
    areaLeft = left;
    areaRight = right;
    areaWidth = width;
    areaHeight = height;
  } else if (mode == SEG_FREE) {
    // Free mode takes no character size from the area; -1 stands until one is set.
    charHeight = charWidth = -1;
  }
}

// Clears the segmenter's own state and restores the sizes from saved_; the ink in the workspace is
// not touched. Only the current mode's candidate list is emptied.
void CharSegmenter::Reset() {
  cutList.Clear();
  rivalList.Clear();
  sureJoins.Clear();
  decidedCuts.Clear();
  cutScale = 120;
  firstChangedTrace = -1;
  stableCut = -1;
  if (mode == SEG_LINE) {
    lineCandidates.Clear();
    possibleJoins.Clear();
    lineCenterY = saved_.centerY;
    charHeight = saved_.height;
    charWidth = saved_.width;
  } else if (mode == SEG_AREA) {
    areaCandidates.Clear();
    possibleJoins.Clear();
    crossMatrix.Clear();
    crossFirstRow = crossLastRow = 0;
    areaTop = saved_.top;
    areaBottom = saved_.bottom;
    areaLeft = saved_.left;
    areaRight = saved_.right;
    areaWidth = SafeDiv(int64_t{saved_.right} - saved_.left, 1, 0);
    areaHeight = SafeDiv(int64_t{saved_.bottom} - saved_.top, 1, 0);
  } else if (mode == SEG_FREE) {
    freeCandidates.Clear();
    possibleJoins.Clear();
    charHeight = charWidth = -1;
  }
}

bool CharSegmenter::AnyRingFull() const {
  const InkWorkspace& w = ws();
  return w.sections.Full() || w.ligatureCuts.Full() || w.scriptSpans.Full() || w.pieces.Full() ||
         w.extraSpans.Full();
}

int CharSegmenter::AddStroke(const InkPoint* pts, int n) {
  InkWorkspace& w = ws();
  // Taken before AddPoints, which moves both, so that a stroke without a trace can be undone.
  int32_t point_tail = w.points.Tail();
  int32_t point_mark = w.points.Mark();
  if (!w.points.AddPoints(pts, n)) return 0;
  if (!w.BuildTraces()) {
    // No trace for these points: take them back so the point ring holds only traced ink.
    w.points.SetTail(point_tail);
    w.points.SetMark(point_mark);
    return 0;
  }
  // The points and traces are already in at this point; a full ring ends the call before the steps
  // that follow need room.
  if (AnyRingFull()) return 0;
  if (mode == SEG_NONE || scriptType == 2) {
    OneSection();
    return 1;
  }
  BuildPieces();
  if (mode == SEG_LINE && splitLigatures == 1) CutPass();
  if (mode == SEG_FREE) CutPass();
  // UpdateSections sets stableCut, and RegionStart, which the later steps begin from, depends on
  // it. EndStroke must come last, because it empties decidedCuts, from which MergePasses sets the
  // section mark.
  UpdateSections();
  if (mode == SEG_AREA) UpdateCrossMatrix();
  SegmentSections();
  MergePasses();
  if (mode == SEG_LINE && scriptType == 1) ScriptRuns();
  EndStroke();
  return 1;
}

// Without segmentation all ink is one growing section (and, for scriptType 2, one script run).
void CharSegmenter::OneSection() {
  InkWorkspace& w = ws();
  if (w.traces.Mark() > w.traces.LastIndex()) return;
  int32_t last = w.traces.LastIndex();
  for (int32_t t = w.traces.Mark(); t <= last; ++t) {
    w.traces.At(t)->box = w.PointsBox(w.Trace(t).firstPoint, w.Trace(t).lastPoint);
  }
  if (w.sections.Empty()) {
    w.sections.MarkTail();
    InkSection s;
    s.firstTrace = w.traces.Head();
    w.sections.Push(s);
  }
  InkSection& s = *w.sections.Back();
  s.lastTrace = last;
  s.box = w.TracesBox(s.firstTrace, last);
  // The one section has changed, so the mark points at it and the lattice looks at it again.
  w.sections.SetMark(w.sections.LastIndex());
  for (int32_t t = w.traces.Mark(); t <= last; ++t)
    w.traces.At(t)->section = w.sections.LastIndex();
  if (scriptType == 2) {
    if (w.scriptSpans.Empty()) {
      w.scriptSpans.MarkTail();
      w.scriptSpans.Push(ScriptSpan{w.traces.Head(), last, -1, -1});
    }
    w.scriptSpans.Back()->lastTrace = last;
  }
}

// Turns the section and all that follow it into one, to be divided afresh. Does nothing for the
// last section.
void CharSegmenter::MergeRegionFrom(int32_t section) {
  InkWorkspace& w = ws();
  if (section < w.sections.LastIndex()) w.MergeSections(section, w.sections.LastIndex());
}

// Puts the new traces into the last section, then undoes the division behind the last cut that
// still counts as stable. That cut's index goes into stableCut, or -1 when the region starts at
// the first section.
void CharSegmenter::UpdateSections() {
  InkWorkspace& w = ws();
  stableCut = -1;
  if (w.sections.Empty()) {
    InkSection s;
    s.firstTrace = w.traces.Mark();
    w.sections.Push(s);
  }
  int32_t last_section = w.sections.LastIndex();
  InkSection& s = *w.sections.Back();
  s.lastTrace = w.traces.LastIndex();
  s.box = w.TracesBox(s.firstTrace, s.lastTrace);
  for (int32_t t = w.traces.Mark(); t <= w.traces.LastIndex(); ++t) {
    w.traces.At(t)->section = last_section;
  }
  if (!cutList.Empty()) {
    int32_t from = mode == SEG_AREA ? w.traces.Mark() : firstChangedTrace;
    int32_t sec = w.IsTrace(from) ? w.Trace(from).section : last_section;
    if (!w.IsSection(sec)) sec = last_section;
    int32_t k = -1;
    if (sec <= w.sections.Head()) {
      MergeRegionFrom(w.sections.Head());
    } else {
      int32_t found;
      // Looks up the cut just before the changed section. With sections ending at traces 4, 9, 12
      // and 15 and a change in 10..12, sec is 2, the key is 9 and k is 1, so all sections from
      // trace 10 on are merged. As cut and section indexes match, starting at sec - 2 skips
      // nothing needed.
      k = FindCut(cutList, w.Section(sec - 1).lastTrace, &found,
                  std::max(w.sections.Head(), sec - 2));
      // Past every key: the last boundary is the stable one.
      if (k >= cutList.Tail()) k = cutList.LastIndex();
    }
    stableCut = k;
    if (k >= cutList.Head()) {
      int32_t key = cutList.At(k)->key;
      if (w.IsTrace(key + 1)) MergeRegionFrom(w.Trace(key + 1).section);
    }
  } else {
    w.sections.SetMark(w.sections.Head());
  }
  firstChangedTrace = w.traces.LastIndex();
}

// First section of the region still open to change: the one after the stable cut, or the first of
// all when there is no such cut.
int32_t CharSegmenter::RegionStart() const {
  const InkWorkspace& w = ws();
  if (stableCut < 0 || stableCut >= cutList.Tail()) return w.sections.Head();
  int32_t next = cutList.At(stableCut)->key + 1;
  return w.IsTrace(next) ? w.Trace(next).section : w.sections.LastIndex();
}

void CharSegmenter::SegmentSections() {
  InkWorkspace& w = ws();
  for (int32_t a = RegionStart(); w.IsSection(a);) {
    // The next section is remembered by its first trace and looked up again below, because its
    // index would be stale once examining a had split it.
    int32_t b = a == w.sections.LastIndex() ? -1 : w.Section(a + 1).firstTrace;
    const InkSection& sec = w.Section(a);
    if (mode == SEG_AREA) {
      ExamineSectionArea(a);
    } else {
      // The floors keep a dot or short dash from giving a tiny size: with charHeight and charWidth
      // 60, the estimates used are at least 15. While both are -1, the floor is -1 as well.
      int32_t char_size = std::max(EstimateCharSize(w, a, a), (charHeight + charWidth) >> 3);
      int32_t width_est = std::max(charWidth >> 2, EstimateCharWidth(w, a, a));
      int32_t height_est = std::max(charHeight >> 2, EstimateCharHeight(w, a, a));
      int32_t avg_size = RobustTraceSize(w, sec.firstTrace, sec.lastTrace);
      int32_t avg_width = RobustTraceWidth(w, sec.firstTrace, sec.lastTrace);
      int32_t avg_height = RobustTraceHeight(w, sec.firstTrace, sec.lastTrace);
      if (mode == SEG_LINE) {
        ExamineSectionLine(a, char_size, width_est, height_est, avg_size, avg_width, avg_height);
      } else {
        ExamineSectionFree(a, char_size, width_est, height_est, avg_size, avg_width, avg_height);
      }
    }
    if (b == -1 || !w.IsTrace(b)) break;
    a = w.Trace(b).section;
  }
}

namespace {
// Offset of M(j, k) in the row-major upper triangle of rows d..e.
int64_t CrossOffset(int64_t d, int64_t e, int64_t j, int64_t k) {
  // For rows 2..5 the order is (2,3), (2,4), (2,5), (3,4), (3,5), (4,5), so (3,5) gives 1 * 6 / 2
  // + 1 = 4.
  return (j - d) * (2 * e - d - j + 1) / 2 + (k - j - 1);
}
int64_t CrossCount(int64_t d, int64_t e) { return (e - d + 1) * (e - d) / 2; }
}  // namespace

int32_t CharSegmenter::CrossAt(int32_t j, int32_t k) const {
  // Pairs outside the kept rows read as 0, the same as a stored value of 0.
  if (j < crossFirstRow || k > crossLastRow || j >= k || crossMatrix.Empty()) return 0;
  return *crossMatrix.At(
      static_cast<int32_t>(crossMatrix.Head() + CrossOffset(crossFirstRow, crossLastRow, j, k)));
}

// Keeps the crossing value of each pair of traces j < k in the open region, so that a new stroke
// measures only pairs with a new trace.
void CharSegmenter::UpdateCrossMatrix() {
  InkWorkspace& w = ws();
  int32_t b = w.Section(RegionStart()).firstTrace;
  int32_t i = w.traces.Mark();
  int32_t e = w.traces.LastIndex();
  if (b == i && i == e) return;
  // No kept pair lies wholly inside the region, so the store starts again at b.
  if (crossMatrix.Empty() || crossLastRow < b + 1) {
    crossMatrix.Clear();
    crossFirstRow = crossLastRow = b;
  } else if (crossFirstRow < b) {
    // Rows are stored one after another, so dropping the first ones is just a move of the head.
    // Going from rows 2..5 to 3..5 skips 3 entries and leaves a valid triangle of 3.
    crossMatrix.SetHead(static_cast<int32_t>(crossMatrix.Head() +
                                             CrossOffset(crossFirstRow, crossLastRow, b, b + 1)));
    crossFirstRow = b;
  }
  // The store never grows: a range that would need more drops its oldest rows.
  int32_t d = crossFirstRow;
  while (CrossCount(d, e) > crossMatrix.Capacity()) ++d;
  // The layout the stored entries still have; their offsets must be worked out with old, not e,
  // until they have been moved.
  int32_t old = crossLastRow;
  if (d > crossFirstRow) {
    if (d < old) {
      crossMatrix.SetHead(
          static_cast<int32_t>(crossMatrix.Head() + CrossOffset(crossFirstRow, old, d, d + 1)));
    } else {
      crossMatrix.Clear();
      // Makes the test below fail for every pair, so all are measured anew.
      old = d;
    }
    crossFirstRow = d;
  }
  crossLastRow = e;
  // Spread the kept entries to their places in the larger triangle, last first, so no entry
  // is overwritten before it is read, and measure the new columns.
  int32_t head = crossMatrix.Head();
  for (int32_t j = e - 1; j >= d; --j) {
    for (int32_t k = e; k > j; --k) {
      int32_t value = j < old && k <= old
                          ? *crossMatrix.At(static_cast<int32_t>(head + CrossOffset(d, old, j, k)))
                          : TraceArcCrossing(w, j, k);
      *crossMatrix.At(static_cast<int32_t>(head + CrossOffset(d, e, j, k))) = value;
    }
  }
  crossMatrix.SetTail(static_cast<int32_t>(head + CrossCount(d, e)));
}

void CharSegmenter::MergePasses() {
  InkWorkspace& w = ws();
  if (mode == SEG_AREA) ExtraSpanPass();
  JoinMarking();
  MergePass();
  if (!decidedCuts.Empty()) {
    int32_t b = *decidedCuts.HeadItem();
    int32_t a = w.IsTrace(b) ? w.Trace(b).section : w.sections.LastIndex();
    if (!w.IsSection(a)) a = w.sections.LastIndex();
    int32_t end = w.Section(a).lastTrace;
    // When the first decided cut ends section a and the new traces begin right after it, a itself
    // is unchanged and the mark goes to the next section. With a cut at trace 9 ending section 2
    // and new ink from trace 10, the mark is 3. The lattice starts its update there.
    bool past = w.traces.Mark() == end + 1 && b == end;
    w.sections.SetMark(past ? a + 1 : a);
  } else {
    w.sections.SetMark(w.sections.LastIndex());
  }
}

void CharSegmenter::EndStroke() {
  InkWorkspace& w = ws();
  int32_t region = RegionStart();
  if (mode == SEG_LINE) {
    lineCandidates.Clear();
  } else if (mode == SEG_AREA) {
    areaCandidates.Clear();
    // Drops the pieces older than the section just before the region; that section's own pieces
    // are kept.
    if (stableCut >= 0 && w.IsSection(region - 1)) {
      int32_t f = w.Section(region - 1).firstTrace;
      int32_t first, last;
      FindFeatArcs(w, f, f, &first, &last, 0);
      if (first != -1 && first >= w.pieces.Head()) w.pieces.SetHead(first);
    }
  } else if (mode == SEG_FREE) {
    freeCandidates.Clear();
  }
  possibleJoins.Clear();
  decidedCuts.Clear();
  if (w.IsSection(region)) {
    int32_t keep_from = w.Section(region).firstTrace;
    // Stops at the first join inside the region, which relies on the ring being in ascending
    // order.
    while (!sureJoins.Empty() && *sureJoins.HeadItem() < keep_from) {
      sureJoins.SetHead(sureJoins.Head() + 1);
    }
  }
}

// The index is that of the section before the cut; 0 when there is no such cut.
int32_t CharSegmenter::CutScoreAt(int32_t i) const {
  if (i < cutList.Head() || i >= cutList.Tail()) return 0;
  return cutList.At(i)->value;
}

int32_t CharSegmenter::RivalScoreAt(int32_t i) const {
  if (i < rivalList.Head() || i >= rivalList.Tail()) return 0;
  return rivalList.At(i)->value;
}

int32_t CharSegmenter::CutScaleIfAny() const {
  return !cutList.Empty() && !rivalList.Empty() ? cutScale : 0;
}

// Outside line mode this is the saved area's centre and height. On a line it starts from the
// line's centre and character size and shifts both towards the run's box.
void CharSegmenter::LineGeometry(int32_t firstTrace, int32_t lastTrace, int32_t* centerY,
                                 int32_t* height) const {
  if (mode != SEG_LINE) {
    *centerY = saved_.centerY;
    *height = saved_.height;
    return;
  }
  const InkWorkspace& w = ws();
  *centerY = lineCenterY;
  *height = charHeight;
  if (!w.IsTrace(firstTrace) || !w.IsTrace(lastTrace)) return;
  BBox b = w.SectionsBox(w.Trace(firstTrace).section, w.Trace(lastTrace).section);
  int64_t bh = b.height, bw = b.width;
  int64_t d = ((int64_t{b.top} + b.bottom) >> 1) - *centerY;
  // Moves the height towards the box, less so the further the box lies from the centre, and less
  // for a wide box. With charHeight 60 and a centred box 80 high, f is 20; at width 40, e is 40
  // and the height becomes 80, while at width 160, e is 10 and it becomes 70.
  int64_t f = SafeDiv((bh - *height) * bh, bh + std::llabs(d), 0);
  int64_t e = SafeDiv(f * bh, bw, static_cast<int32_t>(f));
  f = f < 0 ? std::max(f, e) : std::min(f, e);
  int64_t h = *height + f;
  // Keeps low marks from shrinking the height too far: h = 20 with charHeight 60 becomes (140 +
  // 180) / 10 = 32.
  if (charHeight >= 2 * h) h = (h * 7 + int64_t{charHeight} * 3) / 10;
  *height = SafeDiv(h, 1, 0);
  // The centre moves by the larger of two shares of d. With sizes of 60, a box 30 high and 120
  // wide and d = 10, they are 5 and 10, so it moves by 10.
  d = std::clamp(d, -(bh >> 1), bh >> 1);
  *centerY += std::max(SafeDiv(bh * d, charHeight, 0), SafeDiv((bw >> 1) * d, charWidth, 0));
}

// Rates joining sections a..c, both from 0 to 100 in the usual range: shapeScore is high when the
// joined box looks like one character, cutWeakness when the cuts inside it are weak.
void CharSegmenter::PairScores(int32_t a, int32_t c, int32_t* shapeScore,
                               int32_t* cutWeakness) const {
  const InkWorkspace& w = ws();
  int64_t w2 = 2 * int64_t{w.SectionsWidth(a, c)};
  int64_t h = w.SectionsHeight(a, c);
  // d rises with height against width and f takes the rest; each is then cut back when the box
  // outgrows half the character size. With sizes of 60, a 50 by 50 box gives d = 50, cut to 30,
  // and f = 70, cut to 42: score 72. A box 150 wide and 60 high gives 10 + 18 = 28.
  int32_t d = std::min(100, SafeDiv(h * 100, w2, 100));
  d = std::min(d, SafeDiv(int64_t{d} * charHeight, 2 * h, d));
  int32_t f = 100 - d;
  int64_t hw =
      std::max<int64_t>(charWidth, (int64_t{charWidth} * 7 + int64_t{charHeight} * 3) / 10);
  f = std::min(f, SafeDiv(f * hw, w2, f));
  *shapeScore = d + f;
  int64_t s = cutScale;
  // A direct pair uses the join shape o against the cut score m. With cutScale 120, m = 60 and o =
  // 30 the two ratios are 50 and 75, and the larger counts.
  if (c == a + 1) {
    int64_t m = CutScoreAt(a);
    int64_t o = JoinShape(w.Section(a).box, w.Section(a + 1).box, charWidth);
    *cutWeakness =
        std::min(100, std::max(SafeDiv(o * 100, m, 100), SafeDiv((o + s - m) * 100, s, 100)));
    return;
  }
  // For longer runs the rival scores stand in for the join shape, and each cut takes its share of
  // what the earlier ones left, so one strong cut keeps the whole run weakly joined.
  int32_t l = 100;
  for (int32_t k = a; k < c; ++k) {
    int64_t m = CutScoreAt(k);
    int64_t o = RivalScoreAt(k);
    l = std::min(l, std::max(SafeDiv(l * o, m, l), SafeDiv((o + s - m) * l, s, l)));
  }
  *cutWeakness = l;
}

// Says whether sections a..c may form one character. A single section always may; with several,
// free mode accepts every run and no segmentation refuses every one.
int CharSegmenter::MayMerge(int32_t a, int32_t c) const {
  if (a == c) return 1;
  if (mode == SEG_NONE) return 0;
  if (mode == SEG_FREE) return 1;
  const InkWorkspace& w = ws();
  if (!w.IsSection(a) || !w.IsSection(c) || c < a) return 0;
  if (mode == SEG_LINE) {
    int32_t s, wk;
    PairScores(a, c, &s, &wk);
    // Lifts the shape score towards 100 by the weakness: s = 40 and wk = 50 give 70.
    int32_t b = (100 - s) * wk / 100 + s;
    // For a pair, s = 35 with wk = 20 passes, since the sum is 55, while s = 25 with wk = 20 is
    // refused.
    if (c == a + 1) {
      bool refuse =
          (wk < 10 && s < 50) || ((s < 40 || wk < 15) && (s < 30 || wk < 15 || s + wk < 50));
      return refuse ? 0 : 1;
    }
    // A run of three or more passes on shape alone from 60 up. Below that, s = 35 with wk = 6 is
    // refused although b is 38.
    bool refuse = s < 60 && (s < 30 || wk < 8 || s + wk < 42) && (b < 25 || wk < 25);
    return refuse ? 0 : 1;
  }
  int64_t o = 100;
  for (int32_t k = a; k < c; ++k) {
    int64_t m = CutScoreAt(k);
    int64_t r = RivalScoreAt(k);
    // q is largest for middling cut scores and 0 at m = 0 or 100, where f falls back to the rival
    // score r.
    int64_t q = std::min(100, SafeDiv(2 * std::min(m, 100 - m) * 100, 100 + m - r, 100));
    int64_t f = (100 - r) * q / 100 + r;
    o = o * f / 100;
    int64_t t = AreaFill(w.Section(k).box, w.Section(k + 1).box);
    // Boxes that fill little of the area win back part of the loss. With m = 100 and r = 20, o
    // drops to 20; a fill of 50 lifts it to 60, enough for a pair, a fill of 75 only to 40.
    o += (100 - o) * (100 - t) / 100;
  }
  return c == a + 1 ? (o >= 60 ? 1 : 0) : (o >= 30 ? 1 : 0);
}

int32_t CharSegmenter::AreaFill(const BBox& box1, const BBox& box2) const {
  // Each share is a percentage of the area, kept to 0..100: ink outside an area (a caller's
  // area may lie anywhere within 2^20 of the origin) fills none of it, and the product of the
  // two shares stays small whatever the coordinates.
  const int64_t area = int64_t{areaWidth} * areaHeight;
  auto share = [area](int64_t a, int64_t b) {
    constexpr int64_t kReach = int64_t{1} << 24;  // past any area or ink coordinate
    // Clamped before multiplying: 2^24 * 100 * 2^24 still fits in 64 bits.
    a = std::clamp(a, -kReach, kReach);
    b = std::clamp(b, -kReach, kReach);
    return std::clamp<int64_t>(2 * int64_t{SafeDiv(a * 100 * b, area, 50)}, 0, 100);
  };
  // p1 measures from the area's top left corner to box1's bottom right, p2 from box2's top left to
  // the area's bottom right, each doubled so that half the area counts as full. In a 100 by 100
  // area, box1 ending at 50, 50 gives 50 and box2 starting at left 50, top 0 gives 100, so the
  // result is 50.
  const int64_t p1 = share(int64_t{box1.right} - areaLeft, int64_t{box1.bottom} - areaTop);
  const int64_t p2 = share(int64_t{areaBottom} - box2.top, int64_t{areaRight} - box2.left);
  return static_cast<int32_t>(p1 * p2 / 100);
}

}  // namespace penlore
