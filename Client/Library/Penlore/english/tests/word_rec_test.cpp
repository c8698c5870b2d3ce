// The word level of the English recognizer: word ends, following words and their case, the kept
// theories, the language model and the recognizer instance on a sketched word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "InkSketch.h"
#include "ScriptedRec.h"
#include "penlore/english/WordRec.h"

namespace penlore::english::testing {
namespace {

// Tests word recognition at three depths: TH_LISTS over a scripted character recognizer, WORD_REC
// over small in-memory tables, and EnRecognizer, the front that takes options and ink. Words
// scripts which letters sit on which segments and returns the candidate texts, while Blobs and
// Instance build the net, table and dictionary bytes that the parameters point to. A WORD_REC
// needs its nets, dictionary and character set in place before it recognises; an EnRecognizer
// needs one of its Init calls first. At each depth the words end up in a WORD_CAND_LIST, which the
// tests read by index.
std::vector<uint8_t> DictBlob(const std::vector<std::string>& words) {
  std::string error;
  return EnDictWriter::Write(words, &error);
}

// A scripted search over words written one character per segment.
struct Words {
  std::vector<uint8_t> blob = DictBlob({"a", "an", "and", "no", "No", "Dr.", "good", "go"});
  DictHeader dict;
  std::unique_ptr<EnInk> ink = NewInk();
  // Takes the raw pointer of `ink`, so `ink` must stay declared above it: members are built in
  // order of declaration.
  ScriptedRec rec{ink.get()};
  REC_PARAMS params = WordMode();
  WordModel model;
  WORD_CAND_LIST out;

  Words() {
    params.penWord = -1;
    params.spaceThresh = -99;
    params.lmWeight = 0.77f;
    auto s = MemStream::Create(blob.data(), blob.size());
    EXPECT_EQ(bcd_Load(&dict, s.get()), 0);
  }
  // One class per segment, from segment 0 on; a "." is class 72.
  void Write(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const int seg = static_cast<int>(i);
      // First and last segment are the same, so a letter's position in the text is also its
      // segment: "anno" fills segments 0 to 3.
      rec.Char(text[i], seg, seg, text[i] == '.' ? 0.2f : 0.1f);
    }
  }
  std::vector<std::string> Run(int last) {
    // The lists are built anew for each run, but `out` is a member, so a test can still read
    // scores and start segments after the texts are returned.
    TH_LISTS lists({&rec}, &dict, &model, ink.get(), &params, 0);
    lists.Run(0, last);
    lists.FillResults(&out);
    std::vector<std::string> texts;
    for (int i = 0; i < out.Count(); ++i) texts.push_back(out.At(i).text);
    return texts;
  }
  bool Has(const std::vector<std::string>& texts, const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  }
};

TEST(EnWordRec, TwoWordsWithTheirStartSegments) {
  Words w;
  w.Write("anno");
  // Leaves segments 1 and 3 as word ends, which fits "an" and "no". Without the 0, the dictionary
  // word "a" could end there too.
  w.rec.noWordEnd = {0, 2};
  const auto texts = w.Run(3);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "an no");
  // Start segments run from the last word back to the first: "no" starts at 2, "an" at 0.
  EXPECT_EQ(w.out.Segments()[0], (std::vector<int32_t>{2, 0}));
  for (int i = 1; i < w.out.Count(); ++i) EXPECT_LE(w.out.At(i).score, w.out.At(i - 1).score);
}

TEST(EnWordRec, LastStrokesThatCannotEndAWord) {
  Words w;
  w.Write("anno");
  // With segment 3 barred as well, "no" can never be finished, and the best result is the word
  // that ended at segment 1.
  w.rec.noWordEnd = {0, 2, 3};
  const auto texts = w.Run(3);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "an");
  // A gap too unlikely to be a space ends no word.
  Words tight;
  // The same writing and word ends as in the first test; only the space entry differs, so it alone
  // must remove "an no".
  tight.Write("anno");
  tight.rec.noWordEnd = {0, 2};
  tight.rec.spaces[2] = 200;
  EXPECT_FALSE(tight.Has(tight.Run(3), "an no"));
}

