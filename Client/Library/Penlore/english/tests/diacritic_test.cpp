// Diacritical candidates on sketched words: which traces qualify, their features, and the
// queries that match a mark to a span of segments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InkSketch.h"

namespace penlore::english::testing {
namespace {

// Sketches short words, runs them through the recogniser's processing and checks which traces
// become diacritic candidates and how the segment queries pick among them. WordWith puts the
// sketched strokes last in the trace ring, so the tests reach them by counting back from Tail. A
// trace links to its candidate through its diacritic index, kNone when it has none, and the
// candidate links back through its trace field. Queries take a span of segments together with the
// height of the first y bar, which this helper reads, so the ink must already hold a bar.
int Norm(const EnInk& ink) { return ink.yBars.At(0)->height; }

TEST(EnDiacritics, MarksAreFoundForTheirLetters) {
  struct Case {
    std::string name;
    std::vector<Polyline> strokes;  // the letter's body first, its mark last
    // The dot, bar and slash queries share this signature, so one loop can run all three through a
    // member pointer.
    int (EnInk::*query)(int, int, int, float*) const;
  } cases[] = {
      {"dot of an i", {{{140, 60}, {140, 0}}, {{140, 100}, {142, 101}}}, &EnInk::BestDotFor},
      {"bar of a t", {{{150, 130}, {150, 0}}, {{125, 70}, {175, 70}}}, &EnInk::BestBarFor},
      {"second stroke of an x",
       {{{130, 60}, {180, 0}}, {{130, 0}, {180, 60}}},
       &EnInk::BestSlashFor},
  };
  for (const Case& c : cases) {
    auto ink = WordWith(c.strokes);
    // Each case has two strokes, so the body and its mark are the last two traces, whatever was
    // written before them.
    const int body = ink->traces.Tail() - 2, mark = body + 1;
    ASSERT_NE(ink->traces.At(mark)->diacritic, kNone) << c.name;
    float score = -1;
    const EnTrace& b = *ink->traces.At(body);
    const int best = (ink.get()->*c.query)(b.firstSegment, b.lastSegment, Norm(*ink), &score);
    ASSERT_NE(best, kNone) << c.name;
    EXPECT_EQ(ink->diacritics.At(best)->trace, mark) << c.name;
    EXPECT_GT(score, 0.05) << c.name;
    // Far from the mark, the same query scores lower.
    float far = -1;
    (ink.get()->*c.query)(0, 1, Norm(*ink), &far);
    EXPECT_LT(far, score) << c.name;
  }
}

// The tick query takes a single segment where the other queries take a span; here it is the stem's
// last one.
TEST(EnDiacritics, TickFollowsItsSegmentAndSkipsMaskedSpans) {
  auto ink = WordWith({{{140, 60}, {140, 0}}, {{150, 45}, {158, 60}}});
  const int stem = ink->traces.Tail() - 2, tick = stem + 1;
  const EnTrace& t = *ink->traces.At(tick);
  ASSERT_NE(t.diacritic, kNone);
  float score = -1;
  const int seg = ink->traces.At(stem)->lastSegment;
  EXPECT_EQ(ink->diacritics.At(ink->BestTickFor(seg, Norm(*ink), &score, 0))->trace, tick);
  EXPECT_GT(score, 0);
  // A mask that holds the tick's own bit takes it out of the running.
  EXPECT_TRUE(ink->SpanHasDiacritic(t.diacriticBits, t.firstSegment, t.lastSegment));
  // With the tick masked, another candidate may still win, so the check rules out only the tick
  // itself.
  const int best = ink->BestTickFor(seg, Norm(*ink), &score, t.diacriticBits);
  EXPECT_TRUE(best == kNone || ink->diacritics.At(best)->trace != tick);
  // Walking a span that starts at the tick's connector skips the tick only when masked.
  const int conn = t.firstSegment - 1;
  EXPECT_EQ(ink->SkipDiacriticTraces(0, conn, t.lastSegment), t.firstSegment);
  EXPECT_EQ(ink->SkipDiacriticTraces(t.diacriticBits, conn, t.lastSegment), t.lastSegment + 1);
  // A walk that already starts on the tick's first segment stays there, even with the tick masked.
  EXPECT_EQ(ink->SkipDiacriticTraces(t.diacriticBits, t.firstSegment, t.lastSegment),
            t.firstSegment);
  // The span ends at the connector and never reaches the tick, so the walk moves on by a single
  // segment.
  EXPECT_EQ(ink->SkipDiacriticTraces(t.diacriticBits, conn, conn), conn + 1);
}

TEST(EnDiacritics, LongOrManyAtomTracesAreNeverCandidates) {
  Polyline zigzag;
  // Nine points, 6 apart in x and alternating between y 10 and y 50, give eight steep strokes in
  // one trace, enough to pass the limit of five segments.
  for (int i = 0; i <= 8; ++i) zigzag.push_back(P{150.0 + i * 6, i % 2 ? 50.0 : 10.0});
  auto ink = WordWith({zigzag, {{220, 30}, {240, 30}}});
  bool sawLong = false, sawManyAtoms = false;
  for (int t = 0; t < ink->traces.Count(); ++t) {
    const EnTrace& tr = *ink->traces.At(t);
    const bool longTrace = tr.lastSegment - tr.firstSegment + 1 > 5;
    const bool manyAtoms = tr.firstAtom != tr.lastAtom;
    sawLong |= longTrace;
    sawManyAtoms |= manyAtoms;
    if (longTrace || manyAtoms) {
      EXPECT_EQ(tr.diacritic, kNone) << t;
    }
  }
  // Without these two flags the loop could pass without having met a trace of either kind.
  EXPECT_TRUE(sawLong);
  EXPECT_TRUE(sawManyAtoms);
  EXPECT_NE(ink->traces.Back()->diacritic, kNone);  // the short bar after them is one
}

TEST(EnDiacritics, FeaturesOfLoneAndStraightTraces) {
  // With a single trace there is nothing beside or above it: both above features are 0 and both
  // neighbour atoms are -1.
  auto lone = NewInk();
  ASSERT_EQ(ProcessAll(*lone, InkSketch().Stroke({{0, 0}, {30, 12}}).Points()), 0);
  ASSERT_EQ(lone->diacritics.Count(), 1);
  EXPECT_EQ(lone->diacritics.At(0)->aboveLeft, 0);
  EXPECT_EQ(lone->diacritics.At(0)->aboveRight, 0);
  EXPECT_EQ(lone->diacritics.At(0)->leftAtom, -1);
  EXPECT_EQ(lone->diacritics.At(0)->rightAtom, -1);

  auto ink = WordWith({{{140, 10}, {200, 40}}, {{220, 30}}});
  const int line = ink->traces.Tail() - 2, dot = line + 1;
  EXPECT_EQ(ink->TraceStraightness(line), 1);
  // A trace of one point has no direction, and its straightness is 0 rather than 1.
  EXPECT_EQ(ink->TraceStraightness(dot), 0);
  EXPECT_LT(ink->TraceStraightness(0), 1);  // the arches bulge
}

TEST(EnDiacritics, CandidateBitsRepeatAndTheRingStopsAt64) {
  InkSketch sketch;
  // Each stroke is 4 wide and starts 12 after the one before, so no two overlap in x.
  for (int i = 0; i < 70; ++i) sketch.Stroke({{i * 12.0, 0}, {i * 12.0 + 4, 8}});
  auto ink = NewInk();
  ASSERT_EQ(ProcessAll(*ink, sketch.Points()), 0);
  ASSERT_EQ(ink->traces.Count(), 70);
  EXPECT_EQ(ink->diacritics.Count(), 64);
  // Candidates are scored in x order, which here is the order of writing.
  for (int t = 0; t < 70; ++t) {
    const EnTrace& tr = *ink->traces.At(t);
    if (t >= 64) {
      EXPECT_EQ(tr.diacritic, kNone) << t;
      EXPECT_EQ(tr.diacriticBits, 0u) << t;
      continue;
    }
    ASSERT_EQ(tr.diacritic, t);
    EXPECT_EQ(tr.diacriticBits, 1u << (t % 32)) << t;
  }
  // Bits wrap at 32, so a mask cannot tell candidate 33 from candidate 1: both have 1 << 1.
  EXPECT_EQ(ink->traces.At(33)->diacriticBits, ink->traces.At(1)->diacriticBits);
  // Index 35 falls on bit 3 again (35 % 32), and adding a bit that is already set leaves the mask
  // as it was.
  EXPECT_EQ(ink->DiacriticBit(ink->DiacriticBit(0, 3), 35), 1u << 3);
}

TEST(EnDiacritics, AWrittenPageFillsEveryRing) {
  auto ink = NewInk();
  ASSERT_EQ(ProcessAll(*ink, InkSketch()
                                 .Stroke(Humps(0, 0, 60, 40, 4))
                                 .Stroke({{180, 60}, {180, 0}})
                                 .Stroke({{180, 100}, {182, 101}})
                                 .Stroke(Humps(300, 0, 60, 40, 3))
                                 .Stroke(Humps(0, -150, 60, 40, 6))
                                 .Points()),
            0);
  EXPECT_GT(ink->raw.Count(), 0);
  EXPECT_GT(ink->res.Count(), 0);
  // Curvature and projections hold one entry for each resampled point, so the three tails must
  // move together.
  EXPECT_EQ(ink->curvature.Tail(), ink->res.Tail());
  EXPECT_EQ(ink->projections.Tail(), ink->res.Tail());
  EXPECT_EQ(ink->traces.Count(), 5);
  EXPECT_GT(ink->yRuns.Count(), 0);
  EXPECT_EQ(ink->yBars.Count(), 2);
  EXPECT_GT(ink->segments.Count(), 5);
  EXPECT_GT(ink->parts.Count(), 5);
  EXPECT_GT(ink->atoms.Count(), 5);
  EXPECT_GT(ink->diacritics.Count(), 0);
  EXPECT_EQ(ink->traces.SelectionCount(), 5);
  EXPECT_EQ(ink->atoms.SelTail(), ink->atoms.Tail());
  // Trace 3 is the group of humps that starts at x 300, past the gap; trace 2 is the dot over the
  // stem and still belongs to the first word.
  EXPECT_FALSE(ink->SameWord(0, ink->traces.At(3)->firstSegment));
  EXPECT_TRUE(ink->SameWord(0, ink->traces.At(2)->firstSegment));
}

}  // namespace
}  // namespace penlore::english::testing
