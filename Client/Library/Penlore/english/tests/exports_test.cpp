// English writing through the library as callers load it: libPenlore.so opened with dlopen,
// started on the suite's model, fed the committed fixture ink and words drawn from held-out
// seeds; and penlorehcr beside it answering "lan" 3 with the word.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Penlore.h"
#include "penlore/tools/WordInk.h"
#include "temp_dir.h"

namespace {

using Ink = std::vector<::HwrPoint>;
constexpr ::HwrPoint kUp{-1, -1};
constexpr int kChinese = static_cast<int>(0x80000200u);

// A drawn text: its points as the pad gives them and the character each point belongs to (-1
// for a pen-up).
struct Writing {
  Ink ink;
  std::vector<int> labels;
};

// "x y character mark" lines after a "word" line, as penlore_datagen en-ink writes them.
Writing FixtureHello() {
  std::ifstream in(PENLORE_EN_FIXTURES "/hello.ink");
  Writing w;
  std::string line;
  while (std::getline(in, line)) {
    int x, y, label, mark;
    if (std::sscanf(line.c_str(), "%d %d %d %d", &x, &y, &label, &mark) != 4) continue;
    w.ink.push_back(label >= 0 ? ::HwrPoint{static_cast<int16_t>(x), static_cast<int16_t>(y)}
                               : kUp);
    w.labels.push_back(label);
  }
  return w;
}

// text in the first joined font from a held-out seed, moved down by dy; a step above 0 sets
// the pen rate (pad pixels between samples) in place of the seed's.
Writing Drawn(const std::string& text, uint32_t index, int dy = 0, double step = 0,
              double scale = 0) {
  static const std::vector<penlore::tools::HersheyFont> fonts =
      penlore::tools::ReadWordFonts(PENLORE_HERSHEY_DIR);
  penlore::tools::Rng rng(penlore::tools::InkSeed(penlore::tools::SeedRange::kTest, 0xE19, index));
  penlore::tools::WordStyle style = penlore::tools::DrawWordStyle(rng, false);
  style.font = 0;
  if (step > 0) style.step = step;
  if (scale > 0) style.scale = scale;
  Writing w;
  for (const penlore::tools::LabelledPoint& p :
       penlore::tools::RenderWord(fonts, text, style, rng).points) {
    w.ink.push_back(
        p.label >= 0 ? ::HwrPoint{static_cast<int16_t>(p.x), static_cast<int16_t>(p.y + dy)} : kUp);
    w.labels.push_back(p.label);
  }
  return w;
}

std::string Text(const uint16_t* units, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += units[i] < 0x80 ? static_cast<char>(units[i]) : '?';
  return s;
}

// The first 0-ended candidate.
std::string First(const std::vector<uint16_t>& out, int n) {
  int end = 0;
  while (end < n && out[end] != 0) ++end;
  return Text(out.data(), end);
}

class EnglishExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream in(PENLORE_MODEL_FILE, std::ios::binary);
    model_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    lib_ = dlopen(PENLORE_PATH, RTLD_NOW | RTLD_LOCAL);
  }
  static void TearDownTestSuite() {
    if (lib_) dlclose(lib_);
  }
  template <typename F>
  static F* Get(const char* name) {
    return reinterpret_cast<F*>(dlsym(lib_, name));
  }
  void SetUp() override {
    ASSERT_FALSE(model_.empty());
    ASSERT_NE(lib_, nullptr) << dlerror();
    init_ = Get<decltype(Inkr_Init)>("Inkr_Init");
    exit_ = Get<decltype(Inkr_Exit)>("Inkr_Exit");
    set_ = Get<decltype(Inkr_SetParam)>("Inkr_SetParam");
    recognize_ = Get<decltype(Inkr_Recognize)>("Inkr_Recognize");
    lines_ = Get<decltype(Inkr_RecognizeEnglishMultiLine)>("Inkr_RecognizeEnglishMultiLine");
    point_ = Get<decltype(Inkr_GetResultPoint)>("Inkr_GetResultPoint");
    ASSERT_TRUE(init_ && exit_ && set_ && recognize_ && lines_ && point_);
    ASSERT_EQ(init_(model_.data(), static_cast<int>(model_.size())), 0);
  }
  void TearDown() override {
    if (exit_) exit_();
  }

  void Use(int type, int engineMode) {
    ASSERT_EQ(set_(0, type), 0);
    ASSERT_EQ(set_(2, engineMode), 0);
  }
  // Inkr_Recognize's candidates, 0 after each.
  int Recognize(Ink ink, std::vector<uint16_t>* out) {
    out->assign(256, 0xAAAA);
    return recognize_(ink.data(), static_cast<int>(ink.size()), out->data(), 255);
  }
  std::string Lines(Ink ink, uint16_t* lineCount = nullptr) {
    std::vector<uint16_t> codes(256, 0), a(256), b(256), counts(16);
    uint16_t count = 0;
    const int n = lines_(ink.data(), static_cast<int>(ink.size()), codes.data(), 255, a.data(),
                         b.data(), &count, counts.data());
    if (lineCount) *lineCount = count;
    return n < 0 ? "<" + std::to_string(n) + ">" : Text(codes.data(), n);
  }

  static std::string model_;
  static void* lib_;
  decltype(Inkr_Init)* init_ = nullptr;
  decltype(Inkr_Exit)* exit_ = nullptr;
  decltype(Inkr_SetParam)* set_ = nullptr;
  decltype(Inkr_Recognize)* recognize_ = nullptr;
  decltype(Inkr_RecognizeEnglishMultiLine)* lines_ = nullptr;
  decltype(Inkr_GetResultPoint)* point_ = nullptr;
};

