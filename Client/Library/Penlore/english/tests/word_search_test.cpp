// The dictionary word search over a small dictionary, driven by a scripted character recognizer
// whose unit scores come from a table of spans and classes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "InkSketch.h"
#include "ScriptedRec.h"
#include "penlore/english/WordSearch.h"

namespace penlore::english::testing {
namespace {

const std::string kLong = "pneumonoultramicroscopicsilic";

struct Search {
  DictHeader dict;
  std::unique_ptr<EnInk> ink = NewInk();
  ScriptedRec rec{ink.get()};
  REC_PARAMS params = WordMode();
  std::unique_ptr<TH_SET> set;

  explicit Search(std::vector<std::string> words = {"a", "an", "and", "ant", "no", "No", kLong}) {
    std::string error;
    const std::vector<uint8_t> blob = EnDictWriter::Write(words, &error);
    auto s = MemStream::Create(blob.data(), blob.size());
    EXPECT_EQ(bcd_Load(&dict, s.get()), 0);
  }
  TH_SET& Start() {
    set = std::make_unique<TH_SET>(ink.get(), &rec, &params, &dict, 0);
    return *set;
  }
  // Roots at the first segment, then the three steps per segment.
  void Run(int first, int last, uint32_t caseMode = 0) {
    TH_SET& t = set ? *set : Start();
    for (int s = first; s <= last; ++s) {
      t.SetSegment(s);
      if (s == first) t.Walker().NewRoots(&t, 0, caseMode << kCaseShift, 0);
      t.Propagate();
      t.ReleaseRoots();
      t.Evaluate();
    }
  }
  std::vector<std::string> WordEnds() {
    WORD_END_CANDS c;
    set->CollectWordEndTheories(&c);
    std::vector<std::string> out;
    for (int i = 0; i < c.count; ++i) {
      char text[40];
      c.th[i]->Text(text);
      out.push_back(std::string(text) + (c.th[i]->kind == kPauseClass ? " P" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(EnWordSearch, FindsDictionaryWordsAndTheirPunctuation) {
  Search s;
  s.rec.Char('a', 0, 1);
  s.rec.Char('n', 2, 3);
  s.rec.Char('d', 4, 4);
  s.rec.scores[{4, 4, 72}] = 0.2f;  // "." after "an"
  s.Run(0, 3);
  EXPECT_EQ(s.WordEnds(), (std::vector<std::string>{"an"}));
  s.Run(4, 4);
  EXPECT_EQ(s.WordEnds(), (std::vector<std::string>{"an.", "and"}));
  // The punctuation theory makes no successors, whatever the beam.
  for (int i = 0; i < s.set->SlotCount(); ++i) {
    THEORY& t = s.set->Slot(i);
    if (!(*t.flags & inUse) || !t.Has(punctAdded)) continue;
    const int before = s.set->Active();
    float ahead[kClassCount];
    std::fill(ahead, ahead + kClassCount, 0.0f);
    s.set->SetSegment(5);
    s.set->Walker().Expand(&t, s.set.get(), ahead, kDeadScore);
    EXPECT_EQ(s.set->Active(), before);
  }
}

TEST(EnWordSearch, SharedTheoryCollectsPathsUpToSix) {
  Search s;
  TH_SET& set = s.Start();
  set.SetSegment(10);
  const DictNode root = bcd_Root(&s.dict);
  // Two parents reaching the same node with the same reference share one theory.
  THEORY* a = set.MakeTheory(root, 5, 1, kMainDictKey, 7, 3, 1, -1, 0);
  THEORY* b = set.MakeTheory(root, 5, 1, kMainDictKey, 7, 4, 1, -2, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->pathBits, 0b11);
  EXPECT_EQ(set.Active(), 1);
  EXPECT_NE(set.MakeTheory(root, 5, 1, kMainDictKey, 8, 4, 1, -2, 0), a);  // other reference
  // Paths 2..5 start at 6, 1, 9, 12; the seventh replaces the smallest start below the segment.
  for (int start : {6, 1, 9, 12}) set.MakeTheory(root, 5, 1, kMainDictKey, 7, start, 1, -3, 0);
  ASSERT_EQ(a->pathBits, 0x3F);
  set.MakeTheory(root, 5, 1, kMainDictKey, 7, 11, 1, -4, 0);
  EXPECT_EQ(a->pathStart[3], 11);
  EXPECT_EQ(a->pathScore[3], -4);
  EXPECT_EQ(a->pathBits, 0x3F);
}

TEST(EnWordSearch, FullStoreDropsNewTheories) {
  Search s;
  s.params.maxTheories = 3;
  TH_SET& set = s.Start();
  const DictNode root = bcd_Root(&s.dict);
  for (int i = 0; i < 3; ++i)
    ASSERT_NE(set.MakeTheory(root, i, 1, kMainDictKey, 0, 0, 1, 0, 0), nullptr);
  EXPECT_EQ(set.MakeTheory(root, 9, 1, kMainDictKey, 0, 0, 1, 0, 0), nullptr);
  set.Free(&set.Slot(1));
  EXPECT_NE(set.MakeTheory(root, 9, 1, kMainDictKey, 0, 0, 1, 0, 0), nullptr);
}

TEST(EnWordSearch, InitialCapitalWithLowerCaseOff) {
  struct Case {
    uint32_t mode;
    uint32_t charSet;
    std::vector<std::string> words;
  } cases[] = {
      {1, recogUpperCase, {"An"}},
      {1, recogLowerCase, {}},  // initial capitals need upper case
      {0, recogUpperCase, {}},  // as written, "an" needs lower case
      {2, recogUpperCase, {}},  // "An" is not in the dictionary capitalised
  };
  for (const Case& c : cases) {
    Search s;
    s.params.charSet = c.charSet;
    s.rec.Char('A', 0, 0);
    s.rec.Char('n', 1, 1);
    s.Run(0, 1, c.mode);
    EXPECT_EQ(s.WordEnds(), c.words) << c.mode << " " << c.charSet;
  }
  Search s;
  s.rec.Char('N', 0, 0);
  s.rec.Char('o', 1, 1);
  s.Run(0, 1, 2);
  EXPECT_EQ(s.WordEnds(), (std::vector<std::string>{"No"}));
}

TEST(EnWordSearch, ThresholdEqualToTheScore) {
  // The root scores 0 and is the best: a beam of 0 puts the threshold on its score.
  for (float beam : {0.0f, 0.5f}) {
    Search s;
    s.params.propagateBeam = beam;
    s.rec.Char('a', 0, 0);
    s.Run(0, 0);
    EXPECT_EQ(s.WordEnds().size(), beam > 0 ? 1u : 0u) << beam;
  }
  // A successor whose parent score plus look-ahead equals the threshold is made.
  Search s;
  TH_SET& set = s.Start();
  set.SetSegment(0);
  set.Walker().NewRoots(&set, 0, 0, -2);
  THEORY* root = nullptr;
  for (int i = 0; i < set.SlotCount() && root == nullptr; ++i)
    if (*set.Slot(i).flags & inUse) root = &set.Slot(i);
  ASSERT_NE(root, nullptr);
  float ahead[kClassCount];
  std::fill(ahead, ahead + kClassCount, kDeadScore);
  ahead[CharToClass('a')] = 1;
  ahead[CharToClass('n')] = 0.5f;
  set.Walker().Expand(root, &set, ahead, -1);
  EXPECT_EQ(set.Active(), 2);  // the root and "a"; "n" falls short
}

TEST(EnWordSearch, HistogramScoreAtRank) {
  SCORE_HIST h;
  h.Reset(-10);
  for (float x : {-10.0f, -9.6f, -9.4f, -8.0f, -1e30f, 1e30f}) h.Add(x);
  struct Case {
    int rank;
    float score;
  } cases[] = {{1, 21.5f}, {2, -8.0f}, {3, -9.5f}, {5, -10.0f}, {6, -42.0f}, {7, -42.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(h.ScoreAtRank(c.rank), c.score) << c.rank;
}

TEST(EnWordSearch, WordEndDuplicatesWithAPause) {
  Search s;
  s.rec.Char('a', 0, 0);
  s.rec.Char('n', 1, 1);
  s.Run(0, 1);
  TH_SET& set = *s.set;
  THEORY* an = nullptr;
  for (int i = 0; i < set.SlotCount(); ++i)
    if ((*set.Slot(i).flags & inUse) && set.Slot(i).Has(wordComplete) && set.Slot(i).kind == 14)
      an = &set.Slot(i);
  ASSERT_NE(an, nullptr);
  // Its pause over the same word, scored like a finished theory.
  THEORY* pause =
      set.MakeTheory(an->node, an->index, an->node.depth + kPauseKeyOffset, an->key & kKeyFlags,
                     an->predecessor, 2, kPauseClass, an->score, 0);
  ASSERT_NE(pause, nullptr);
  pause->Set(scored, true);
  for (float delta : {-1.0f, 1.0f}) {
    pause->score = an->score + delta;
    WORD_END_CANDS c;
    ASSERT_TRUE(set.CollectWordEndTheories(&c));
    ASSERT_EQ(c.count, 1) << delta;
    EXPECT_EQ(c.th[0], delta > 0 ? pause : an) << delta;
    EXPECT_EQ(c.highest, c.th[0]->score);
  }
}

TEST(EnWordSearch, LongWritingKeepsPathRecordsBounded) {
  Search s;
  // Ten segments a letter, the last one twenty: 300 segments in all.
  for (size_t i = 0; i < kLong.size(); ++i) {
    const int last = i + 1 == kLong.size() ? 299 : static_cast<int>(10 * i + 9);
    s.rec.Char(kLong[i], static_cast<int>(10 * i), last, 100);
  }
  s.params.propagateBeam = 1e6f;
  s.Run(0, 299);
  const std::vector<std::string> ends = s.WordEnds();
  ASSERT_EQ(ends, (std::vector<std::string>{kLong}));
  for (int i = 0; i < s.set->SlotCount(); ++i) {
    const THEORY& t = s.set->Slot(i);
    if (!(*t.flags & inUse)) continue;
    const size_t n = strnlen(t.record, sizeof t.record);
    EXPECT_LE(n, static_cast<size_t>(kPathTextMax));
    if (t.Has(wordComplete) && t.kind != kPauseClass) {
      EXPECT_EQ(std::string(t.record).substr(0, 6), "p 0 9 ");
      EXPECT_EQ(std::string(t.record).substr(n - 2), "| ");  // whole items only
      EXPECT_GT(n, 500u);
    }
  }
}

}  // namespace
}  // namespace penlore::english::testing
