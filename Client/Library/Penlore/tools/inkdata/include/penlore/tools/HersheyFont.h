#pragma once
// The single-stroke Hershey fonts of Debian's hershey-fonts-data (.jhf): glyphs as strokes, the
// letters the pinyin and English word ink are drawn with.
#include <cstddef>
#include <string>
#include <vector>

#include "penlore/tools/StrokeData.h"

namespace penlore::tools {

// One glyph: its left and right bearings and its strokes, in font units with y pointing down.
struct HersheyGlyph {
  int left = 0, right = 0;
  int vertices = 0;  // as the file counts them: the bearing pair plus every vertex and pen-up
  std::vector<Polyline> strokes;
};

struct HersheyFont {
  std::string name;
  std::vector<HersheyGlyph> glyphs;  // ASCII 32 onwards, in file order
  // The glyph of a printable ASCII character; null when the font lacks it.
  const HersheyGlyph* Glyph(char c) const;
};

// Parses a font's text (a record may go on over several lines); throws DataError naming `what`
// when a record is damaged or cut short, or there are fewer than `minGlyphs` glyphs.
HersheyFont ParseHersheyFont(const std::string& text, const std::string& what,
                             size_t minGlyphs = 1);
// A font file with every glyph up to 'z' at least.
HersheyFont ReadHersheyFont(const std::string& path);

}  // namespace penlore::tools
