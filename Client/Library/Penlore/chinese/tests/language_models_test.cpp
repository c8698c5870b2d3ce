/*
 * Builds small language models and user dictionaries and checks what they score, predict and
 * refuse. Tables lays out three orders of entries by hand, and Model turns them into the bytes
 * that Load binds. A state names an entry by order and index; NextScore looks for the next
 * character among that entry's children, falls back to shorter contexts and moves the state on,
 * while Predict lists the children. UserDict instead learns pairs of neighbouring characters into
 * a buffer that the caller can pass to Load.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "NgramWriter.h"
#include "penlore/chinese/LanguageModels.h"

namespace penlore {
namespace {

using ::testing::ElementsAre;

constexpr uint16_t kA = 'A', kYi = 0x4E00, kEr = 0x4E8C, kZ = 'Z';
// In a link, kKids says that the rest leads to children in the next table; a link without it,
// above order 1, is the state of a shorter context to go on from.
constexpr uint32_t kKids = 0x10000000u;
// The order takes the top three bits, so orders 1 to 7 fit: State(2, 3) is 0x40000003. The kKids
// bit is the one just below.
uint32_t State(int order, int idx) { return (static_cast<uint32_t>(order) << 29) | idx; }

// Order 1: the fallback (1), A, 一, 二. Order 2: after 1 -> A, 一, 二; after A -> 一 (with
// children), 二 (standing for the context 二); after 一 -> A (with children). Order 3: after A一
// -> 二; after 一A -> A.
std::vector<std::vector<E>> Tables() {
  // Each entry is code, score, back-off and link. An order-1 link is the end, not included, of the
  // entry's children in order 2: the ends 3, 5, 6 and 6 give the fallback entries 0-2, A entries
  // 3-4, 一 entry 5 and 二 none.
  return {
      {{0, 0, 0, 0}},
      {{1, -50, 0, 3}, {kA, -10, -3, 5}, {kYi, -20, -4, 6}, {kEr, -30, -5, 6}},
      {{kA, -1, 0, State(1, 1)},
       {kYi, -2, 0, State(1, 2)},
       {kEr, -3, 0, State(1, 3)},
       {kYi, -2, -7, kKids | 0},
       {kEr, -3, 0, State(1, 3)},
       {kA, -4, -8, kKids | 1}},
      {{kEr, -1, 0, State(1, 3)}, {kA, -6, 0, State(1, 1)}},
  };
}

struct Bound {
  std::vector<uint8_t> bytes = Model(3, -60, 6, Tables());
  VLCLM lm;
  Bound() { EXPECT_EQ(lm.Load(bytes.data(), static_cast<int>(bytes.size())), 1); }
  int Score(uint32_t* state, uint16_t code) { return lm.NextScore(state, code); }
};

TEST(PenloreVLCLM, ScoresWalkTheContextsAndBackOff) {
  Bound m;
  EXPECT_EQ(m.lm.GetFloor(), -60);
  EXPECT_EQ(m.lm.GetWeight(), 3);
  struct Case {
    const char* what;
    uint32_t from;
    uint16_t code;
    int score;
    uint32_t to;
  } cases[] = {
      {"an unknown code scores as the fallback", 0, kZ, -50, State(1, 0)},
      {"a first character", 0, kA, -10, State(1, 1)},
      {"a pair", State(1, 1), kYi, -2, State(2, 3)},
      {"a triple", State(2, 3), kEr, -1, State(3, 0)},
      {"order 2 misses: back-off, then no context", State(1, 1), kA, -3 + -10, State(1, 1)},
      {"order 3 misses: back-off, then the last character", State(2, 3), kA, -7 + -4, State(2, 5)},
      {"a context without children stands for another", State(2, 4), kYi, -5 + -20, State(1, 2)},
      {"a state outside the tables starts over", State(2, 99), kA, -10, State(1, 1)},
  };
  for (const Case& c : cases) {
    // NextScore writes the state, so each case works on a copy. From State(2, 3), A is missing in
    // order 3: the back-off -7 is added to the -4 of A after 一, and the state becomes entry 5 of
    // order 2.
    uint32_t state = c.from;
    EXPECT_EQ(m.Score(&state, c.code), c.score) << c.what;
    EXPECT_EQ(state, c.to) << c.what;
  }
  // The context without children adds nothing of its own: it scores as the context it names.
  uint32_t named = State(1, 3);
  uint32_t linked = State(2, 4);
  EXPECT_EQ(m.Score(&linked, kA), m.Score(&named, kA));
}

TEST(PenloreVLCLM, AShortenedContextWithoutItsOwnEntryIsTheFallback) {
  // After A comes Q, which has no first-order entry of its own.
  auto tables = Tables();
  tables[2][3].code = 'Q';
  std::vector<uint8_t> bytes = Model(3, 0, 2, tables);
  VLCLM lm;
  ASSERT_EQ(lm.Load(bytes.data(), static_cast<int>(bytes.size())), 1);
  uint32_t state = State(2, 3);
  // Q's back-off, then A after the fallback character.
  EXPECT_EQ(lm.NextScore(&state, kA), -7 + -1);
  EXPECT_EQ(state, State(2, 0));
}

TEST(PenloreVLCLM, PredictOffersOnlyCharactersAndDoesNotRefill) {
  Bound m;
  uint16_t codes[4] = {};
  int scores[4] = {};
  EXPECT_EQ(m.lm.Predict(0, codes, scores, 3), 0);  // no context
  EXPECT_EQ(m.lm.Predict(State(1, 0), codes, scores, 3), 2);
  EXPECT_THAT(std::vector<uint16_t>(codes, codes + 2), ElementsAre(kYi, kEr));
  EXPECT_THAT(std::vector<int>(scores, scores + 2), ElementsAre(2, 3));  // costs
  // "A" is walked over and dropped; nothing after the walk takes its place.
  EXPECT_EQ(m.lm.Predict(State(1, 0), codes, scores, 2), 1);
  EXPECT_EQ(m.lm.Predict(State(2, 4), codes, scores, 3), 0);  // stands for 二: no children
  EXPECT_EQ(m.lm.Predict(State(3, 0), codes, scores, 3), 0);  // highest order
}

TEST(PenloreVLCLM, GetWeightHalvesTowardZero) {
  for (auto [weight2, weight] : {std::pair{-3, -1}, std::pair{3, 1}, std::pair{8, 4}}) {
    std::vector<uint8_t> bytes = Model(3, 0, weight2, Tables());
    // The model stores twice the weight. -3 gives -1 because integer division drops the fraction;
    // an arithmetic right shift would give -2.
    VLCLM lm;
    ASSERT_EQ(lm.Load(bytes.data(), static_cast<int>(bytes.size())), 1);
    EXPECT_EQ(lm.GetWeight(), weight) << weight2;
  }
}

TEST(PenloreVLCLM, AWeightPastTheScoreScaleIsRefused) {
  const struct {
    int32_t weight2;
    int loaded;
  } rows[] = {{VLCLM::kMaxWeight2, 1},      {-VLCLM::kMaxWeight2, 1}, {VLCLM::kMaxWeight2 + 1, 0},
              {-VLCLM::kMaxWeight2 - 1, 0}, {INT32_MAX, 0},           {INT32_MIN, 0}};
  for (const auto& row : rows) {
    std::vector<uint8_t> bytes = Model(3, 0, row.weight2, Tables());
    VLCLM lm;
    EXPECT_EQ(lm.Load(bytes.data(), static_cast<int>(bytes.size())), row.loaded) << row.weight2;
    EXPECT_EQ(lm.Bound(), row.loaded == 1) << row.weight2;
  }
}

TEST(PenloreVLCLM, ACorruptModelIsRefused) {
  struct Case {
    const char* what;
    std::function<void(int32_t&, std::vector<std::vector<E>>&)> spoil;
    int cut = 0;  // bytes taken off the end
  } cases[] = {
      {"no order", [](int32_t& n, auto&) { n = 0; }},
      {"eight orders",
       [](int32_t& n, auto& t) {
         n = 8;
         t.resize(9);
       }},
      {"a table cut short", [](int32_t&, auto&) {}, 1},
      {"order-1 ends going back", [](int32_t&, auto& t) { t[1][2].link = 2; }},
      {"order-1 end past table 2", [](int32_t&, auto& t) { t[1][3].link = 7; }},
      {"children past the next table", [](int32_t&, auto& t) { t[2][5].link = kKids | 3; }},
      {"children of the highest order", [](int32_t&, auto& t) { t[3][1].link = kKids | 0; }},
      {"a state that does not step down", [](int32_t&, auto& t) { t[2][4].link = State(2, 0); }},
      {"a state outside its table", [](int32_t&, auto& t) { t[3][0].link = State(1, 4); }},
      {"no fallback character", [](int32_t&, auto& t) { t[1][0].code = 0; }},
  };
  // Each case spoils one thing in a good model. The end 2 for 一 falls before the 5 of A, end 7
  // passes the six entries of order 2, kKids | 3 passes the two of order 3, and State(1, 4) passes
  // the four of order 1.
  for (const Case& c : cases) {
    int32_t n = 3;
    auto tables = Tables();
    c.spoil(n, tables);
    std::vector<uint8_t> bytes = Model(n, 0, 2, tables);
    bytes.resize(bytes.size() - c.cut);
    VLCLM lm;
    EXPECT_EQ(lm.Load(bytes.data(), static_cast<int>(bytes.size())), 0) << c.what;
    uint32_t state = State(1, 1);
    EXPECT_EQ(lm.NextScore(&state, kA), 0) << c.what;
    uint16_t codes[2];
    int scores[2];
    EXPECT_EQ(lm.Predict(State(1, 0), codes, scores, 2), 0) << c.what;
  }
}

TEST(PenloreVLCLM, LoadFileTakesOnlyARegularFile) {
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "/penlore_lm_test.bin";
  std::vector<uint8_t> bytes = Model(3, -60, 6, Tables());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  VLCLM lm;
  lm.LoadFile(path.c_str());
  ASSERT_TRUE(lm.Bound());
  uint32_t state = 0;
  EXPECT_EQ(lm.NextScore(&state, kA), -10);
  // The directory is tried because fopen on Linux opens one for reading, and the failure comes
  // with the first read.
  for (const std::string& bad : {dir, path + ".missing"}) {
    VLCLM none;
    none.LoadFile(bad.c_str());
    EXPECT_FALSE(none.Bound()) << bad;
  }
  std::remove(path.c_str());

  // A user dictionary without its file starts empty and learns.
  UserDict dict;
  dict.LoadFile((path + ".missing").c_str());
  const uint16_t word[] = {kA, kZ};
  dict.LearnWord(word, 2);
  uint16_t out[2];
  int scores[2];
  EXPECT_EQ(dict.Predict(kA, out, scores, 2), 1);
  EXPECT_EQ(out[0], kZ);
}

TEST(PenloreUserDict, LearnsPairsIntoTheCallersBuffer) {
  UserDict dict;
  std::vector<uint8_t> small(8015, 0);
  EXPECT_EQ(dict.Load(small.data(), 8015), 0);
  uint16_t out[5];
  int scores[5] = {7, 7, 7, 7, 7};
  // LearnWord returns the length it was given even when nothing can be stored.
  EXPECT_EQ(dict.LearnWord(std::vector<uint16_t>{kA, kYi}.data(), 2), 2);  // nothing attached
  EXPECT_EQ(dict.Predict(kA, out, scores, 5), 0);

  std::vector<uint8_t> buf(8016, 0);
  ASSERT_EQ(dict.Load(buf.data(), 8016), 1);
  const uint16_t word[] = {kA, kYi, kEr};
  EXPECT_EQ(dict.LearnWord(word, 3), 3);
  EXPECT_EQ(dict.LearnWord(word, 1), 1);
  // Neighbours are learnt, so the word gives A to 一 and 一 to 二 but not A to 二; a word of one
  // character holds no pair.
  EXPECT_EQ(dict.Predict(kA, out, scores, 5), 1);
  EXPECT_EQ(out[0], kYi);
  EXPECT_EQ(scores[0], 7);  // scores are left alone
  uint32_t state = 5;
  EXPECT_EQ(dict.NextScore(&state, kA), 0);
  EXPECT_EQ(state, 5u);

  // A buffer already holding pairs keeps them.
  UserDict again;
  // The pairs live in the caller's buffer, so a second dictionary over the same bytes finds them;
  // Load does not clear the buffer.
  ASSERT_EQ(again.Load(buf.data(), 8016), 1);
  EXPECT_EQ(again.Predict(kYi, out, scores, 5), 1);
  EXPECT_EQ(out[0], kEr);
  again.InitEmpty();
  EXPECT_EQ(again.Predict(kYi, out, scores, 5), 0);
}

}  // namespace
}  // namespace penlore