std::string EnglishExports::model_;
void* EnglishExports::lib_ = nullptr;

TEST_F(EnglishExports, AWordInWordModeComesBackFirst) {
  Use(1, 0x2004);
  std::vector<uint16_t> out;
  const int n = Recognize(FixtureHello().ink, &out);
  ASSERT_GT(n, 0);
  EXPECT_EQ(First(out, n), "hello");
  EXPECT_EQ(out[n - 1], 0);  // every candidate closes with a 0
  EXPECT_EQ(out[n], 0xAAAA);
  const int m = Recognize(Drawn("morning", 1).ink, &out);
  EXPECT_EQ(First(out, m), "morning");
}

TEST_F(EnglishExports, AWordFromAShakyPenReadsAsTheSteadyOne) {
  // The same words with every sampled point knocked off by a pixel or so, as a cheap pad or a
  // shaking hand gives them.
  Use(1, 0x2004);
  for (const std::string word : {"people", "system", "little", "between", "different", "water",
                                 "called", "through", "number"}) {
    SCOPED_TRACE(word);
    const Writing steady = Drawn(word, 9);
    std::vector<uint16_t> out;
    int n = Recognize(steady.ink, &out);
    ASSERT_GT(n, 0);
    ASSERT_EQ(First(out, n), word);
    penlore::tools::Rng rng(penlore::tools::InkSeed(penlore::tools::SeedRange::kTest, 0xE1A, 0));
    Ink shaky = steady.ink;
    for (::HwrPoint& p : shaky) {
      if (p.x < 0) continue;
      p.x = static_cast<int16_t>(std::max(0L, std::lround(p.x + 1.2 * rng.Normal())));
      p.y = static_cast<int16_t>(std::max(0L, std::lround(p.y + 1.2 * rng.Normal())));
    }
    n = Recognize(shaky, &out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(First(out, n), word);
  }
}

TEST_F(EnglishExports, LetterSetsShapeTheWords) {
  // Capitals alone are read poorly by the character net, so the upper-case sets are checked
  // by what they leave out: no lower-case letter in any candidate.
  const struct {
    int type;
    const char* written;
    uint32_t seed;
    const char* read;  // nullptr: upper case only
  } rows[] = {{1, "hello", 0, "hello"},   {2, "hello", 0, nullptr}, {3, "Hello", 0, "Hello"},
              {5, "hello.", 1, "hello."}, {6, "hello", 0, nullptr}, {7, "Hello.", 0, "Hello."}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + " " + row.written);
    Use(row.type, 0x2004);
    std::vector<uint16_t> out;
    const int n = Recognize(Drawn(row.written, row.seed).ink, &out);
    ASSERT_GE(n, 0);
    if (row.read) {
      EXPECT_EQ(First(out, n), row.read);
      continue;
    }
    const std::string all = Text(out.data(), n);
    EXPECT_EQ(all.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << all;
  }
}

TEST_F(EnglishExports, TypeFourKeepsTheOptionsOfTheRecognitionBefore) {
  // Only the lines export reads English whatever the type: the full stop is read after type 5
  // (punctuation on) and left out after type 1.
  const Ink ink = Drawn("hello.", 1).ink;
  for (const int before : {5, 1}) {
    SCOPED_TRACE(before);
    Use(before, 0x2001);
    const std::string read = Lines(ink).c_str();
    EXPECT_EQ(read.find('.') != std::string::npos, before == 5) << read;
    ASSERT_EQ(set_(0, 4), 0);
    EXPECT_EQ(Lines(ink).c_str(), read);
  }
}

TEST_F(EnglishExports, TwoWordsInLineModeMapToTheirOwnPoints) {
  Use(1, 0x2001);
  const Writing w = Drawn("good morning", 4);
  std::vector<uint16_t> out;
  const int n = Recognize(w.ink, &out);
  ASSERT_GT(n, 0);
  ASSERT_EQ(First(out, n), "good morning");
  // Every pen-down point of a word lies in the word's range; the ranges follow one another.
  int before = -1;
  for (int word = 0; word < 2; ++word) {
    SCOPED_TRACE(word);
    int first = -1, last = -1;
    ASSERT_EQ(point_(0, word, &first, &last), 0);
    EXPECT_EQ(first, before + 1);
    for (size_t i = 0; i < w.ink.size(); ++i) {
      if (w.labels[i] < 0 || (w.labels[i] > 4) != (word == 1)) continue;
      EXPECT_GE(static_cast<int>(i), first);
      EXPECT_LE(static_cast<int>(i), last);
    }
    before = last;
  }
  EXPECT_GE(before, static_cast<int>(w.ink.size()) - 1);
  int first = -1, last = -1;
  EXPECT_EQ(point_(0, 2, &first, &last), -3);
}

// w with its marks (the dots of i and j, the t bars, drawn after the whole line) moved to
// follow the body of their own word, as a hand that dots each word before going on.
Writing MarksAfterTheirWords(const Writing& w, const std::string& text) {
  auto wordOf = [&](int label) {
    return static_cast<int>(std::count(text.begin(), text.begin() + label, ' '));
  };
  std::vector<Writing> words(static_cast<size_t>(wordOf(static_cast<int>(text.size())) + 1));
  int word = 0;
  for (size_t i = 0; i < w.ink.size();) {
    size_t end = i;
    while (end < w.ink.size() && w.labels[end] >= 0) ++end;
    if (end < w.ink.size()) ++end;
    if (w.labels[i] >= 0) word = wordOf(w.labels[i]);
    Writing& to = words[static_cast<size_t>(word)];
    for (size_t k = i; k < end; ++k) {
      to.ink.push_back(w.ink[k]);
      to.labels.push_back(w.labels[k]);
    }
    i = end;
  }
  Writing out;
  for (const Writing& part : words) {
    out.ink.insert(out.ink.end(), part.ink.begin(), part.ink.end());
    out.labels.insert(out.labels.end(), part.labels.begin(), part.labels.end());
  }
  return out;
}

TEST_F(EnglishExports, ALineWhoseMarksAreWrittenLastReadsAsWrittenInPlace) {
  Use(1, 0x2001);
  for (const std::string text :
       {"it is just this", "with this kit", "quiet night light", "sit with it"}) {
    SCOPED_TRACE(text);
    const Writing late = Drawn(text, 7);
    const Writing inPlace = MarksAfterTheirWords(late, text);
    ASSERT_EQ(late.ink.size(), inPlace.ink.size());
    ASSERT_NE(late.labels, inPlace.labels) << "no mark was moved";
    std::vector<uint16_t> out;
    int n = Recognize(inPlace.ink, &out);
    ASSERT_GT(n, 0);
    ASSERT_EQ(First(out, n), text);
    n = Recognize(late.ink, &out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(First(out, n), text);
    // Each word's range in the caller's ink starts at that word's first point.
    for (int word = 1; First(out, n) == text; ++word) {
      int first = -1, last = -1;
      if (point_(0, word, &first, &last) != 0) break;
      size_t at = 0;
      for (int spaces = 0; spaces < word; ++at) spaces += text[at] == ' ';
      const auto start = std::find(late.labels.begin(), late.labels.end(), static_cast<int>(at));
      EXPECT_EQ(first, static_cast<int>(start - late.labels.begin())) << word;
    }
  }
}

TEST_F(EnglishExports, TwoLinesComeBackJoinedByALineFeed) {
  Use(1, 0x2001);
  Ink ink = Drawn("good morning", 4).ink;
  // The second line starts four line heights below the first: the separation measures pen
  // jumps against the writing's stroke size, and a joined word is one long stroke.
  int top = 1 << 30, bottom = 0;
  for (const ::HwrPoint& p : ink) {
    if (p.x < 0) continue;
    top = std::min(top, static_cast<int>(p.y));
    bottom = std::max(bottom, static_cast<int>(p.y));
  }
  const Ink second = Drawn("dear friend", 3, bottom + 4 * (bottom - top)).ink;
  ink.insert(ink.end(), second.begin(), second.end());
  uint16_t lines = 0;
  EXPECT_EQ(Lines(ink, &lines), std::string("good morning\ndear friend") + '\0');
  EXPECT_EQ(lines, 2);
}

TEST_F(EnglishExports, JoinedLinesAtOrdinarySpacingComeBackAsTwoLines) {
  // Joined lines written as on ruled paper: the descenders of the first reach down past the
  // ascenders of the second, and each line is a long stroke, so only the baselines part them.
  Use(1, 0x2001);
  const Ink first = Drawn("good morning", 4).ink;
  int top = 1 << 30, bottom = 0;
  for (const ::HwrPoint& p : first) {
    if (p.x < 0) continue;
    top = std::min(top, static_cast<int>(p.y));
    bottom = std::max(bottom, static_cast<int>(p.y));
  }
  for (const double pitch : {0.75, 0.9, 1.1}) {  // line pitch in the first line's ink heights
    SCOPED_TRACE(pitch);
    Ink ink = first;
    const Ink second = Drawn("dear friend", 3, static_cast<int>(pitch * (bottom - top))).ink;
    ink.insert(ink.end(), second.begin(), second.end());
    uint16_t lines = 0;
    const std::string text = Lines(ink, &lines);
    EXPECT_EQ(lines, 2) << text;
    EXPECT_EQ(text.substr(0, text.find('\n')), "good morning");
  }
}

// The box of the pen-down points of ink.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box InkBox(const Ink& ink) {
  Box b;
  for (const ::HwrPoint& p : ink) {
    if (p.x < 0) continue;
    b.left = std::min(b.left, static_cast<int>(p.x));
    b.right = std::max(b.right, static_cast<int>(p.x));
    b.top = std::min(b.top, static_cast<int>(p.y));
    b.bottom = std::max(b.bottom, static_cast<int>(p.y));
  }
  return b;
}

TEST_F(EnglishExports, WordsWrittenCloseOnALineAreReadApart) {
  // Words of a line set less than an x-height apart ("on" and "us" are an x-height tall): read
  // as one word they make "onus".
  Use(1, 0x2001);
  for (const double gap : {0.6, 0.8}) {
    for (const uint32_t seed : {1u, 4u, 7u}) {
      SCOPED_TRACE(std::to_string(gap) + " x-heights, seed " + std::to_string(seed));
      const Ink on = Drawn("on", seed).ink;
      const int space = static_cast<int>(gap * (InkBox(on).bottom - InkBox(on).top));
      Ink ink = Drawn("is", seed).ink;
      for (const char* word : {"on", "us"}) {
        const Ink next = Drawn(word, seed).ink;
        const int dx = InkBox(ink).right + space - InkBox(next).left;
        for (const ::HwrPoint& p : next)
          ink.push_back(p.x < 0 ? p : ::HwrPoint{static_cast<int16_t>(p.x + dx), p.y});
      }
      std::vector<uint16_t> out;
      const int n = Recognize(ink, &out);
      ASSERT_GT(n, 0);
      EXPECT_EQ(First(out, n), "is on us");
    }
  }
}

TEST_F(EnglishExports, SmallWritingReadsAsTheSameWordWrittenLarger) {
  // The fixture word and lines of drawn words at half their size, letters about ten pad pixels
  // tall: the input steps' pixel rules must meet them as at an ordinary size. Read as they come,
  // such lines lose their middle word on most seeds ("is con us", "is an us").
  std::vector<uint16_t> out;
  const auto halved = [](Ink ink) {
    for (::HwrPoint& p : ink)
      if (p.x != -1 || p.y != -1)
        p = {static_cast<int16_t>(p.x / 2), static_cast<int16_t>(p.y / 2)};
    return ink;
  };
  Use(1, 0x2004);
  int n = Recognize(halved(FixtureHello().ink), &out);
  ASSERT_GT(n, 0);
  EXPECT_EQ(First(out, n), "hello");

  Use(1, 0x2001);
  int read = 0;
  std::string misses;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    Ink ink = Drawn("is", seed).ink;
    for (const char* word : {"on", "us"}) {
      const Ink next = Drawn(word, seed).ink;
      const int dx =
          InkBox(ink).right + (InkBox(next).bottom - InkBox(next).top) * 2 - InkBox(next).left;
      for (const ::HwrPoint& p : next)
        ink.push_back(p.x < 0 ? p : ::HwrPoint{static_cast<int16_t>(p.x + dx), p.y});
    }
    n = Recognize(halved(ink), &out);
    const std::string got = n > 0 ? First(out, n) : std::string();
    if (got == "is on us")
      ++read;
    else
      misses += " seed " + std::to_string(seed) + ": \"" + got + "\"";
  }
  EXPECT_GE(read, 6) << misses;

  // Words with ascenders and descenders, their letters about 15 pixels tall: the ink is as tall
  // as that of ordinary words without them, the letters are not (read by the ink's height
  // alone, "judge" became "ridge" on most seeds).
  Use(1, 0x2004);
  read = 0;
  misses.clear();
  int total = 0;
  for (const char* word : {"happy", "light", "people", "judge", "type", "playing"}) {
    for (uint32_t seed = 1; seed <= 4; ++seed, ++total) {
      const Ink ink = Drawn(word, seed, 0, 0, 1.6).ink;
      n = Recognize(ink, &out);
      const std::string got = n > 0 ? First(out, n) : std::string();
      if (got == word)
        ++read;
      else
        misses += std::string(" ") + word + " seed " + std::to_string(seed) + ": \"" + got + "\"";
    }
  }
  EXPECT_GE(read, total * 9 / 10) << misses;
}

