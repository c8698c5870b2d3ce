#include "LmsGen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/text.h"

namespace penlore::datagen {
namespace {

constexpr uint16_t kFallback = 1, kEnd = 2;
constexpr uint32_t kChildBit = 0x10000000u;
// N-grams seen less than this (in frequency-weighted counts) are left to the back-off.
constexpr double kMinBigram = 3, kMinTrigram = 20;

uint32_t StateOf(int order, uint32_t idx) { return (static_cast<uint32_t>(order) << 29) | idx; }

int8_t Score(double p) {
  if (!(p > 0)) return -128;
  return static_cast<int8_t>(std::clamp<long>(std::lround(kScorePerLn * std::log(p)), -128, 0));
}

struct Entry {
  uint16_t code;
  int8_t score, backoff;
  uint32_t link;
};

// Counts of one context: its followers and their weighted counts. Witten-Bell: the share of
// the distinct followers seen (counted before rare ones are dropped) is left for the others.
struct Followers {
  double total = 0;
  double distinct = 0;
  std::map<uint16_t, double> next;
  double P(double count) const { return count / (total + distinct); }
  // What the kept followers leave to the back-off.
  double Unseen() const {
    double kept = 0;
    for (const auto& f : next) kept += P(f.second);
    return 1 - kept;
  }
  void DropBelow(double least) {
    distinct = static_cast<double>(next.size());
    for (auto it = next.begin(); it != next.end();)
      it = it->second < least ? next.erase(it) : std::next(it);
  }
};

void Put(std::vector<uint8_t>* out, const void* p, std::size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n);
}

void Section(std::vector<uint8_t>* out, const char* tag, const std::vector<uint8_t>& payload) {
  Put(out, tag, std::strlen(tag));
  out->push_back('\n');
  const int32_t length = static_cast<int32_t>(payload.size());
  Put(out, &length, 4);
  Put(out, payload.data(), payload.size());
}

}  // namespace

std::vector<TaggedWord> ReadTaggedWords(const std::string& text) {
  std::vector<TaggedWord> words;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word, tag;
    long long frequency = 0;
    if (!(fields >> word >> frequency) || frequency <= 0) continue;
    fields >> tag;
    TaggedWord w{platform::Utf8ToUtf16(word), static_cast<uint64_t>(frequency), tag};
    const bool plain =
        !w.text.empty() && std::none_of(w.text.begin(), w.text.end(), [](char16_t c) {
          return c < 0x20 || (c >= 0xD800 && c <= 0xDFFF);
        });
    if (plain) words.push_back(std::move(w));
  }
  return words;
}

