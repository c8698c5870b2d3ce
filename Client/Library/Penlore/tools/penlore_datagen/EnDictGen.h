#pragma once
// The English word dictionary and its unigram table, made from a word list and a text corpus
// (the glosses and examples of WordNet's data files).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace penlore::datagen {

// The words of a one-word-a-line list that the dictionary can hold (1 to 29 characters of
// a-z, A-Z, 0-9, "'" and "."), each once, in list order.
std::vector<std::string> DictionaryWords(const std::string& list);

// Adds the case-folded count of every word in the gloss part (after " | ") of each synset line
// of a WordNet data file; the licence lines (starting with a space) are skipped.
void CountGlossWords(const std::string& data, std::map<std::string, uint32_t>* counts);

struct EnDictBlobs {
  std::vector<uint8_t> dict;
  // Entries of 8 bytes in ascending word id: uint32 id, uint16 score (little-endian), 2 zero
  // bytes. The score is the add-one smoothed ln p, mapped linearly so the most frequent word
  // scores 0 and the rarest 65,535.
  std::vector<uint8_t> unigrams;
};

// Empty blobs and a reason when there are no words or the writer refuses them.
EnDictBlobs BuildEnDict(const std::vector<std::string>& words,
                        const std::map<std::string, uint32_t>& counts, std::string* error);

}  // namespace penlore::datagen
