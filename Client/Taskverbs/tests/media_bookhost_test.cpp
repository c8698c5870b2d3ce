// The media commands end to end: the stand-in host in the suite folder loads the module,
// which reaches the real wrappers and the outside libraries' stand-ins there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

std::string Wav(int ms) { return tvtest::ToneWav(ms, 6000, 330); }

class MediaBookHostTest : public tvtest::SuiteCopyTest {
 protected:
  // Runs the host on a script in the test's folder (also its current folder); its lines.
  std::vector<std::string> Script(const std::string& script) {
    tvtest::WriteFile(dir_ / "script.txt", script);
    const tvtest::CommandOutput run = tvtest::RunCommand("cd '" + dir_.path() + "' && '" + suite_ +
                                                         "/BookHost' --script script.txt");
    EXPECT_EQ(run.status, 0) << run.output;
    return run.lines;
  }
  // penlorehcr starts the real engine on the model beside it, which a build without the
  // stroke data (scripts/install-deps) does not make; without it the handwriting cases skip,
  // saying so, as CTest leaves out the engine's own tests.
  bool HasModel() const { return static_cast<bool>(std::ifstream(suite_ + "/Penlore.dat")); }
};

TEST_F(MediaBookHostTest, PlaysASoundWithItsEvents) {
  tvtest::WriteFile(dir_ / "tone.wav", Wav(300));
  const auto lines = Script("run taskverbs_sndaudiolen " + (dir_ / "tone.wav") +
                            "\nrun taskverbs_sndplay " + (dir_ / "tone.wav") + "\nwait 5\n");
  // How many "playing" ticks a 300 ms sound gets depends on how busy the machine is; their
  // order and the events around them do not.
  ASSERT_GE(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "result taskverbs_sndaudiolen 300");
  EXPECT_EQ(lines[1], "result taskverbs_sndplay ");
  EXPECT_EQ(lines[2], R"(event onClientInvoked {\"evt\":\"play_start\",\"data\":\"\"})");
  EXPECT_THAT(lines[3],
              StartsWith(R"(event onClientInvoked {\"evt\":\"playing\",\"data\":\"0.1 )"));
  for (size_t i = 4; i + 1 < lines.size(); ++i)
    EXPECT_THAT(lines[i], HasSubstr(R"(\"evt\":\"playing\")")) << i;
  EXPECT_EQ(lines.back(), R"(event onClientInvoked {\"evt\":\"play_end\",\"data\":\"\"})");
}

TEST_F(MediaBookHostTest, StopsASoundWithoutPlayEnd) {
  tvtest::WriteFile(dir_ / "long.wav", Wav(3000));
  const auto lines =
      Script("run taskverbs_sndplay " + (dir_ / "long.wav") + "\nwait 1\nstop\npump 200\n");
  EXPECT_THAT(lines, Contains(HasSubstr("play_start")));
  EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("play_end"))));
}

TEST_F(MediaBookHostTest, EncryptsSpeaksRecognisesAndRecords) {
  const std::string wav = dir_ / "speech.wav";
  const auto lines = Script(
      "run taskverbs_desencode {\"content\":\"abc\",\"key\":\"Hq7TzN2b\"}\n"
      "run taskverbs_text2speech {\"SynthText\":\"hello\",\"AudioPath\":\"" +
      wav +
      "\"}\n"
      "run taskverbs_py2hz hao\n"
      "run taskverbs_startrecord " +
      (dir_ / "take.wav") +
      "\n"
      "run taskverbs_stoprecord\n"
      "run taskverbs_extractmp3 missing.lst|1|2|3\n");
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], MatchesRegex("result taskverbs_desencode [0-9A-F]{16}"));
  EXPECT_THAT(lines[1], MatchesRegex(R"(result taskverbs_text2speech \[.*\])"));
  // The engine in the suite folder has no pinyin model yet: an empty answer.
  EXPECT_THAT(lines[2], HasSubstr("result taskverbs_py2hz {\"ret\":"));
  EXPECT_EQ(lines[3], "result taskverbs_startrecord 0");
  EXPECT_EQ(lines[4], "result taskverbs_stoprecord 0");
  EXPECT_EQ(lines[5], "result taskverbs_extractmp3 ");
  EXPECT_EQ(tvtest::ReadFile(wav).substr(0, 4), "RIFF");
  EXPECT_EQ(tvtest::ReadFile(dir_ / "take.wav").substr(0, 4), "RIFF");
}

