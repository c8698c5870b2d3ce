#pragma once
// The Chinese recognizer's language data from a word list with frequencies and tags (the
// dict.txt of Debian's python3-jieba): character n-gram models and the characters that
// often start a sentence.
#include <cstdint>
#include <string>
#include <vector>

namespace penlore::datagen {

struct TaggedWord {
  std::u16string text;
  uint64_t frequency = 0;
  std::string tag;
};

// Lines "word frequency tag"; lines without a positive frequency or with characters outside
// the basic plane are passed over.
std::vector<TaggedWord> ReadTaggedWords(const std::string& text);

// The n-gram model layout the engine binds: orders 1 to 3 over the characters inside each
// word and the end after it, every word counted by its frequency. Code 1 stands for unseen
// characters, code 2 for the end. Scores are kScorePerLn × ln p in int8; weight2 puts score ×
// weight on the engine's 4096-per-ln scale, shrunk by kLmShare: the classifier's scores spread
// about ten times as wide as a log-likelihood, and at full weight the models outvote the ink
// (line_bench: 78 % of the characters right with them, 88 % without, 96 % at a tenth).
// Empty when no word passes the filter.
inline constexpr int kScorePerLn = 6, kLmShare = 10;
inline constexpr int32_t kWeight2 = 2 * 4096 / kScorePerLn / kLmShare;
std::vector<uint8_t> BuildNgramModel(const std::vector<TaggedWord>& words, const std::string& tag);

// The "lms" section: a "chn" model from every word and a "nam" model from the words tagged
// nr, as tagged sections.
std::vector<uint8_t> BuildLmsSection(const std::vector<TaggedWord>& words);

// The count ideographs of U+4E00 to U+9FA5 with the largest summed word frequency, sorted by
// code; always holding the pinned ones and never the excluded ones.
std::vector<uint16_t> CommonStarts(const std::vector<TaggedWord>& words, std::size_t count,
                                   const std::vector<uint16_t>& pinned,
                                   const std::vector<uint16_t>& excluded);
// The C++ table the engine includes.
std::string CommonStartsSource(const std::vector<uint16_t>& codes);

}  // namespace penlore::datagen
