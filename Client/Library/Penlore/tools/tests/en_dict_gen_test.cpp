// The English dictionary generator: word selection, gloss counts, the unigram table it writes
// beside the dictionary, and the program's refusal of missing or empty inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "EnDictGen.h"
#include "files.h"
#include "penlore/english/EnDict.h"
#include "penlore/english/MemStream.h"
#include "temp_dir.h"

namespace penlore::datagen {
namespace {

namespace fs = std::filesystem;

// 50 usable words (with "Cat" beside "cat") plus lines the dictionary cannot hold.
const char kWordList[] =
    "the\ncat\nCat\nsat\non\nmat\ndog\nran\nfar\naway\nhouse\nwater\nfire\nearth\nair\n"
    "tree\nleaf\nroot\nbird\nfish\nsea\nsky\nsun\nmoon\nstar\nrain\nsnow\nwind\nstone\nsand\n"
    "hill\nroad\ncar\nbus\ntrain\nship\nboat\nbook\npen\nink\npaper\nword\nline\npage\n"
    "o'clock\nSt.\nA4\nzebra\nyak\nxenon\n"
    "the\n\nna\xc3\xafve\nhyphen-ated\nabcdefghijklmnopqrstuvwxyzabcd\n";

// A WordNet data file in miniature: a licence line, two synsets with glosses and examples.
const char kGlosses[] =
    "  1 This software and database is being provided the the the\n"
    "00001740 03 n 01 cat 0 000 | the cat's fur; \"The Cat sat\"; the end\n"
    "00001930 03 n 01 dog 0 000 | a 'dog' isn't here; Zebra-like\n";

struct Temp {
  vtest::TempDir folder{"endictgen"};
  const fs::path dir = folder.path();
  std::string Write(const std::string& name, const std::string& text) const {
    vtest::WriteFile(folder / name, text);
    return folder / name;
  }
};

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EnDictGen, KeepsWordsTheDictionaryCanHoldOnceInListOrder) {
  const std::vector<std::string> words = DictionaryWords(kWordList);
  ASSERT_EQ(words.size(), 50u);
  EXPECT_EQ(words.front(), "the");
  EXPECT_EQ(words[2], "Cat");
  EXPECT_EQ(words.back(), "xenon");
  for (const char* kept : {"o'clock", "St.", "A4"})
    EXPECT_NE(std::find(words.begin(), words.end(), kept), words.end()) << kept;
}

TEST(EnDictGen, CountsCaseFoldedGlossWordsOnly) {
  std::map<std::string, uint32_t> counts;
  CountGlossWords(kGlosses, &counts);
  // Lemma fields and the licence line do not count; quotes and punctuation end words.
  const std::map<std::string, uint32_t> expected = {
      {"the", 3}, {"cat's", 1}, {"fur", 1},   {"cat", 1},  {"sat", 1},   {"end", 1},
      {"a", 1},   {"dog", 1},   {"isn't", 1}, {"here", 1}, {"zebra", 1}, {"like", 1}};
  EXPECT_EQ(counts, expected);
}

TEST(EnDictGen, UnigramTableCoversEveryWordInIdOrderWithScaledScores) {
  std::map<std::string, uint32_t> counts;
  CountGlossWords(kGlosses, &counts);
  const std::vector<std::string> words = DictionaryWords(kWordList);
  std::string error;
  const EnDictBlobs blobs = BuildEnDict(words, counts, &error);
  ASSERT_FALSE(blobs.dict.empty()) << error;
  ASSERT_EQ(blobs.unigrams.size(), words.size() * 8);

  english::DictHeader d;
  auto s = english::MemStream::Create(blobs.dict.data(), blobs.dict.size());
  ASSERT_EQ(english::bcd_Load(&d, s.get()), 0);
  std::map<uint32_t, uint16_t> scoreOf;
  int64_t previous = -1;
  for (size_t i = 0; i < blobs.unigrams.size(); i += 8) {
    const uint8_t* e = &blobs.unigrams[i];
    const uint32_t id = e[0] | (e[1] << 8) | (e[2] << 16) | (uint32_t{e[3]} << 24);
    EXPECT_GT(int64_t{id}, previous);
    previous = id;
    EXPECT_EQ(e[6] | e[7], 0);
    scoreOf[id] = static_cast<uint16_t>(e[4] | (e[5] << 8));
  }
  // Add-one counts: "the" 3+1 (the most frequent), "cat" 1+1, unseen words 0+1; ln p mapped
  // so 4 gives 0 and 1 gives 65,535: 2 lies halfway.
  const std::map<std::string, uint16_t> expected = {
      {"the", 0},       {"cat", 32768},   {"Cat", 32768},     {"sat", 32768}, {"dog", 32768},
      {"zebra", 32768}, {"house", 65535}, {"o'clock", 65535}, {"A4", 65535}};
  for (const auto& [word, score] : expected) {
    const int id = english::bcd_GetWordid(&d, word.c_str());
    ASSERT_GE(id, 0) << word;
    EXPECT_EQ(scoreOf.at(static_cast<uint32_t>(id)), score) << word;
  }
  EXPECT_EQ(scoreOf.size(), words.size());
}

TEST(EnDictGen, RefusesAnEmptyWordList) {
  std::string error;
  EXPECT_TRUE(BuildEnDict({}, {{"the", 1}}, &error).dict.empty());
  EXPECT_FALSE(error.empty());
}

int RunGenerator(const std::string& args) {
  const int rc =
      std::system((std::string(PENLORE_DATAGEN) + " en-dict " + args + " 2>/dev/null").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(EnDictGen, ProgramWritesTheBlobsFromGivenFiles) {
  Temp t;
  const std::string list = t.Write("words", kWordList), gloss = t.Write("data.noun", kGlosses);
  ASSERT_EQ(RunGenerator(t.dir.string() + " " + list + " " + gloss), 0);
  std::map<std::string, uint32_t> counts;
  CountGlossWords(kGlosses, &counts);
  std::string error;
  const EnDictBlobs blobs = BuildEnDict(DictionaryWords(kWordList), counts, &error);
  EXPECT_EQ(ReadAll(t.dir / "en_dict.bin"), blobs.dict);
  EXPECT_EQ(ReadAll(t.dir / "en_unigrams.bin"), blobs.unigrams);
}

TEST(EnDictGen, ProgramFailsOnMissingOrEmptyInputsAndWritesNothing) {
  Temp t;
  const std::string list = t.Write("words", kWordList), gloss = t.Write("data.noun", kGlosses);
  const std::string empty = t.Write("empty", ""),
                    unusable = t.Write("unusable", "a-b\nna\xc3\xafve\n");
  const std::string noGloss = t.Write("data.verb", "  licence only | the\n");
  const std::string cases[] = {
      list + " " + (t.dir / "absent").string(),   // a missing gloss file
      (t.dir / "absent").string() + " " + gloss,  // a missing word list
      empty + " " + gloss,                        // an empty word list
      list + " " + empty,                         // an empty gloss file
      unusable + " " + gloss,                     // no word the dictionary can hold
      list + " " + noGloss,                       // no gloss words
      list + " " + t.dir.string(),                // a folder, not a file
  };
  for (const std::string& c : cases) {
    EXPECT_NE(RunGenerator(t.dir.string() + " " + c), 0) << c;
    EXPECT_FALSE(fs::exists(t.dir / "en_dict.bin")) << c;
  }
}

// An output name may stand for what is no file: a FIFO there is refused and left as it was,
// not replaced by a file of the same name.
TEST(EnDictGen, ProgramLeavesAFifoAtAnOutputNameAsItIs) {
  Temp t;
  const std::string list = t.Write("words", kWordList), gloss = t.Write("data.noun", kGlosses);
  const fs::path fifo = t.dir / "en_dict.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(RunGenerator(t.dir.string() + " " + list + " " + gloss), 0);
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace penlore::datagen