// The points of a fixture character ("clean" or "jittered") as the request's "data" pairs,
// moved right by dx and down by dy.
std::string FixturePairs(const std::string& character, int dy, int dx = 0,
                         const std::string& wanted = "clean") {
  std::istringstream lines(tvtest::ReadFile(PENLORE_INK_FIXTURE));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, text, pair, pairs;
    fields >> kind >> text;
    if (kind != wanted || text != character) continue;
    while (fields >> pair) {
      const int x = std::stoi(pair), y = std::stoi(pair.substr(pair.find(',') + 1));
      const bool up = x == -1 && y == -1;
      pairs += (pairs.empty() ? "[" : ",[") + std::to_string(up ? x : x + dx) + "," +
               std::to_string(up ? y : y + dy) + "]";
    }
    return pairs;
  }
  return "";
}

// manner is the engine mode: 4096 one character, 8193 lines of characters side by side.
std::string HcrRequest(const std::string& pairs, int manner = 4096) {
  return R"({"manner":)" + std::to_string(manner) + R"(,"mode":1,"lan":2147483904,"data":[)" +
         pairs + "]}";
}

TEST_F(MediaBookHostTest, HandwritingComesBackAsItsCharacters) {
  if (!HasModel()) GTEST_SKIP() << "no Penlore.dat in the suite";
  const std::string one = FixturePairs("中", 0);
  ASSERT_FALSE(one.empty());
  const auto lines = Script("run taskverbs_hcr " + HcrRequest(one) + "\nrun taskverbs_hcr " +
                            HcrRequest(one + "," + FixturePairs("国", 900)) + "\n");
  // penlorehcr tells the error output which points made each character; only results count.
  std::vector<std::string> results;
  for (const std::string& line : lines)
    if (line.rfind("result ", 0) == 0) results.push_back(line);
  EXPECT_THAT(results, ElementsAre(R"(result taskverbs_hcr {"ret":0, "data":"中"})",
                                   R"(result taskverbs_hcr {"ret":0, "data":"中国"})"));
}

TEST_F(MediaBookHostTest, AnswersASyllableWithItsCharacters) {
  if (!HasModel()) GTEST_SKIP() << "no Penlore.dat in the suite";
  const auto lines = Script("run taskverbs_py2hz h\u01CEo\nrun taskverbs_py2hz hao\n");
  ASSERT_GE(lines.size(), 2u) << ::testing::PrintToString(lines);
  // 好 among the characters of hǎo; a toneless spelling is no syllable and has none.
  EXPECT_THAT(
      lines, Contains(AllOf(StartsWith("result taskverbs_py2hz {\"ret\":0"), HasSubstr("\u597D"))));
  EXPECT_THAT(lines, Contains(StartsWith("result taskverbs_py2hz {\"ret\":0, \"data\":\"\"}")));
}

TEST_F(MediaBookHostTest, TwoWrittenLinesComeBackAsBothLines) {
  if (!HasModel()) GTEST_SKIP() << "no Penlore.dat in the suite";
  std::string pairs;
  const char* const lines[2][5] = {{"我", "们", "在", "上", "学"}, {"他", "是", "中", "国", "人"}};
  for (int row = 0; row < 2; ++row)
    for (int k = 0; k < 5; ++k)
      pairs +=
          (pairs.empty() ? "" : ",") + FixturePairs(lines[row][k], 400 * row, 300 * k, "jittered");
  const auto out = Script("run taskverbs_hcr " + HcrRequest(pairs, 8193) + "\n");
  std::vector<std::string> results;
  for (const std::string& line : out)
    if (line.rfind("result ", 0) == 0) results.push_back(line);
  EXPECT_THAT(results,
              ElementsAre(R"(result taskverbs_hcr {"ret":0, "data":"我们在上学他是中国人"})"));
}

TEST_F(MediaBookHostTest, AWrittenEnglishWordComesBackAsTheWord) {
  if (!HasModel()) GTEST_SKIP() << "no Penlore.dat in the suite";
  // "x y character mark" lines of the committed word ink; a character of -1 ends a stroke.
  std::istringstream lines(tvtest::ReadFile(PENLORE_EN_INK_FIXTURE));
  std::string pairs;
  for (std::string line; std::getline(lines, line);) {
    int x, y, label, mark;
    if (std::sscanf(line.c_str(), "%d %d %d %d", &x, &y, &label, &mark) != 4) continue;
    pairs += (pairs.empty() ? "[" : ",[") + std::to_string(label < 0 ? -1 : x) + "," +
             std::to_string(label < 0 ? -1 : y) + "]";
  }
  ASSERT_FALSE(pairs.empty());
  const auto out =
      Script("run taskverbs_hcr {\"manner\":8196,\"mode\":1,\"lan\":3,\"data\":[" + pairs + "]}\n");
  std::vector<std::string> results;
  for (const std::string& line : out)
    if (line.rfind("result ", 0) == 0) results.push_back(line);
  EXPECT_THAT(results, ElementsAre(R"(result taskverbs_hcr {"ret":0, "data":"hello"})"));
}

}  // namespace
