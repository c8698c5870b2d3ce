// The English model generator: the Hershey font reader, rendered words with labelled points,
// the hypotheses the recognizer's pipeline builds from them, the net training and the character
// tables, and the program's labelled-ink output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "EnNetGen.h"
#include "penlore/english/CharNet.h"
#include "penlore/english/CharRec.h"
#include "penlore/english/MemStream.h"
#include "penlore/tools/HandLetters.h"
#include "penlore/tools/WordInk.h"
#include "temp_dir.h"

namespace penlore::datagen {
namespace {

using tools::HersheyFont;
using tools::LabelledPoint;
using tools::WordInk;

const std::string kFonts = "/usr/share/hershey-fonts";

const std::vector<HersheyFont>& Fonts() {
  static const std::vector<HersheyFont> fonts = tools::ReadWordFonts(kFonts);
  return fonts;
}

// The strokes of an ink, each as its points.
std::vector<std::vector<LabelledPoint>> Strokes(const WordInk& ink) {
  std::vector<std::vector<LabelledPoint>> out(1);
  for (const LabelledPoint& p : ink.points) {
    if (p.label < 0)
      out.emplace_back();
    else
      out.back().push_back(p);
  }
  out.pop_back();
  return out;
}

WordInk Draw(const std::string& word, int font, uint64_t seed, bool jittered = false) {
  tools::Rng rng(seed);
  tools::WordStyle style = tools::DrawWordStyle(rng, jittered);
  style.font = font;
  return tools::RenderWord(Fonts(), word, style, rng);
}

TEST(HersheyFont, ScriptGlyphDecodes) {
  const HersheyFont& scripts = Fonts()[0];
  ASSERT_EQ(scripts.glyphs.size(), 96u);
  // "  651 22L\UUTSRRPRNSMTLVLXMZO[Q[SZTXVRUWUZV[W[YZZY\V": the small a.
  const tools::HersheyGlyph* a = scripts.Glyph('a');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->vertices, 22);
  EXPECT_EQ(a->left, -6);
  EXPECT_EQ(a->right, 10);
  ASSERT_EQ(a->strokes.size(), 1u);
  ASSERT_EQ(a->strokes[0].size(), 21u);
  const double first[][2] = {{3, 3}, {2, 1}, {0, 0}, {-2, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a->strokes[0][static_cast<size_t>(i)].x, first[i][0]) << i;
    EXPECT_EQ(a->strokes[0][static_cast<size_t>(i)].y, first[i][1]) << i;
  }
  // The small i: its dot, a pen-up, its body.
  EXPECT_EQ(scripts.Glyph('i')->strokes.size(), 2u);
  EXPECT_EQ(scripts.Glyph('\x7f'), &scripts.glyphs.back());
  EXPECT_EQ(scripts.Glyph('\x1f'), nullptr);
}

TEST(HersheyFont, WrappedRecordsAndDamage) {
  const std::string one = "  651  5L\\UUTS RRR\n";
  const HersheyFont f = tools::ParseHersheyFont(one, "one");
  ASSERT_EQ(f.glyphs.size(), 1u);
  ASSERT_EQ(f.glyphs[0].strokes.size(), 2u);
  // A record may go on in the next line.
  const HersheyFont wrapped = tools::ParseHersheyFont("  651  5L\\UU\nTS RRR\n", "wrapped");
  ASSERT_EQ(wrapped.glyphs.size(), 1u);
  EXPECT_EQ(wrapped.glyphs[0].strokes[1][0].x, 0);
  for (const char* bad : {"", "\n\n", "  651  5L\\UUTS", "  651 xxL\\UU\n"})
    EXPECT_THROW(tools::ParseHersheyFont(bad, "bad"), tools::DataError) << bad;
  EXPECT_THROW(tools::ReadWordFonts("/nonexistent"), tools::DataError);
}

TEST(WordInk, SameSeedSameInkEveryPointLabelled) {
  for (int font = 0; font < tools::kWordFonts; ++font) {
    const WordInk a = Draw("Quiet4x!", font, 11, true), b = Draw("Quiet4x!", font, 11, true);
    const WordInk c = Draw("Quiet4x!", font, 12, true);
    ASSERT_EQ(a.points.size(), b.points.size()) << font;
    bool same = true, differs = a.points.size() != c.points.size();
    for (size_t i = 0; i < a.points.size(); ++i) {
      same = same && a.points[i].x == b.points[i].x && a.points[i].y == b.points[i].y &&
             a.points[i].label == b.points[i].label;
      if (!differs && i < c.points.size()) differs = a.points[i].x != c.points[i].x;
    }
    EXPECT_TRUE(same) << font;
    EXPECT_TRUE(differs) << font;
    std::set<int> labels;
    for (const LabelledPoint& p : a.points) {
      if (p.label < 0) {
        EXPECT_EQ(p.x, -1);
        continue;
      }
      EXPECT_LT(p.label, 8) << font;
      EXPECT_GE(p.x, 0);
      EXPECT_GE(p.y, 0);
      labels.insert(p.label);
    }
    EXPECT_EQ(labels.size(), 8u) << font;  // every character has ink
    EXPECT_EQ(a.points.back().label, -1);  // the last stroke is closed
  }
}

// The joined hands: the joined Hershey fonts and the hand letters, each with its drawer.
std::vector<std::function<WordInk(const std::string&)>> JoinedHands() {
  std::vector<std::function<WordInk(const std::string&)>> out;
  for (int font = 0; font < tools::kJoinedFonts; ++font)
    out.push_back([font](const std::string& word) { return Draw(word, font, 5); });
  for (const bool plain : {false, true}) {
    out.push_back([plain](const std::string& word) {
      tools::Rng rng(5);
      const HersheyFont hand = tools::HandLetterFont(Fonts().back(), rng, 0.3, plain);
      return tools::RenderWordIn(hand, true, word, tools::DrawWordStyle(rng, false), rng);
    });
  }
  return out;
}

TEST(WordInk, JoinedLettersShareAStrokeAndMarksComeLast) {
  // Joined: "mum" is one stroke; "it" keeps the i dot and t bar as strokes after the word.
  const auto hands = JoinedHands();
  for (size_t font = 0; font < hands.size(); ++font) {
    const auto& draw = hands[font];
    const auto mum = Strokes(draw("mum"));
    std::set<int> first;
    for (const LabelledPoint& p : mum[0]) first.insert(p.label);
    EXPECT_EQ(first, (std::set<int>{0, 1, 2})) << font;

    const auto it = Strokes(draw("it"));
    ASSERT_GE(it.size(), 3u) << font;
    const auto& dot = it[it.size() - 2];
    const auto& bar = it.back();
    EXPECT_TRUE(std::all_of(dot.begin(), dot.end(), [](const LabelledPoint& p) {
      return p.label == 0 && p.mark;
    })) << font;
    EXPECT_TRUE(std::all_of(bar.begin(), bar.end(), [](const LabelledPoint& p) {
      return p.label == 1 && p.mark;
    })) << font;
    // The dot is small and above the body.
    int top = 1 << 30, bodyTop = 1 << 30, w = 0;
    for (const LabelledPoint& p : dot) top = std::min(top, p.y);
    for (const LabelledPoint& p : dot) w = std::max(w, std::abs(p.x - dot[0].x));
    for (const LabelledPoint& p : it[0])
      if (p.label == 0) bodyTop = std::min(bodyTop, p.y);
    EXPECT_LT(top, bodyTop) << font;
    EXPECT_LT(w, 12) << font;
  }
  // Printed letters stand apart.
  const auto lo = Strokes(Draw("lo", 3, 5));
  ASSERT_EQ(lo.size(), 2u);
  EXPECT_EQ(lo[0].front().label, 0);
  EXPECT_EQ(lo[1].front().label, 1);
}

TEST(WordInk, PrintedLettersFollowTheHandNotThePlotter) {
  tools::WordStyle style;  // upright, no noise: edges in font units times the scale
  style.scale = 2;
  for (int font = tools::kJoinedFonts; font < tools::kWordFonts; ++font) {
    style.font = font;
    // Main strokes and marks of single letters: a bowl and its stem, the arches of n and m, the
    // lines of w and the legs of k are one stroke; the bar of f is lifted, as are the marks.
    const struct {
      char letter;
      size_t main, marks;
    } letters[] = {{'a', 1, 0}, {'d', 1, 0}, {'g', 1, 0}, {'q', 1, 0}, {'n', 1, 0}, {'m', 1, 0},
                   {'h', 1, 0}, {'r', 1, 0}, {'w', 1, 0}, {'k', 1, 0}, {'z', 1, 0}, {'e', 1, 0},
                   {'f', 2, 0}, {'t', 1, 1}, {'i', 1, 1}, {'x', 1, 1}};
    for (const auto& l : letters) {
      tools::Rng rng(3);
      const auto strokes =
          Strokes(tools::RenderWord(Fonts(), std::string(1, l.letter), style, rng));
      const auto marks =
          std::count_if(strokes.begin(), strokes.end(), [](const auto& s) { return s[0].mark; });
      EXPECT_EQ(strokes.size() - static_cast<size_t>(marks), l.main) << l.letter << " " << font;
      EXPECT_EQ(static_cast<size_t>(marks), l.marks) << l.letter << " " << font;
    }
    // a starts with its bowl, below the top of the stem, and ends at the foot of the stem.
    tools::Rng rng(3);
    const auto a = Strokes(tools::RenderWord(Fonts(), "a", style, rng))[0];
    int top = 1 << 30, bottom = 0, right = 0;
    for (const LabelledPoint& p : a) {
      top = std::min(top, p.y);
      bottom = std::max(bottom, p.y);
      right = std::max(right, p.x);
    }
    EXPECT_GE(a.front().y, top + 4) << font;
    EXPECT_EQ(a.back().y, bottom) << font;
    EXPECT_GE(a.back().x, right - 1) << font;
    // No stroke of a word starts more than an x-height (14 units) right of the ink before it:
    // the recognizer would take the gap for a space.
    for (const char* word : {"wall", "wedge", "quad", "away", "dog"}) {
      tools::Rng wordRng(3);
      int right = -1;
      for (const auto& s : Strokes(tools::RenderWord(Fonts(), word, style, wordRng))) {
        if (s[0].mark) continue;
        int left = 1 << 30;
        for (const LabelledPoint& p : s) left = std::min(left, p.x);
        if (right >= 0) {
          EXPECT_LE(left - right, 14 * 2) << word << " " << font;
        }
        for (const LabelledPoint& p : s) right = std::max(right, p.x);
      }
    }
  }
}

TEST(HandLetters, EveryLetterIsDrawnAndTheWordKeepsItsLabels) {
  tools::Rng rng(9);
  const HersheyFont hand = tools::HandLetterFont(Fonts().back(), rng, 0.4);
  std::string letters;
  for (char c = 'a'; c <= 'z'; ++c) letters += c;
  for (char c = 'A'; c <= 'Z'; ++c) letters += c;
  for (char c : letters) {
    const tools::HersheyGlyph* g = hand.Glyph(c);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_FALSE(g->strokes.empty()) << c;
    EXPECT_GT(g->right, g->left) << c;
  }
  // Digits and marks are the printed font's.
  EXPECT_EQ(hand.Glyph('7')->vertices, Fonts().back().Glyph('7')->vertices);
  EXPECT_EQ(hand.Glyph('7')->strokes.size(), Fonts().back().Glyph('7')->strokes.size());

  // Distortions move points but keep the strokes, their labels, marks and two points each.
  const WordInk plain =
      tools::RenderWordIn(hand, true, "Quiet jumps", tools::DrawWordStyle(rng, false), rng);
  for (int seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE(seed);
    tools::Rng drawn(static_cast<uint64_t>(seed));
    tools::InkDistortion d = tools::DrawInkDistortion(drawn);
    d.drop = 0.5;  // the most a stroke can lose
    WordInk ink = plain;
    tools::DistortWord(&ink, d, drawn);
    const auto before = Strokes(plain), after = Strokes(ink);
    ASSERT_EQ(after.size(), before.size());
    for (size_t k = 0; k < after.size(); ++k) {
      ASSERT_GE(after[k].size(), std::min<size_t>(2, before[k].size()));
      EXPECT_EQ(after[k].front().label, before[k].front().label);
      EXPECT_EQ(after[k].back().label, before[k].back().label);
      EXPECT_EQ(after[k].front().mark, before[k].front().mark);
      for (const LabelledPoint& p : after[k]) EXPECT_TRUE(p.x >= 0 && p.y >= 0);
    }
  }
}

// Where two pieces of a polyline cross (pieces that share a point do not count).
int SelfCrossings(const tools::Polyline& s) {
  auto side = [](tools::Point2 a, tools::Point2 b, tools::Point2 c) {
    const double v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return (v > 0) - (v < 0);
  };
  int n = 0;
  for (size_t i = 1; i < s.size(); ++i)
    for (size_t j = i + 2; j < s.size(); ++j)
      n += side(s[i - 1], s[i], s[j - 1]) * side(s[i - 1], s[i], s[j]) < 0 &&
           side(s[j - 1], s[j], s[i - 1]) * side(s[j - 1], s[j], s[i]) < 0;
  return n;
}

TEST(HandLetters, PlainHandsRunUpToStemsWhereJoinedOnesLoop) {
  for (const bool plain : {false, true}) {
    tools::Rng rng(4);
    const HersheyFont hand = tools::HandLetterFont(Fonts().back(), rng, 0, plain);
    for (char c = 'a'; c <= 'z'; ++c) {
      ASSERT_NE(hand.Glyph(c), nullptr) << c;
      EXPECT_FALSE(hand.Glyph(c)->strokes.empty()) << c << plain;
    }
    // The l: a looped one crosses its entry stroke on the way down, a stem never does.
    const tools::Polyline& l = hand.Glyph('l')->strokes[0];
    if (plain)
      EXPECT_EQ(SelfCrossings(l), 0);
    else
      EXPECT_GT(SelfCrossings(l), 0);
    // The printed y lifts the pen before its tail; the joined one runs on.
    const WordInk my = tools::RenderWordIn(hand, true, "my", tools::DrawWordStyle(rng, false), rng);
    EXPECT_EQ(Strokes(my).size(), plain ? 2u : 1u);
  }
}

TEST(NetSamples, HypothesesTeachWholeCharactersOrReject) {
  HypSamples all, whole;
  tools::Rng rng(3);
  ASSERT_TRUE(WordHypotheses(Draw("cat", 0, 3), 1.0, &rng, &all));
  ASSERT_TRUE(WordHypotheses(Draw("cat", 0, 3), 0.0, nullptr, &whole));
  const std::set<uint8_t> classes(all.classes.begin(), all.classes.end());
  for (int c : {0, 1, 3, 20}) EXPECT_EQ(classes.count(static_cast<uint8_t>(c)), 1u) << c;
  EXPECT_EQ(classes.size(), 4u);
  EXPECT_GT(all.Count(), whole.Count());
  EXPECT_EQ(std::count(whole.classes.begin(), whole.classes.end(), 0), 0);
  EXPECT_EQ(all.inputs.size(), all.Count() * kNetInputs);
  // Ink the pipeline refuses teaches nothing.
  HypSamples none;
  EXPECT_FALSE(WordHypotheses(WordInk{}, 1.0, &rng, &none));
  EXPECT_EQ(none.Count(), 0u);
}

TEST(NetTraining, TinyRunLowersItsLossAndLoads) {
  const std::vector<std::string> words = {"cat", "dog", "Sun", "tree", "ink"};
  const HypSamples s =
      RenderedHypotheses(Fonts(), words, tools::SeedRange::kFixture, 0, 24, 2, 0.3, 2);
  // Threads change nothing, with the hand letters and distortions too.
  const HypSamples one =
      RenderedHypotheses(Fonts(), words, tools::SeedRange::kFixture, 0, 24, 2, 0.3, 1);
  ASSERT_GT(s.Count(), 50u);
  EXPECT_EQ(s.classes, one.classes);
  EXPECT_EQ(s.inputs, one.inputs);
  const HypSamples mixed =
      RenderedHypotheses(Fonts(), words, tools::SeedRange::kFixture, 0, 24, 2, 0.3, 3, 0.5, 0.5);
  const HypSamples mixedOne =
      RenderedHypotheses(Fonts(), words, tools::SeedRange::kFixture, 0, 24, 2, 0.3, 1, 0.5, 0.5);
  EXPECT_EQ(mixed.inputs, mixedOne.inputs);
  EXPECT_GT(std::count_if(mixed.classes.begin(), mixed.classes.end(), [](uint8_t c) { return c; }),
            20);
  EXPECT_NE(mixed.inputs, s.inputs);
  NetTrainOptions o;
  o.hidden = 12;
  o.epochs = 4;
  std::vector<double> losses, again;
  const std::vector<float> w = TrainCharNet(s, o, &losses);
  ASSERT_EQ(losses.size(), 4u);
  EXPECT_LT(losses.back(), losses.front() * 0.8);
  EXPECT_EQ(TrainCharNet(s, o, &again), w);  // same bytes every run
  for (const int threads : {1, 3, 8}) {      // and whatever the threads
    o.threads = threads;
    EXPECT_EQ(TrainCharNet(s, o, nullptr), w) << threads;
  }
  const std::vector<uint8_t> blob = english::EnNetWriter({256, 12, 72}).Write(w);
  ASSERT_FALSE(blob.empty());
  auto stream = english::MemStream::Create(blob.data(), blob.size());
  english::NNET net;
  ASSERT_EQ(net.Load(stream.get()), 0);
  EXPECT_EQ(stream->Remaining(), 0u);
  EXPECT_TRUE(TrainCharNet(HypSamples{}, o, nullptr).empty());
}

TEST(CharTables, BlobLoadsWholeInTheLoadersLayout) {
  const std::vector<uint8_t> blob = CharTablesBlob();
  auto s = english::MemStream::Create(blob.data(), blob.size());
  english::CharTableA a;
  english::CharTableB b;
  ASSERT_EQ(english::LoadCharTableA(s.get(), &a), 0);
  ASSERT_EQ(english::LoadCharTableB(s.get(), &b), 0);
  EXPECT_EQ(s->Remaining(), 0u);
  EXPECT_EQ(a.n, 1563u);
  EXPECT_EQ(a.values.size(), 1563u);
  EXPECT_EQ(a.a, -5);
  EXPECT_EQ(a.d, 1020);
  EXPECT_EQ(a.e, 1024);
  ASSERT_EQ(b.entries.size(), 3u);
  const int32_t ranges[3][3] = {{-18, -5, 254}, {-5, 5, 1563}, {5, 18, 254}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<int32_t>(b.entries[i].minX), ranges[i][0]) << i;
    EXPECT_EQ(static_cast<int32_t>(b.entries[i].maxX), ranges[i][1]) << i;
    EXPECT_EQ(b.entries[i].pairs.size(), static_cast<size_t>(ranges[i][2])) << i;
  }
}

