/*
 * Builds the English dictionary and its unigram scores as two binary blobs. DictionaryWords
 * filters a word list, CountGlossWords tallies how often words occur in gloss text, and
 * BuildEnDict joins the two: it writes the dictionary, loads it back to learn each word's id, and
 * turns the counts into scores. Counts are keyed by the lowercase form, so both sides must go
 * through Folded to meet.
 */
#include "EnDictGen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>

#include "penlore/english/EnDict.h"
#include "penlore/english/MemStream.h"

namespace penlore::datagen {

namespace {

// The cast matters: isalnum is undefined for negative char values, which UTF-8 bytes can be.
bool InAlphabet(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '\'' || c == '.';
}

std::string Folded(std::string w) {
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return w;
}

}  // namespace

std::vector<std::string> DictionaryWords(const std::string& list) {
  std::vector<std::string> words;
  std::set<std::string> seen;
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.size() >= static_cast<size_t>(english::kDictMaxWord)) continue;
    if (!std::all_of(line.begin(), line.end(), InAlphabet)) continue;
    // Duplicates are judged with case, so "Polish" and "polish" both stay. The first occurrence
    // sets the order.
    if (seen.insert(line).second) words.push_back(line);
  }
  return words;
}

// Adds to the counts already in the map, so several texts can be tallied by repeated calls.
void CountGlossWords(const std::string& data, std::map<std::string, uint32_t>* counts) {
  std::istringstream in(data);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ' ') continue;
    size_t bar = line.find(" | ");
    if (bar == std::string::npos) continue;
    // Words are letters and digits with inner apostrophes ("don't", "children's"); quotes,
    // periods and other punctuation end them.
    std::string word;
    // Ends the current word and strips its trailing apostrophes, so "dogs'" counts as "dogs". It
    // does nothing when no word is open, which lets runs of punctuation call it freely.
    auto flush = [&] {
      while (!word.empty() && word.back() == '\'') word.pop_back();
      if (!word.empty()) ++(*counts)[Folded(word)];
      word.clear();
    };
    for (size_t i = bar + 3; i < line.size(); ++i) {
      char c = line[i];
      if (std::isalnum(static_cast<unsigned char>(c)) || (c == '\'' && !word.empty()))
        word += c;
      else
        flush();
    }
    // The last word of a line has no character after it to end it.
    flush();
  }
}

EnDictBlobs BuildEnDict(const std::vector<std::string>& words,
                        const std::map<std::string, uint32_t>& counts, std::string* error) {
  EnDictBlobs out;
  if (words.empty()) {
    *error = "no dictionary words";
    return out;
  }
  out.dict = english::EnDictWriter::Write(words, error);
  if (out.dict.empty()) return out;
  // The ids are the ones the recognizer's own reader gives the written dictionary.
  english::DictHeader header;
  auto stream = english::MemStream::Create(out.dict.data(), out.dict.size());
  if (!stream || english::bcd_Load(&header, stream.get()) != 0) {
    *error = "the written dictionary does not load";
    // Clears the dictionary already written, so a failure does not return half a result.
    out = {};
    return out;
  }
  double total = 0;
  std::vector<std::pair<uint32_t, double>> logp;  // id, ln p
  for (const std::string& w : words) {
    auto it = counts.find(Folded(w));
    // Words that differ only in case each get the full shared count, and total adds it for each of
    // them, which keeps the probabilities summing to 1.
    double c = it == counts.end() ? 0 : it->second;
    total += c;
    int id = english::bcd_GetWordid(&header, w.c_str());
    if (id < 0) {
      *error = "the written dictionary lacks " + w;
      out = {};
      return out;
    }
    // Holds the count plus one for now, so a word never seen still has a finite logarithm; the
    // loop below replaces it with ln p.
    logp.emplace_back(static_cast<uint32_t>(id), c + 1);
  }
  const double denominator = total + static_cast<double>(words.size());
  double best = -HUGE_VAL, worst = HUGE_VAL;
  for (auto& [id, p] : logp) {
    p = std::log(p / denominator);
    best = std::max(best, p);
    worst = std::min(worst, p);
  }
  // Puts the entries in ascending id order, whatever the order of words.
  std::sort(logp.begin(), logp.end());
  const double range = best - worst;
  for (const auto& [id, p] : logp) {
    // The score is a cost: 0 for the most frequent word, 65535 for the rarest, which just fits the
    // two bytes below. Counts 3, 1 and 0 give 4/7, 2/7 and 1/7, so the middle word lands about
    // halfway. When all counts are equal the range is 0, and the test avoids dividing by it.
    long score = range > 0 ? std::lround((best - p) / range * 65535.0) : 0;
    // Each entry is eight bytes, low byte first: four of id, two of score and two zeros.
    const uint8_t entry[8] = {static_cast<uint8_t>(id),
                              static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id >> 16),
                              static_cast<uint8_t>(id >> 24),
                              static_cast<uint8_t>(score),
                              static_cast<uint8_t>(score >> 8),
                              0,
                              0};
    out.unigrams.insert(out.unigrams.end(), entry, entry + 8);
  }
  return out;
}

}  // namespace penlore::datagen