TEST_F(EnglishExports, SmallWordsRoundedToWholePadPixelsReadAsWrittenLarge) {
  // Words drawn again 15 to 28 pad pixels tall, sampled 2.5 pixels apart and each point
  // rounded to its pixel as a pad reports it: the rounding moves points by up to half a pixel,
  // a large share of such small letters, and must not change the word the writing reads as at
  // an ordinary size.
  Use(1, 0x2004);
  std::vector<uint16_t> out;
  int same = 0, total = 0;
  std::string misses;
  for (const double shrink : {0.17, 0.2, 0.25}) {
    for (const char* word : {"morning", "water", "house", "little", "number", "around", "world",
                             "because", "several", "children", "which", "should"}) {
      for (uint32_t seed = 1; seed <= 4; ++seed, ++total) {
        const Ink large = Drawn(word, seed).ink;
        int n = Recognize(large, &out);
        const std::string want = n > 0 ? First(out, n) : std::string();
        Ink small;
        for (const ::HwrPoint& p : Drawn(word, seed, 0, 2.5 / shrink).ink)
          small.push_back(p.x < 0 ? p
                                  : ::HwrPoint{static_cast<int16_t>(std::lround(p.x * shrink)),
                                               static_cast<int16_t>(std::lround(p.y * shrink))});
        n = Recognize(small, &out);
        const std::string got = n > 0 ? First(out, n) : std::string();
        if (!want.empty() && got == want)
          ++same;
        else
          misses += " " + std::to_string(shrink) + " " + word + " seed " + std::to_string(seed) +
                    ": \"" + got + "\" for \"" + want + "\"";
      }
    }
  }
  // Read only with each point where it came, 118 of the 144 keep their word; read also with
  // the points moved within their pixels, 129.
  EXPECT_GE(same, total * 7 / 8) << misses;
}

