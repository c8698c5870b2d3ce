// Whole writings through the recognition exports: the real classifier model and the fixture
// ink for Chinese, a scripted English recognizer linked in place of the real one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FakeEnRecognizer.h"
#include "GuardedMemory.h"
#include "Penlore.h"
#include "penlore/tools/InkRender.h"
#include "penlore/tools/StrokeData.h"
#include "temp_dir.h"

namespace penlore::testing {
namespace {

using Ink = std::vector<::HwrPoint>;
constexpr ::HwrPoint kUp{-1, -1};

// "clean 中" -> its points, as the fixture file lists them.
const std::map<std::string, Ink>& Fixture() {
  static const std::map<std::string, Ink> inks = [] {
    std::map<std::string, Ink> m;
    std::ifstream in(PENLORE_INK_FIXTURE);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string kind, text, pair;
      fields >> kind >> text;
      Ink& ink = m[kind + " " + text];
      while (fields >> pair) {
        const size_t comma = pair.find(',');
        ink.push_back(::HwrPoint{static_cast<int16_t>(std::stoi(pair.substr(0, comma))),
                                 static_cast<int16_t>(std::stoi(pair.substr(comma + 1)))});
      }
    }
    return m;
  }();
  return inks;
}

// A fixture character at half size, as small as pad writing: the part split takes a stroke
// that starts 80 left of a part's middle for a new line, which a 200-unit character has.
Ink Clean(const std::string& character) {
  const auto it = Fixture().find("clean " + character);
  Ink ink = it == Fixture().end() ? Ink{} : it->second;
  for (::HwrPoint& p : ink) {
    if (p.x == -1 && p.y == -1) continue;
    p.x = static_cast<int16_t>(p.x / 2);
    p.y = static_cast<int16_t>(p.y / 2);
  }
  return ink;
}

Ink Moved(Ink ink, int dx, int dy) {
  for (::HwrPoint& p : ink) {
    if (p.x == -1 && p.y == -1) continue;
    p.x = static_cast<int16_t>(p.x + dx);
    p.y = static_cast<int16_t>(p.y + dy);
  }
  return ink;
}

Ink operator+(Ink a, const Ink& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int LastPenDown(const Ink& ink) {
  int i = static_cast<int>(ink.size()) - 1;
  while (i >= 0 && ink[i].x == -1 && ink[i].y == -1) --i;
  return i;
}

std::u16string Units(const uint16_t* out, int n) { return std::u16string(out, out + n); }

// The first 0-ended candidate of an output.
std::u16string First(const uint16_t* out, int n) {
  int end = 0;
  while (end < n && out[end] != 0) ++end;
  return Units(out, end);
}

class WholeInk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream in(PENLORE_MODEL_FILE, std::ios::binary);
    model_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void SetUp() override {
    ASSERT_FALSE(model_.empty());
    ASSERT_EQ(Inkr_Init(model_.data(), static_cast<int>(model_.size())), 0);
  }
  void TearDown() override { Inkr_Exit(); }

  int Recognize(Ink ink, std::vector<uint16_t>* out, int outMax = 64) {
    out->assign(static_cast<size_t>(outMax) + 8, 0xAAAA);
    return Inkr_Recognize(ink.data(), static_cast<int>(ink.size()), out->data(), outMax);
  }

  static std::string model_;
};

std::string WholeInk::model_;

TEST_F(WholeInk, ACharacterComesOutWithItsCandidatesRunTogether) {
  const struct {
    const char* text;
    char16_t code;
  } rows[] = {{"中", u'中'}, {"国", u'国'}, {"口", u'口'},
              {"山", u'山'}, {"大", u'大'}, {"我", u'我'}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const Ink ink = Clean(row.text);
    ASSERT_FALSE(ink.empty());
    std::vector<uint16_t> out;
    const int n = Recognize(ink, &out);
    ASSERT_GE(n, 2);
    EXPECT_LE(n, 11);  // ten candidates and the closing 0
    EXPECT_EQ(out[0], row.code);
    EXPECT_EQ(First(out.data(), n).size(), static_cast<size_t>(n - 1));  // no separators
    EXPECT_EQ(out[n], 0xAAAA);                                           // nothing past them
    int first = -1, last = -1;
    ASSERT_EQ(Inkr_GetResultPoint(0, 0, &first, &last), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, LastPenDown(ink));
    EXPECT_EQ(Inkr_GetResultPoint(0, 1, &first, &last), -3);  // one character only
  }
  // Room for two units: two units.
  std::vector<uint16_t> out;
  EXPECT_EQ(Recognize(Clean("中"), &out, 2), 2);
  EXPECT_EQ(out[2], 0xAAAA);
}

TEST_F(WholeInk, AShortLastStrokeIsASlipOfThePen) {
  const Ink base = Clean("中");
  const struct {
    int points;
    bool dropped;
  } rows[] = {{1, true}, {2, true}, {3, true}, {4, true}, {5, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.points);
    Ink ink = base;
    for (int i = 0; i < row.points; ++i)
      ink.push_back(::HwrPoint{static_cast<int16_t>(115 + 3 * i), 100});
    ink.push_back(kUp);
    std::vector<uint16_t> out;
    ASSERT_GT(Recognize(ink, &out), 1);
    int first = -1, last = -1;
    ASSERT_EQ(Inkr_GetResultPoint(0, 0, &first, &last), 0);
    EXPECT_EQ(last, row.dropped ? LastPenDown(base) : LastPenDown(ink));
    if (row.dropped) {
      EXPECT_EQ(out[0], u'中');
    }
  }
  // A writing of one short stroke keeps it: nothing precedes it.
  std::vector<uint16_t> out;
  EXPECT_GT(Recognize(Ink{{50, 50}, {60, 60}, kUp}, &out), 0);
}

// Lines of one character each, every line starting well left of and below the one before.
Ink Lines(const std::vector<std::string>& chars, std::vector<int>* starts) {
  Ink ink;
  for (size_t r = 0; r < chars.size(); ++r) {
    starts->push_back(static_cast<int>(ink.size()));
    ink = ink + Moved(Clean(chars[r]), 400 - 60 * static_cast<int>(r), 300 * static_cast<int>(r));
  }
  return ink;
}

TEST_F(WholeInk, UpToFiveLinesJoinCandidateByCandidate) {
  const std::vector<std::string> chars = {"中", "口", "日", "十", "一", "山"};
  std::vector<int> starts;
  const Ink six = Lines(chars, &starts);
  std::vector<uint16_t> out;
  // Parts are lines of several characters: a mode that reads several looks for them.
  ASSERT_EQ(Inkr_SetParam(2, 0x2002), 0);
  EXPECT_EQ(Recognize(six, &out), -3);

  const Ink five(six.begin(), six.begin() + starts[5]);
  const int n = Recognize(five, &out, 256);
  ASSERT_GT(n, 5);
  EXPECT_EQ(First(out.data(), n), u"中口日十一");
  EXPECT_EQ(out[n - 1], 0);
  // Each character maps to its line's points, asked in order.
  for (int r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    int first = -1, last = -1;
    ASSERT_EQ(Inkr_GetResultPoint(0, r, &first, &last), 0);
    const int lineEnd = r + 1 < 5 ? starts[r + 1] : static_cast<int>(five.size());
    EXPECT_EQ(last, lineEnd - 2);                  // the line's last pen-down point
    EXPECT_EQ(first, r == 0 ? 0 : starts[r] - 1);  // from the pen-up before the line
  }
  int first, last;
  EXPECT_EQ(Inkr_GetResultPoint(0, 5, &first, &last), -3);
}

TEST_F(WholeInk, SingleCharacterModeReadsLargeInkAsOneCharacter) {
  // Large characters whose last strokes start at their lower left, well left of and below
  // the ink before them, as a new line would: in single-character mode they stay one
  // character, and the five "lines" of the test above read as one writing.
  const char16_t chars[] = {u'这', u'远', u'正', u'旦', u'道'};
  for (const char16_t c : chars) {
    const tools::CharStrokes strokes = tools::ReadCharStrokes(PENLORE_STROKE_DATA_DIR, c);
    for (const double size : {420.0, 520.0, 640.0}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c)) + " at " + std::to_string(size));
      tools::PadStyle style;
      style.scale = size / 1024;
      style.spacing = 6;
      Ink ink;
      for (const penlore::HwrPoint& q : tools::RenderClean(strokes, style))
        ink.push_back({q.x, q.y});
      std::vector<uint16_t> out;
      const int n = Recognize(ink, &out);
      ASSERT_GT(n, 1);
      EXPECT_EQ(out[0], c);
      // One character a candidate, run together, one closing 0.
      EXPECT_EQ(std::find(out.begin(), out.begin() + n, 0) - out.begin(), n - 1);
      int first = -1, last = -1;
      ASSERT_EQ(Inkr_GetResultPoint(0, 0, &first, &last), 0);
      EXPECT_EQ(first, 0);
      EXPECT_EQ(last, LastPenDown(ink));
      EXPECT_EQ(Inkr_GetResultPoint(0, 1, &first, &last), -3);
    }
  }
  std::vector<int> starts;
  const Ink five = Lines({"中", "口", "日", "十", "一"}, &starts);
  std::vector<uint16_t> out;
  const int n = Recognize(five, &out);
  ASSERT_GT(n, 1);
  int first = -1, last = -1;
  ASSERT_EQ(Inkr_GetResultPoint(0, 0, &first, &last), 0);
  EXPECT_EQ(last, LastPenDown(five));
  EXPECT_EQ(Inkr_GetResultPoint(0, 1, &first, &last), -3);
}

