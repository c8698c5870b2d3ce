// Segments, parts and atoms of sketched writing, the atom breaks and the two gestures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InkSketch.h"

namespace penlore::english::testing {
namespace {

// A lone point has no length to cut up, but later steps reach ink through segments, parts and
// atoms, so it must still get one of each.
TEST(EnSegments, AOnePointTraceIsOneSegmentPartAndAtom) {
  auto ink = NewInk();
  ASSERT_EQ(
      ProcessAll(*ink, InkSketch().Stroke(Humps(0, 0, 60, 40, 4)).Stroke({{200, 30}}).Points()), 0);
  ASSERT_EQ(ink->traces.Count(), 2);
  const EnTrace& dot = *ink->traces.At(1);
  ASSERT_EQ(dot.firstSegment, dot.lastSegment);
  const EnSegment& s = *ink->segments.At(dot.firstSegment);
  EXPECT_EQ(s.firstPt, s.lastPt);
  // Bit 0 marks a segment of ink; the connectors between traces have no flags at all.
  EXPECT_EQ(s.flags & 1, 1);
  EXPECT_EQ(dot.firstPart, dot.lastPart);
  EXPECT_EQ(dot.firstAtom, dot.lastAtom);
  EXPECT_EQ(ink->atoms.At(dot.firstAtom)->firstSegment, dot.firstSegment);
  EXPECT_EQ(ink->atoms.At(dot.firstAtom)->lastSegment, dot.firstSegment);
  // The link holds both ways: the atom names its segments and the segment names its atom.
  EXPECT_EQ(s.atom, dot.firstAtom);
  // The y-bar's last point ends the last segment.
  EXPECT_EQ(s.flags & 2, 2);
}

TEST(EnSegments, LaterTracesAreJoinedByConnectorsThatBelongToNoAtom) {
  auto ink = NewInk();
  ASSERT_EQ(ProcessAll(*ink, InkSketch()
                                 .Stroke(Humps(0, 0, 60, 40, 3))
                                 .Stroke(Humps(140, 0, 60, 40, 2))
                                 .Stroke({{260, 0}, {260, 60}})
                                 .Points()),
            0);
  ASSERT_EQ(ink->traces.Count(), 3);
  // Nothing comes before the first trace, so it has no connector and starts at segment 0.
  EXPECT_EQ(ink->traces.At(0)->firstSegment, 0);
  EXPECT_EQ(ink->segments.At(0)->flags & 1, 1);
  for (int t = 1; t < 3; ++t) {
    // The connector sits directly before the first segment of the trace it leads to, and it is
    // counted to that trace and not to the one it leaves.
    const int c = ink->traces.At(t)->firstSegment - 1;
    const EnSegment& conn = *ink->segments.At(c);
    EXPECT_EQ(conn.flags, 0) << t;
    EXPECT_EQ(conn.trace, t);
    // It spans three entries: the last point of the trace before, the one between the traces, and
    // the first point of the next.
    EXPECT_EQ(conn.lastPt - conn.firstPt, 2) << t;
    EXPECT_EQ(conn.firstPt, ink->traces.At(t - 1)->lastRes) << t;
    EXPECT_EQ(conn.lastPt, ink->traces.At(t)->firstRes) << t;
    EXPECT_TRUE(ink->IsPenUpSegment(c));
    EXPECT_EQ(conn.atom, kNone) << t;
  }
  // Every ink segment lies in exactly the atom that names it; parts tile the segments.
  int next = 0;
  // Parts cover the connectors too. Each must begin right after the one before, and the last must
  // end at the last segment, so there is neither gap nor overlap.
  for (int p = 0; p < ink->parts.Count(); ++p) {
    EXPECT_EQ(ink->parts.At(p)->firstSegment, next) << p;
    next = static_cast<int>(ink->parts.At(p)->lastSegment) + 1;
  }
  EXPECT_EQ(next, ink->segments.Tail());
  for (int a = 0; a < ink->atoms.Count(); ++a) {
    const EnAtom& atom = *ink->atoms.At(a);
    // Atoms, unlike parts, leave the connectors out, so each segment in an atom's range has to be
    // ink.
    for (int s = atom.firstSegment; s <= atom.lastSegment; ++s) {
      EXPECT_EQ(ink->segments.At(s)->atom, a);
      EXPECT_EQ(ink->segments.At(s)->flags & 1, 1);
    }
  }
  // On an atom, bit 0 says that it begins where the pen came down, and FlagBit1 that it ends where
  // the pen was lifted. The first and the last atom of the ink must have these.
  EXPECT_EQ(ink->atoms.At(0)->flags & 1, 1);
  EXPECT_TRUE(EnInk::FlagBit1(*ink->atoms.Back()));
}

TEST(EnSegments, CuspsStartParts) {
  auto ink = NewInk();
  ASSERT_EQ(
      ProcessAll(
          *ink,
          InkSketch().Stroke({{0, 60}, {20, 0}, {40, 60}, {60, 0}, {80, 60}, {100, 0}}).Points()),
      0);
  int cusps = 0;
  // Starts at the second segment, because the first begins where the trace does and not at a turn.
  for (int s = ink->traces.At(0)->firstSegment + 1; s <= ink->traces.At(0)->lastSegment; ++s) {
    // The cusp is marked on the point, so it is looked up through the point at which the segment
    // starts.
    if (!(ink->res.At(ink->segments.At(s)->firstPt)->flags & kFlagCusp)) continue;
    ++cusps;
    bool starts = false;
    for (int p = 0; p < ink->parts.Count(); ++p) starts |= ink->parts.At(p)->firstSegment == s;
    EXPECT_TRUE(starts) << "segment " << s;
  }
  // The zigzag turns at four inner points: 20,0, 40,60, 60,0 and 80,60.
  EXPECT_GE(cusps, 4);
  // Each cusp opens a part, and one more begins with the trace.
  EXPECT_GE(ink->parts.Count(), cusps + 1);
}

// Parts 0..3, each one segment between two points, for IsAtomBreak (a) with a = 1.
struct ThreeParts {
  // Each pair is the step from the first to the last point of a part, with y growing upward, so a
  // negative dy is a fall. The `Up` flags turn that neighbour into a pen-up connector.
  int prevDx, prevDy;
  bool prevUp;
  int dx, dy;
  int nextDx, nextDy;
  bool nextUp;
};

// Builds the points, segments and parts by hand instead of sketching ink, so each direction is
// exactly the one in the table and no smoothing or splitting comes between.
bool AtomBreakOf(const ThreeParts& c, int at = 1) {
  auto ink = NewInk();
  // The fourth part is there so that part 2 is not the last one. Index 3 is then the place without
  // a part after it.
  const int vectors[4][3] = {
      {c.prevDx, c.prevDy, c.prevUp}, {c.dx, c.dy, 0}, {c.nextDx, c.nextDy, c.nextUp}, {5, 5, 0}};
  for (int p = 0; p < 4; ++p) {
    const int first = ink->res.Tail();
    ink->res.Push(InkPoint{100 * p, 0, 1});
    // Part p starts at x = 100 * p, so a middle part of 8, 8 runs from 100,0 to 108,8.
    ink->res.Push(InkPoint{100 * p + vectors[p][0], vectors[p][1], 1});
    EnSegment s;
    s.firstPt = first;
    s.lastPt = first + 1;
    s.flags = vectors[p][2] ? 0 : 1;
    ink->segments.Push(s);
    EnPart part;
    part.firstSegment = p;
    part.lastSegment = static_cast<uint32_t>(p);
    ink->parts.Push(part);
  }
  return ink->IsAtomBreak(at);
}

TEST(EnSegments, AtomBreaksByTheDirectionsOfThreeParts) {
  struct Case {
    std::string name;
    ThreeParts parts;
    bool want;
  } cases[] = {
      {"rising right after a fall, then on", {-5, -9, false, 8, 8, 6, 2, false}, true},
      {"rising right into a pen lift", {-5, -9, false, 8, 8, 6, 2, true}, false},
      {"rising right after rising right", {5, 9, false, 8, 8, 6, 2, false}, false},
      {"rising right after a right fall", {5, -9, false, 8, 8, 6, 2, false}, true},
      {"rising right after a connector going right", {5, -9, true, 8, 8, 6, 2, false}, false},
      {"straight up before a fall", {0, 0, false, 0, 9, 3, -9, false}, true},
      {"left and down before a fall", {0, 0, false, -5, -2, 3, -9, false}, false},
      {"mostly left before a fall", {0, 0, false, -9, 2, 3, -9, false}, false},
      {"mostly up-left before a fall", {0, 0, false, -2, 9, 3, -9, false}, true},
      {"before a pen-up fall", {0, 0, false, 0, 9, 3, -9, true}, false},
      {"falling right before a rise", {0, 0, false, 5, -5, 3, 9, false}, false},
  };
  // Several cases differ in one thing only. A step of 5, -9 before the middle part gives a break
  // when it is ink and none when it is a connector; a pen lift after the middle part takes the
  // break away in the same manner.
  for (const Case& c : cases) EXPECT_EQ(AtomBreakOf(c.parts), c.want) << c.name;
  // The same parts that give a break at index 1, so the two refusals below come from the missing
  // neighbour alone.
  const ThreeParts any{-5, -9, false, 8, 8, 6, 2, false};
  EXPECT_FALSE(AtomBreakOf(any, 0));  // no part before the first
  EXPECT_FALSE(AtomBreakOf(any, 3));  // nor after the last
}

TEST(EnSegments, AtomBreakSplitsInkWithoutAPenLift) {
  auto ink = NewInk();
  ASSERT_EQ(
      ProcessAll(
          *ink,
          InkSketch().Stroke({{0, 60}, {20, 0}, {40, 60}, {60, 0}, {80, 60}, {100, 0}}).Points()),
      0);
  int continued = 0;
  for (int a = 0; a < ink->atoms.Count(); ++a) {
    // Without bit 0 the atom goes on from ink before it. The first atom starts with the pen coming
    // down, so the look at a - 1 below does not reach before the list.
    if (ink->atoms.At(a)->flags & 1) continue;
    ++continued;
    EXPECT_FALSE(EnInk::FlagBit1(*ink->atoms.At(a - 1)));  // the atom before ends inside the ink
  }
  // The zigzag is a single trace, so without a break inside the ink the loop would check nothing
  // and still pass.
  EXPECT_GE(continued, 1);
}

// Going right, 300 against a fall of 100 is a gesture and 150 is not. Going left, 150 is already
// enough. The last case goes left but starts upward, and so is none.
TEST(EnSegments, GesturesOfOneTraceInTwoParts) {
  struct Case {
    std::string name;
    Polyline stroke;
    int want;
  } cases[] = {
      {"down, then far right", {{0, 100}, {0, 0}, {300, 0}}, kInkGestureRight},
      {"down, then left", {{150, 100}, {150, 0}, {0, 0}}, kInkGestureLeft},
      {"down, then right but short", {{0, 100}, {0, 0}, {150, 0}}, 0},
      {"up, then left", {{150, 0}, {150, 100}, {0, 100}}, 0},
  };
  for (const Case& c : cases) {
    auto ink = NewInk();
    EXPECT_EQ(ProcessAll(*ink, InkSketch().Stroke(c.stroke).Points()), c.want) << c.name;
    // Holds for the refused strokes as well, which shows that they fail by direction or length and
    // not by the number of parts.
    EXPECT_EQ(ink->parts.Count(), 2) << c.name;
  }
}

TEST(EnSegments, SetModeForgetsThePreviousPartDirection) {
  // Both runs use the same ink, so a different turn can only come from the SetMode call between
  // the two strokes.
  for (bool setMode : {true, false}) {
    auto ink = NewInk();
    std::vector<InkPoint> first = InkSketch().Stroke(Humps(0, 0, 60, 40, 5)).Points();
    std::vector<InkPoint> second = InkSketch().Offset(0, 60).Stroke({{220, 0}, {260, 60}}).Points();
    // The count is passed by address, so it is set afresh before the second call.
    int n = static_cast<int>(first.size());
    ASSERT_EQ(ink->Process(first.data(), &n, false), 0);
    // The tail is where the next part will go, so after the second call this is the index of the
    // first part made from the new stroke.
    const int firstNew = ink->parts.Tail();
    ASSERT_GT(firstNew, 1);
    // The first part has no direction before it to turn from, and its turn is 0. After SetMode the
    // new part must look the same.
    EXPECT_EQ(ink->parts.At(0)->turn, 0);
    if (setMode) ink->SetMode();
    n = static_cast<int>(second.size());
    ASSERT_EQ(ink->Process(second.data(), &n, true), 0);
    ASSERT_GT(ink->parts.Tail(), firstNew);
    if (setMode) {
      EXPECT_EQ(ink->parts.At(firstNew)->turn, 0);
    } else {
      // Without SetMode the direction left by the first call still counts, so the new part gets a
      // turn although it came in by another call.
      EXPECT_GT(ink->parts.At(firstNew)->turn, 0);
    }
  }
}

}  // namespace
}  // namespace penlore::english::testing