TEST_F(EnglishExports, PrintedWordsWithRoomBetweenTheirLettersStayWholeOnALine) {
  // Printed letters set over half an x-height apart: the gap that parts joined words on a line
  // must not part them.
  static const std::vector<penlore::tools::HersheyFont> fonts =
      penlore::tools::ReadWordFonts(PENLORE_HERSHEY_DIR);
  Use(1, 0x2001);
  for (const double letterGap : {4.0, 6.0}) {  // font units; the x-height is about 9
    for (const uint32_t seed : {0u, 1u, 2u}) {
      SCOPED_TRACE(std::to_string(letterGap) + " font units, seed " + std::to_string(seed));
      penlore::tools::Rng rng(
          penlore::tools::InkSeed(penlore::tools::SeedRange::kTest, 0xE19, seed));
      penlore::tools::WordStyle style = penlore::tools::DrawWordStyle(rng, false);
      style.font = penlore::tools::kJoinedFonts;
      style.letterGap = letterGap;
      Ink ink;
      for (const penlore::tools::LabelledPoint& p :
           penlore::tools::RenderWord(fonts, "good water", style, rng).points)
        ink.push_back(
            p.label >= 0 ? ::HwrPoint{static_cast<int16_t>(p.x), static_cast<int16_t>(p.y)} : kUp);
      std::vector<uint16_t> out;
      const int n = Recognize(ink, &out);
      ASSERT_GT(n, 0);
      EXPECT_EQ(First(out, n), "good water");
    }
  }
}

