#pragma once
// English words as a pad would deliver them, drawn from the Hershey stroke fonts of Debian's
// hershey-fonts-data: joined cursive (scripts, scriptc, cursive) and print (futural, rowmans).
// Every point carries the index of the character it belongs to, so the model generator can tell
// which spans of the engine's own segmentation hold one whole character. Everything is a
// function of the inputs and the seed: the same seed, the same ink.
#include <cstdint>
#include <string>
#include <vector>

#include "penlore/tools/HersheyFont.h"
#include "penlore/tools/InkRender.h"
#include "penlore/tools/StrokeData.h"

namespace penlore::tools {

// The five fonts in the order of WordStyle::font: scripts, scriptc and cursive join their
// letters, futural and rowmans print them.
std::vector<HersheyFont> ReadWordFonts(const std::string& folder);
inline constexpr int kWordFonts = 5;
inline constexpr int kJoinedFonts = 3;

struct LabelledPoint {
  int32_t x = -1, y = -1;  // pad pixels, y down; (-1, -1) ends a stroke
  int32_t label = -1;      // index of the character in the word; -1 for a stroke end
  bool mark = false;       // an i or j dot, a t bar or the crossing stroke of an x
};

struct WordInk {
  std::string text;
  std::vector<LabelledPoint> points;
};

struct WordStyle {
  int font = 0;
  double scale = 2.0;  // pad pixels per font unit
  double slant = 0;    // x += slant * height above the baseline
  double drift = 0;    // baseline rise per font unit along the word
  double wave = 0;     // amplitude of a slow baseline wave, font units
  double wavePhase = 0;
  double step = 2.5;     // pad pixels between samples, the pen rate
  double noise = 0;      // deviation of every glyph vertex, font units
  double letterGap = 0;  // extra room between printed letters, font units
};

// A seeded style: any font, slant within 20 degrees either way, scale, drift and pen rate;
// jittered styles add vertex noise.
WordStyle DrawWordStyle(Rng& rng, bool jittered);

// Draws a word of printable ASCII characters. Letters of the joined fonts join where the exit
// stroke of one meets the entry of the next; dots, t bars and x crossings follow as separate
// strokes after the word. Characters a font lacks are left out of the ink but keep their index.
WordInk RenderWord(const std::vector<HersheyFont>& fonts, const std::string& word,
                   const WordStyle& style, Rng& rng);

// The same in a font of the caller's; joined says whether its letters join.
WordInk RenderWordIn(const HersheyFont& font, bool joined, const std::string& word,
                     const WordStyle& style, Rng& rng);

// The strokes of a word's ink.
int WordStrokeCount(const WordInk& ink);

}  // namespace penlore::tools
