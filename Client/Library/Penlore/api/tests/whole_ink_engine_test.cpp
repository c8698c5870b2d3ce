// Whole writings through the exports in the sentence modes, which run the recognizer engine:
// sentences written the way each mode expects them, the candidate list and the points of
// every character, and two lines through Inkr_RecognizeHZ.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Penlore.h"

namespace {

using Ink = std::vector<::HwrPoint>;

bool IsUp(const ::HwrPoint& p) { return p.x == -1 && p.y == -1; }

// A fixture writing by its kind ("jittered", "line") and text, or nothing.
Ink Fixture(const std::string& kind, const std::string& text) {
  std::ifstream in(PENLORE_INK_FIXTURE);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string k, written, pair;
    fields >> k >> written;
    if (k != kind || written != text) continue;
    Ink ink;
    while (fields >> pair) {
      const size_t comma = pair.find(',');
      ink.push_back(::HwrPoint{static_cast<int16_t>(std::stoi(pair.substr(0, comma))),
                               static_cast<int16_t>(std::stoi(pair.substr(comma + 1)))});
    }
    return ink;
  }
  return {};
}

Ink Moved(Ink ink, int dx, int dy) {
  for (::HwrPoint& p : ink) {
    if (IsUp(p)) continue;
    p.x = static_cast<int16_t>(p.x + dx);
    p.y = static_cast<int16_t>(p.y + dy);
  }
  return ink;
}

struct Mode {
  const char* name;
  int engineMode;
  int pitch;  // from one character to the next: side by side on a line, or 0 (one over another)
};

// The characters of a sentence (UTF-8, one fixture character each) written in the mode's way.
Ink Written(const std::vector<std::string>& chars, const Mode& mode) {
  Ink ink;
  for (size_t k = 0; k < chars.size(); ++k) {
    const Ink c = Fixture("jittered", chars[k]);
    EXPECT_FALSE(c.empty()) << chars[k];
    const Ink placed = Moved(c, static_cast<int>(k) * mode.pitch, 0);
    ink.insert(ink.end(), placed.begin(), placed.end());
  }
  return ink;
}

std::vector<std::string> Chars(const std::string& utf8) {
  std::vector<std::string> out;
  for (size_t i = 0; i < utf8.size(); i += 3) out.push_back(utf8.substr(i, 3));
  return out;
}