std::vector<uint8_t> BuildNgramModel(const std::vector<TaggedWord>& words, const std::string& tag) {
  // Counts: unigrams, then followers of one and of two characters.
  std::map<uint16_t, double> unigrams;
  std::map<uint16_t, Followers> bigrams;
  std::map<std::pair<uint16_t, uint16_t>, Followers> trigrams;
  double total = 0;
  for (const TaggedWord& w : words) {
    if (!tag.empty() && w.tag != tag) continue;
    std::u16string s = w.text;
    s.push_back(static_cast<char16_t>(kEnd));
    const double f = static_cast<double>(w.frequency);
    for (std::size_t i = 0; i < s.size(); ++i) {
      const uint16_t c = s[i];
      unigrams[c] += f;
      total += f;
      if (i >= 1) {
        Followers& b = bigrams[s[i - 1]];
        b.total += f;
        b.next[c] += f;
      }
      if (i >= 2) {
        Followers& t = trigrams[{s[i - 2], s[i - 1]}];
        t.total += f;
        t.next[c] += f;
      }
    }
  }
  if (total == 0) return {};
  unigrams.erase(kFallback);
  // Rare n-grams go: their mass stays with the context's back-off.
  for (auto& b : bigrams) b.second.DropBelow(kMinBigram);
  for (auto it = trigrams.begin(); it != trigrams.end();) {
    Followers& t = it->second;
    t.DropBelow(kMinTrigram);
    const auto kept = bigrams.find(it->first.first);
    const bool pairKept = kept != bigrams.end() && kept->second.next.count(it->first.second);
    it = t.next.empty() || !pairKept ? trigrams.erase(it) : std::next(it);
  }

  // Table 1: the fallback, then every character in code order (the end is code 2).
  std::vector<Entry> t0 = {{0, 0, 0, 0}}, t1, t2, t3;
  std::map<uint16_t, uint32_t> index1;
  t1.push_back({kFallback, Score(0.5 / total), 0, 0});
  index1[kFallback] = 0;
  for (const auto& [c, n] : unigrams) {
    index1[c] = static_cast<uint32_t>(t1.size());
    t1.push_back({c, Score(n / total), 0, 0});
  }
  // Table 2 in the order of table 1's contexts; each entry's index for the trigram links.
  std::map<std::pair<uint16_t, uint16_t>, uint32_t> index2;
  for (Entry& e : t1) {
    const auto b = bigrams.find(e.code);
    if (b != bigrams.end()) {
      e.backoff = Score(b->second.Unseen());
      for (const auto& [c, n] : b->second.next) {
        index2[{e.code, c}] = static_cast<uint32_t>(t2.size());
        t2.push_back({c, Score(b->second.P(n)), 0, 0});
      }
    }
    e.link = static_cast<uint32_t>(t2.size());  // the end of its children
  }
  // The words hold no steps from one word to the next, yet a line is mostly such steps, and
  // each is scored as a back-off from the character before. A frequent character with many
  // followers inside its words (波 of 波动, 波浪) backed off so far that the next word scored
  // far worse after it than after a rare character with few followers or none (腴, or the
  // fallback of the characters the words lack), and lines read two characters as one rare one
  // (风波 as 腴). Every character's context backs off as the middle one of those with
  // followers, or less.
  auto followed = [&bigrams](uint16_t code) {
    const auto b = bigrams.find(code);
    return b != bigrams.end() && !b->second.next.empty();
  };
  std::vector<int8_t> backoffs;
  for (const Entry& e : t1)
    if (followed(e.code)) backoffs.push_back(e.backoff);
  if (!backoffs.empty()) {
    std::nth_element(backoffs.begin(), backoffs.begin() + backoffs.size() / 2, backoffs.end());
    const int8_t middle = backoffs[backoffs.size() / 2];
    for (Entry& e : t1) e.backoff = followed(e.code) ? std::max(e.backoff, middle) : middle;
  }
  // Table 3, and table 2's links: a child range, or the state of the shortened context.
  for (const auto& [pair, i2] : index2) {
    Entry& e = t2[i2];
    const auto t = trigrams.find(pair);
    if (t == trigrams.end()) {
      e.link = StateOf(1, index1.at(pair.second));
      continue;
    }
    // No back-off cost: a pair without followers shortens to its last character for free, so
    // a pair with followers (你们, from 你们的) that charged its unseen mass would score the
    // next word worse after it than after a pair the words never hold (馀们), and lines read
    // the rare character.
    e.backoff = 0;
    e.link = kChildBit | static_cast<uint32_t>(t3.size());
    for (const auto& [c, n] : t->second.next) {
      const auto shorter = index2.find({pair.second, c});
      const uint32_t state =
          shorter != index2.end() ? StateOf(2, shorter->second) : StateOf(1, index1.at(c));
      t3.push_back({c, Score(t->second.P(n)), 0, state});
    }
  }
  // index2 walks pairs in code order, which is table 2's order, so the child ranges ascend.
  std::vector<uint8_t> out;
  const int32_t header[] = {3, -128, kWeight2};
  Put(&out, header, sizeof header);
  for (const auto* t : {&t0, &t1, &t2, &t3}) {
    const int32_t n = static_cast<int32_t>(t->size());
    Put(&out, &n, 4);
  }
  for (const auto* t : {&t0, &t1, &t2, &t3}) {
    for (const Entry& e : *t) {
      Put(&out, &e.code, 2);
      Put(&out, &e.score, 1);
      Put(&out, &e.backoff, 1);
      Put(&out, &e.link, 4);
    }
  }
  return out;
}

std::vector<uint8_t> BuildLmsSection(const std::vector<TaggedWord>& words) {
  const std::vector<uint8_t> chn = BuildNgramModel(words, ""), nam = BuildNgramModel(words, "nr");
  if (chn.empty() || nam.empty()) return {};
  std::vector<uint8_t> payload, out;
  Section(&payload, "chn", chn);
  Section(&payload, "nam", nam);
  Section(&out, "lms", payload);
  return out;
}

std::vector<uint16_t> CommonStarts(const std::vector<TaggedWord>& words, std::size_t count,
                                   const std::vector<uint16_t>& pinned,
                                   const std::vector<uint16_t>& excluded) {
  std::map<uint16_t, double> frequency;
  for (const TaggedWord& w : words) {
    for (char16_t c : w.text) {
      if (c >= 0x4E00 && c <= 0x9FA5) frequency[c] += static_cast<double>(w.frequency);
    }
  }
  std::vector<std::pair<double, uint16_t>> ranked;
  for (const auto& [c, f] : frequency) ranked.emplace_back(-f, c);
  std::sort(ranked.begin(), ranked.end());
  std::vector<uint16_t> out(pinned.begin(), pinned.end());
  for (const auto& [f, c] : ranked) {
    if (out.size() >= count) break;
    const bool skip = std::find(out.begin(), out.end(), c) != out.end() ||
                      std::find(excluded.begin(), excluded.end(), c) != excluded.end();
    if (!skip) out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string CommonStartsSource(const std::vector<uint16_t>& codes) {
  std::string s =
      "// Generated by penlore_datagen halving from python3-jieba's dict.txt.\n"
      "constexpr uint16_t kCommonStarts[] = {";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%s0x%04X,", i % 10 == 0 ? "\n    " : " ", codes[i]);
    s += hex;
  }
  s += "\n};\n";
  return s;
}

}  // namespace penlore::datagen
