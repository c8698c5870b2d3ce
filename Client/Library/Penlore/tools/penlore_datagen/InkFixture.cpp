/*
 * Writes a text of sample ink, one record a line, from stroke data in a folder. Each listed
 * character gives a clean and a jittered record, and each short sentence one record with its
 * characters set side by side. A running index feeds the seeds, so the same stroke data gives the
 * same random draws again.
 */
#include "InkFixture.h"

#include <sstream>

#include "penlore/tools/InkRender.h"
#include "platform/text.h"

namespace penlore::tools {
namespace {

// Thirty common characters of every shape: few strokes and many, wide and tall.
constexpr char32_t kCharacters[] = U"一二三十人口日月山水大小中国我你他们的是在有和不了学生上下天";
constexpr const char32_t* kLines[] = {U"我们学习中文", U"今天天气很好"};

// Each point brings its own leading space, so the result can follow the text directly.
std::string Points(const Ink& ink) {
  std::string s;
  for (const HwrPoint& p : ink) s += " " + std::to_string(p.x) + "," + std::to_string(p.y);
  return s;
}

}  // namespace

std::string InkFixtureText(const std::string& folder) {
  std::ostringstream out;
  out << "# Penlore ink fixture, written by \"penlore_datagen fixture\" from hanzi-writer-data.\n"
      << "# <kind> <text> <x,y points; -1,-1 ends a stroke>\n";
  // Shared by characters and lines; adding a character changes the seeds of all that follow.
  uint32_t index = 0;
  for (const char32_t* c = kCharacters; *c; ++c) {
    CharStrokes strokes = ReadCharStrokes(folder, *c);
    out << "clean " << platform::CodePointToUtf8(*c)
        << Points(RenderClean(strokes, CleanTestStyle())) << "\n";
    out << "jittered " << platform::CodePointToUtf8(*c)
        << Points(RenderJittered(strokes, InkSeed(SeedRange::kFixture, *c, index++))) << "\n";
  }
  for (const char32_t* line : kLines) {
    Ink ink;
    std::string text;
    Rng rng(InkSeed(SeedRange::kFixture, line[0], index++));
    int i = 0;
    for (const char32_t* c = line; *c; ++c, ++i) {
      // Characters of about 200 pixels side by side, each a little off the line.
      PadStyle style;
      style.scale = 0.2;
      style.spacing = rng.Uniform(2.0, 5.0);
      style.fitBox = false;
      // The left edges start from 20, 245, 470 and so on, each moved by up to 8.
      style.left = 20 + i * 225 + rng.Uniform(-8, 8);
      style.top = 40 + rng.Uniform(-10, 10);
      Jitter jitter = DrawJitter(rng);
      Ink one = Render(ReadCharStrokes(folder, *c), style, jitter, rng);
      ink.insert(ink.end(), one.begin(), one.end());
      text += platform::CodePointToUtf8(*c);
    }
    out << "line " << text << Points(ink) << "\n";
  }
  return out.str();
}

}  // namespace penlore::tools
