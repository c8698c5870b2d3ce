#pragma once
// The built-in pinyin data of the engine, from the Unihan readings of the GB2312 characters:
// the syllables with their tone-number, initial and final forms, the characters read so, and
// the syllable inks the pinyin model is trained on.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace penlore::datagen {

// Units of one entry of the text tables, terminator included.
inline constexpr int kPinyinTextUnits = 8;

struct PinyinSyllable {
  std::u16string text;   // with its tone mark; a neutral-tone syllable has none
  std::string numbered;  // "bu2", tone 0 for the neutral tone, ü written v
  std::string initial;   // spelled as a syllable with tone 1 ("bo1"), "0" for none
  std::string final_;    // spelled as a syllable with tone 1 ("wu1")
  std::vector<uint16_t> chars;
};

// The tone-number, initial and final forms of a toneless spelling (ü as v) and its tone.
void SyllableForms(const std::string& toneless, int tone, PinyinSyllable* s);

// Every syllable that the kMandarin or kHanyuPinyin readings give a GB2312 character (keys of
// gbPositions), sorted by toneless spelling, then by the tone-marked text in code-unit order
// with the neutral form last; each with the characters whose kMandarin reading it is, in
// GB2312 order. Readings that do not fit the tables or use combining marks are left out.
std::vector<PinyinSyllable> BuildPinyinSyllables(const std::string& readingsText,
                                                 const std::map<uint32_t, int>& gbPositions);

// The library's tables as little-endian uint16 arrays:
//   syllables: four tables of kPinyinTextUnits units per syllable, one after the other: the
//              tone-marked texts, the tone-number forms, the initials and the finals (0-padded)
//   offsets:   syllable count + 1 non-decreasing values; syllable i owns chars[offsets[i]..]
//   chars:     the characters grouped by syllable
//   model:     the pinyin classifier's sections, class i being syllable i (0xD000 + i)
struct PinyinTables {
  std::vector<uint8_t> syllables, offsets, chars, model;
};
PinyinTables SerializePinyin(const std::vector<PinyinSyllable>& syllables);

// The tables and the trained model from the Unihan folder and a Hershey font file (.jhf).
// Prints its progress; throws tools::DataError for a missing or damaged input.
PinyinTables MakePinyinData(const std::string& unihanFolder, const std::string& fontFile);

}  // namespace penlore::datagen
