/*
 * Turns Unihan reading rows into a sorted list of distinct pinyin syllables, writes them as 16-bit
 * tables and has a classifier trained on ink drawn for each. MakePinyinData drives this:
 * BuildPinyinSyllables parses and sorts, SyllableForms derives the spelled forms, SerializePinyin
 * lays out the bytes. A syllable's index in the list ties it all together, as the text tables, the
 * offsets and the class codes all use it. The list must therefore not be reordered between
 * serialising and training.
 */
#include "PinyinData.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "ModelTrainer.h"
#include "penlore/classifier/PinyinClassifier.h"
#include "penlore/tools/SyllableInk.h"

namespace penlore::datagen {
namespace {

using tools::DecodePinyinLetter;
using tools::PinyinLetter;

// UTF-8 to UTF-16 for BMP text; empty for a fault or a code point beyond the BMP.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    // The lead byte tells how many bytes follow: 110xxxxx one, 1110xxxx two. Stray continuation
    // bytes and four-byte leads give -1.
    const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : -1;
    if (extra < 0 || s.size() - i <= static_cast<size_t>(extra)) return {};
    // The mask keeps the lead byte's payload bits, 0x1F for one extra byte and 0x0F for two. For
    // C3 A1 that leaves 3, and the loop makes it 0xE1, "á".
    uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const uint8_t b = static_cast<uint8_t>(s[i + k]);
      if ((b & 0xC0) != 0x80) return {};
      v = (v << 6) | (b & 0x3F);
    }
    out += static_cast<char16_t>(v);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// The toneless spelling and tone of a reading; false when a unit is no pinyin letter (among
// them every combining mark) or the reading carries two tones.
bool Analyse(const std::u16string& text, std::string* toneless, int* tone) {
  // Both outputs are reset here but may be half filled when the result is false, so callers must
  // check it first. A tone left at 0 means no letter carried a mark.
  toneless->clear();
  *tone = 0;
  for (char16_t u : text) {
    PinyinLetter l;
    if (!DecodePinyinLetter(u, &l)) return false;
    if (l.tone != 0) {
      if (*tone != 0) return false;
      *tone = l.tone;
    }
    *toneless += l.base;
  }
  return !toneless->empty();
}

// Maps a final as written after an initial to its spelling as a syllable of its own, which also
// undoes contractions such as iu for you. Finals missing here, such as "an" or "e", are spelled
// the same both ways.
const std::map<std::string, std::string>& FinalSpellings() {
  static const std::map<std::string, std::string> m = {
      {"i", "yi"},    {"ia", "ya"},    {"ie", "ye"},     {"iao", "yao"},   {"iu", "you"},
      {"ian", "yan"}, {"in", "yin"},   {"iang", "yang"}, {"ing", "ying"},  {"iong", "yong"},
      {"u", "wu"},    {"ua", "wa"},    {"uo", "wo"},     {"uai", "wai"},   {"ui", "wei"},
      {"uan", "wan"}, {"un", "wen"},   {"uang", "wang"}, {"ueng", "weng"}, {"v", "yu"},
      {"ve", "yue"},  {"van", "yuan"}, {"vn", "yun"},
  };
  return m;
}

// Writes exactly kPinyinTextUnits units, so entries can be found by index. Longer text is cut, and
// text that fills every unit has no terminator; "zhuang4" takes seven and leaves one zero.
void WriteText(const std::u16string& text, std::vector<uint8_t>* out) {
  for (int k = 0; k < kPinyinTextUnits; ++k) {
    const char16_t u = k < static_cast<int>(text.size()) ? text[k] : 0;
    out->push_back(static_cast<uint8_t>(u & 0xFF));
    out->push_back(static_cast<uint8_t>(u >> 8));
  }
}

// Guards characters and offsets alike. Offsets are running totals, so all syllables together may
// list at most 65535 characters.
void WriteUnit(uint32_t v, std::vector<uint8_t>* out) {
  if (v > 0xFFFF) throw std::runtime_error("a pinyin table outgrew 16-bit offsets");
  out->push_back(static_cast<uint8_t>(v & 0xFF));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// Splits off the initial and respells both parts as first-tone syllables. "zhuang" gives "zhi1"
// and "wang1", "bu" gives "bo1" and "wu1", and "jue" gives "ji1" and "yue1" by way of "ve".
void SyllableForms(const std::string& toneless, int tone, PinyinSyllable* s) {
  s->numbered = toneless + std::to_string(tone);
  // The two-letter initials come first, or "zh" would match as "z".
  static const char* const kInitials[] = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                          "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
  std::string initial, rest = toneless;
  // A leading y or w only spells a syllable without an initial. "ng" has to be named, or it would
  // split into n and "g".
  const bool zero = toneless[0] == 'y' || toneless[0] == 'w' || toneless == "m" ||
                    toneless == "n" || toneless == "ng";
  // An initial must leave at least one letter over, which the look at rest[0] below relies on.
  if (!zero)
    for (const char* i : kInitials)
      if (toneless.size() > std::char_traits<char>::length(i) && toneless.rfind(i, 0) == 0) {
        initial = i;
        rest = toneless.substr(initial.size());
        break;
      }
  if (initial.empty()) {
    // No initial: the final is the syllable itself ("wu", "yuan", "an").
    s->initial = "0";
    s->final_ = toneless + "1";
    return;
  }
  const char i0 = initial[0];
  const bool labial = initial.size() == 1 && std::string("bpmf").find(i0) != std::string::npos;
  const bool velar = initial.size() == 1 && std::string("dtnlgkh").find(i0) != std::string::npos;
  // The initials that are neither labial nor velar here, such as j, zh, r and z, are spelled with
  // i: "ji1", "zhi1".
  s->initial = initial + (labial ? "o1" : velar ? "e1" : "i1");
  // After j, q and x a written u is ü.
  if (std::string("jqx").find(i0) != std::string::npos && initial.size() == 1 && rest[0] == 'u')
    rest[0] = 'v';
  if (rest == "ue") rest = "ve";  // lüe and nüe are written lue and nue as well
  auto it = FinalSpellings().find(rest);
  // The i of "zhi" or "si" goes through the table like any other, so its final is "yi1" too.
  s->final_ = (it != FinalSpellings().end() ? it->second : rest) + "1";
}

std::vector<PinyinSyllable> BuildPinyinSyllables(const std::string& readingsText,
                                                 const std::map<uint32_t, int>& gbPositions) {
  // The map's order becomes the syllable index. false sorts before true, which puts the neutral
  // form last; the marked forms of "ba" come in code-unit order as tones 4, 2, 1, 3.
  struct Key {
    std::string toneless;
    bool neutral;
    std::u16string text;
    bool operator<(const Key& o) const {
      return std::tie(toneless, neutral, text) < std::tie(o.toneless, o.neutral, o.text);
    }
  };
  std::map<Key, int> tones;
  std::map<std::u16string, std::vector<std::pair<int, uint16_t>>> readers;  // by GB position
  // Each accepted reading adds its syllable once, however many characters share it, but only a
  // kMandarin one lists the character under it. A syllable known from kHanyuPinyin alone therefore
  // ends up with no characters.
  auto take = [&](uint32_t c, const std::string& reading, bool mandarin) {
    const std::u16string text = Utf16(reading);
    std::string toneless;
    int tone;
    // Text must be shorter than the entry to leave room for the terminator. A refused reading is
    // dropped alone; the others of its row still count.
    if (text.empty() || text.size() >= kPinyinTextUnits || !Analyse(text, &toneless, &tone)) return;
    tones[{toneless, tone == 0, text}] = tone;
    if (mandarin) readers[text].push_back({gbPositions.at(c), static_cast<uint16_t>(c)});
  };
  std::istringstream in(readingsText);
  for (std::string row; std::getline(in, row);) {
    // "U+55C4<TAB>kMandarin<TAB>á", "U+55C4<TAB>kHanyuPinyin<TAB>10666.090:shà,á,a,xià".
    if (row.compare(0, 2, "U+") != 0) continue;
    // Without any tab t1 is npos, t1 + 1 wraps to 0 and the second search fails as well, so the
    // check below covers both cases.
    const size_t t1 = row.find('\t'), t2 = row.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    const std::string property = row.substr(t1 + 1, t2 - t1 - 1);
    const bool mandarin = property == "kMandarin";
    if (!mandarin && property != "kHanyuPinyin") continue;
    const uint32_t c = static_cast<uint32_t>(std::strtoul(row.c_str() + 2, nullptr, 16));
    // Also makes the gbPositions.at call in take certain to find its key.
    if (!gbPositions.count(c)) continue;
    std::istringstream words(row.substr(t2 + 1));
    for (std::string w; words >> w;) {
      if (mandarin) {
        take(c, w, true);
        continue;
      }
      // Drops the location before the colon. Without a colon, npos + 1 is 0 and the whole word is
      // read as the list.
      std::istringstream list(w.substr(w.find(':') + 1));
      for (std::string r; std::getline(list, r, ',');) take(c, r, false);
    }
  }
  std::vector<PinyinSyllable> out;
  for (const auto& [key, tone] : tones) {
    PinyinSyllable s;
    s.text = key.text;
    SyllableForms(key.toneless, tone, &s);
    auto it = readers.find(key.text);
    if (it != readers.end()) {
      std::vector<std::pair<int, uint16_t>> list = it->second;
      // Pairs sort by GB2312 position first; sorting also brings repeats together, which unique
      // needs.
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      for (const auto& [position, c] : list) s.chars.push_back(c);
    }
    out.push_back(std::move(s));
  }
  return out;
}

PinyinTables SerializePinyin(const std::vector<PinyinSyllable>& syllables) {
  PinyinTables t;
  auto ascii = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
  // One pass per form, so the tables lie end to end. With 3 syllables each takes 3 * 16 = 48
  // bytes, and the initials start at byte 96.
  for (const PinyinSyllable& s : syllables) WriteText(s.text, &t.syllables);
  for (const PinyinSyllable& s : syllables) WriteText(ascii(s.numbered), &t.syllables);
  for (const PinyinSyllable& s : syllables) WriteText(ascii(s.initial), &t.syllables);
  for (const PinyinSyllable& s : syllables) WriteText(ascii(s.final_), &t.syllables);
  // Starts with 0 and adds the running total after each syllable: counts of 2, 0 and 3 give 0, 2,
  // 2, 5. A syllable without characters repeats the offset.
  uint32_t at = 0;
  WriteUnit(at, &t.offsets);
  for (const PinyinSyllable& s : syllables) {
    for (uint16_t c : s.chars) WriteUnit(c, &t.chars);
    at += static_cast<uint32_t>(s.chars.size());
    WriteUnit(at, &t.offsets);
  }
  return t;
}

PinyinTables MakePinyinData(const std::string& unihanFolder, const std::string& fontFile) {
  // Every input is read before the long work starts.
  const std::map<uint32_t, int> gb = tools::ReadGbPositions(unihanFolder);
  const std::string readings = tools::ReadBz2(unihanFolder + "/Unihan_Readings.txt.bz2");
  const tools::HersheyFont font = tools::ReadHersheyFont(fontFile);
  const std::vector<PinyinSyllable> syllables = BuildPinyinSyllables(readings, gb);
  if (syllables.empty()) throw tools::DataError("no pinyin readings in " + unihanFolder);
  // The class code is the base plus the list index, so a recognised class leads straight back to
  // its table entry.
  std::vector<tools::CharStrokes> inks;
  for (size_t i = 0; i < syllables.size(); ++i)
    inks.push_back(tools::SyllableStrokes(font, syllables[i].text,
                                          kSyllableCodeBase + static_cast<uint32_t>(i)));
  std::printf("penlore_datagen: %zu pinyin syllables\n", syllables.size());
  tools::TrainOptions o;
  o.variant = FeatureVariant::kPinyin;
  o.classFlags = kPinyinClassFlags;
  o.samplesPerClass = 60;
  o.prototypes = 4;
  // Done before training, so a table that outgrows its offsets throws before the long work. The
  // model is still empty at this point.
  PinyinTables t = SerializePinyin(syllables);
  // The level map can be empty because classFlags supplies the set flags for every class.
  t.model = tools::TrainModel(inks, {}, o);
  return t;
}

}  // namespace penlore::datagen