TEST_F(WholeInk, ResultPointRefusesWhatTheLastRecognitionCannotAnswer) {
  std::vector<uint16_t> out;
  ASSERT_GT(Recognize(Clean("大"), &out), 0);
  int first = -1, last = -1;
  const struct {
    const char* name;
    int candidate, index, result;
  } rows[] = {{"candidate at candCount", 10, 0, -3},
              {"negative candidate", -1, 0, -3},
              {"negative index", 0, -1, -3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Inkr_GetResultPoint(row.candidate, row.index, &first, &last), row.result);
  }
  ASSERT_EQ(Inkr_SetParam(4, 3), 0);
  EXPECT_EQ(Inkr_GetResultPoint(3, 0, &first, &last), -3);
  EXPECT_EQ(Inkr_GetResultPoint(0, 0, nullptr, &last), -3);
  ASSERT_EQ(Inkr_SetParam(0, static_cast<int>(0xC0000000u)), 0);
  EXPECT_EQ(Inkr_GetResultPoint(0, 0, &first, &last), -2);
  Inkr_Exit();
  EXPECT_EQ(Inkr_GetResultPoint(0, 0, &first, &last), -2);
}

// Two lines far apart for Inkr_RecognizeHZ.
Ink TwoLines(int* secondStart) {
  const Ink a = Clean("中");
  *secondStart = static_cast<int>(a.size());
  return a + Moved(Clean("国"), 0, 900);
}