TEST(EnWordRec, CaseOfFirstAndFollowingWords) {
  // A case passes on the strings it lists as present or absent; other results are not checked.
  struct Case {
    const char* name;
    std::vector<std::pair<int, char>> extra;  // (segment, letter) beside the written text
    const char* text;
    int caps;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"first word as written", {}, "an", 1, {"an"}, {}},
      {"first word with an initial capital", {{0, 'A'}}, "an", 1, {"An", "an"}, {}},
      {"no initial capital unless proposed", {{0, 'A'}}, "an", 0, {"an"}, {"An"}},
      {"dictionary capitals always", {{0, 'N'}}, "no", 0, {"No", "no"}, {}},
      {"after a sentence end only capitals", {{3, 'N'}}, "an.no", 1, {"an. No"}, {"an. no"}},
      {"a capitalised abbreviation lets any case follow",
       {{0, 'D'}, {1, 'r'}, {3, 'N'}},
       "Dr.no",
       1,
       {"Dr. no", "Dr. No"},
       {}},
  };
  for (const Case& c : cases) {
    Words w;
    w.params.proposeCaps = c.caps;
    w.Write(c.text);
    // The extra letter competes with the written one on the same segment and does not replace it,
    // which is why "An" and "an" can both come out.
    for (auto [seg, ch] : c.extra) w.rec.Char(ch, seg, seg);
    w.rec.noWordEnd = {0};
    // The longer texts hold two words with the period at segment 2. Barring 0, 1 and 3 leaves 2
    // and 4 as ends, so the first word must take its period along and the second must be whole.
    if (std::strlen(c.text) > 3) w.rec.noWordEnd = {0, 1, 3};
    const auto texts = w.Run(static_cast<int>(std::strlen(c.text)) - 1);
    std::string all;
    for (const auto& t : texts) all += "[" + t + "]";
    for (const auto& t : c.present)
      EXPECT_TRUE(w.Has(texts, t)) << c.name << ": " << t << " in " << all;
    for (const auto& t : c.absent) EXPECT_FALSE(w.Has(texts, t)) << c.name << ": " << t;
  }
}

TEST(EnWordRec, EleventhTheoryReplacesTheLowestOnlyWhenStrictlyBetter) {
  WORD_END_LIST L;
  auto theory = [](float score, int id) {
    auto w = std::make_unique<WORD_THEORY>();
    w->score = score;
    w->wordId = id;
    return w;
  };
  // Fills the list with scores of -1, except ids 4 and 7 at -6. The tie shows which of two equally
  // low theories gives way: -5.5 takes place 4 and leaves 7 alone.
  for (int i = 0; i < kWordEndMax; ++i)
    EXPECT_TRUE(TH_LISTS::KeepBest(&L, theory(-1.0f - (i == 4 ? 5 : 0) - (i == 7 ? 5 : 0), i)));
  EXPECT_FALSE(TH_LISTS::KeepBest(&L, theory(-6.0f, 10)));  // equal to the lowest
  EXPECT_TRUE(TH_LISTS::KeepBest(&L, theory(-5.5f, 11)));
  EXPECT_EQ(L.count, kWordEndMax);
  EXPECT_EQ(L.words[4]->wordId, 11);  // the first of the two lowest
  EXPECT_EQ(L.words[7]->wordId, 7);
}