class WholeInkSentences : public ::testing::TestWithParam<Mode> {
 protected:
  static void SetUpTestSuite() {
    std::ifstream in(PENLORE_MODEL_FILE, std::ios::binary);
    model_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void SetUp() override {
    ASSERT_EQ(Inkr_Init(model_.data(), static_cast<int>(model_.size())), 0);
    ASSERT_EQ(Inkr_SetParam(2, GetParam().engineMode), 0);
  }
  void TearDown() override { Inkr_Exit(); }
  static std::string model_;
};

std::string WholeInkSentences::model_;

// Each sentence is its writing's first candidate; the candidates are 0-ended and distinct, and
// the characters' points follow one another through the writing.
void ExpectSentence(Ink ink, const std::u16string& expected) {
  std::vector<uint16_t> out(256, 0xAAAA);
  const int n = Inkr_Recognize(ink.data(), static_cast<int>(ink.size()), out.data(), 256);
  ASSERT_GT(n, static_cast<int>(expected.size()));
  EXPECT_EQ(std::u16string(out.data(), out.data() + expected.size()), expected);
  EXPECT_EQ(out[expected.size()], 0);
  EXPECT_EQ(out[n - 1], 0);
  EXPECT_EQ(out[n], 0xAAAA);
  std::vector<std::u16string> cands;
  for (int at = 0; at < n;) {
    int end = at;
    while (end < n && out[end] != 0) ++end;
    cands.emplace_back(out.data() + at, out.data() + end);
    at = end + 1;
  }
  EXPECT_LE(cands.size(), 10u);
  for (size_t i = 0; i < cands.size(); ++i)
    for (size_t k = i + 1; k < cands.size(); ++k) EXPECT_NE(cands[i], cands[k]);
  int previous = -1;
  for (int c = 0; c < static_cast<int>(expected.size()); ++c) {
    int first = -1, last = -1;
    ASSERT_EQ(Inkr_GetResultPoint(0, c, &first, &last), 0) << c;
    EXPECT_EQ(first, previous + 1) << c;
    EXPECT_GE(last, first) << c;
    EXPECT_FALSE(IsUp(ink[static_cast<size_t>(last)])) << c;
    previous = last;
  }
  EXPECT_EQ(previous + 2, static_cast<int>(ink.size()));  // the last character ends the ink
  int first, last;
  EXPECT_EQ(Inkr_GetResultPoint(0, static_cast<int>(expected.size()), &first, &last), -3);
}

TEST_P(WholeInkSentences, AWrittenSentenceIsTheFirstCandidate) {
  const std::vector<std::string> sentences =
      GetParam().pitch > 0 ? std::vector<std::string>{"我们是学生", "他是中国人", "你们在上学",
                                                      "你们和他的", "他们的你和"}
                           : std::vector<std::string>{"我们是学生"};
  for (const std::string& s : sentences) {
    SCOPED_TRACE(s);
    std::u16string expected;
    for (size_t i = 0; i < s.size(); i += 3)
      expected += static_cast<char16_t>(((s[i] & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                        (s[i + 2] & 0x3F));
    ExpectSentence(Written(Chars(s), GetParam()), expected);
  }
}

TEST_P(WholeInkSentences, TwoWrittenLinesComeBackAsOneRunOfCodes) {
  Ink ink = Written(Chars("我们是学生"), GetParam());
  const int secondStart = static_cast<int>(ink.size());
  const Ink second = Moved(ink, 0, 400);
  ink.insert(ink.end(), second.begin(), second.end());
  std::vector<uint16_t> codes(64, 0xAAAA), firstPoints(64), lastPoints(64), counts(16);
  uint16_t lineCount = 0;
  const int n = Inkr_RecognizeHZ(ink.data(), static_cast<int>(ink.size()), codes.data(), 63,
                                 firstPoints.data(), lastPoints.data(), &lineCount, counts.data());
  ASSERT_EQ(n, 10);
  EXPECT_EQ(std::u16string(codes.data(), codes.data() + 10), u"我们是学生我们是学生");
  EXPECT_EQ(codes[10], 0);
  EXPECT_EQ(lineCount, 2);
  EXPECT_EQ(counts[0], 5);
  EXPECT_EQ(counts[1], 5);
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_LE(firstPoints[k], lastPoints[k]);
    if (k > 0 && k != 5) {
      EXPECT_EQ(firstPoints[k], lastPoints[k - 1] + 1);
    }
  }
  EXPECT_EQ(firstPoints[0], 0);
  EXPECT_EQ(firstPoints[5], secondStart);
  EXPECT_EQ(lastPoints[4], secondStart - 2);
  EXPECT_EQ(lastPoints[9], static_cast<int>(ink.size()) - 2);
}

// Line mode reads a line of characters side by side, left-right characters (们, 和, 的)
// whole rather than as their halves; area mode reads characters written one over another in
// the same place.
INSTANTIATE_TEST_SUITE_P(Modes, WholeInkSentences,
                         ::testing::Values(Mode{"Line", 0x2001, 300}, Mode{"Area", 0x2003, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixture's tightly written lines, with left-right characters (们, 很) whose halves are
// characters of their own. Line mode keeps them whole by their place in the line; free mode
// learns the character size from the ink, starting from none, and neither reads a stretch
// of two characters as one rare character because the next character fits after it better.
class WholeInkLines : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    std::ifstream in(PENLORE_MODEL_FILE, std::ios::binary);
    model_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_EQ(Inkr_Init(model_.data(), static_cast<int>(model_.size())), 0);
    ASSERT_EQ(Inkr_SetParam(2, GetParam().engineMode), 0);
  }
  void TearDown() override { Inkr_Exit(); }
  std::string model_;
};

TEST_P(WholeInkLines, AFixtureLineIsItsSentence) {
  ExpectSentence(Fixture("line", "我们学习中文"), u"我们学习中文");
}

// The writer left 好's halves as far apart as two characters (10 px inside it, 20 px before it):
// free mode reads a writing this wide the line way too, which keeps 好 whole, not 女子.
TEST_P(WholeInkLines, AFixtureLineAcrossWordsIsItsSentence) {
  ExpectSentence(Fixture("line", "今天天气很好"), u"今天天气很好");
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeInkLines,
                         ::testing::Values(Mode{"Line", 0x2001, 0}, Mode{"Free", 0x2002, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
