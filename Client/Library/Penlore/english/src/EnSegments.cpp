// Feature points of the resampled ink and its three levels of pieces: segments between feature
// points (with one pen-up connector per later trace), parts between cusps and pen lifts, and
// atoms, the smallest units the character recognizers combine into letters.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "penlore/english/EnInk.h"

namespace penlore::english {
namespace {

// Works on the newest resampled points only, from the mark of the point list to the last trace
// before firstUnresampled. MarkExtrema flags the turning points, BuildSegments cuts the ink at the
// flags, BuildParts joins segments and BuildAtoms joins parts, so they depend on being run in that
// order. Each builder marks the tail of its own list first, and the next level starts reading at
// that mark. A piece stores inclusive indexes into the level below. CheckGesture reads the
// finished parts.
bool Down(const InkPoint& p) { return (p.flags & 1) != 0; }

constexpr int32_t kFeatureFlags = 0x7FF0000;  // extrema, stroke start and end, cusp

}  // namespace

void EnInk::ComputeProjections(int first, int last) {
  for (int i = first; i <= last; ++i) {
    const InkPoint& p = *res.At(i);
    *projections.At(i) = EnProjection{p.x, p.y, p.x + p.y, p.x - p.y};
  }
}

void EnInk::MarkExtrema() {
  if (firstUnresampled <= traces.Head()) return;
  const int first = res.Mark();
  const int last = traces.At(firstUnresampled - 1)->lastRes;
  if (last < first) return;
  projections.SetTail(res.Tail());
  ComputeProjections(first, last);
  auto value = [this](int i, int k) {
    const EnProjection& p = *projections.At(i);
    return k == 0 ? p.y : k == 1 ? p.xPlusY : k == 2 ? p.x : p.xMinusY;
  };
  // Holds the last nonzero change per axis. Seeding it with the first step negated makes that step
  // look like a reversal, so the first point becomes an extremum: y going from 5 to 8 gives prev
  // -3 and cur 3, a minimum.
  int prev[4] = {};
  if (first < last) {
    for (int k = 0; k < 4; ++k) prev[k] = value(first, k) - value(first + 1, k);
  }
  res.At(first)->flags |= kFlagStrokeStart;
  for (int i = first; i < last; ++i) {
    InkPoint& p = *res.At(i);
    for (int k = 0; k < 4; ++k) {
      const int cur = value(i + 1, k) - value(i, k);
      // Flat steps keep the old direction, so the extremum lands on the last point of a plateau:
      // in y 3, 7, 7, 4 it is the second 7.
      if (cur == 0) continue;
      if (cur < 0 && prev[k] > 0) {
        p.flags |= kFlagMaxBase << k;
        prev[k] = cur;
      } else if (cur > 0 && prev[k] < 0) {
        p.flags |= kFlagMinBase << k;
        prev[k] = cur;
      } else if (prev[k] == 0) {
        // An axis that was flat at the first step takes its first direction here without marking
        // anything.
        prev[k] = cur;
      }
    }
    if (i == first || (i > res.Head() && !Down(*res.At(i - 1)))) p.flags |= kFlagStrokeStart;
    if (!Down(*res.At(i + 1))) p.flags |= kFlagStrokeEnd;
  }
  res.At(last)->flags |= kFlagStrokeEnd;
}

void EnInk::BuildSegments(int yBar) {
  segments.MarkTail();
  if (firstUnresampled <= traces.Head()) return;
  const int first = res.Mark();
  const int last = traces.At(firstUnresampled - 1)->lastRes;
  for (int i = first; i <= last; ++i) {
    InkPoint& p = *res.At(i);
    // Both ends of a pen-down stretch must be cut points, or the loop below would never close the
    // trace's last segment.
    if (i == 0 || (i > res.Head() && !Down(*res.At(i - 1))) || i == last ||
        (i < res.LastIndex() && !Down(*res.At(i + 1))) || (p.flags & kFeatureFlags)) {
      p.flags |= kFlagSegPoint;
    }
  }
  auto append = [&](int firstPt, int lastPt, int trace, int flags) {
    EnSegment s;
    s.yBar = yBar;
    s.firstPt = firstPt;
    s.lastPt = lastPt;
    s.trace = trace;
    s.flags = flags;
    if (!Append(segments, s)) return false;
    SegmentFeatures(segments.LastIndex());
    return true;
  };
  // Resumes after the last trace that already has segments, so earlier ones are not cut twice.
  const int from = segments.Count() > 0 ? segments.Back()->trace + 1 : traces.Head();
  for (int j = from; j < firstUnresampled; ++j) {
    EnTrace& t = *traces.At(j);
    const int s = t.firstRes, e = t.lastRes;
    if (j != 0 && segments.Count() > 0) {
      // One pen-up point lies between two traces: if the last trace ends at point 40, the next
      // begins at 42 and the connector runs from 40 to 42. Flags 0 is what identifies a connector
      // later on.
      const int prevLast = segments.Back()->lastPt;
      if (!append(prevLast, prevLast + 2, j, 0)) return;
    }
    // Read after the connector was appended, so the connector carries this trace's number but
    // stays outside its segment range.
    t.firstSegment = segments.Tail();
    if (s == e) {
      // A trace of one point still gets a pen-down segment, which starts and ends on that point.
      if (!append(s, e, j, 1)) return;
    } else {
      int start = s;
      for (int k = s + 1; k <= e; ++k) {
        if (!(res.At(k)->flags & kFlagSegPoint)) continue;
        if (!append(start, k, j, 1)) return;
        // Neighbouring segments share their cut point.
        start = k;
      }
    }
    if (res.At(segments.Back()->lastPt)->flags & kFlagYBarEnd) segments.Back()->flags |= 2;
    t.lastSegment = segments.LastIndex();
  }
}

void EnInk::SegmentFeatures(int seg) {
  EnSegment& s = *segments.At(seg);
  const EnYBar& y = *yBars.At(s.yBar);
  const float h = static_cast<float>(y.height > 0 ? y.height : 1);
  const InkPoint& a = *res.At(s.firstPt);
  const InkPoint& b = *res.At(s.lastPt);
  s.startX = static_cast<float>(a.x) / h;
  s.startY = static_cast<float>(a.y) / h;
  s.endX = static_cast<float>(b.x) / h;
  s.endY = static_cast<float>(b.y) / h;
  PointDirection(s.firstPt, &s.startSin, &s.startCos);
  PointDirection(s.lastPt, &s.endSin, &s.endCos);
  auto pos = [&](const InkPoint& p) {
    // Gives 0 on the baseline and 1 at the top of the band. With height 80, baseline 200 and slope
    // 0, y 240 gives 0.5.
    return (static_cast<float>(p.y) - static_cast<float>(p.x) * y.slope - y.baseline) / h;
  };
  s.startPos = pos(a);
  s.endPos = pos(b);
}

// Uses the chord from the previous to the next point; at either end of the buffer the point itself
// replaces the missing neighbour.
void EnInk::PointDirection(int i, float* sin, float* cos) const {
  const int head = res.Head(), last = res.LastIndex();
  if (i == head && i == last) {
    *sin = 0;
    *cos = 1;
    return;
  }
  const InkPoint& a = *res.At(i == head ? i : i - 1);
  const InkPoint& b = *res.At(i == last ? i : i + 1);
  const float angle = std::atan2(static_cast<float>(b.y - a.y), static_cast<float>(b.x - a.x));
  *sin = std::sin(angle);
  *cos = std::cos(angle);
}

// A connector becomes a part of its own, and a segment starting on a cusp opens a new part.
// Segments 0 to 2 pen-down, 3 a connector, 4 and 5 pen-down with a cusp before 5 give the parts
// 0-2, 3, 4 and 5.
void EnInk::BuildParts() {
  parts.MarkTail();
  int i = segments.Mark();
  const int end = segments.LastIndex();
  if (end < i) return;
  auto append = [this](int seg) {
    EnPart p;
    p.firstSegment = seg;
    p.lastSegment = static_cast<uint32_t>(seg);
    return Append(parts, p);
  };
  // Called for pen-down parts only, so connector parts do not count in a trace's part range.
  auto widen = [this](int seg) {
    EnTrace& t = *traces.At(segments.At(seg)->trace);
    t.firstPart = std::min(t.firstPart, parts.LastIndex());
    t.lastPart = std::max(t.lastPart, parts.LastIndex());
  };
  if (segments.At(i)->flags == 0) {
    if (!append(i)) return;
    ++i;
  }
  bool startNew = true;
  int current = -1;
  auto close = [&](int lastSeg) {
    if (current >= 0) parts.At(current)->lastSegment = static_cast<uint32_t>(lastSeg);
  };
  for (; i <= end; ++i) {
    if (startNew) {
      if (!append(i)) return;
      current = parts.LastIndex();
      widen(i);
      startNew = false;
    } else if (segments.At(i)->flags == 0) {
      close(i - 1);
      if (!append(i)) return;
      current = -1;
      startNew = true;
    } else if (res.At(segments.At(i)->firstPt)->flags & kFlagCusp) {
      close(i - 1);
      if (!append(i)) return;
      current = parts.LastIndex();
      widen(i);
    }
  }
  if (!startNew) close(end);
  // Features wait until the parts have their final lastSegment, and go in order because each turn
  // is measured against the part before.
  for (int p = parts.Mark(); p < parts.Tail(); ++p) PartFeatures(p);
}

void EnInk::PartFeatures(int part) {
  EnPart& p = *parts.At(part);
  const EnSegment& first = *segments.At(p.firstSegment);
  const EnSegment& last = *segments.At(static_cast<int>(p.lastSegment));
  p.dx = last.endX - first.startX;
  p.dy = last.endY - first.startY;
  p.endPos = last.endPos;
  p.ink = (last.flags & 1) ? 1.0f : 0.0f;
  DirUnit start, end;
  int turn = 0;
  PartDirections(part, &start, &end, &turn);
  p.startSin = start.sin;
  p.startCos = start.cos;
  p.endSin = end.sin;
  p.endCos = end.cos;
  p.turn = static_cast<float>(turn) / 10;
  p.reserved0 = 0;
  p.reserved1[0] = p.reserved1[1] = 0;
}

void EnInk::PartDirections(int part, DirUnit* start, DirUnit* end, int* turn) {
  const EnPart& p = *parts.At(part);
  const int b = segments.At(p.firstSegment)->firstPt;
  const int c = segments.At(static_cast<int>(p.lastSegment))->lastPt;
  // Looks an eighth of the part inward but at least two points, clamped to the part: 40 steps
  // probe 5 points in, 8 steps probe 2.
  const int startProbe = std::min(std::max(b + ((c - b) >> 3), b + 2), c);
  const int endProbe = std::max(std::min(c - ((c - b) >> 3), c - 2), b);
  auto dir = [this](int from, int to) {
    return Dir24(res.At(from)->x, res.At(from)->y, res.At(to)->x, res.At(to)->y);
  };
  DirUnit24(dir(b, startProbe), &start->sin, &start->cos);
  DirUnit24(dir(endProbe, c), &end->sin, &end->cos);
  const int l = dir(b, c);
  if (parts.previousDir == kNone) {
    *turn = 0;
  } else {
    *turn = std::abs(l - parts.previousDir);
    // Directions wrap at 24, so 22 against 1 differs by 3, not 21.
    if (*turn > 12) *turn = 24 - *turn;
  }
  // Kept across batches for the next part, so a second call for the same part would measure it
  // against itself.
  parts.previousDir = l;
}

void EnInk::BuildAtoms() {
  atoms.MarkTail();
  int i = parts.Mark();
  const int end = parts.LastIndex();
  if (end < i) return;
  auto connector = [this](int part) {
    return segments.At(parts.At(part)->firstSegment)->flags == 0;
  };
  if (parts.At(i)->firstSegment == static_cast<int>(parts.At(i)->lastSegment) && connector(i)) ++i;
  auto open = [&](int part, int flags) {
    EnAtom a;
    a.firstPart = part;
    a.firstSegment = parts.At(part)->firstSegment;
    a.trace = segments.At(a.firstSegment)->trace;
    a.flags = flags;
    if (!Append(atoms, a)) return false;
    EnTrace& t = *traces.At(a.trace);
    t.firstAtom = std::min(t.firstAtom, atoms.LastIndex());
    t.lastAtom = std::max(t.lastAtom, atoms.LastIndex());
    return true;
  };
  // Bit 1 of the flags says the atom ends at a pen lift; bit 0, set when it is opened, says it
  // begins after one.
  auto close = [&](int lastPart, bool penLift) {
    EnAtom& a = *atoms.Back();
    a.lastPart = lastPart;
    a.lastSegment = static_cast<int32_t>(parts.At(lastPart)->lastSegment);
    a.flags = penLift ? (a.flags | 2) : (a.flags & ~2);
  };
  bool startNew = true;
  int n = 0;
  for (; i <= end; ++i) {
    if (startNew) {
      if (!open(i, 1)) return;
      n = 1;
      startNew = false;
    } else if (connector(i)) {
      close(i - 1, true);
      startNew = true;
    } else if (IsAtomBreak(i)) {
      close(i - 1, false);
      if (!open(i, 0)) return;
      n = 1;
    } else {
      ++n;
    }
  }
  // The ink ends inside an open atom, which is closed as if the pen had been lifted.
  if (!startNew) close(atoms.Back()->firstPart + n - 1, true);
  for (int a = atoms.Mark(); a < atoms.Tail(); ++a) {
    for (int s = atoms.At(a)->firstSegment; s <= atoms.At(a)->lastSegment; ++s)
      segments.At(s)->atom = a;
  }
}

// Decides whether a new atom starts at part a, from the parts on both sides. The first and last
// parts lack a neighbour and never break.
bool EnInk::IsAtomBreak(int a) const {
  if (a <= parts.Head() || a >= parts.LastIndex()) return false;
  struct Vec {
    int dx, dy;
    bool up;
  };
  auto vec = [this](int part) {
    const EnPart& p = *parts.At(part);
    const InkPoint& s = *res.At(segments.At(p.firstSegment)->firstPt);
    const InkPoint& e = *res.At(segments.At(static_cast<int>(p.lastSegment))->lastPt);
    return Vec{e.x - s.x, e.y - s.y, (segments.At(p.firstSegment)->flags & 1) == 0};
  };
  const Vec v0 = vec(a), v1 = vec(a + 1), v2 = vec(a - 1);
  // A part rising to the right, followed by pen-down ink that does not fall, starts an atom unless
  // the previous part also went right, rising or with the pen up.
  if (v0.dx > 0 && v0.dy > 0 && (v1.dy >= 0 || v1.up)) {
    return !v1.up && !(v2.dx > 0 && (v2.up || v2.dy > 0));
  }
  // Before a falling stroke, part a starts an atom unless it runs left, mainly sideways or
  // downward: (10, 30) breaks, (-20, 5) does not.
  if (v1.dy < 0 && !v1.up) return !(v0.dx < 0 && (-v0.dx > std::abs(v0.dy) || v0.dy < 0));
  return false;
}

// Needs a single trace with exactly two parts. The result is 1 when no gesture matches.
int EnInk::CheckGesture() const {
  if (traces.Count() != 1 || parts.Count() != 2) return 1;
  auto ends = [this](int part, const InkPoint** s, const InkPoint** e) {
    const EnPart& p = *parts.At(part);
    *s = res.At(segments.At(p.firstSegment)->firstPt);
    *e = res.At(segments.At(static_cast<int>(p.lastSegment))->lastPt);
  };
  const InkPoint *a, *b, *c, *d;
  ends(parts.Head(), &a, &b);
  ends(parts.LastIndex(), &c, &d);
  const int down = Dir24(a->x, a->y, b->x, b->y);
  const int64_t firstExtent = std::llabs(int64_t{b->x} - a->x) + std::llabs(int64_t{b->y} - a->y);
  const int turn = Dir24(c->x, c->y, d->x, d->y);
  const int64_t secondExtent = std::llabs(int64_t{d->x} - c->x) + std::llabs(int64_t{d->y} - c->y);
  if (down < 11 || down > 13) return 1;
  if (turn >= 16 && turn <= 19) return kInkGestureLeft;
  // This gesture also needs a long second part: after a first extent of 30, the second must exceed
  // 60.
  if (turn >= 4 && turn <= 7 && 2 * firstExtent < secondExtent) return kInkGestureRight;
  return 1;
}

// Takes the points from the start of a to the end of b, so connectors in between are included and
// a must not come after b.
BBox EnInk::SegmentBox(int a, int b) const {
  return PointRangeBox(res, segments.At(a)->firstPt, segments.At(b)->lastPt);
}

BBox EnInk::AtomBox(int a, int b) const {
  return PointRangeBox(res, segments.At(atoms.At(a)->firstSegment)->firstPt,
                       segments.At(atoms.At(b)->lastSegment)->lastPt);
}

}  // namespace penlore::english