TEST_F(EnglishExports, JoinedLinesDottedAfterEachLineComeBackAsTwoLines) {
  // Each line's i dots and t bars follow it: going back up and left over the line, they look
  // like the start of a line of their own.
  Use(1, 0x2001);
  const Ink first = Drawn("this little kit", 2).ink;
  const Box box = InkBox(first);
  for (const double pitch : {0.8, 1.0, 1.3}) {  // line pitch in the first line's ink heights
    SCOPED_TRACE(pitch);
    Ink ink = first;
    const Ink second =
        Drawn("it is quite with", 6, static_cast<int>(pitch * (box.bottom - box.top))).ink;
    ink.insert(ink.end(), second.begin(), second.end());
    uint16_t lines = 0;
    const std::string text = Lines(ink, &lines);
    EXPECT_EQ(lines, 2) << text;
  }
}

TEST_F(EnglishExports, AWordInWordModeKeepsNoRangesOfTheWritingBefore) {
  // A Chinese reading of the same ink leaves character ranges behind.
  Ink ink = FixtureHello().ink;
  const auto chinese = [&] {
    Use(kChinese, 0x2004);
    std::vector<uint16_t> out;
    ASSERT_GT(Recognize(ink, &out), 0);
    int first = -1, last = -1;
    ASSERT_EQ(point_(0, 0, &first, &last), 0);
    ASSERT_GT(last, 0);
  };
  chinese();
  // Word mode keeps no word ranges: every question about the word fails.
  Use(1, 0x2004);
  std::vector<uint16_t> out;
  ASSERT_GT(Recognize(ink, &out), 0);
  for (const int index : {0, 1}) {
    int first = -1, last = -1;
    EXPECT_EQ(point_(0, index, &first, &last), -3) << index;
  }
  // The lines export writes every word's range as the line's first point then.
  chinese();
  Use(1, 0x2004);
  std::vector<uint16_t> codes(256), firsts(256, 0xAAAA), lasts(256, 0xAAAA), counts(16);
  uint16_t lines = 0;
  const int n = lines_(ink.data(), static_cast<int>(ink.size()), codes.data(), 255, firsts.data(),
                       lasts.data(), &lines, counts.data());
  ASSERT_GT(n, 0);
  ASSERT_EQ(lines, 1);
  const int words = static_cast<int>(std::count_if(codes.begin(), codes.begin() + counts[0],
                                                   [](uint16_t c) { return c == ' ' || c == 0; }));
  ASSERT_GT(words, 0);
  for (int i = 0; i < words; ++i) {
    EXPECT_EQ(firsts[static_cast<size_t>(i)], 0) << i;
    EXPECT_EQ(lasts[static_cast<size_t>(i)], 0) << i;
  }
}

