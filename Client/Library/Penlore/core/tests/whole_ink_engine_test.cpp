// Whole writings through the exports in the sentence modes, which run the recognizer engine:
// the fixture's written lines, the candidate list and the points of every character.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Penlore.h"

namespace {

using Ink = std::vector<::HwrPoint>;

// Reads fixture rows of the form "line <text> x,y x,y ..." and returns the points of the first
// match. Fields split at white space, so the text cannot contain a space. An empty result means
// that the row or the file was not found.
Ink FixtureLine(const std::string& text) {
  std::ifstream in(PENLORE_INK_FIXTURE);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind, written, pair;
    fields >> kind >> written;
    if (kind != "line" || written != text) continue;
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

class WholeInkSentences : public ::testing::TestWithParam<int> {
 protected:
  // Loaded once for the suite and held in a static, so the bytes stay valid for as long as any
  // test's engine points into them.
  static void SetUpTestSuite() {
    std::ifstream in(PENLORE_MODEL_FILE, std::ios::binary);
    model_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void SetUp() override {
    ASSERT_EQ(Inkr_Init(model_.data(), static_cast<int>(model_.size())), 0);
    // Parameters follow Init, and the mode is set before the writing area that belongs to it.
    ASSERT_EQ(Inkr_SetParam(2, GetParam()), 0);
    if (GetParam() == 0x2003) {
      ASSERT_EQ(Inkr_SetWritingArea(0, 1024, 0, 768), 0);
    }
  }
  void TearDown() override { Inkr_Exit(); }
  static std::string model_;
};

std::string WholeInkSentences::model_;

TEST_P(WholeInkSentences, AWrittenLineIsItsSentence) {
  for (const auto& [text, expected] : std::map<std::string, std::u16string>{
           {"我们学习中文", u"我们学习中文"}, {"今天天气很好", u"今天天气很好"}}) {
    SCOPED_TRACE(text);
    Ink ink = FixtureLine(text);
    ASSERT_FALSE(ink.empty());
    // The filler is not zero, so a 0 found later was written by the call.
    std::vector<uint16_t> out(256, 0xAAAA);
    const int n = Inkr_Recognize(ink.data(), static_cast<int>(ink.size()), out.data(), 256);
    // The count includes the terminators, so even a single candidate of six characters returns at
    // least 7.
    ASSERT_GT(n, static_cast<int>(expected.size()));
    EXPECT_EQ(std::u16string(out.data(), out.data() + expected.size()), expected);
    EXPECT_EQ(out[expected.size()], 0);  // candidates end with 0 in the list modes
    EXPECT_EQ(out[n - 1], 0);
    // Candidates are distinct.
    std::vector<std::u16string> cands;
    // Splits at the zeros: each pass takes one candidate and steps over its terminator.
    for (int at = 0; at < n;) {
      int end = at;
      while (end < n && out[end] != 0) ++end;
      cands.emplace_back(out.data() + at, out.data() + end);
      at = end + 1;
    }
    for (size_t i = 0; i < cands.size(); ++i)
      for (size_t k = i + 1; k < cands.size(); ++k) EXPECT_NE(cands[i], cands[k]);
    // The characters' points follow one another through the writing.
    int previous = -1;
    for (int c = 0; c < static_cast<int>(expected.size()); ++c) {
      int first = -1, last = -1;
      ASSERT_EQ(Inkr_GetResultPoint(0, c, &first, &last), 0) << c;
      // Spans must leave no gap and no overlap: if one character ends at point 40, the next starts
      // at 41. The first must start at 0.
      EXPECT_EQ(first, previous + 1) << c;
      EXPECT_GE(last, first) << c;
      previous = last;
    }
    int first, last;
    // Valid indices are 0 to 5 for six characters, so index 6 is one past the end.
    EXPECT_EQ(Inkr_GetResultPoint(0, static_cast<int>(expected.size()), &first, &last), -3);
  }
}

TEST_P(WholeInkSentences, TwoWrittenLinesComeBackAsOneRunOfCodes) {
  Ink ink = FixtureLine("我们学习中文");
  Ink second = FixtureLine("今天天气很好");
  const int secondStart = static_cast<int>(ink.size());
  for (::HwrPoint p : second) {
    // Only real points move down. Shifting a pen-up to (-1, 399) would stop it from being a pen-up
    // and leave the list invalid.
    if (!(p.x == -1 && p.y == -1)) p.y = static_cast<int16_t>(p.y + 400);
    ink.push_back(p);
  }
  std::vector<uint16_t> codes(64, 0xAAAA), firstPoints(64), lastPoints(64), counts(16);
  uint16_t lineCount = 0;
  // The room given is 63 of 64 elements, with enough left for the 12 codes and the closing 0.
  const int n = Inkr_RecognizeHZ(ink.data(), static_cast<int>(ink.size()), codes.data(), 63,
                                 firstPoints.data(), lastPoints.data(), &lineCount, counts.data());
  ASSERT_EQ(n, 12);
  EXPECT_EQ(std::u16string(codes.data(), codes.data() + 12), u"我们学习中文今天天气很好");
  EXPECT_EQ(codes[12], 0);
  EXPECT_EQ(lineCount, 2);
  EXPECT_EQ(counts[0], 6);
  EXPECT_EQ(counts[1], 6);
  EXPECT_EQ(firstPoints[0], 0);
  // Point indices run through the whole array and do not restart with each line.
  EXPECT_EQ(firstPoints[6], secondStart);
  // The array's last entry is the closing pen-up, so the last written point is one before it.
  EXPECT_EQ(lastPoints[11], static_cast<int>(ink.size()) - 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeInkSentences, ::testing::Values(0x2002, 0x2003));

}  // namespace
