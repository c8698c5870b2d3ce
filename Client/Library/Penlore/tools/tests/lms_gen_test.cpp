// The language data generator: n-gram models the engine binds, the common sentence starts,
// and the program putting the models into a model file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LmsGen.h"
#include "penlore/ModelSection.h"
#include "penlore/chinese/LMSet.h"
#include "penlore/chinese/LanguageModels.h"

namespace penlore::datagen {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kZhong = 0x4E2D, kGuo = 0x56FD, kJian = 0x95F4, kJia = 0x5BB6, kZhang = 0x5F20,
                   kSan = 0x4E09;

// 中国 often, 中间 and 国家 less, 张三 a name.
const char* kDict =
    "中国 500 ns\n"
    "中间 40 f\n"
    "国家 300 n\n"
    "中国人 60 n\n"
    "张三 30 nr\n"
    "bad line\n"
    "零 0 m\n";

int Score(VLCLM& m, std::initializer_list<uint16_t> codes) {
  uint32_t state = 0;
  int total = 0;
  for (uint16_t c : codes) total += m.NextScore(&state, c);
  return total;
}

TEST(LmsGen, ModelsBindAndRankWhatTheWordsSay) {
  const std::vector<TaggedWord> words = ReadTaggedWords(kDict);
  ASSERT_EQ(words.size(), 5u);  // the line without a frequency and the zero one are passed over
  EXPECT_EQ(words[0].text, u"中国");
  EXPECT_EQ(words[4].tag, "nr");

  const std::vector<uint8_t> chn = BuildNgramModel(words, "");
  VLCLM m;
  ASSERT_EQ(m.Load(chn.data(), static_cast<int>(chn.size())), 1);
  EXPECT_NEAR(m.GetWeight() * kScorePerLn * kLmShare, 4096, kScorePerLn * kLmShare);
  EXPECT_GT(Score(m, {kZhong, kGuo}), Score(m, {kZhong, kJian}));
  EXPECT_GT(Score(m, {kZhong, kGuo}), Score(m, {kZhong, 0x9F98}));         // an unseen character
  EXPECT_GT(Score(m, {kZhong, kGuo, 2}), Score(m, {kZhong, kGuo, kJia}));  // 中国 ends more often
  uint32_t state = 0;
  m.NextScore(&state, kZhong);
  uint16_t codes[4];
  int scores[4];
  ASSERT_EQ(m.Predict(state, codes, scores, 4), 2);
  EXPECT_EQ(codes[0], kGuo);
  EXPECT_EQ(codes[1], kJian);

  // The name model knows only the names.
  const std::vector<uint8_t> nam = BuildNgramModel(words, "nr");
  VLCLM names;
  ASSERT_EQ(names.Load(nam.data(), static_cast<int>(nam.size())), 1);
  EXPECT_GT(Score(names, {kZhang, kSan}), Score(names, {kZhang, kGuo}));
  EXPECT_TRUE(BuildNgramModel(words, "xx").empty());

  // Both as one "lms" section of tagged models.
  const std::vector<uint8_t> lms = BuildLmsSection(words);
  SectionView s;
  ASSERT_TRUE(ReadSection(lms.data(), static_cast<int64_t>(lms.size()), 0, &s));
  ASSERT_TRUE(TagIs(s, "lms"));
  chinese::LMSet set;
  ASSERT_EQ(set.Load(s.payload, s.length), 1);
  EXPECT_NE(set.Model(0), nullptr);
  EXPECT_NE(set.Model(2), nullptr);
}

// A line steps from word to word, steps the words never hold. After a rare character (鼹, too
// rare to keep a follower) or one the words lack (龘), such a step may cost no less than after
// a common one (中, whose own followers 国 and 间 leave little to back off): otherwise two
// characters read as one rare one win by the cheap step after it.
TEST(LmsGen, AStepOutOfAWordCostsNoLessAfterARareCharacter) {
  const std::string dict = std::string(kDict) + "鼹 2 n\n";
  const std::vector<uint8_t> chn = BuildNgramModel(ReadTaggedWords(dict), "");
  VLCLM m;
  ASSERT_EQ(m.Load(chn.data(), static_cast<int>(chn.size())), 1);
  auto step = [&m](uint16_t from, uint16_t to) { return Score(m, {from, to}) - Score(m, {from}); };
  for (uint16_t rare : {uint16_t{0x9F39}, uint16_t{0x9F98}}) {
    SCOPED_TRACE(rare);
    EXPECT_LE(step(rare, kJia), step(kZhong, kJia));
  }
}

// The same one order up: after a pair the words continue (中国, of 中国人) the next word (家)
// may cost no more than after a pair they never hold (间国); otherwise a line reads a common
// pair's first character as a rare one (你们在 as 馀们在).
TEST(LmsGen, AStepOutOfAPairCostsNoMoreAfterAPairTheWordsContinue) {
  const std::vector<uint8_t> chn = BuildNgramModel(ReadTaggedWords(kDict), "");
  VLCLM m;
  ASSERT_EQ(m.Load(chn.data(), static_cast<int>(chn.size())), 1);
  auto step = [&m](uint16_t a, uint16_t b, uint16_t to) {
    return Score(m, {a, b, to}) - Score(m, {a, b});
  };
  ASSERT_GT(Score(m, {kZhong, kGuo, 0x4EBA}), Score(m, {kJian, kGuo, 0x4EBA}));  // 中国人 held
  EXPECT_GE(step(kZhong, kGuo, kJia), step(kJian, kGuo, kJia));
}

TEST(LmsGen, CommonStartsTakeTheMostFrequentWithPinsAndExclusions) {
  const std::vector<TaggedWord> words = ReadTaggedWords(kDict);
  // 国 (860) 中 (600) 家 (300) 人 (60) 间 (40) 张 三 (30).
  const std::vector<uint16_t> starts = CommonStarts(words, 3, {0x4E01}, {kZhong});
  EXPECT_EQ(starts, (std::vector<uint16_t>{0x4E01, kGuo, kJia}));
  const std::string source = CommonStartsSource(starts);
  EXPECT_NE(source.find("kCommonStarts[] = {"), std::string::npos);
  EXPECT_NE(source.find("0x4E01, 0x56FD, 0x5BB6,"), std::string::npos);
}

TEST(LmsGen, ProgramReplacesTheModelFilesLanguageModels) {
  const fs::path dir = fs::temp_directory_path() / ("lms_gen_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "dict.txt") << kDict;
  {
    std::ofstream model(dir / "Penlore.dat", std::ios::binary);
    model.write("hwr\n\3\0\0\0abc", 11);
  }
  auto run = [&](const std::string& args) {
    const std::string cmd =
        std::string(PENLORE_DATAGEN) + " " + args + " > '" + (dir / "log").string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string model = "'" + (dir / "Penlore.dat").string() + "' ";
  const std::string dict = "'" + (dir / "dict.txt").string() + "'";
  ASSERT_EQ(run("lms " + model + dict), 0);
  ASSERT_EQ(run("lms " + model + dict), 0);  // a second run replaces, never repeats
  std::ifstream in(dir / "Penlore.dat", std::ios::binary);
  const std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* data = reinterpret_cast<const uint8_t*>(blob.data());
  std::vector<std::string> tags;
  for (int64_t pos = 0; pos < static_cast<int64_t>(blob.size());) {
    SectionView s;
    ASSERT_TRUE(ReadSection(data, static_cast<int64_t>(blob.size()), pos, &s));
    tags.emplace_back(reinterpret_cast<const char*>(s.tag), 3);
    pos = s.end;
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"hwr", "lms"}));
  // A notice beside the model names the word list, once.
  std::ofstream(dir / "Penlore.NOTICE.txt") << "Penlore.dat: the model.\n";
  ASSERT_EQ(run("lms " + model + dict), 0);
  ASSERT_EQ(run("lms " + model + dict), 0);
  std::ifstream noticeFile(dir / "Penlore.NOTICE.txt");
  const std::string notice((std::istreambuf_iterator<char>(noticeFile)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(notice.find("Penlore.dat: the model.\n"), 0u);
  const std::size_t named = notice.find("python3-jieba");
  ASSERT_NE(named, std::string::npos);
  EXPECT_EQ(notice.find("python3-jieba", named + 1), std::string::npos);
  // An empty word list or a file that is no model fails with a reason and leaves the file.
  std::ofstream(dir / "empty.txt").close();
  EXPECT_EQ(run("lms " + model + "'" + (dir / "empty.txt").string() + "'"), 1);
  std::ofstream(dir / "junk.dat") << "no sections here";
  EXPECT_EQ(run("lms '" + (dir / "junk.dat").string() + "' " + dict), 1);
  std::ifstream log(dir / "log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("penlore_datagen: "), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace penlore::datagen
