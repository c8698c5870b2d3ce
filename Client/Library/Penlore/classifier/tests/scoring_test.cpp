/*
 * Checks the steps between raw distances and the final ranking, then learning from the user's ink.
 * The first tests call single helpers on hand-written distances, where smaller is better and a
 * penalty is added to the distance. The learning fixture loads an engine, attaches a zeroed user
 * buffer and reads the entries back straight from its bytes. A learn call without ink uses the ink
 * the engine was given last, so those tests set or recognise ink first. The final test compares
 * ranking with and without the sequence model.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "EngineInternal.h"
#include "ModelBuilder.h"
#include "penlore/classifier/CharClassifier.h"
#include "penlore/classifier/ClassifierEngine.h"

namespace penlore::testing {
namespace {

// StrokeRuleFilter sees only this summary and never the points, so each rule test turns its ink
// into one first.
StrokeSummary SummaryOf(const Ink& ink) {
  StrokeSummary s;
  ComputeStrokeSummary(ink.data(), static_cast<int>(ink.size()), &s);
  return s;
}

// The gap is measured from the first distance, not from the neighbour: 1400 is only 500 behind 900
// but 1300 behind 100, so it goes. 1380 is exactly 1280 behind and stays.
TEST(PenloreScoring, TailCutDropsWhatTrailsTheFirstByMoreThan1280) {
  struct Case {
    std::vector<int32_t> rank;
    int kept;
  } cases[] = {{{100, 900, 1400}, 2}, {{100, 900, 1380}, 3}, {{100, 5000, 6000}, 1}, {{7}, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(TailCut(c.rank.data(), static_cast<int>(c.rank.size())), c.kept);
}

TEST(PenloreScoring, LogAddUsesItsTableUpTo4096Steps) {
  // Logarithms are scaled by 4096. Adding two equal values adds ln 2, and 4096 * 0.6931 is about
  // 2839.
  EXPECT_EQ(LogAdd(0, 0), 2839);
  // -100000000 acts as the logarithm of zero, so adding it changes nothing.
  EXPECT_EQ(LogAdd(-100000000, 5), 5);
  EXPECT_EQ(LogAdd(1000, 1000 - 4 * 4095), 1000 + 74);  // 4096 ln(1 + e^-4)
  // From a difference of 16384 (4 * 4096) on, the larger value is returned as it is; 16380, one
  // table step less, still adds 74.
  EXPECT_EQ(LogAdd(1000, 1000 - 4 * 4096), 1000);
}

TEST(PenloreScoring, CharacterCorrectionsAndGeometryScores) {
  std::vector<uint32_t> codes = {0x660E, 0x4E00, 0x6854};
  std::vector<int32_t> d = {1000, 1000, -64};
  TuneCharScores(codes.data(), d.data(), 3);
  // The corrected codes get (d * 29) >> 5: 1000 becomes 906 and -64 becomes -58. U+4E00 is not
  // corrected and keeps its 1000.
  EXPECT_EQ(d, (std::vector<int32_t>{906, 1000, -58}));
  std::vector<int32_t> geo = {100, -40, 15};
  GeoScoresToScores(geo.data(), 3);
  // Divides by -16 and drops the fraction toward zero, so a smaller distance becomes a higher
  // score: 100 gives -6, -40 gives 2 and 15 gives 0.
  EXPECT_EQ(geo, (std::vector<int32_t>{-6, 2, 0}));
}

TEST(PenloreScoring, StrokeRulesPenaliseInkThatCannotBeTheCharacter) {
  const Ink comma = Strokes({{{50, 50}, {55, 70}, {45, 95}}});
  const Ink twoStrokes = Strokes({{{50, 50}, {55, 70}}, {{60, 80}, {45, 95}}});
  const Ink tallLoop = Strokes({{{50, 0}, {70, 300}, {50, 600}, {30, 300}, {50, 0}}});
  const Ink dotsApart = Strokes({{{0, 0}, {5, 5}}, {{100, 0}, {105, 5}}});
  const Ink threeStrokes = Strokes({{{0, 0}, {0, 50}}, {{20, 0}, {20, 50}}, {{40, 0}, {40, 50}}});
  const Ink bangDotAbove = Strokes({{{50, 0}, {51, 5}}, {{50, 20}, {50, 100}}});
  struct Case {
    const char* name;
    const Ink* ink;
    uint32_t code;
    bool penalised;
  } cases[] = {
      {"one-stroke comma", &comma, ',', false},
      {"two-stroke comma", &twoStrokes, ',', true},
      {"full-width comma", &twoStrokes, 0xFF0C, true},
      {"one-stroke '!'", &comma, '!', true},
      {"'!' with its dot above", &bangDotAbove, '!', true},
      {"tall one-stroke '0'", &tallLoop, '0', true},
      {"'.' from strokes apart", &dotsApart, '.', true},
      {"three-stroke U+513F", &threeStrokes, 0x513F, true},
      {"two-stroke U+513F", &twoStrokes, 0x513F, false},
      {"one-stroke U+4E00", &comma, 0x4E00, false},
  };
  for (const Case& c : cases) {
    // The code under test starts second, so a penalty cannot change its place and d[1] still
    // belongs to it. U+4E8C goes along to show that a rule leaves other candidates alone.
    uint32_t codes[2] = {0x4E8C, c.code};
    int32_t d[2] = {100, 200};
    StrokeRuleFilter(SummaryOf(*c.ink), codes, d, 2);
    EXPECT_EQ(d[1], c.penalised ? 200 + kPenalty : 200) << c.name;
    EXPECT_EQ(d[0], 100) << c.name;
  }
}

TEST(PenloreScoring, StrokeRulesReorderLookalikes) {
  const StrokeSummary one = SummaryOf(Strokes({{{0, 0}, {10, 10}}}));
  // U+B7 and U+3001 trade places, but the distances stay where they are: the code that moves up
  // takes over the 10, and the list remains sorted.
  uint32_t codes[] = {0xB7, 0x3001, 'x'};
  int32_t d[] = {10, 20, 30};
  StrokeRuleFilter(one, codes, d, 3);
  EXPECT_EQ(codes[0], 0x3001u);
  EXPECT_EQ(codes[1], 0xB7u);
  EXPECT_EQ(d[0], 10);
  // With two strokes, any question mark among the candidates marks one-stroke shapes.
  const StrokeSummary two = SummaryOf(Strokes({{{0, 0}, {10, 10}}, {{5, 20}, {5, 21}}}));
  uint32_t more[] = {'7', '?', 'C'};
  int32_t md[] = {10, 20, 30};
  // The question mark moves from second place to the top, while the last entry gets the penalty on
  // its 30.
  StrokeRuleFilter(two, more, md, 3);
  EXPECT_EQ(more[0], static_cast<uint32_t>('?'));
  EXPECT_EQ(md[2], 30 + kPenalty);
}

// An engine over a five-character model with user data attached.
class PenloreLearning : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelBuilder b;
    for (const DrawnChar& c : FiveCharacters()) b.Add(c.code, c.ink);
    model_ = b.Build().bytes();
    ASSERT_EQ(EngineLoad(&e_, work_.data(), kMainWorkBytes, model_.data(),
                         static_cast<int>(model_.size())),
              1);
    // The size comes from the loaded engine, so the load has to be done first. The zeros stand for
    // a buffer that was never used, which attaching then formats.
    user_.assign(UserDataBytes(e_), 0);
    ASSERT_EQ(EngineAttachUserData(e_, user_.data(), static_cast<int>(user_.size())), 1);
  }
  // User data is the four-byte magic followed by one area of equal size per model: 0 is gmm, 1 is
  // hmm and 2 is geo.
  const uint8_t* Area(int model) const { return user_.data() + 4 + kUserAreaBytes * model; }
  // The entry count is the second 32-bit word of an area.
  int Entries(int model) const { return Rd32(Area(model) + 4); }

  std::vector<uint8_t> model_;
  std::vector<uint64_t> work_ = std::vector<uint64_t>(kMainWorkBytes / 8);
  std::vector<uint8_t> user_;
  EngineState* e_ = nullptr;
};

TEST_F(PenloreLearning, ZeroedBufferIsFormattedAndKeepsWhatWasLearnedOnReattach) {
  EXPECT_EQ(Rd32(user_.data()), kUserMagic);
  EXPECT_EQ(user_.size(), 4u + 3 * kUserAreaBytes);  // gmm, hmm, geo
  Ink ink = FiveCharacters()[1].ink;
  // One call adds an entry to both the prototype area and the sequence area, as the counts below
  // show.
  ASSERT_EQ(EngineLearn(e_, ink.data(), static_cast<int>(ink.size()), 0x5341), 1);
  EXPECT_EQ(Rd32(Area(0)), 1);
  EXPECT_EQ(Entries(0), 1);
  EXPECT_EQ(Entries(1), 1);
  UserEntry u = ReadUserEntry(Area(0), 0);
  EXPECT_EQ(u.code, 0x5341);
  EXPECT_EQ(u.setFlags, 0x200);
  EXPECT_EQ(u.frames, 1);
  // 255 marks the newest entry; the value falls as others are learned after it.
  EXPECT_EQ(u.age, 255);
  std::vector<uint8_t> before = user_;
  ASSERT_EQ(EngineAttachUserData(e_, nullptr, 0), 1);
  ASSERT_EQ(EngineAttachUserData(e_, user_.data(), static_cast<int>(user_.size())), 1);
  // The magic is already there, so attaching again must keep the content and not format it anew.
  EXPECT_EQ(user_, before);
  // Learning the same code again makes a second entry.
  EngineLearn(e_, nullptr, 0, 0x5341);
  EXPECT_EQ(Entries(0), 2);
}

TEST_F(PenloreLearning, The201stEntryReplacesTheOldest) {
  Ink ink = FiveCharacters()[0].ink;
  // The ink is set once; the learn calls below pass none and reuse it, changing only the code.
  ASSERT_EQ(EngineSetInk(e_, ink.data(), static_cast<int>(ink.size())), 1);
  for (int i = 0; i < 200; ++i) EngineLearn(e_, nullptr, 0, 0x4E00 + i);
  ASSERT_EQ(Entries(0), 200);
  // Each later learn call lowers the age by one: 255 - 199 = 56 after the 199 that followed the
  // first.
  EXPECT_EQ(ReadUserEntry(Area(0), 0).age, 56);
  EngineLearn(e_, nullptr, 0, 0x9000);
  EXPECT_EQ(Entries(0), 200);
  // The new entry takes over the slot of the oldest one. The others are not moved, so slot 1 still
  // holds the second code learned.
  EXPECT_EQ(ReadUserEntry(Area(0), 0).code, 0x9000);
  EXPECT_EQ(ReadUserEntry(Area(0), 0).age, 255);
  EXPECT_EQ(ReadUserEntry(Area(0), 1).code, 0x4E01);
}

TEST_F(PenloreLearning, RefusedBuffersAreNeverWritten) {
  ASSERT_EQ(EngineAttachUserData(e_, nullptr, 0), 1);
  struct Case {
    const char* name;
    int size;
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"short by one byte", -1, [](std::vector<uint8_t>&) {}},
      {"201 entries", 0,
       [](std::vector<uint8_t>& b) {
         // The magic marks the buffer as already formatted, so its counts are taken as content to
         // be checked.
         std::memcpy(b.data(), &kUserMagic, 4);
         int32_t n = 201;
         // Byte 8 of the buffer is the entry count of the first area: 4 for the magic, 4 for the
         // word before it. An area holds at most 200.
         std::memcpy(b.data() + 4 + 4, &n, 4);
       }},
      {"negative entries", 0,
       [](std::vector<uint8_t>& b) {
         std::memcpy(b.data(), &kUserMagic, 4);
         int32_t n = -3;
         std::memcpy(b.data() + 4 + kUserAreaBytes + 4, &n, 4);
       }},
      {"more frames than a slot holds", 0,
       [](std::vector<uint8_t>& b) {
         std::memcpy(b.data(), &kUserMagic, 4);
         int32_t n = 1;
         std::memcpy(b.data() + 4 + 4, &n, 4);
         int16_t frames = 2;  // the prototype model has 49 sub-vectors: one frame fits
         std::memcpy(b.data() + 4 + kUserEntriesAt + 8, &frames, 2);
       }},
  };
  for (const Case& c : cases) {
    // Filled with 0xA5 instead of zeros, so that even a write of zeros would show in the
    // comparison below.
    std::vector<uint8_t> buffer(user_.size() + c.size, 0xA5);
    c.damage(buffer);
    std::vector<uint8_t> before = buffer;
    EXPECT_EQ(EngineAttachUserData(e_, buffer.data(), static_cast<int>(buffer.size())), 0)
        << c.name;
    EXPECT_EQ(buffer, before) << c.name;
  }
}

TEST_F(PenloreLearning, LearnedInkLiftsItsCodeAmongTheCandidates) {
  // Ink of one character learned as another: the learned code comes to the top.
  Ink ink = FiveCharacters()[3].ink;
  uint32_t codes[10];
  int32_t d[10];
  int n = EngineRecognize(e_, ink.data(), static_cast<int>(ink.size()), codes, d, 10);
  ASSERT_GT(n, 1);
  ASSERT_EQ(codes[0], 0x4EBAu);
  // Uses the ink of the recognition just above. 0x5DDD is a class of the model, so it can take
  // part as a candidate with or without the learned entry.
  EngineLearn(e_, nullptr, 0, 0x5DDD);
  n = EngineRecognize(e_, ink.data(), static_cast<int>(ink.size()), codes, d, 10);
  ASSERT_GT(n, 1);
  int at = 0;
  while (at < n && codes[at] != 0x5DDD) ++at;
  ASSERT_LT(at, n);
  // Being level with the first, or one unit behind it, is enough; the code need not be at index 0.
  EXPECT_LE(d[at], d[0] + 1);
}

TEST(PenloreScoring, TooFewFramesForAClassStatesLoses) {
  std::vector<DrawnChar> chars = FiveCharacters();
  ModelBuilder b;
  // Every frame of U+53E3 becomes three states: its own ink has too few frames.
  for (const DrawnChar& c : chars) b.Add(c.code, c.ink, c.code == 0x53E3 ? 3 : 1);
  std::vector<uint8_t> model = b.Build().bytes();
  std::vector<uint64_t> work(kMainWorkBytes / 8);
  EngineState* e = nullptr;
  ASSERT_EQ(
      EngineLoad(&e, work.data(), kMainWorkBytes, model.data(), static_cast<int>(model.size())), 1);
  const Ink& ink = chars[2].ink;
  uint32_t codes[10];
  int32_t d[10];
  // Without the sequence model the number of states plays no part, which shows that the ink still
  // matches its prototype.
  EngineSetRecogFlags(e, 0);  // prototypes only: it wins
  int n = EngineRecognize(e, ink.data(), static_cast<int>(ink.size()), codes, d, 10);
  ASSERT_GT(n, 0);
  EXPECT_EQ(codes[0], 0x53E3u);
  // Now the frames of the ink are matched against the states of each class. This ink has only a
  // third as many frames as U+53E3 has states, so that class must lose the first place it held
  // above.
  EngineSetRecogFlags(e, kFlagSequence);
  n = EngineRecognize(e, ink.data(), static_cast<int>(ink.size()), codes, d, 10);
  ASSERT_GT(n, 1);
  EXPECT_NE(codes[0], 0x53E3u);
}

}  // namespace
}  // namespace penlore::testing