TEST_F(WholeInk, LinesComeOutInOrderWithTheirPoints) {
  int second = 0;
  Ink ink = TwoLines(&second);
  std::vector<uint16_t> codes(64, 0xAAAA), firstPoints(64), lastPoints(64), counts(16, 0xAAAA);
  uint16_t lineCount = 0;
  const int n = Inkr_RecognizeHZ(ink.data(), static_cast<int>(ink.size()), codes.data(), 63,
                                 firstPoints.data(), lastPoints.data(), &lineCount, counts.data());
  ASSERT_EQ(n, 2);
  EXPECT_EQ(Units(codes.data(), 3), std::u16string(u"中国") + u'\0');
  EXPECT_EQ(lineCount, 2);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 0xAAAA);
  EXPECT_EQ(firstPoints[0], 0);
  EXPECT_EQ(lastPoints[0], second - 2);
  EXPECT_EQ(firstPoints[1], second);
  EXPECT_EQ(lastPoints[1], static_cast<int>(ink.size()) - 2);

  // One line: one code.
  Ink one = Clean("山");
  const int m = Inkr_RecognizeHZ(one.data(), static_cast<int>(one.size()), codes.data(), 63,
                                 firstPoints.data(), lastPoints.data(), &lineCount, counts.data());
  ASSERT_EQ(m, 1);
  EXPECT_EQ(codes[0], u'山');
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(lineCount, 1);
}

