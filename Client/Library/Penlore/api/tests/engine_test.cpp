// The recognizer engine with every real part: the drawn-character classifier, the segmenter,
// the lattice, the search and hand-built language models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "BlobBuilder.h"
#include "HwrEngine.h"
#include "Penlore.h"

namespace penlore::testing {
namespace {

using ::testing::ElementsAre;

// The code points double as expected results, and the first five stand in the order in which
// Written numbers its characters, so {3, 0} draws 人 in slot 0.
constexpr uint16_t kYi = 0x4E00, kShi = 0x5341, kKou = 0x53E3, kRen = 0x4EBA, kChuan = 0x5DDD;
constexpr uint16_t kEr = 0x4E8C, kSan = 0x4E09, kSi = 0x56DB;

// 一 is followed by 二 and 三, 二 by 三 and 四; the context 一二 itself predicts nothing.
Bytes Predictions() {
  // The fourth number of a row in the second level acts as the end of its successors in the third:
  // 一 ends at 2 and owns entries 0 and 1, 二 ends at 4 and owns entries 2 and 3. Inserting a
  // successor therefore means raising the end of its row and of the rows after it. Scores fall
  // from -1 to -2 within each group, the order the prediction tests expect.
  return Model(3, -60, 2,
               {{{0, 0, 0, 0}},
                {{1, -50, 0, 0}, {kYi, -10, 0, 2}, {kEr, -11, 0, 4}},
                {{kEr, -1, 0, 0x10000000}, {kSan, -2, 0, 0}, {kSan, -1, 0, 0}, {kSi, -2, 0, 0}},
                {}});
}

// Character k of the drawn five (一 十 口 人 川) at slot x, a quarter of its size.
std::vector<InkPoint> Written(std::initializer_list<std::pair<int, int>> chars) {
  // Slots are 300 units wide. A point at (400, 200) of a character in slot 2 lands at 2 * 300 +
  // 400 / 4 = 700 across and 20 + 200 / 4 = 70 down.
  std::vector<InkPoint> out;
  const std::vector<DrawnChar> five = FiveCharacters();
  for (const auto& [k, x] : chars) {
    for (const HwrPoint& p : five[static_cast<std::size_t>(k)].ink) {
      // A pen-up is a marker and not a place, so it bypasses the scaling; shifted like the others
      // it would become an ordinary point and join two strokes.
      out.push_back(IsPenUp(p) ? InkPoint{-1, -1, 0}
                               : InkPoint{x * 300 + p.x / 4, 20 + p.y / 4, 1});
    }
  }
  return out;
}

// Brings an engine into the state most tests start from. The model bytes are copied into a member
// because callers pass temporaries, and the pointer given to Load would otherwise point at freed
// memory once the constructor returns.
struct Engine {
  HwrEngine e;
  Bytes lms;
  explicit Engine(const Bytes& models = Bytes()) : lms(models) {
    // Create has to come first: SetParam answers 0 on an engine that has no parts.
    EXPECT_EQ(
        e.Create(FiveCharModel().data(), static_cast<int>(FiveCharModel().size()), nullptr, 0), 1);
    if (!lms.empty()) {
      EXPECT_EQ(e.Load(2, lms.data(), static_cast<int>(lms.size())), 1);
    }
    // Kind 1 is the segmentation mode, and mode 1 is the one in which the search uses geometry
    // scores.
    HwrParamValue v{{1, 0, 0, 0}};
    EXPECT_EQ(e.SetParam(1, &v), 1);
    // Kind 2 is the writing area; 12000 across leaves room for 40 slots of Written.
    HwrParamValue area{{0, 0, 12000, 300}};
    EXPECT_EQ(e.SetParam(2, &area), 1);
  }
  // All points at once, then the search until every trace is taken.
  SentenceResultSet* Recognize(const std::vector<InkPoint>& ink) {
    EXPECT_EQ(e.AddPoints(ink.data(), static_cast<int>(ink.size())), 1);
    return Finish();
  }
  // Kept apart from Recognize so that a test can add ink itself, look at the state before any
  // search step, and only then run the search.
  SentenceResultSet* Finish() {
    // The bound turns a search that makes no progress into a failed expectation instead of a hang.
    for (int guard = 0; guard < 2000 && !e.AllTracesTaken(); ++guard)
      EXPECT_EQ(e.Update(0, 0, 0), 1);
    EXPECT_TRUE(e.AllTracesTaken());
    return e.GetResultSet();
  }
  std::vector<uint16_t> Best() {
    // The count goes in as the room in the buffer and comes back as the number of codes written,
    // which is why it can bound the vector below. A length of -1 asks for the sentence to its end.
    uint16_t codes[64];
    int count = 64;
    e.GetResult(0, -1, 0, codes, nullptr, &count);
    return std::vector<uint16_t>(codes, codes + count);
  }
};

TEST(PenloreHwrEngine, ALineOfThreeCharactersComesOutAsTheBestSentence) {
  Engine engine;
  const SentenceResultSet* set = engine.Recognize(Written({{0, 0}, {1, 1}, {2, 2}}));
  ASSERT_NE(set, nullptr);
  ASSERT_GE(set->count, 1);
  EXPECT_THAT(engine.Best(), ElementsAre(kYi, kShi, kKou));
  // Reset forgets ink and results; the same engine recognises again.
  EXPECT_EQ(engine.e.Reset(), 1);
  EXPECT_EQ(engine.e.GetResultSet(), nullptr);
  // Neither Create nor SetParam is repeated, so this relies on the model and the settings
  // outliving Reset. The new ink reuses slots 0 and 1, where leftover strokes would mix with it.
  engine.Recognize(Written({{3, 0}, {4, 1}}));
  EXPECT_THAT(engine.Best(), ElementsAre(kRen, kChuan));
}

TEST(PenloreHwrEngine, GetResultCopiesTheChosenSentence) {
  Engine engine;
  // The pointer leads to the engine's own set, so the edits below are what GetResult reads
  // afterwards.
  SentenceResultSet* set = engine.Recognize(Written({{0, 0}, {1, 1}, {2, 2}}));
  ASSERT_NE(set, nullptr);
  // Two hand-set sentences: 一十口 with its traces and 人川.
  set->count = 2;
  // Copying the whole sentence keeps its traces; the third candidate is still in the array, but a
  // count of 2 hides it.
  set->results[1] = set->results[0];
  set->results[1].count = 2;
  set->results[1].cands[0].code = kRen;
  set->results[1].cands[1].code = kChuan;
  const std::vector<int32_t> lastTraces = {set->results[0].cands[0].lastTrace,
                                           set->results[0].cands[1].lastTrace,
                                           set->results[0].cands[2].lastTrace};
  // A sentence index past the end falls back to the last one, and only the answer 0 tells the
  // caller: with two sentences, index 5 yields 人川. Truncation and a room of 0 still answer 1.
  const struct {
    const char* name;
    int start, n, which, room;
    int answer;
    std::vector<uint16_t> codes;
  } rows[] = {
      {"the best", 0, -1, 0, 8, 1, {kYi, kShi, kKou}},
      {"the second", 0, -1, 1, 8, 1, {kRen, kChuan}},
      {"past the last: the last, answer 0", 0, -1, 5, 8, 0, {kRen, kChuan}},
      {"a small room truncates", 0, -1, 0, 2, 1, {kYi, kShi}},
      {"from position 1, one character", 1, 1, 0, 8, 1, {kShi}},
      {"no room", 0, -1, 0, 0, 1, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    uint16_t codes[8] = {};
    int32_t traces[8] = {};
    int count = row.room;
    EXPECT_EQ(engine.e.GetResult(row.start, row.n, row.which, codes, traces, &count), row.answer);
    // Stops here on a mismatch, because the count sets how far the next lines read into the
    // eight-element arrays.
    ASSERT_EQ(count, static_cast<int>(row.codes.size()));
    EXPECT_EQ(std::vector<uint16_t>(codes, codes + count), row.codes);
    // The expected traces belong to the first sentence from position 0. A row starting at 1 would
    // have to be compared from the second entry on.
    if (row.which == 0 && row.start == 0) {
      EXPECT_EQ(std::vector<int32_t>(traces, traces + count),
                std::vector<int32_t>(lastTraces.begin(), lastTraces.begin() + count));
    }
  }
  int count = 8;
  EXPECT_EQ(engine.e.GetResult(0, -1, 0, nullptr, nullptr, &count), 1);  // counting only
  EXPECT_EQ(count, 3);
}

// Rebuild turns the search's raw candidates into plain characters. Letters of a word each inherit
// the word's traces and score, while a repeated character keeps the traces and score of its mark
// and takes only the code from its predecessor.
TEST(PenloreHwrEngine, KeptSentencesSpellOutWordsAndRepeatIterationMarks) {
  const int32_t cm = static_cast<int32_t>(kMultiCharBit | 0x2352),
                missing = static_cast<int32_t>(kMultiCharBit | 0x100A);
  const struct {
    const char* name;
    std::vector<SentenceCand> in;
    std::vector<SentenceCand> out;
  } rows[] = {
      {"cm then 一",
       {{0, 1, cm, -50, 0}, {2, 2, kYi, -10, 0}},
       {{0, 1, 'c', -50, 0}, {0, 1, 'm', -50, 0}, {2, 2, kYi, -10, 0}}},
      {"々 first stays",
       {{0, 0, 0x3005, -5, 0}, {1, 1, kYi, -6, 0}},
       {{0, 0, 0x3005, -5, 0}, {1, 1, kYi, -6, 0}}},
      {"人々 is 人人",
       {{0, 1, kRen, -5, 0}, {2, 2, 0x3005, -6, 0}},
       {{0, 1, kRen, -5, 0}, {2, 2, kRen, -6, 0}}},
      {"a word without a text leaves nothing",
       {{0, 0, missing, -5, 0}, {1, 1, kYi, -6, 0}},
       {{1, 1, kYi, -6, 0}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SentenceResultSet fresh, kept;
    fresh.count = 1;
    fresh.results[0].count = static_cast<int32_t>(row.in.size());
    fresh.results[0].score = -99;
    std::copy(row.in.begin(), row.in.end(), fresh.results[0].cands);
    HwrEngine::Rebuild(fresh, &kept);
    ASSERT_EQ(kept.count, 1);
    EXPECT_EQ(kept.results[0].score, -99);
    ASSERT_EQ(kept.results[0].count, static_cast<int32_t>(row.out.size()));
    for (std::size_t k = 0; k < row.out.size(); ++k) {
      const SentenceCand& got = kept.results[0].cands[k];
      const SentenceCand& want = row.out[k];
      // The fifth field of a candidate is left out of the comparison.
      EXPECT_EQ(std::vector<int32_t>({got.firstTrace, got.lastTrace, got.code, got.score}),
                std::vector<int32_t>({want.firstTrace, want.lastTrace, want.code, want.score}));
    }
  }
  // Eleven three-letter words fill 32 characters and no more.
  SentenceResultSet fresh, kept;
  // Eleven words of three letters need 33 places. Ten fill 0 to 29, and the last word gets only 30
  // and 31.
  fresh.count = 1;
  fresh.results[0].count = 11;
  for (int k = 0; k < 11; ++k)
    fresh.results[0].cands[k] = {k, k, static_cast<int32_t>(kMultiCharBit | 0x1109), 0, 0};
  HwrEngine::Rebuild(fresh, &kept);
  EXPECT_EQ(kept.results[0].count, 32);
  EXPECT_EQ(kept.results[0].cands[31].code, 'n');  // "ing" cut after its second letter
}

// Contexts are tried from the longest to the shorter ones, and a character already offered is not
// offered again. For 一二 the pair has no successors, so 二 alone supplies 三 and 四.
TEST(PenloreHwrEngine, PredictionFillsFromShorterContextsAndPutsLearnedWordsFirst) {
  Engine engine(LmsSection("chn", Predictions()));
  const struct {
    const char* name;
    std::vector<uint16_t> context;
    int room;
    std::vector<uint16_t> out;
  } rows[] = {
      {"after 一", {kYi}, 5, {kEr, kSan}},
      {"一二 predicts nothing itself, 二 does", {kYi, kEr}, 5, {kSan, kSi}},
      {"二一 and 一 agree: no repeats", {kEr, kYi}, 5, {kEr, kSan}},
      {"room for one", {kYi}, 1, {kEr}},
      {"no room", {kYi}, 0, {}},
      {"an empty context", {}, 5, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    uint16_t out[8] = {};
    int count = row.room;
    // The answer is 1 even when nothing is predicted; an empty outcome shows only in the count.
    EXPECT_EQ(
        engine.e.Predict(row.context.data(), static_cast<int>(row.context.size()), out, &count), 1);
    EXPECT_EQ(std::vector<uint16_t>(out, out + count), row.out);
  }
  // A learned pair comes first, without a user dictionary nothing is learned.
  const uint16_t word[] = {kYi, kChuan};
  EXPECT_EQ(engine.e.LearnWord(word, 2), 0);
  // The export in the last test refuses a buffer one byte shorter than this.
  std::vector<uint8_t> user(8016);
  ASSERT_EQ(engine.e.LoadUserData(2, user.data(), static_cast<int>(user.size())), 1);
  EXPECT_EQ(engine.e.LearnWord(word, 2), 2);
  uint16_t out[8];
  int count = 8;
  // A length of 1 passes only 一 as context, so 川, the second half of the learned pair, can be
  // predicted.
  ASSERT_EQ(engine.e.Predict(word, 1, out, &count), 1);
  EXPECT_THAT(std::vector<uint16_t>(out, out + count), ElementsAre(kChuan, kEr, kSan));
  // A mode without a model predicts nothing.
  HwrParamValue v{{2, 0, 0, 0}};
  ASSERT_EQ(engine.e.SetParam(3, &v), 1);
  // The previous call overwrote the count with 3, so the room has to be set again.
  count = 8;
  EXPECT_EQ(engine.e.Predict(word, 1, out, &count), 1);
  EXPECT_EQ(count, 0);
}

// The rows share one engine and run in order, each listing the whole state expected after it. Mode
// 4 expects slot 2 only because the row before selected it, so rows can't be reordered or removed
// on their own. An unknown mode still answers 1, unlike an unknown kind.
TEST(PenloreHwrEngine, SetParamTakesFourKinds) {
  Engine engine(LmsSection("chn", Predictions()));
  const struct {
    const char* name;
    // For kind 0 the top byte of the value is the tag: 0x04000005 carries tag 4 and is refused,
    // 0x03000005 carries tag 3 with the value 5.
    int kind;
    int32_t v;
    int answer;
    int lmSlot, segMode;
    bool geoScores;
  } rows[] = {
      {"language-model mode 1: names", 3, 1, 1, 2, 1, true},
      {"language-model mode 4 changes nothing", 3, 4, 1, 2, 1, true},
      {"language-model mode 0", 3, 0, 1, 0, 1, true},
      {"segmentation mode 0, as a load sends it", 1, 0, 1, 0, 0, false},
      {"segmentation mode 1 takes the geometry scores back", 1, 1, 1, 0, 1, true},
      {"segmentation mode 4 changes nothing", 1, 4, 1, 0, 1, true},
      {"segmentation mode 3", 1, 3, 1, 0, 3, false},
      {"a classifier tag outside 1-3", 0, 0x04000005, 0, 0, 3, false},
      {"a candidate count", 0, 0x03000005, 1, 0, 3, false},
      {"kind 4", 4, 1, 0, 0, 3, false},
      {"kind -1", -1, 1, 0, 0, 3, false},
      {"segmentation mode 2", 1, 2, 1, 0, 2, false},
      {"segmentation mode 1 after an area", 1, 1, 1, 0, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HwrParamValue v{{row.v, 0, 0, 0}};
    EXPECT_EQ(engine.e.SetParam(row.kind, &v), row.answer);
    EXPECT_EQ(engine.e.languageModels()->current(), row.lmSlot);
    EXPECT_EQ(engine.e.segmentMode(), row.segMode);
    EXPECT_EQ(engine.e.search()->UsesGeoScores(), row.geoScores);
  }
  HwrEngine empty;
  HwrParamValue v{{0, 0, 0, 0}};
  EXPECT_EQ(empty.SetParam(3, &v), 0);  // no parts yet
}

TEST(PenloreHwrEngine, NoSentenceLeavesNoKeptSet) {
  HwrEngine e;
  ASSERT_EQ(e.Create(nullptr, 0, nullptr, 0), 1);  // a classifier without a model finds nothing
  const std::vector<InkPoint> ink = Written({{0, 0}, {1, 1}});
  ASSERT_EQ(e.AddPoints(ink.data(), static_cast<int>(ink.size())), 1);
  // Traces must be used up even when no character is found for them, or a caller looping on
  // AllTracesTaken would never finish.
  for (int guard = 0; guard < 100 && !e.AllTracesTaken(); ++guard) EXPECT_EQ(e.Update(0, 0, 0), 1);
  EXPECT_TRUE(e.AllTracesTaken());
  EXPECT_EQ(e.GetResultSet(), nullptr);
  int count = 4;
  EXPECT_EQ(e.GetResult(0, -1, 0, nullptr, nullptr, &count), 0);
  // The count is cleared from 4 to 0, so a caller that ignores the answer does not take its own
  // room for a length.
  EXPECT_EQ(count, 0);
}

TEST(PenloreHwrEngine, AStrokeThatChangesTheLastSectionDropsThePathsThroughIt) {
  Engine engine;
  engine.Recognize(Written({{0, 0}, {1, 1}, {0, 2}}));
  ASSERT_THAT(engine.Best(), ElementsAre(kYi, kShi, kYi));
  const InkWorkspace& ink = *engine.e.GetInk();
  // Copied as a value before more ink arrives, since the new stroke changes this section. 一 has
  // one stroke and 十 two, so the third character begins at trace 3.
  const int32_t lastFirst = ink.Section(ink.sections.LastIndex()).firstTrace;
  ASSERT_EQ(lastFirst, 3);
  // The post of a second 十 through the last 一.
  const std::vector<InkPoint> post = {{725, 40, 1}, {726, 150, 1}, {725, 250, 1}, {-1, -1, 0}};
  // At x 725 the post falls in slot 2, which starts at 600, and so joins the last character
  // instead of opening a new one.
  ASSERT_EQ(engine.e.AddPoints(post.data(), static_cast<int>(post.size())), 1);
  const PathSearch& search = *engine.e.search();
  int32_t deepest = 0;
  // The walk comes before Finish, because further search steps would grow new paths and hide which
  // ones AddPoints had dropped.
  for (const PathNode* n = search.Root(); n != search.End(); n = n->next) {
    deepest = std::max(deepest, static_cast<int32_t>(n->position));
  }
  EXPECT_EQ(deepest, lastFirst);  // the paths up to the changed section stay
  engine.Finish();
  EXPECT_THAT(engine.Best(), ElementsAre(kYi, kShi, kShi));
}

TEST(PenloreHwrEngine, ManyStrokesNeverOverflowTheRingsOrTheLattice) {
  Engine engine;
  std::vector<InkPoint> dots;
  for (int k = 0; k < 600; ++k) {
    // After 500 dots the row is full: dot 500 starts again at x 0, with y moved from 100 to 300.
    const int x = 20 * (k % 500), y = 100 + 200 * (k / 500);
    dots.insert(dots.end(), {{x, y, 1}, {x + 8, y + 1, 1}, {-1, -1, 0}});
  }
  // Batches of 20 strokes: the workspace refuses once its traces are full.
  int taken = 0;
  // A dot is two points and a pen-up, so 60 entries are 20 whole strokes and no batch splits one.
  // The 1800 entries make 30 batches.
  for (std::size_t at = 0; at < dots.size(); at += 60) {
    taken += engine.e.AddPoints(dots.data() + at, 60);
  }
  // All 30 batches would be 600 strokes, more than the 512 traces allowed below, so at least one
  // must be refused.
  EXPECT_LT(taken, 30);
  const InkWorkspace& ink = *engine.e.GetInk();
  EXPECT_LE(ink.traces.Tail(), 512);
  // A refusal must not spoil what was accepted: the search still finishes and gives sentences.
  const SentenceResultSet* set = engine.Finish();
  ASSERT_NE(set, nullptr);
  for (int r = 0; r < set->count; ++r) {
    for (int k = 0; k < set->results[r].count; ++k)
      EXPECT_LT(set->results[r].cands[k].lastTrace, 512);
  }
}

// The exports take no engine handle, so the calls act on shared state between Inkr_Init and
// Inkr_Exit. Their answers differ from the engine's: 0 means success here, and Inkr_Predict
// returns the number of characters.
TEST(PenloreHwrEngine, TheExportsPredictAndLearnThroughTheEngine) {
  const Bytes blob =
      Section("hwr", FiveCharModel()) + Section("lms", LmsSection("chn", Predictions()));
  ASSERT_EQ(Inkr_Init(blob.data(), static_cast<int>(blob.size())), 0);
  const uint16_t yi[] = {kYi}, word[] = {kYi, kChuan};
  uint16_t out[8] = {};
  EXPECT_EQ(Inkr_Predict(yi, 1, out, 8), 2);
  EXPECT_THAT(std::vector<uint16_t>(out, out + 2), ElementsAre(kEr, kSan));
  EXPECT_EQ(Inkr_LearnWord(word, 2), -2);  // no user words loaded
  std::vector<uint8_t> user(8016);
  EXPECT_EQ(Inkr_LoadUserWord(user.data(), 8015), -1);
  ASSERT_EQ(Inkr_LoadUserWord(user.data(), static_cast<int>(user.size())), 0);
  EXPECT_EQ(Inkr_LearnWord(word, 2), 0);
  EXPECT_EQ(Inkr_Predict(yi, 1, out, 8), 3);
  EXPECT_THAT(std::vector<uint16_t>(out, out + 3), ElementsAre(kChuan, kEr, kSan));
  EXPECT_EQ(Inkr_Predict(yi, 1, out, 1), 1);  // room for one: the learned one
  EXPECT_EQ(out[0], kChuan);
  // The learned pair lives in the caller's buffer: a new engine over it still knows it.
  EXPECT_EQ(Inkr_Exit(), 0);
  // The user buffer is handed over again without being cleared; wiping it would lose 川.
  ASSERT_EQ(Inkr_Init(blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(Inkr_LoadUserWord(user.data(), static_cast<int>(user.size())), 0);
  EXPECT_EQ(Inkr_Predict(yi, 1, out, 8), 3);
  EXPECT_EQ(out[0], kChuan);
  EXPECT_EQ(Inkr_Exit(), 0);
}

}  // namespace
}  // namespace penlore::testing
