#pragma once
// Written pinyin syllables as stroke centre lines: the letters of a single-stroke Hershey font
// (Debian's hershey-fonts-data, futural.jhf) set side by side, with the tone marks and the
// dots of ü drawn as short strokes the way a hand adds them after the letter.
#include <cstdint>
#include <string>
#include <vector>

#include "penlore/tools/HersheyFont.h"
#include "penlore/tools/StrokeData.h"

namespace penlore::tools {

// One letter of a pinyin spelling: its base letter ('v' for ü), tone (0 neutral, 1 to 4) and
// the marks a hand adds (the dots of ü, the hat of ê).
struct PinyinLetter {
  char base = 0;
  int tone = 0;
  bool dots = false;
  bool hat = false;
};
// false for a code point that is no letter of a pinyin spelling.
bool DecodePinyinLetter(uint32_t code, PinyinLetter* letter);

// The strokes of a syllable given as UTF-16 units, in the stroke data's units (y up); throws
// DataError for a unit that is no pinyin letter or a letter the font lacks.
CharStrokes SyllableStrokes(const HersheyFont& font, const std::u16string& syllable, uint32_t code);

}  // namespace penlore::tools