TEST(EnWordRec, UnigramScores) {
  // The ids rise as unsigned numbers; compared as signed, 0x80000000 would come first and the
  // lookup would miss it.
  WordModel m({{5, 1000}, {9, 2000}, {0x80000000u, 3000}});
  struct Case {
    uint32_t id;
    int index;
  } cases[] = {{5, 0}, {9, 1}, {0x80000000u, 2}, {7, 0}, {1, 0}, {0xFFFFFFFFu, 0}};
  // An unknown id gets index 0, the same as the first entry, so the index does not tell whether
  // the id was found: 7 and 5 both give 0.
  for (const Case& c : cases) EXPECT_EQ(m.UnigramIndex(c.id), c.index) << c.id;
  // The score is the stored value divided by -10000: 1000 gives -0.1 and 3000 gives -0.3.
  EXPECT_FLOAT_EQ(m.UnigramScore(0), -0.1f);
  EXPECT_FLOAT_EQ(m.UnigramScore(2), -0.3f);
  EXPECT_EQ(WordModel().UnigramScore(WordModel().UnigramIndex(3)), 0.0f);
}

TEST(EnWordRec, StartSegmentIsReadByPosition) {
  // An item is a character, its first and last segment and a score. In "4 3 5  1.00 | " the 4 is
  // the written character and the start is 3, so the number must be taken by its place and not as
  // the first digits found. Text without a number in that place gives -1.
  struct Case {
    const char* path;
    int start;
  } cases[] = {{"a 0 1  0.50 | ", 0},
               {"4 3 5  1.00 | t 6 7  2.00 | ", 3},
               {"- 12 12  0.10 | ", 12},
               {"", -1},
               {"x", -1},
               {"a b", -1}};
  for (const Case& c : cases) {
    WORD_THEORY w;
    w.pathText.reset(new char[std::strlen(c.path) + 1]);
    std::strcpy(w.pathText.get(), c.path);
    EXPECT_EQ(w.StartSegment(), c.start) << c.path;
  }
}

// A net whose biases favour "a", small character tables and a dictionary.
struct Blobs {
  // The net prefers "a" whatever the ink, so the words made only of a's give the search something
  // to complete for any short run of segments.
  std::vector<uint8_t> net, tables, dict = DictBlob({"a", "aa", "aaa", "aaaa", "an", "can"});

  Blobs() {
    EnNetWriter w({NNET::kInputs, NNET::kOutputs});
    std::vector<float> weights(w.WeightCount(), 0.0f);
    // Each output has kInputs weights followed by its bias, so the last value of the second row
    // belongs to class 1. All other weights are 0, which makes the net's answer independent of its
    // input.
    weights[2 * (NNET::kInputs + 1) - 1] = 4;  // the bias of class 1, "a"
    net = w.Write(weights);
    // Writes the highest byte first; -5 goes out as FF FF FF FB.
    auto put32 = [this](uint32_t v) {
      for (int sh = 24; sh >= 0; sh -= 8) tables.push_back(static_cast<uint8_t>(v >> sh));
    };
    for (uint32_t v : {3u, static_cast<uint32_t>(-5), 5u, 5u, 1020u}) put32(v);
    tables.insert(tables.end(), {4, 0});
    for (uint32_t v : {7u, 8u, 9u}) put32(v);
    tables.insert(tables.end(), {0, 1});
    for (uint32_t v : {1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) put32(v);
    tables.insert(tables.end(), {0, 0});
    for (uint32_t v : {0u, 1u}) put32(v);
  }
  // The pointers lead into this object's own vectors, so they hold only while it lives and the
  // vectors keep their size.
  EnTables Tables() const {
    return {net.data(),    static_cast<int32_t>(net.size()),
            tables.data(), static_cast<int32_t>(tables.size()),
            dict.data(),   static_cast<int32_t>(dict.size())};
  }
};

// `rec` receives the address of `params` before the constructor body fills it, so loading has to
// wait until construction is over. The parameters point into the vectors of the Blobs base; a
// copied Instance would still point into the original.
struct Instance : Blobs {
  REC_PARAMS params = WordMode();
  WORD_REC rec{&params};

