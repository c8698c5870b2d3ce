/*
 * Reads the text of a stroke font into glyphs and looks them up by character. Lines are gathered
 * into a record until it holds as many coordinate pairs as its count announces, then the record is
 * decoded into bearings and strokes. Glyphs carry no character code: their position in the file is
 * what the lookup relies on.
 */
#include "penlore/tools/HersheyFont.h"

#include <cstdlib>
#include <sstream>

namespace penlore::tools {
namespace {

constexpr size_t kMaxFontText = 1 << 20;

}  // namespace

const HersheyGlyph* HersheyFont::Glyph(char c) const {
  // The cast keeps bytes above 127 from turning negative where char is signed.
  const int i = static_cast<unsigned char>(c) - 32;
  if (i < 0 || i >= static_cast<int>(glyphs.size())) return nullptr;
  return &glyphs[static_cast<size_t>(i)];
}

HersheyFont ParseHersheyFont(const std::string& text, const std::string& what, size_t minGlyphs) {
  HersheyFont font;
  font.name = what;
  std::istringstream in(text);
  std::string line, record;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    record += line;
    if (record.size() < 8) {
      // Blank lines between records are harmless; a record without its count is damage.
      if (record.find_first_not_of(' ') != std::string::npos)
        throw DataError("damaged glyph record in " + what);
      record.clear();
      continue;
    }
    const int count = std::atoi(record.substr(5, 3).c_str());
    if (count < 1) throw DataError("damaged glyph record in " + what);
    // The count includes the bearing pair: a count of 9 needs 8 + 18 = 26 characters.
    const size_t need = 8 + 2 * static_cast<size_t>(count);
    if (record.size() < need) continue;  // the record goes on in the next line
    HersheyGlyph g;
    g.vertices = count;
    // Coordinates are letters counted from 'R', so 'M' is -5 and 'T' is 2.
    g.left = record[8] - 'R';
    g.right = record[9] - 'R';
    Polyline stroke;
    for (size_t k = 10; k < need; k += 2) {
      // The pair " R" lifts the pen and is no vertex.
      if (record[k] == ' ' && record[k + 1] == 'R') {
        if (!stroke.empty()) g.strokes.push_back(std::move(stroke));
        stroke.clear();
        continue;
      }
      stroke.push_back(
          {static_cast<double>(record[k] - 'R'), static_cast<double>(record[k + 1] - 'R')});
    }
    if (!stroke.empty()) g.strokes.push_back(std::move(stroke));
    font.glyphs.push_back(std::move(g));
    record.clear();
  }
  if (!record.empty()) throw DataError("cut-short glyph record in " + what);
  if (font.glyphs.empty()) throw DataError("no glyphs in " + what);
  if (font.glyphs.size() < minGlyphs) throw DataError("too few glyphs in " + what);
  return font;
}

HersheyFont ReadHersheyFont(const std::string& path) {
  // 'z' is glyph 122 - 32 = 90, hence at least 91 glyphs.
  return ParseHersheyFont(ReadRegularFile(path, kMaxFontText), path, 'z' - 32 + 1);
}

}  // namespace penlore::tools
