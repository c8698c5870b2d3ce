// The word dictionary and unigram table built into the library from the packaged word lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "InkSketch.h"
#include "penlore/english/CharNet.h"
#include "penlore/english/CharRec.h"
#include "penlore/english/EnDict.h"
#include "penlore/english/EnRecognizer.h"
#include "penlore/english/MemStream.h"
#include "penlore/english/WordRec.h"

namespace penlore::english {
namespace {

constexpr uint32_t kFirstId = 3;  // the dictionary numbers its words from 3

struct Builtin {
  EnTables t = BuiltinTables();
  DictHeader d;
  int rc = -1;
  size_t left = 0;
  Builtin() {
    auto s = MemStream::Create(t.dict, static_cast<size_t>(t.dictSize));
    if (!s) return;
    rc = bcd_Load(&d, s.get());
    left = s->Remaining();
  }
};

TEST(EnBuiltinTables, DictionaryLoadsWholeAndEveryWordComesBack) {
  Builtin b;
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.left, 0u);
  ASSERT_GT(b.d.wordCount, 0u);
  char buf[kDictMaxWord];
  for (uint32_t id = kFirstId; id < b.d.wordCount + kFirstId; ++id) {
    const std::string w = bcd_GetWord(&b.d, id, buf, kDictMaxWord);
    ASSERT_FALSE(w.empty()) << id;
    ASSERT_EQ(bcd_GetWordid(&b.d, w.c_str()), static_cast<int>(id)) << w;
  }
}

TEST(EnBuiltinTables, KnowsListWordsAndNotOthers) {
  Builtin b;
  ASSERT_EQ(b.rc, 0);
  for (const char* w : {"the", "house", "water", "American", "o'clock", "aardvark"})
    EXPECT_GE(bcd_GetWordid(&b.d, w), 0) << w;
  for (const char* w : {"xqzv", "housee", "naïve", "hyphen-ated", ""})
    EXPECT_EQ(bcd_GetWordid(&b.d, w), -1) << w;
}

TEST(EnBuiltinTables, UnigramsScoreEveryWordByGlossFrequency) {
  Builtin b;
  ASSERT_EQ(b.rc, 0);
  const std::vector<UnigramEntry> table =
      ReadUnigrams(b.t.unigrams, static_cast<size_t>(b.t.unigramsSize));
  ASSERT_EQ(table.size(), b.d.wordCount);
  const WordModel model(table);
  // Every word has its own entry, so none falls back to entry 0.
  for (uint32_t id = kFirstId; id < b.d.wordCount + kFirstId; ++id)
    ASSERT_EQ(table[static_cast<size_t>(model.UnigramIndex(id))].id, id);
  auto score = [&](const char* w) {
    return model.UnigramScore(model.UnigramIndex(static_cast<uint32_t>(bcd_GetWordid(&b.d, w))));
  };
  EXPECT_GT(score("the"), score("house"));
  EXPECT_GT(score("house"), score("aardvark"));
  EXPECT_LE(score("the"), 0.0f);
  EXPECT_GE(score("aardvark"), -6.5535f);
}

TEST(EnBuiltinTables, CharacterNetAndTablesLoadWhole) {
  const EnTables t = BuiltinTables();
  // 2 + 6 + 4 x (120 x 257 + 72 x 121): the 256-120-72 layout.
  ASSERT_EQ(t.netsSize, 158216);
  auto s = MemStream::Create(t.nets, static_cast<size_t>(t.netsSize));
  NNET net;
  ASSERT_EQ(net.Load(s.get()), 0);
  EXPECT_EQ(s->Remaining(), 0u);
  ASSERT_EQ(net.LayerCount(), 3);
  EXPECT_EQ(net.Layer(1).nodes, 120);
  s = MemStream::Create(t.tables, static_cast<size_t>(t.tablesSize));
  CharTableA a;
  CharTableB b;
  ASSERT_EQ(LoadCharTableA(s.get(), &a), 0);
  ASSERT_EQ(LoadCharTableB(s.get(), &b), 0);
  EXPECT_EQ(s->Remaining(), 0u);
  // A trained net: the classes it gives a plain input are not all alike.
  std::vector<float> work(static_cast<size_t>(net.TotalNodes()));
  net.BindBuffer(work.data());
  std::fill(net.Input(), net.Input() + NNET::kInputs, 0.5f);
  net.Forward();
  const float* p = net.Output();
  EXPECT_GT(*std::max_element(p, p + NNET::kOutputs), 2 * *std::min_element(p, p + NNET::kOutputs));
}

// The texts a recognizer reads from three arched words of 2 to 4 humps, best first.
std::vector<std::vector<std::string>> ReadArches(EnRecognizer& rec) {
  std::vector<std::vector<std::string>> out;
  WORD_CAND_LIST list;
  for (int humps = 2; humps <= 4; ++humps) {
    testing::InkSketch sketch;
    sketch.Stroke(testing::Humps(0, 0, 60, 40, humps));
    std::vector<EnPoint> pts;
    for (const InkPoint& p : sketch.Points()) pts.push_back({p.x, p.y, p.flags});
    const Ink ink{static_cast<int32_t>(pts.size()), pts.data()};
    rec.Reset(3);
    out.emplace_back();
    if (rec.RecognizeInk(&ink, &list) != 1) continue;
    for (int i = 0; i < list.Count(); ++i) out.back().push_back(list.At(i).text);
  }
  return out;
}

// Every recognizer over the built-in tables (one per engine session) walks the one dictionary
// and net loaded for the process, each with a work buffer of its own, so sessions on several
// threads read at once and read as one alone does.
TEST(EnBuiltinTables, RecognizersShareOneLoadedCopyAndReadAtOnce) {
  EnRecognizer first, second;
  ASSERT_EQ(first.InitBuiltin("data", "tab", "dict"), 1);
  ASSERT_EQ(second.InitBuiltin("data", "tab", "dict"), 1);
  const WORD_REC& a = *first.Instance();
  const WORD_REC& b = *second.Instance();
  ASSERT_NE(a.dict, nullptr);
  EXPECT_EQ(a.dict, b.dict);
  EXPECT_EQ(a.netTables, b.netTables);
  EXPECT_EQ(a.model, b.model);
  EXPECT_EQ(a.nets.net.Layer(1).w, b.nets.net.Layer(1).w);

  const std::vector<std::vector<std::string>> alone = ReadArches(first);
  ASSERT_FALSE(alone.front().empty());
  // Four sessions, each reading the words five times over.
  using Reading = std::vector<std::vector<std::string>>;
  std::vector<std::vector<Reading>> read(4, std::vector<Reading>(5));
  std::vector<std::thread> threads;
  for (std::vector<Reading>& rounds : read)
    threads.emplace_back([&rounds] {
      EnRecognizer rec;
      if (rec.InitBuiltin("data", "tab", "dict") != 1) return;
      for (Reading& r : rounds) r = ReadArches(rec);
    });
  for (std::thread& t : threads) t.join();
  for (const std::vector<Reading>& rounds : read)
    for (const Reading& r : rounds) EXPECT_EQ(r, alone);
}

TEST(EnBuiltinTables, MalformedUnigramBlobsGiveAnEmptyTable) {
  const uint8_t two[16] = {1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0};
  const uint8_t falling[16] = {2, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0};
  const uint8_t repeated[16] = {1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(ReadUnigrams(two, 16).size(), 2u);
  EXPECT_EQ(ReadUnigrams(two, 16)[1].score, 7);
  struct Case {
    const uint8_t* data;
    size_t size;
  } cases[] = {{two, 12}, {two, 7}, {nullptr, 16}, {falling, 16}, {repeated, 16}};
  for (const Case& c : cases) EXPECT_TRUE(ReadUnigrams(c.data, c.size).empty()) << c.size;
}

}  // namespace
}  // namespace penlore::english