TEST(EnDatagenProgram, LabelledInkAndRefusals) {
  vtest::TempDir t("eninkgen");
  const std::string tool = PENLORE_DATAGEN;
  auto run = [&](const std::string& args) {
    return std::system((tool + " " + args + " 2>/dev/null").c_str());
  };
  ASSERT_EQ(run("en-ink " + (t / "a.txt") + " 7 hello it"), 0);
  ASSERT_EQ(run("en-ink " + (t / "b.txt") + " 7 hello it"), 0);
  auto read = [](const std::string& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string a = read(t / "a.txt");
  EXPECT_EQ(a, read(t / "b.txt"));
  std::istringstream in(a);
  std::string line;
  int words = 0, points = 0;
  while (std::getline(in, line)) {
    if (line.rfind("word ", 0) == 0) {
      ++words;
      continue;
    }
    int x, y, label, mark;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d", &x, &y, &label, &mark), 4) << line;
    EXPECT_LT(label, 5);
    ++points;
  }
  EXPECT_EQ(words, 2);
  EXPECT_GT(points, 20);
  for (const std::string& bad :
       {std::string("en-ink ") + (t / "c.txt") + " x7 hello", "en-ink " + (t / "c.txt"),
        "en-net " + t.path() + " 0 3", "en-net " + t.path() + " 5", std::string("en-tables")})
    EXPECT_NE(run(bad), 0) << bad;
}

}  // namespace
}  // namespace penlore::datagen
