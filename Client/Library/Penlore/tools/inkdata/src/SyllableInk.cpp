/*
 * Draws a pinyin syllable as strokes in the coordinates of the character stroke data.
 * SyllableStrokes decodes each UTF-16 unit into a base letter with tone, dots and hat, copies the
 * base glyph from a Hershey font to the pen position and lets AddMark put the tone above it. Only
 * when the full width is known are the strokes centred, scaled and flipped from y down to y up.
 */
#include "penlore/tools/SyllableInk.h"

#include <algorithm>
#include <sstream>

#include "platform/text.h"

namespace penlore::tools {
namespace {

constexpr double kUnit = 24;        // stroke-data units per font unit
constexpr double kMarkBottom = -8;  // font y of a tone mark's lower end (x-height is -5)
constexpr double kCentreX = 512, kBaseline = 200;

struct Entry {
  uint32_t code;
  PinyinLetter letter;
};

// The values after the base letter are tone, dots and hat, with tone 0 for no tone mark. 0x1D8 is
// thus v with tone 2 and dots. Only precomposed lowercase letters are listed, so a combining
// accent on its own does not decode.
constexpr Entry kLetters[] = {
    {0xE0, {'a', 4}},
    {0xE1, {'a', 2}},
    {0x101, {'a', 1}},
    {0x1CE, {'a', 3}},
    {0xE8, {'e', 4}},
    {0xE9, {'e', 2}},
    {0x113, {'e', 1}},
    {0x11B, {'e', 3}},
    {0xEA, {'e', 0, false, true}},
    {0x1EBF, {'e', 2, false, true}},
    {0x1EC1, {'e', 4, false, true}},
    {0xEC, {'i', 4}},
    {0xED, {'i', 2}},
    {0x12B, {'i', 1}},
    {0x1D0, {'i', 3}},
    {0xF2, {'o', 4}},
    {0xF3, {'o', 2}},
    {0x14D, {'o', 1}},
    {0x1D2, {'o', 3}},
    {0xF9, {'u', 4}},
    {0xFA, {'u', 2}},
    {0x16B, {'u', 1}},
    {0x1D4, {'u', 3}},
    {0xFC, {'v', 0, true}},
    {0x1D6, {'v', 1, true}},
    {0x1D8, {'v', 2, true}},
    {0x1DA, {'v', 3, true}},
    {0x1DC, {'v', 4, true}},
    {0x144, {'n', 2}},
    {0x148, {'n', 3}},
    {0x1F9, {'n', 4}},
    {0x1E3F, {'m', 2}},
};

// A mark's strokes over the letter centred at cx, its lower end at bottom (font units).
void AddMark(int tone, bool hat, double cx, double bottom, std::vector<Polyline>* out) {
  // With y pointing down, subtracting moves up: a mark with its bottom at -8 reaches up to -12.
  const double top = bottom - 4;
  switch (tone) {
    case 1:
      out->push_back({{cx - 4, bottom - 2}, {cx + 4, bottom - 2}});
      break;
    case 2:
      out->push_back({{cx + 2.5, top}, {cx - 1.5, bottom}});
      break;
    case 3:
      out->push_back({{cx - 4, top}, {cx, bottom}, {cx + 4, top}});
      break;
    case 4:
      out->push_back({{cx - 2.5, top}, {cx + 1.5, bottom}});
      break;
    default:
      break;
  }
  if (hat) out->push_back({{cx - 4, bottom + 3}, {cx, bottom - 1}, {cx + 4, bottom + 3}});
}

}  // namespace

// On failure returns false and leaves *letter untouched.
bool DecodePinyinLetter(uint32_t code, PinyinLetter* letter) {
  if (code >= 'a' && code <= 'z') {
    *letter = {static_cast<char>(code)};
    return true;
  }
  for (const Entry& e : kLetters)
    if (e.code == code) {
      *letter = e.letter;
      return true;
    }
  return false;
}

CharStrokes SyllableStrokes(const HersheyFont& font, const std::u16string& syllable,
                            uint32_t code) {
  std::vector<Polyline> strokes;  // font units, y down
  double pen = 0;
  for (char16_t unit : syllable) {
    PinyinLetter l;
    if (!DecodePinyinLetter(unit, &l))
      throw DataError("no pinyin letter: " + platform::CodePointToUtf8(unit));
    const char base = l.base == 'v' ? 'u' : l.base;
    // Glyphs are stored from the space character on, so 'a' (97) is at index 65.
    const size_t at = static_cast<size_t>(base - 32);
    if (at >= font.glyphs.size()) throw DataError("the font lacks " + std::string(1, base));
    const HersheyGlyph& g = font.glyphs[at];
    const double dx = pen - g.left;
    double minY = 0;
    for (const Polyline& s : g.strokes) {
      // The dot of an i carrying a tone gives way to the mark.
      const bool dot = std::all_of(s.begin(), s.end(), [](const Point2& p) { return p.y < -5; });
      // The dot is skipped before minY is updated; counted, it would push the tone mark higher
      // than the bare stem needs.
      if (base == 'i' && l.tone != 0 && dot) continue;
      Polyline moved;
      for (const Point2& p : s) {
        moved.push_back({p.x + dx, p.y});
        minY = std::min(minY, p.y);
      }
      strokes.push_back(std::move(moved));
    }
    const double cx = pen + (g.right - g.left) / 2.0;
    // Keeps the mark 3 units clear of the glyph, but no lower than kMarkBottom: a top at -5 gives
    // -8, a top at -12 gives -15.
    double bottom = std::min(kMarkBottom, minY - 3);
    if (l.dots) {
      strokes.push_back({{cx - 3, bottom}, {cx - 3, bottom + 1}});
      strokes.push_back({{cx + 3, bottom}, {cx + 3, bottom + 1}});
      // Makes room for the dots, so a tone over them starts at -11 instead of -8.
      bottom -= 3;
    }
    AddMark(l.tone, l.hat, cx, bottom, &strokes);
    pen += g.right - g.left;
  }
  CharStrokes c;
  c.code = code;
  for (Polyline& s : strokes) {
    // By now pen is the width of the whole syllable. With a width of 20, the point (10, 0) lands
    // on (512, 200) and (0, -5) on (272, 320).
    for (Point2& p : s) p = {kCentreX + (p.x - pen / 2) * kUnit, kBaseline - p.y * kUnit};
    c.strokes.push_back(std::move(s));
  }
  return c;
}

}  // namespace penlore::tools