TEST_F(WholeInk, CodesMaxBoundsEveryOutputOfTheLines) {
  int second = 0;
  Ink ink = TwoLines(&second);
  // Room for codesMax codes and the 0, codesMax point entries: anything more hits the guard.
  GuardedMemory codes(2 * sizeof(uint16_t)), firstPoints(sizeof(uint16_t)),
      lastPoints(sizeof(uint16_t)), lineCount(sizeof(uint16_t)), counts(16 * sizeof(uint16_t));
  auto* c = reinterpret_cast<uint16_t*>(codes.data());
  const int n = Inkr_RecognizeHZ(ink.data(), static_cast<int>(ink.size()), c, 1,
                                 reinterpret_cast<uint16_t*>(firstPoints.data()),
                                 reinterpret_cast<uint16_t*>(lastPoints.data()),
                                 reinterpret_cast<uint16_t*>(lineCount.data()),
                                 reinterpret_cast<uint16_t*>(counts.data()));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(c[0], u'中');
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(lineCount.data()), 2);
}

struct Answers {
  int whole, chinese, english;
  uint16_t chineseLines;
};

// Each export on its own copy of the points (the exports may shift them).
Answers AskEveryExport(const Ink& ink) {
  std::vector<uint16_t> out(64), a(64), b(64), counts(16);
  uint16_t lines = 0;
  const int n = static_cast<int>(ink.size());
  Answers got{};
  Ink p = ink;
  got.whole = Inkr_Recognize(p.data(), n, out.data(), 64);
  p = ink;
  got.chinese =
      Inkr_RecognizeHZ(p.data(), n, out.data(), 63, a.data(), b.data(), &lines, counts.data());
  got.chineseLines = lines;
  p = ink;
  got.english = Inkr_RecognizeEnglishMultiLine(p.data(), n, out.data(), 63, a.data(), b.data(),
                                               &lines, counts.data());
  return got;
}

TEST_F(WholeInk, HostilePointListsAreRefusedByEveryExport) {
  // 50,001 points that would otherwise be a valid writing.
  Ink huge;
  while (huge.size() < 50001) huge = huge + Ink{{10, 10}, {20, 20}, kUp};
  huge.resize(50001);
  huge.back() = kUp;
  const struct {
    const char* name;
    Ink points;
  } rows[] = {{"a single pen-up", {kUp}},
              {"x * y below 0", {{5, 5}, {-3, 9}, kUp}},
              {"a double pen-up", {{5, 5}, kUp, kUp, {9, 9}, kUp}},
              {"no final pen-up", {{5, 5}, {9, 9}}},
              {"50,001 points", huge}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Answers got = AskEveryExport(row.points);
    EXPECT_EQ(got.whole, -3);
    EXPECT_EQ(got.chinese, -3);
    EXPECT_EQ(got.english, -3);
  }
  // The longest writing the exports take: a scribble and 25,000 dots. Every export reads it
  // and answers without running past anything.
  Ink scribble(49999);
  for (size_t i = 0; i < scribble.size(); ++i)
    scribble[i] =
        ::HwrPoint{static_cast<int16_t>(i % 2 ? 90 : 10), static_cast<int16_t>(10 + (i % 7))};
  scribble.push_back(kUp);
  Ink dots;
  for (int i = 0; i < 25000; ++i) {
    dots.push_back(::HwrPoint{static_cast<int16_t>(10 * (i % 100) + 1),
                              static_cast<int16_t>(10 * (i / 100) + 1)});
    dots.push_back(kUp);
  }
  const struct {
    const char* name;
    const Ink& ink;
    int whole, lines;  // Inkr_Recognize's answer (1: a count), Inkr_RecognizeHZ's line count
    int english;       // Inkr_RecognizeEnglishMultiLine's answer (1: a count)
  } longest[] = {// The English separation finds one line in each, past the English ink's capacity.
                 {"scribble", scribble, 1, 1, -3},
                 // Single-character mode reads all the dots as one writing: nothing comes out.
                 {"dots", dots, -1, 16, -3}};
  for (const auto& row : longest) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.ink.size(), 50000u);
    const Answers got = AskEveryExport(row.ink);
    EXPECT_EQ(got.whole > 0 ? 1 : got.whole, row.whole);
    EXPECT_GE(got.chinese, 0);
    EXPECT_EQ(got.chineseLines, row.lines);
    EXPECT_EQ(got.english >= 0 ? 1 : got.english, row.english);
  }
  // Leading pen-ups are shifted off the caller's array before the writing is read.
  Ink led = Ink{kUp, {-1, 5}} + Clean("口");
  std::vector<uint16_t> out(64);
  EXPECT_GT(Inkr_Recognize(led.data(), static_cast<int>(led.size()), out.data(), 64), 0);
  EXPECT_EQ(out[0], u'口');
  EXPECT_EQ(led[0].x, Clean("口")[0].x);
}