TEST_F(EnglishExports, ALongWordWhoseLateMarksStartANewPartIsRead) {
  // Written large and slowly, the word alone passes the 2,048 points of a Chinese part; its t
  // bars, written last, lie far left of its middle and well below its top, so they start a
  // part of their own, which the English path joins back.
  const Writing w = Drawn("attitude", 0, 0, 1.0, 8.0);
  ASSERT_GT(w.ink.size(), 2900u);
  ASSERT_LT(w.ink.size(), 4096u);
  Use(1, 0x2004);
  std::vector<uint16_t> out;
  const int n = Recognize(w.ink, &out);
  ASSERT_GT(n, 0);
  EXPECT_FALSE(First(out, n).empty());
}

TEST_F(EnglishExports, AWritingOfExactlyTheInkCapacityIsReadAndALargerOneRefused) {
  // A slow "hello" padded with repeated points, which the ink drops again: the padded
  // writing reads as the word itself up to 4,096 points.
  Use(1, 0x2004);
  const Ink ink = Drawn("hello", 0, 0, 0.6).ink;
  ASSERT_LT(ink.size(), 4096u);
  std::vector<uint16_t> out;
  const int n = Recognize(ink, &out);
  ASSERT_GT(n, 0);
  const std::string word = First(out, n);
  const auto padded = [&](size_t total) {
    Ink p = ink;
    p.insert(p.begin() + 1, total - ink.size(), ink[1]);
    return p;
  };
  const int full = Recognize(padded(4096), &out);
  ASSERT_GT(full, 0);
  EXPECT_EQ(First(out, full), word);
  // Past the capacity the writing is refused with an error, whichever export reads it, and
  // nothing is written; it is not a reading that found no word.
  EXPECT_EQ(Recognize(padded(4097), &out), -3);
  EXPECT_EQ(out[0], 0xAAAA);
  Use(1, 0x2001);
  EXPECT_EQ(Recognize(padded(4097), &out), -3);
  uint16_t lines = 0;
  EXPECT_EQ(Lines(padded(4097), &lines), "<-3>");
  EXPECT_EQ(lines, 1);
  // The engine reads again after a refusal.
  Use(1, 0x2004);
  const int again = Recognize(ink, &out);
  ASSERT_GT(again, 0);
  EXPECT_EQ(First(out, again), word);
}