  Instance() {
    params.charNetData = net.data();
    params.charNetSize = static_cast<int32_t>(net.size());
    params.tableData = tables.data();
    params.tableSize = static_cast<int32_t>(tables.size());
    params.pDictData = dict.data();
    params.dictSize = static_cast<int32_t>(dict.size());
    params.dictSelect = 1;
    params.penWord = -1;
    params.spaceThresh = -99;
    params.lmWeight = 0.77f;
    params.wordSegThresh = 0.9f;
    params.wordSegRange = -4;
  }
};

TEST(EnWordRec, LoadSteps) {
  struct Case {
    const char* name;
    // Despite the names these are the new sizes, not the bytes taken off, and 0 leaves a blob
    // whole.
    size_t netCut, tableCut, dictCut;
    int nets, dict;
  } cases[] = {
      {"whole", 0, 0, 0, 0, 0},
      {"short net", 100, 0, 0, -3, 0},
      {"short table", 0, 10, 0, -3, 0},
      {"no table", 0, ~size_t{0}, 0, -3, 0},
      {"short dictionary", 0, 0, 20, 0, -3},
  };
  for (const Case& c : cases) {
    Instance in;
    if (c.netCut) in.params.charNetSize = static_cast<int32_t>(c.netCut);
    // Since 0 means no cut, a table of size zero needs its own mark, ~size_t{0}.
    if (c.tableCut)
      in.params.tableSize = c.tableCut == ~size_t{0} ? 0 : static_cast<int32_t>(c.tableCut);
    if (c.dictCut) in.params.dictSize = static_cast<int32_t>(c.dictCut);
    // The two loads fail separately: a bad net or table gives -3 here while the dictionary still
    // loads, and the other way round.
    EXPECT_EQ(in.rec.LoadCharNets(), c.nets) << c.name;
    EXPECT_EQ(in.rec.LoadDictionary(), c.dict) << c.name;
  }
}

TEST(EnWordRec, RecognizesASketchedWordAndLeavesNoState) {
  Instance in;
  ASSERT_EQ(in.rec.LoadCharNets(), 0);
  ASSERT_EQ(in.rec.LoadDictionary(), 0);
  in.params.charSet = 0;
  EXPECT_EQ(in.rec.SetCharSetMode(), -1);
  in.params.charSet = recogLowerCase | recogUpperCase | recogDigits;
  EXPECT_EQ(in.rec.SetCharSetMode(), 0);
  InkSketch sketch;
  sketch.Stroke(Humps(0, 0, 60, 40, 3));
  auto recognize = [&](std::vector<std::string>* texts) {
    // Recognize takes the points and the count through writable pointers, so each run gets a fresh
    // copy and both start from the same input.
    std::vector<InkPoint> pts = sketch.Points();
    int n = static_cast<int>(pts.size());
    WORD_CAND_LIST out;
    const int r = in.rec.Recognize(pts.data(), &n, true, &out);
    for (int i = 0; i < out.Count(); ++i) {
      texts->push_back(out.At(i).text);
      EXPECT_FALSE(out.Segments()[static_cast<size_t>(i)].empty());
      for (int32_t seg : out.Segments()[static_cast<size_t>(i)]) EXPECT_GE(seg, 0);
    }
    return r;
  };
  std::vector<std::string> first, second;
  ASSERT_EQ(recognize(&first), 0);
  EXPECT_FALSE(first.empty());
  // No selected trace and no lists may remain after a call; leftovers could change the second run,
  // whose words must equal the first.
  EXPECT_FALSE(in.rec.GetInk()->HasSelectedTraces());
  EXPECT_EQ(in.rec.lists, nullptr);
  ASSERT_EQ(recognize(&second), 0);
  EXPECT_EQ(first, second);
  // No ink: nothing recognised, the list emptied.
  WORD_CAND_LIST out;
  // Without a word already in the list, a count of 0 after the call would not show that it was
  // cleared.
  out.Add(new char[2]{'x', 0}, 1);
  int zero = 0;
  EXPECT_EQ(in.rec.Recognize(nullptr, &zero, true, &out), 0);
  EXPECT_EQ(out.Count(), 0);
  // A dot is not enlarged as small writing is: its close points still fall together.
  std::vector<InkPoint> dot = {{0, 0, 1}, {1, 0, 1}, {2, 1, 1}, {1, 2, 1},
                               {0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {-1, -1, 0}};
  int n = static_cast<int>(dot.size());
  EXPECT_EQ(in.rec.Recognize(dot.data(), &n, true, &out), kInkTooFew);
  EXPECT_EQ(out.Count(), 0);
  EXPECT_FALSE(in.rec.GetInk()->HasSelectedTraces());
}

std::vector<EnPoint> SketchedWord() {
  InkSketch sketch;
  sketch.Stroke(Humps(0, 0, 60, 40, 3));
  std::vector<EnPoint> out;
  for (const InkPoint& p : sketch.Points()) out.push_back({p.x, p.y, p.flags});
  return out;
}

TEST(EnRecognizerFront, InitialisationOverTheTables) {
  Blobs blobs;
  EnRecognizer front;
  EXPECT_EQ(front.SetOption(3, 1), 0);  // no record yet
  EXPECT_EQ(front.Reset(3), 0);
  EXPECT_EQ(front.InitBuiltin("data", nullptr, "dict"), 0);
  EXPECT_EQ(front.Params(), nullptr);
  ASSERT_EQ(front.InitTables(blobs.Tables()), 1);
  // The reference is kept across the second InitTables below, which works because the same record
  // is rewritten in place.
  const REC_PARAMS& p = *front.Params();
  EXPECT_EQ(p.recogUnit, 2);
  EXPECT_EQ(p.charSet, recogLowerCase | recogUpperCase | recogDigits);
  EXPECT_EQ(p.maxTheories, 1600);
  ASSERT_EQ(front.SetOption(8, 0), 1);
  // A second initialisation resets the record and keeps the instance.
  EnInk* ink = front.GetInk();
  // The 0 does not mean that nothing happened: proposeCaps, set to 0 just before, is back at 1.
  EXPECT_EQ(front.InitTables(blobs.Tables()), 0);
  EXPECT_EQ(p.proposeCaps, 1);
  EXPECT_EQ(front.GetInk(), ink);
  EXPECT_EQ(front.Reset(3), 1);
  // The built-in tables all load.
  EnRecognizer builtin;
  EXPECT_EQ(builtin.InitBuiltin("data", "tab", "dict"), 1);
  // Without nets and tables the instance stays and recognises nothing.
  EnTables noNets = blobs.Tables();
  noNets.nets = noNets.tables = nullptr;
  noNets.netsSize = noNets.tablesSize = 0;
  EnRecognizer bare;
  EXPECT_EQ(bare.InitTables(noNets), 0);
  ASSERT_NE(bare.GetInk(), nullptr);
  const std::vector<EnPoint> pts = SketchedWord();
  const Ink ink2{static_cast<int32_t>(pts.size()), pts.data()};
  WORD_CAND_LIST out;
  // The answer 1 says that the ink was accepted, not that words were found.
  EXPECT_EQ(bare.RecognizeInk(&ink2, &out), 1);
  EXPECT_EQ(out.Count(), 0);
}

TEST(EnRecognizerFront, Options) {
  struct Case {
    int option, on, answer;
    uint32_t charSet;
    int punct, caps;
    uint32_t dict;
  } cases[] = {
      {2, 0, 1, recogLowerCase | recogUpperCase, 1, 1, 1},
      {3, 2, 1, recogUpperCase | recogDigits, 1, 1, 1},  // only the low bit counts
      {4, 0, 1, recogLowerCase | recogDigits, 1, 1, 1},
      {5, 1, 1, recogLowerCase | recogUpperCase | recogDigits | recogSymbols, 1, 1, 1},
      {6, 1, 1, 0x1F, 1, 1, 1},
      {6, 0, 1, 0, 1, 1, 1},
      {7, 5, 1, recogLowerCase | recogUpperCase | recogDigits, 5, 1, 1},
      {8, 0, 1, recogLowerCase | recogUpperCase | recogDigits, 1, 0, 1},
      {9, 0, 1, recogLowerCase | recogUpperCase | recogDigits, 1, 1, 0},
      {10, 1, 0, recogLowerCase | recogUpperCase | recogDigits, 1, 1, 1},
      {1, 1, 0, recogLowerCase | recogUpperCase | recogDigits, 1, 1, 1},
  };
  EnRecognizer front;
  front.InitBuiltin("data", "tab", "dict");
  for (const Case& c : cases) {
    // Brings the record back to its defaults, so that no case sees the option set by the one
    // before.
    front.InitBuiltin("data", "tab", "dict");
    EXPECT_EQ(front.SetOption(c.option, c.on), c.answer) << c.option;
    const REC_PARAMS& p = *front.Params();
    // Options 2 to 6 touch only the character set, and option 6 sets or clears the whole mask.
    // Option 7 stores its number as given, so 5 stays 5, while options 1 and 10 answer 0 and
    // change none of the checked fields.
    EXPECT_EQ(p.charSet, c.charSet) << c.option << " " << c.on;
    EXPECT_EQ(p.proposePunct, c.punct) << c.option;
    EXPECT_EQ(p.proposeCaps, c.caps) << c.option;
    EXPECT_EQ(p.dictSelect, c.dict) << c.option;
  }
  EXPECT_EQ(front.SetRecogUnit(1, 2), 0);
  EXPECT_EQ(front.Params()->recogUnit, 2);
  // 0x101 is accepted but stored as 1, its high bit dropped; the refused call before it left the
  // unit at 2.
  EXPECT_EQ(front.SetRecogUnit(0, 0x101), 1);
  EXPECT_EQ(front.Params()->recogUnit, 1);
}

TEST(EnRecognizerFront, RecognitionIntoTheList) {
  Blobs blobs;
  EnRecognizer front;
  ASSERT_EQ(front.InitTables(blobs.Tables()), 1);
  const std::vector<EnPoint> pts = SketchedWord();
  const Ink ink{static_cast<int32_t>(pts.size()), pts.data()};
  WORD_CAND_LIST out;
  ASSERT_EQ(front.RecognizeInk(&ink, &out), 1);
  ASSERT_GT(out.Count(), 0);
  const std::string top = out.At(0).text;
  // An empty ink is refused and the list kept.
  const Ink empty{0, pts.data()}, null{5, nullptr};
  EXPECT_EQ(front.RecognizeInk(&empty, &out), 0);
  EXPECT_EQ(front.RecognizeInk(&null, &out), 0);
  EXPECT_EQ(out.At(0).text, top);
  // Accepted ink that cannot be recognised leaves no stale words.
  front.SetOption(6, 0);
  EXPECT_EQ(front.RecognizeInk(&ink, &out), 1);
  EXPECT_EQ(out.Count(), 0);
  front.SetOption(3, 1);
  ASSERT_EQ(front.RecognizeInk(&ink, &out), 1);
  EXPECT_EQ(out.At(0).text, top);
  // The count is far beyond the points really there, so it must be refused before they are read.
  // Unlike an empty ink, this refusal also clears the list.
  const Ink huge{50001, pts.data()};
  EXPECT_EQ(front.RecognizeInk(&huge, &out), 0);
  EXPECT_EQ(out.Count(), 0);
}

TEST(EnRecognizerFront, FullListRefusesTheEleventh) {
  WORD_CAND_LIST list;
  EXPECT_EQ(list.Capacity(), 10);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(list.Add(new char[2]{static_cast<char>('a' + i), 0}, 0), 0);
  // Refused although its second argument is higher than those held: a full list does not push out
  // an entry as KeepBest does.
  EXPECT_EQ(list.Add(new char[2]{'z', 0}, 1), -1);
  EXPECT_EQ(list.Count(), 10);
  EXPECT_STREQ(list.At(9).text, "j");
}

}  // namespace
}  // namespace penlore::english::testing