// English: the API's side of the seam.
class WholeInkEnglish : public WholeInk {
 protected:
  void SetUp() override {
    WholeInk::SetUp();
    EnCalls().clear();
    EnScripted() = EnScript{};
    ASSERT_EQ(Inkr_SetParam(2, 0x2001), 0);
  }
  std::vector<std::vector<std::string>> Options() const {
    std::vector<std::vector<std::string>> out;
    for (const EnCall& c : EnCalls())
      if (c.name == "SetOption") out.push_back(c.args);
    return out;
  }
};

TEST_F(WholeInkEnglish, LetterSetsChooseTheRecognizersOptions) {
  const struct {
    int type;
    std::vector<int> on;  // options 3, 4, 5, 7, 8
  } rows[] = {{1, {1, 0, 0, 0, 0}}, {2, {0, 1, 0, 0, 0}}, {3, {1, 1, 0, 0, 1}},
              {5, {1, 0, 1, 1, 0}}, {6, {0, 1, 1, 1, 0}}, {7, {1, 1, 1, 1, 1}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    ASSERT_EQ(Inkr_SetParam(0, row.type), 0);
    EnCalls().clear();
    std::vector<uint16_t> out;
    Recognize(Ink{{10, 20}, {30, 40}, kUp}, &out);
    std::vector<std::vector<std::string>> expected;
    const int ids[] = {3, 4, 5, 7, 8};
    for (int k = 0; k < 5; ++k)
      expected.push_back({std::to_string(ids[k]), std::to_string(row.on[k])});
    EXPECT_EQ(Options(), expected);
    ASSERT_GE(EnCalls().size(), 2u);
    EXPECT_EQ(EnCalls()[0].name, "Reset");
    EXPECT_EQ(EnCalls()[1].args, (std::vector<std::string>{"0", "2"}));  // a line
  }
  // Word mode, and a Chinese set that never reaches the English recognizer.
  ASSERT_EQ(Inkr_SetParam(2, 0x2004), 0);
  EnCalls().clear();
  std::vector<uint16_t> out;
  Recognize(Ink{{10, 20}, {30, 40}, kUp}, &out);
  ASSERT_GE(EnCalls().size(), 2u);
  EXPECT_EQ(EnCalls()[1].args, (std::vector<std::string>{"0", "1"}));
  ASSERT_EQ(Inkr_SetParam(0, static_cast<int>(0x80000200u)), 0);
  EnCalls().clear();
  Recognize(Clean("口"), &out);
  EXPECT_TRUE(EnCalls().empty());
}

TEST_F(WholeInkEnglish, InkGoesOverWithYUpAndPenFlags) {
  ASSERT_EQ(Inkr_SetParam(0, 1), 0);
  std::vector<uint16_t> out;
  const Ink ink = {{10, 20}, {30, 40}, kUp, {0, 7}, {5, 8}, {6, 9}, {7, 9}, {8, 9}, kUp};
  Recognize(ink, &out);
  std::vector<int32_t> expected;
  for (const ::HwrPoint& p : ink) expected.insert(expected.end(), {p.x, -p.y, p.x == -1 ? 0 : 1});
  ASSERT_EQ(EnScripted().inks.size(), 1u);
  EXPECT_EQ(EnScripted().inks[0], expected);
}

// A long joined word (a tall first letter, then x-height humps) whose late marks follow it: a
// bar across an early letter, starting well left of the word's middle and below its ascender,
// and a dot of two points. Both belong to the word; only a second line moves to follow it.
TEST_F(WholeInkEnglish, LateMarksStayOverTheirWord) {
  ASSERT_EQ(Inkr_SetParam(0, 1), 0);
  Ink word;
  for (int16_t y = 240; y >= 80; y -= 10) word.push_back(::HwrPoint{20, y});
  for (int16_t x = 25; x <= 400; x += 5)
    word.push_back(::HwrPoint{x, static_cast<int16_t>(x % 10 == 0 ? 200 : 240)});
  word.push_back(kUp);
  const Ink bar = {{30, 200}, {45, 200}, {60, 200}, kUp};
  const Ink dot = {{300, 190}, {301, 191}, kUp};
  const Ink line = Moved(word, 0, 200);
  const struct {
    const char* name;
    Ink ink;
    bool unchanged;
  } rows[] = {
      {"bar and dot", word + bar + dot, true},
      {"dot and bar", word + dot + bar, true},
      {"a second line", word + line, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EnScripted() = EnScript{};
    std::vector<uint16_t> out;
    Recognize(row.ink, &out);
    ASSERT_EQ(EnScripted().inks.size(), 1u);
    std::vector<int32_t> expected;
    for (const ::HwrPoint& p : row.ink)
      expected.insert(expected.end(), {p.x, -p.y, p.x == -1 ? 0 : 1});
    EXPECT_EQ(EnScripted().inks[0] == expected, row.unchanged);
    EXPECT_EQ(EnScripted().inks[0].size(), expected.size());
  }
}

TEST_F(WholeInkEnglish, NumberWordsJoinAndRepeatsAreDropped) {
  ASSERT_EQ(Inkr_SetParam(0, 3), 0);
  EnScripted().answers = {{{"twenty one", {7, 0}},
                           {"twenty-one", {0}},
                           {"twenty- one", {0}},
                           {"forty two apples", {9, 4, 0}},
                           {"sixty", {0}}}};
  EnScripted().segmentPoints = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint16_t> out;
  const int n = Recognize(Ink{{10, 20}, {30, 40}, kUp}, &out);
  const char16_t kText[] = u"twenty-one\0forty-two apples\0sixty\0";
  const std::u16string text(kText, sizeof kText / sizeof kText[0] - 1);
  ASSERT_EQ(n, static_cast<int>(text.size()));
  EXPECT_EQ(Units(out.data(), n), text);
  // The joined word of the first candidate lost its own boundary: one word, all the ink.
  int first = -1, last = -1;
  ASSERT_EQ(Inkr_GetResultPoint(0, 0, &first, &last), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(Inkr_GetResultPoint(0, 1, &first, &last), -3);
  // The output's room bounds the words: outMax 8 holds seven letters and a 0.
  EnScripted().next = 0;
  EXPECT_EQ(Recognize(Ink{{10, 20}, {30, 40}, kUp}, &out, 8), 8);
  EXPECT_EQ(Units(out.data(), 8), std::u16string(u"twenty-\0", 8));
}

TEST_F(WholeInkEnglish, WordsMapToTheirPoints) {
  ASSERT_EQ(Inkr_SetParam(0, 7), 0);
  EnScripted().answers = {{{"hello big world", {6, 3, 0}}, {"hallo", {0}}}};
  EnScripted().segmentPoints = {0, 0, 0, 6, 0, 0, 12};
  Ink ink;  // three strokes of five points
  for (int16_t x : {10, 30, 50})
    for (int16_t k = 0; k < 5; ++k) ink.push_back(::HwrPoint{static_cast<int16_t>(x + k), 20});
  for (size_t at : {5u, 11u, 17u}) ink.insert(ink.begin() + static_cast<long>(at), kUp);
  std::vector<uint16_t> out;
  ASSERT_GT(Recognize(ink, &out), 0);
  const struct {
    int candidate, index, result, first, last;
  } rows[] = {{0, 0, 0, 0, 5},  {0, 1, 0, 6, 11}, {0, 2, 0, 12, 18},
              {1, 0, 0, 0, 18}, {0, 3, -3, 0, 0}, {2, 0, -3, 0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.candidate) + "/" + std::to_string(row.index));
    int first = -1, last = -1;
    ASSERT_EQ(Inkr_GetResultPoint(row.candidate, row.index, &first, &last), row.result);
    if (row.result != 0) continue;
    EXPECT_EQ(first, row.first);
    EXPECT_EQ(last, row.last);
  }
}

TEST_F(WholeInkEnglish, ThreeLinesComeOutSeparatedByLineFeeds) {
  ASSERT_EQ(Inkr_SetParam(0, 1), 0);
  EnScripted().answers = {{{"cat", {0}}, {"cot", {0}}}, {{"dog", {0}}}, {{"sun", {0}}}};
  // Three rows of three strokes each, the rows far apart.
  Ink ink;
  for (int row = 0; row < 3; ++row)
    for (int s = 0; s < 3; ++s) {
      const int16_t x = static_cast<int16_t>(20 + 60 * s), y = static_cast<int16_t>(30 + 250 * row);
      ink = ink + Ink{{x, y}, {static_cast<int16_t>(x + 30), static_cast<int16_t>(y + 40)}, kUp};
    }
  std::vector<uint16_t> codes(64, 0xAAAA), a(64), b(64), counts(16);
  uint16_t lines = 0;
  const int n =
      Inkr_RecognizeEnglishMultiLine(ink.data(), static_cast<int>(ink.size()), codes.data(), 63,
                                     a.data(), b.data(), &lines, counts.data());
  const std::u16string text = std::u16string(u"cat\ndog\nsun") + u'\0';
  ASSERT_EQ(n, static_cast<int>(text.size()));
  EXPECT_EQ(Units(codes.data(), n), text);
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(counts[2], 4);
  ASSERT_EQ(EnScripted().inks.size(), 3u);
  EXPECT_EQ(EnScripted().inks[1][1], -280);  // the second row's first point, y up
}

// penlorehcr as the command module loads it: the real engine and model beside it in a folder.
class PenlorehcrRoad : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"hcr"};
  void SetUp() override {
    if (std::string(PENLOREHCR_PATH).empty()) GTEST_SKIP() << "penlorehcr is not built";
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    std::filesystem::copy_file(PENLORE_PATH, dir_ / "libPenlore.so");
    std::filesystem::copy_file(PENLOREHCR_PATH, dir_ / "libpenlorehcr.so");
    std::filesystem::copy_file(PENLORE_MODEL_FILE, dir_ / "Penlore.dat");
    lib_ = dlopen((dir_ / "libpenlorehcr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    auto init = reinterpret_cast<int (*)()>(dlsym(lib_, "Init"));
    recognize_ = reinterpret_cast<char* (*)(const char*)>(dlsym(lib_, "RecognizeJSON"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(recognize_, nullptr);
    ASSERT_EQ(init(), 0);
  }
  void TearDown() override {
    if (lib_) {
      if (auto uninit = reinterpret_cast<int (*)()>(dlsym(lib_, "UnInit"))) uninit();
      dlclose(lib_);
    }
    std::error_code ignored;
  }
  // The answer in the ANSI code page (GBK), or "<null>"; manner is the engine mode.
  std::string Recognize(const Ink& ink, int manner = 0x1000) {
    std::string json =
        R"({"manner":)" + std::to_string(manner) + R"(,"mode":1,"lan":2147483904,"data":[)";
    for (size_t i = 0; i < ink.size(); ++i)
      json += (i ? "," : "") + std::string("[") + std::to_string(ink[i].x) + "," +
              std::to_string(ink[i].y) + "]";
    json += "]}";
    char* answer = recognize_(json.c_str());
    if (!answer) return "<null>";
    std::string text = answer;
    std::free(answer);
    return text;
  }

  std::filesystem::path dir_;
  void* lib_ = nullptr;
  char* (*recognize_)(const char*) = nullptr;
};

TEST_F(PenlorehcrRoad, CharactersComeBackInTheAnsiCodePage) {
  EXPECT_EQ(Recognize(Clean("中")), "\xD6\xD0");
  EXPECT_EQ(Recognize(Clean("国")), "\xB9\xFA");
  int second = 0;
  EXPECT_EQ(Recognize(TwoLines(&second)), "\xD6\xD0\xB9\xFA");
}

TEST_F(PenlorehcrRoad, TwoWrittenLinesGiveBothLinesInLineMode) {
  // "我们在上学" side by side, and "他是中国人" under it.
  auto line = [](const std::vector<std::string>& chars, int dy) {
    Ink ink;
    for (size_t k = 0; k < chars.size(); ++k)
      ink = ink + Moved(Fixture().at("jittered " + chars[k]), 300 * static_cast<int>(k), dy);
    return ink;
  };
  const Ink ink =
      line({"我", "们", "在", "上", "学"}, 0) + line({"他", "是", "中", "国", "人"}, 400);
  EXPECT_EQ(Recognize(ink, 0x2001),
            "\xCE\xD2\xC3\xC7\xD4\xDA\xC9\xCF\xD1\xA7"
            "\xCB\xFB\xCA\xC7\xD6\xD0\xB9\xFA\xC8\xCB");
}

}  // namespace
}  // namespace penlore::testing
