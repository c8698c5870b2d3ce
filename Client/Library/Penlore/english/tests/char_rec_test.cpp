// The character recognizer on sketched words with a fixture net whose biases fix the class
// probabilities, its tables, and the word-gap pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "InkSketch.h"
#include "penlore/english/CharRec.h"

namespace penlore::english::testing {
namespace {

// A net without hidden layers, zero weights and biases favouring `favoured` (class 1 "a" most).
struct FixtureNet {
  CHAR_NETS nets;
  CharTableA a;
  CharTableB b;
  // The favoured classes come strongest first. The list should hold one to four classes, so that
  // each bias stays above the zero left to the other outputs.
  explicit FixtureNet(std::vector<int> favoured = {1}) {
    EnNetWriter w({NNET::kInputs, NNET::kOutputs});
    std::vector<float> weights(w.WeightCount(), 0.0f);
    for (size_t i = 0; i < favoured.size(); ++i) {
      // The weights lie in one row per output, its inputs first and its bias last. With 256
      // inputs, class 1 has its bias at 2 x 257 - 1 = 513, the last weight of row 1.
      const size_t bias = static_cast<size_t>(favoured[i] + 1) * (NNET::kInputs + 1) - 1;
      // The biases fall by one along the list: {53, 65, 1} gives class 53 a 4, class 65 a 3 and
      // class 1 a 2. As the weights are zero, the ink cannot change this ranking.
      weights[bias] = static_cast<float>(4 - i);
    }
    const std::vector<uint8_t> blob = w.Write(weights);
    auto s = MemStream::Create(blob.data(), blob.size());
    EXPECT_EQ(nets.Load(s.get()), 0);
  }
};

struct Eval {
  int status;
  float score;
  uint32_t state;
  // Borrowed from the recognizer and not freed here. Check it, or the status, before reading its
  // scores.
  CHAR_HYP* hyp;
};

// Puts one unit request to the recognizer and gathers its outputs. The score is preset to -1 and
// second to -1, values the tests do not expect back, so an output left unwritten shows up. The
// request points at the local copy of the state, and the new state comes back apart from it.
Eval Ask(ZORV_CHAR_REC& rec, int kind, int first, int last, uint32_t state = 0) {
  Eval e{0, -1, 0, nullptr};
  int second = -1;
  UnitRequest req{&state, kind, first, last};
  e.status = rec.EvalUnit(&req, &e.hyp, &second, &e.score, &e.state);
  EXPECT_EQ(second, 0);
  return e;
}

// The atom spanning the trace's whole ink (the body of a one-atom letter).
int TraceAtom(const EnInk& ink, int trace) { return ink.traces.At(trace)->firstAtom; }

TEST(EnCharRec, UnitStatuses) {
  FixtureNet net;
  auto ink = WordWith({{{140, 60}, {140, 0}}, {{150, 45}, {158, 60}}});
  ZORV_CHAR_REC rec(ink.get(), &net.nets, &net.a, &net.b, 1, 0.9f, 10);
  const uint32_t lower = 2;
  ASSERT_EQ(rec.BuildHyps(&lower, 0), 0);
  const uint32_t none = 0;
  // The same call with 0 behind the pointer must be refused with -1; the hypotheses asked for
  // below come from the call with 2.
  EXPECT_EQ(rec.BuildHyps(&none, 0), -1);
  const EnAtomRing& atoms = ink->atoms;
  ASSERT_GE(atoms.SelectionCount(), 3);
  // Tail is one past the newest trace. The humps are trace 0, the stem 1 and the tick 2, so Tail -
  // 2 is the stem.
  const int stem = ink->traces.Tail() - 2;
  const EnAtom& body = *atoms.At(TraceAtom(*ink, stem));
  // An atom of more than one segment offers a segment that ends no atom.
  int inner = kNone, innerAtom = kNone;
  for (int a = atoms.SelHead(); a < atoms.SelTail() && inner == kNone; ++a) {
    if (atoms.At(a)->lastSegment > atoms.At(a)->firstSegment) {
      inner = atoms.At(a)->firstSegment;
      innerAtom = a;
    }
  }
  ASSERT_NE(inner, kNone);
  const int far = atoms.SelHead();
  // Segment spans are inclusive, so last = first - 1 means no ink. On such an empty span a letter
  // has to wait for more segments, while a pause is satisfied at once; over real ink the pause is
  // dead.
  struct Case {
    const char* name;
    int kind, first, last, status;
  } cases[] = {
      {"one atom as an a", 1, body.firstSegment, body.lastSegment, UNIT_OK},
      {"span not complete", 1, body.lastSegment, body.firstSegment - 1, UNIT_WAIT},
      {"no atom ends here", 1, inner, inner, UNIT_SKIP},
      {"pause over ink", 80, body.firstSegment, body.lastSegment, UNIT_DEAD},
      {"pause over nothing", 80, body.lastSegment + 1, body.lastSegment, UNIT_OK},
      {"start before every span", 1, atoms.At(far)->firstSegment, body.lastSegment, UNIT_DEAD},
      {"apostrophe from a tick", 74, body.lastSegment, body.lastSegment, UNIT_TICK},
  };
  // A difference of 4 between the atom indices makes a span of at least five atoms, so the "start
  // before every span" case fails for its length.
  ASSERT_GE(TraceAtom(*ink, stem) - far, 4);  // the humps hold more atoms than a span may
  for (const Case& c : cases)
    EXPECT_EQ(Ask(rec, c.kind, c.first, c.last).status, c.status) << c.name;
  // A span starting inside an atom has no hypothesis.
  const Eval e = Ask(rec, 1, inner + 1, atoms.At(innerAtom)->lastSegment);
  EXPECT_EQ(e.status, UNIT_NOHYP);
  // A missing hypothesis must still overwrite the -1 preset by Ask with a prohibitive score.
  EXPECT_EQ(e.score, 1e30f);
  // Two atoms are one too many for a double quote, fine for an a.
  const int b = TraceAtom(*ink, 0) + 1;
  ASSERT_LT(b, atoms.SelTail());
  // The span joins the first two atoms of the humps, b - 1 and b. MaxAtoms is 1 for class 71, so
  // the same ink that is dead there can still be read as an a.
  const int first = atoms.At(b - 1)->firstSegment, last = atoms.At(b)->lastSegment;
  EXPECT_EQ(Ask(rec, 71, first, last).status, UNIT_DEAD);
  const Eval a = Ask(rec, 1, first, last);
  EXPECT_EQ(a.status, UNIT_OK);
  EXPECT_NEAR(a.score, a.hyp->scores[1], 1e-6);
  // Lower scores are better: class 1 has the bias 4 and class 2 has 0.
  EXPECT_LT(a.score, a.hyp->scores[2]);  // the favoured class wins
}

// The limits decide how many atoms one character may span, so changing them changes which spans
// come back UNIT_DEAD. A limit of 0 leaves no room for ink, as with class 80, the pause.
TEST(EnCharRec, MaxAtomsByClass) {
  struct Case {
    int cls, max;
  } cases[] = {{0, 4},  {3, 3},  {13, 4}, {20, 3}, {53, 4}, {54, 2}, {66, 2},
               {71, 1}, {72, 1}, {75, 1}, {77, 1}, {78, 0}, {79, 0}, {80, 0}};
  for (const Case& c : cases) EXPECT_EQ(MaxAtoms[c.cls], c.max) << c.cls;
}

TEST(EnCharRec, DigitsAndMarksAreImpossibleInsideInk) {
  // A digit (53) and "?" (65) get the largest biases, so where they score kNoScore below, the
  // position rule has ruled them out and not a weak net output.
  FixtureNet net({53, 65, 1});
  auto ink = WordWith({{{140, 60}, {140, 0}}});
  ZORV_CHAR_REC rec(ink.get(), &net.nets, &net.a, &net.b, 1, 0.9f, 10);
  const EnAtomRing& atoms = ink->atoms;
  const int inside = TraceAtom(*ink, 0) + 1;  // the humps' second atom neither starts nor ends them
  ASSERT_FALSE(EnInk::FlagBit0(*atoms.At(inside)));
  const Eval in = Ask(rec, 53, atoms.At(inside)->firstSegment, atoms.At(inside)->lastSegment);
  // The status only says that the span has a hypothesis. That the digit is impossible here shows
  // in its class score, so callers have to look at both.
  ASSERT_EQ(in.status, UNIT_OK);
  for (char c : std::string("0123456789?!@;:"))
    EXPECT_EQ(in.hyp->scores[CharToClass(c)], kNoScore) << c;
  EXPECT_LT(in.hyp->scores[1], kNoScore);
  // The lone stroke starts and ends its ink: digits stay possible, "?" not within one trace.
  const EnAtom& stem = *atoms.At(TraceAtom(*ink, 1));
  const Eval own = Ask(rec, 53, stem.firstSegment, stem.lastSegment);
  ASSERT_EQ(own.status, UNIT_OK);
  EXPECT_LT(own.score, kNoScore);
  EXPECT_EQ(own.hyp->scores[65], kNoScore);
}

TEST(EnCharRec, AnIWhoseDotThePathTookMarksItsBit) {
  FixtureNet net({9});
  auto ink = WordWith({{{140, 60}, {140, 0}}, {{140, 100}, {142, 101}}});
  ZORV_CHAR_REC rec(ink.get(), &net.nets, &net.a, &net.b, 1, 0.9f, 10);
  const int stem = ink->traces.Tail() - 2;
  const EnAtom& body = *ink->atoms.At(TraceAtom(*ink, stem));
  const Eval i = Ask(rec, 9, body.firstSegment, body.lastSegment);
  ASSERT_EQ(i.status, UNIT_OK);
  ASSERT_NE(i.hyp->dot, kNone);
  // The request started from state 0, so the new state must be exactly the bit of the dot that was
  // taken.
  EXPECT_EQ(i.state, ink->DiacriticBit(0, i.hyp->dot));
  // Without this check the comparison above would also pass if the dot had no bit and both sides
  // were 0.
  EXPECT_NE(i.state, 0u);
  EXPECT_EQ(Ask(rec, 12, body.firstSegment, body.lastSegment).state, 0u);  // an "l" takes none
}

// A bar written after the word crosses the stem it belongs to: an f takes it as a t does (a
// hand adds both bars last), so the bar is not left over to be read as a letter of its own.
TEST(EnCharRec, ABarAfterTheWordGoesToAnFOrAT) {
  // The bar runs from x = 126 to 156 at about y = 62, across the stem at x = 140, and is the last
  // trace written.
  auto ink = WordWith({{{140, 100}, {140, 0}}, {{126, 62}, {156, 63}}});
  const int stem = ink->traces.Tail() - 2;
  struct Case {
    char letter;
    bool takesBar;
  } cases[] = {{'f', true}, {'t', true}, {'l', false}, {'a', false}};
  for (const Case& c : cases) {
    const int kind = CharToClass(c.letter);
    // Declared before the recognizer, which is given pointers into it, so that it is destroyed
    // after it.
    FixtureNet net({kind});
    ZORV_CHAR_REC rec(ink.get(), &net.nets, &net.a, &net.b, 1, 0.9f, 10);
    const EnAtom& body = *ink->atoms.At(TraceAtom(*ink, stem));
    const Eval e = Ask(rec, kind, body.firstSegment, body.lastSegment);
    ASSERT_EQ(e.status, UNIT_OK) << c.letter;
    // The hypothesis records the bar for all four letters, the l and the a too. Only the state
    // tells whether the letter used it up.
    ASSERT_NE(e.hyp->bar, kNone) << c.letter;
    EXPECT_EQ(e.state, c.takesBar ? ink->DiacriticBit(0, e.hyp->bar) : 0u) << c.letter;
  }
}

TEST(EnCharRec, AFullStopScoresOnlyAsItsOwnTrace) {
  FixtureNet net;
  auto ink = WordWith({{{135, 0}, {136, 1}}});
  ZORV_CHAR_REC rec(ink.get(), &net.nets, &net.a, &net.b, 1, 0.9f, 10);
  const int dot = ink->traces.Tail() - 1;
  // The dot is also noted as a diacritic, and that must not keep it from being read as a full
  // stop.
  ASSERT_NE(ink->traces.At(dot)->diacritic, kNone);
  const EnAtom& d = *ink->atoms.At(TraceAtom(*ink, dot));
  const Eval own = Ask(rec, 72, d.firstSegment, d.lastSegment);
  EXPECT_LT(own.hyp->scores[72], kNoScore);
  const EnAtom& word = *ink->atoms.At(TraceAtom(*ink, 0));
  // This span is a single atom like the dot's, so the limit of one atom for class 72 does not
  // explain the missing score; the ink being part of a longer trace does.
  const Eval in = Ask(rec, 72, word.firstSegment, word.lastSegment);
  ASSERT_NE(in.hyp, nullptr);
  EXPECT_EQ(in.hyp->scores[72], kNoScore);
}

// The score is ln(1 + exp(-4 x (gap - 0.9))), the negative log of a logistic probability. A gap of
// 0 gives the exponent 3.6 and a score near 3.63; a gap of 3 gives -8.4 and nearly 0. At -5 the
// exponent would be 23.6, but the floor holds the score at ln 1000, about 6.91. Neither a loaded
// net nor the tables are needed.
TEST(EnCharRec, SpaceScoreFollowsTheGap) {
  CHAR_NETS nets;
  auto ink = NewInk();
  // The word-mode model: threshold 0.9 heights, multiplier -4 (wider gaps, likelier spaces).
  ZORV_CHAR_REC rec(ink.get(), &nets, nullptr, nullptr, 0, 0.9f, -4);
  struct Case {
    float gap;
    double score;
  } cases[] = {{0.9f, std::log(2.0)},
               {0.0f, std::log(1 + std::exp(3.6))},
               {3.0f, std::log(1 + std::exp(-8.4))},
               {-5.0f, std::log(1000.0)}};  // the probability is floored at 0.001
  for (const Case& c : cases) EXPECT_NEAR(rec.SpaceScoreOfGap(c.gap), c.score, 1e-4) << c.gap;
}

TEST(EnCharRec, WordGapOfTwoWords) {
  CHAR_NETS nets;
  // Three humps of pitch 40 end at x = 120, so words placed at 130 and 260 leave 10 and 140 units
  // between them, about 0.17 and 2.33 times the height of 60.
  auto gapOf = [&](double at) {
    InkSketch sketch;
    sketch.Stroke(Humps(0, 0, 60, 40, 3)).Stroke(Humps(at, 0, 60, 40, 3));
    auto ink = NewInk();
    EXPECT_EQ(ProcessAll(*ink, sketch.Points()), 0);
    ZORV_CHAR_REC rec(ink.get(), &nets, nullptr, nullptr, 0, 0.9f, 10);
    // The segment after the last one of the first word is the pen-up between the words, where the
    // gap is measured.
    const int seg = ink->traces.At(0)->lastSegment + 1;
    EXPECT_TRUE(ink->IsPenUpSegment(seg));
    return rec.SegmentGap(seg);
  };
  const float near = gapOf(130), far = gapOf(260);
  EXPECT_GE(near, 0);
  EXPECT_GT(far, near + 1);
}

// Equal points give no direction to turn to and collinear ones tie, so a chain walk could circle
// without end. Each side must stop with at least one point and no more than it was given.
TEST(EnCharRec, HullChainEndsOnDegenerateSets) {
  struct Case {
    const char* name;
    std::vector<InkPoint> pts;
  } cases[] = {
      {"collinear", {{0, 0, 1}, {0, 10, 1}, {0, 20, 1}, {0, 30, 1}}},
      {"duplicates", {{5, 5, 1}, {5, 5, 1}, {5, 5, 1}, {5, 5, 1}}},
      {"flat", {{0, 0, 1}, {10, 0, 1}, {20, 0, 1}}},
      {"square", {{0, 0, 1}, {10, 0, 1}, {10, 10, 1}, {0, 10, 1}, {5, 5, 1}}},
  };
  for (const Case& c : cases) {
    for (int side : {0, 1}) {
      HullRing chain;
      HullChain(c.pts, side, &chain);
      EXPECT_GE(chain.Count(), 1) << c.name;
      EXPECT_LE(chain.Count(), static_cast<int>(c.pts.size())) << c.name;
    }
  }
  std::vector<InkPoint> many;
  // Stepping y by 37 modulo 101 scatters the points (0, 37, 74, 10 and so on), giving 300
  // candidates for a chain that may hold at most 100.
  for (int i = 0; i < 300; ++i) many.push_back({i, (i * 37) % 101, 1});
  HullRing chain;
  HullChain(many, 1, &chain);
  EXPECT_LE(chain.Count(), 100);
}

TEST(EnCharRec, TablesAreCheckedBeforeAllocating) {
  // Appends the high byte first, so 3 becomes 0, 0, 0, 3. The cases below rely on this when they
  // overwrite a single leading byte.
  auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  };
  std::vector<uint8_t> a;
  for (uint32_t v : {3u, static_cast<uint32_t>(-5), 5u, 5u, 1020u}) put32(a, v);
  a.push_back(4);
  a.push_back(0);
  for (uint32_t v : {7u, 8u, 9u}) put32(a, v);
  std::vector<uint8_t> b = {0, 2};
  for (uint32_t v : {1u, static_cast<uint32_t>(-18), static_cast<uint32_t>(-5), 2u, 5u})
    put32(b, v);
  for (uint32_t v : {0u, 0u, 0u, 0u}) put32(b, v);
  b.push_back(0);
  b.push_back(0);
  // The two entries ask for 1 and 2 pairs, so six words follow: (0, 1) for the first, then (2, 3)
  // and (4, 5) for the second.
  for (uint32_t v = 0; v < 6; ++v) put32(b, v);
  {
    CharTableA ta;
    auto s = MemStream::Create(a.data(), a.size());
    ASSERT_EQ(LoadCharTableA(s.get(), &ta), 0);
    EXPECT_EQ(ta.a, -5);
    // No word in the blob is 1024, so this field is derived while loading and not copied as
    // stored.
    EXPECT_EQ(ta.e, 1024);
    EXPECT_EQ(ta.values, (std::vector<int32_t>{7, 8, 9}));
    CharTableB tb;
    s = MemStream::Create(b.data(), b.size());
    ASSERT_EQ(LoadCharTableB(s.get(), &tb), 0);
    ASSERT_EQ(tb.entries.size(), 2u);
    EXPECT_EQ(tb.entries[1].minX, static_cast<uint32_t>(-5));  // the previous range's end
    EXPECT_EQ(tb.entries[1].pairs.back(), (std::pair<uint32_t, uint32_t>{4, 5}));
  }
  // Setting byte 0 to 0xFF turns A's count of 3 into 0xFF000003 and B's 2 into 0xFF02, far more
  // than the bytes can hold. Cutting A to 26 bytes keeps 20 + 2 bytes of header and just one of
  // its three values; cutting 3 bytes off B leaves its last word incomplete.
  struct Case {
    const char* name;
    bool tableA;
    size_t at;  // byte to set to 0xFF, or the length to cut to
    bool cut;
  } cases[] = {
      {"A count beyond the bytes", true, 0, false},
      {"A cut", true, 26, true},
      {"B count beyond the bytes", false, 0, false},
      {"B entry count beyond the bytes", false, 2, false},
      {"B cut in its pairs", false, b.size() - 3, true},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so one case's damage does not carry over to the next.
    std::vector<uint8_t> blob = c.tableA ? a : b;
    if (c.cut) {
      blob.resize(c.at);
    } else {
      blob[c.at] = 0xFF;
    }
    auto s = MemStream::Create(blob.data(), blob.size());
    CharTableA ta;
    CharTableB tb;
    EXPECT_EQ(c.tableA ? LoadCharTableA(s.get(), &ta) : LoadCharTableB(s.get(), &tb), -3) << c.name;
  }
}

}  // namespace
}  // namespace penlore::english::testing
