// Real words through the recognizer over its built-in tables, driven the way the engine API's
// English path drives it: a committed fixture ink and words drawn from held-out seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "penlore/english/EnRecognizer.h"
#include "penlore/tools/HandLetters.h"
#include "penlore/tools/WordInk.h"

namespace penlore::english {
namespace {

// "x y character mark" lines after a "word" line, as penlore_datagen en-ink writes them.
std::vector<EnPoint> ReadInk(const std::string& path) {
  std::ifstream in(path);
  std::vector<EnPoint> out;
  std::string line;
  while (std::getline(in, line)) {
    int x, y, label, mark;
    if (std::sscanf(line.c_str(), "%d %d %d %d", &x, &y, &label, &mark) != 4) continue;
    out.push_back(label >= 0 ? EnPoint{x, -y, 1} : EnPoint{-1, 1, 0});
  }
  return out;
}

std::vector<EnPoint> Drawn(const std::string& text, uint32_t index) {
  const std::vector<tools::HersheyFont> fonts = tools::ReadWordFonts(PENLORE_HERSHEY_DIR);
  tools::Rng rng(tools::InkSeed(tools::SeedRange::kTest, 0xE19, index));
  tools::WordStyle style = tools::DrawWordStyle(rng, false);
  style.font = 0;
  std::vector<EnPoint> out;
  for (const tools::LabelledPoint& p : tools::RenderWord(fonts, text, style, rng).points)
    out.push_back(p.label >= 0 ? EnPoint{p.x, -p.y, 1} : EnPoint{-1, 1, 0});
  return out;
}

// A joined hand that runs up to plain stems (l, b, h, k without loops) and prints its r and y.
std::vector<EnPoint> PlainHand(const std::string& text, uint32_t index) {
  const std::vector<tools::HersheyFont> fonts = tools::ReadWordFonts(PENLORE_HERSHEY_DIR);
  tools::Rng rng(tools::InkSeed(tools::SeedRange::kTest, 0xE1A, index));
  const tools::HersheyFont hand = tools::HandLetterFont(fonts.back(), rng, 0.2, true);
  tools::WordStyle style = tools::DrawWordStyle(rng, false);
  style.noise = 0;
  style.letterGap = 0;
  std::vector<EnPoint> out;
  for (const tools::LabelledPoint& p : tools::RenderWordIn(hand, true, text, style, rng).points)
    out.push_back(p.label >= 0 ? EnPoint{p.x, -p.y, 1} : EnPoint{-1, 1, 0});
  return out;
}

// One recognition in the API's order: reset, the unit of the engine mode, lower-case options.
void Recognize(EnRecognizer& rec, const std::vector<EnPoint>& pts, int unit, WORD_CAND_LIST* out) {
  rec.Reset(3);
  ASSERT_EQ(rec.SetRecogUnit(0, unit), 1);
  for (const auto& [option, on] : {std::pair{3, 1}, {4, 0}, {5, 0}, {7, 0}, {8, 0}})
    ASSERT_EQ(rec.SetOption(option, on), 1);
  out->Segments().clear();
  const Ink ink{static_cast<int32_t>(pts.size()), pts.data()};
  ASSERT_EQ(rec.RecognizeInk(&ink, out), 1);
}

TEST(EnRealWords, WordsComeBackFirstWithTheirStarts) {
  EnRecognizer rec;
  ASSERT_EQ(rec.InitBuiltin("data", "tab", "dict"), 1);
  WORD_CAND_LIST list(10);
  const std::vector<EnPoint> hello = ReadInk(PENLORE_EN_FIXTURES "/hello.ink");
  ASSERT_FALSE(hello.empty());
  Recognize(rec, hello, 1, &list);
  ASSERT_GT(list.Count(), 0);
  EXPECT_STREQ(list.At(0).text, "hello");
  ASSERT_FALSE(list.Segments().empty());
  EXPECT_EQ(list.Segments()[0].size(), 1u);

  // Two words in line mode: both, each with its own start, the last word's first.
  Recognize(rec, Drawn("good morning", 4), 2, &list);
  ASSERT_GT(list.Count(), 0);
  EXPECT_STREQ(list.At(0).text, "good morning");
  ASSERT_EQ(list.Segments()[0].size(), 2u);
  EXPECT_GT(list.Segments()[0][0], list.Segments()[0][1]);

  // An empty ink is refused and the list keeps the previous words.
  const Ink none{0, nullptr};
  EXPECT_EQ(rec.RecognizeInk(&none, &list), 0);
  EXPECT_STREQ(list.At(0).text, "good morning");
}

// Each word written by `write` from seeds first, first + 1, ... comes back first.
void ExpectWords(const std::vector<std::string>& words, uint32_t first,
                 const std::function<std::vector<EnPoint>(const std::string&, uint32_t)>& write) {
  EnRecognizer rec;
  ASSERT_EQ(rec.InitBuiltin("data", "tab", "dict"), 1);
  WORD_CAND_LIST list(10);
  uint32_t index = first;
  for (const std::string& word : words) {
    Recognize(rec, write(word, index++), 1, &list);
    ASSERT_GT(list.Count(), 0) << word;
    EXPECT_EQ(list.At(0).text, word);
  }
}

void ExpectPlainHandWords(const std::vector<std::string>& words, uint32_t first) {
  ExpectWords(words, first, PlainHand);
}

TEST(EnRealWords, PlainStemsReadAsTheirLetters) {
  ExpectPlainHandWords({"all", "will", "ball", "health", "milk", "black"}, 0);
}

// The y of printing, its left arm joined from the letter before and its tail a stroke of its own.
TEST(EnRealWords, PrintedYInJoinedWordsReadsAsY) {
  ExpectPlainHandWords({"way", "early", "heavy", "many", "type", "say"}, 100);
}

// The word's strokes cut into pieces of `span` points, each piece drawn from its other end and
// the pieces of a stroke in the order they were cut: the ink of someone copying the lines.
std::vector<EnPoint> InPieces(const std::vector<EnPoint>& pts, size_t span) {
  std::vector<EnPoint> out, stroke;
  auto flush = [&] {
    for (size_t from = 0; from + 1 < stroke.size(); from += span) {
      const size_t to = std::min(stroke.size() - 1, from + span);
      for (size_t i = to + 1; i-- > from;) out.push_back(stroke[i]);
      out.push_back(EnPoint{-1, 1, 0});
    }
    stroke.clear();
  };
  for (const EnPoint& p : pts) {
    if (p.penDown)
      stroke.push_back(p);
    else
      flush();
  }
  flush();
  return out;
}

// Read as written, such ink gives no word or a wrong one: the pieces are joined again.
TEST(EnRealWords, WordsWrittenInPiecesReadAsTheirWords) {
  ExpectWords({"hello", "morning", "people", "little", "general", "open", "water", "system",
               "house", "number", "about", "world"},
              200, [](const std::string& word, uint32_t index) {
                return InPieces(Drawn(word, index), 12);
              });
}

// The word with a sweep up into its first letter from a quarter of the writing's height below
// (no lower than its lowest point) and an eighth of it to the left.
std::vector<EnPoint> WithLeadIn(std::vector<EnPoint> pts) {
  int32_t low = INT32_MAX, high = INT32_MIN;
  for (const EnPoint& p : pts)
    if (p.penDown) low = std::min(low, p.y), high = std::max(high, p.y);
  auto first = std::find_if(pts.begin(), pts.end(), [](const EnPoint& p) { return p.penDown; });
  if (first == pts.end()) return pts;
  const int32_t h = high - low;
  const EnPoint from{first->x - h / 8, std::max(low, first->y - h / 4), 1};
  std::vector<EnPoint> lead;
  for (int k = 0; k < 6; ++k)
    lead.push_back(
        EnPoint{from.x + (first->x - from.x) * k / 6, from.y + (first->y - from.y) * k / 6, 1});
  pts.insert(first, lead.begin(), lead.end());
  return pts;
}

// The lead-in is read as part of no letter, whether the reading without it wins or not.
TEST(EnRealWords, WordsWithALeadInReadAsTheirWords) {
  ExpectWords(
      {"was", "cold", "wall", "turn", "oil", "way", "toward", "any", "both", "left", "man"}, 300,
      [](const std::string& word, uint32_t index) { return WithLeadIn(PlainHand(word, index)); });
}

}  // namespace
}  // namespace penlore::english