// penlorehcr as the command module loads it, with the engine and model beside it.
TEST(EnglishRoad, PenlorehcrAnswersLanguageThreeWithTheWord) {
  if (std::string(PENLOREHCR_PATH).empty()) GTEST_SKIP() << "penlorehcr is not built";
  vtest::TempDir temp("hcr");
  ASSERT_FALSE(temp.path().empty());
  const std::filesystem::path dir = temp.path();
  std::filesystem::copy_file(PENLORE_PATH, dir / "libPenlore.so");
  std::filesystem::copy_file(PENLOREHCR_PATH, dir / "libpenlorehcr.so");
  std::filesystem::copy_file(PENLORE_MODEL_FILE, dir / "Penlore.dat");
  // The suite's libraries find each other beside themselves.
  for (const char* platform : {"libplatform_core.so", "libplatform_media.so", "libplatform_ui.so"})
    std::filesystem::copy_file(std::filesystem::path(PENLORE_PATH).parent_path() / platform,
                               dir / platform);
  void* lib = dlopen((dir / "libpenlorehcr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<int (*)()>(dlsym(lib, "Init"));
  auto recognize = reinterpret_cast<char* (*)(const char*)>(dlsym(lib, "RecognizeJSON"));
  auto uninit = reinterpret_cast<int (*)()>(dlsym(lib, "UnInit"));
  ASSERT_TRUE(init && recognize && uninit);
  ASSERT_EQ(init(), 0);
  for (const int manner : {0x2004, 0x2001}) {
    SCOPED_TRACE(manner);
    std::string json = R"({"manner":)" + std::to_string(manner) + R"(,"mode":1,"lan":3,"data":[)";
    const Ink ink = FixtureHello().ink;
    for (size_t i = 0; i < ink.size(); ++i)
      json += (i ? ",[" : "[") + std::to_string(ink[i].x) + "," + std::to_string(ink[i].y) + "]";
    json += "]}";
    char* answer = recognize(json.c_str());
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "hello");
    std::free(answer);
  }
  uninit();
  dlclose(lib);
}

}  // namespace
