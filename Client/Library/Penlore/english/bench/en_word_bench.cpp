// Accuracy and speed of the English word recognizer over the built-in tables: the most frequent
// lower-case words of 2 to 12 letters (by the unigram table), drawn with the Hershey stroke fonts
// from seeds training never uses, clean and jittered, recognised one word at a time the way the
// engine API's English path drives the recognizer (reset, word unit, lower-case options, y
// negated). Prints top-1, top-10 and milliseconds per word.
//
//   en_word_bench [--words N] [--net en_nets.bin] [--floor-clean P] [--floor-jittered P]
//                 [--show K]
//
// With floors it exits 1 when a top-1 figure falls below its floor; --show prints the first K
// misses of each run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "penlore/english/EnDict.h"
#include "penlore/english/EnRecognizer.h"
#include "penlore/english/MemStream.h"
#include "penlore/english/WordRec.h"
#include "penlore/tools/WordInk.h"

namespace {

using namespace penlore;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWordSeedCode = 0xE18;  // test seeds of their own, apart from the char bench
constexpr uint32_t kJitteredFirst = 1u << 24;

// The n most frequent words of 2 to 12 lower-case letters, most frequent first.
std::vector<std::string> CommonWords(size_t n) {
  const english::EnTables t = english::BuiltinTables();
  english::DictHeader d;
  auto s = english::MemStream::Create(t.dict, static_cast<size_t>(t.dictSize));
  if (!s || english::bcd_Load(&d, s.get()) != 0) return {};
  const std::vector<english::UnigramEntry> table =
      english::ReadUnigrams(t.unigrams, static_cast<size_t>(t.unigramsSize));
  std::vector<std::pair<uint16_t, std::string>> scored;
  char buf[english::kDictMaxWord];
  for (const english::UnigramEntry& e : table) {
    const char* w = english::bcd_GetWord(&d, e.id, buf, english::kDictMaxWord);
    const size_t len = w ? std::strlen(w) : 0;
    if (len < 2 || len > 12) continue;
    if (std::all_of(w, w + len, [](char c) { return c >= 'a' && c <= 'z'; }))
      scored.emplace_back(e.score, w);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (size_t i = 0; i < scored.size() && i < n; ++i) out.push_back(scored[i].second);
  return out;
}

struct Figures {
  double top1 = 0, top10 = 0, ms = 0;
  size_t fontWords[tools::kWordFonts] = {}, fontTop1[tools::kWordFonts] = {};
};

Figures Run(english::EnRecognizer& rec, const std::vector<tools::HersheyFont>& fonts,
            const std::vector<std::string>& words, bool jittered, int show) {
  english::WORD_CAND_LIST list(10);
  Figures f;
  size_t top1 = 0, top10 = 0;
  double seconds = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    tools::Rng rng(tools::InkSeed(tools::SeedRange::kTest, kWordSeedCode,
                                  (jittered ? kJitteredFirst : 0) + static_cast<uint32_t>(i)));
    const tools::WordStyle style = tools::DrawWordStyle(rng, jittered);
    const tools::WordInk ink = tools::RenderWord(fonts, words[i], style, rng);
    std::vector<english::EnPoint> pts;
    for (const tools::LabelledPoint& p : ink.points)
      pts.push_back(p.label >= 0 ? english::EnPoint{p.x, -p.y, 1} : english::EnPoint{-1, 1, 0});
    const english::Ink in{static_cast<int32_t>(pts.size()), pts.data()};
    const auto t0 = Clock::now();
    rec.Reset(3);
    rec.SetRecogUnit(0, 1);
    for (const auto& [option, on] : {std::pair{3, 1}, {4, 0}, {5, 0}, {7, 0}, {8, 0}})
      rec.SetOption(option, on);
    list.Segments().clear();
    rec.RecognizeInk(&in, &list);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    int rank = -1;
    for (int k = 0; k < list.Count() && rank < 0; ++k)
      if (words[i] == list.At(k).text) rank = k;
    top1 += rank == 0;
    top10 += rank >= 0;
    ++f.fontWords[style.font];
    f.fontTop1[style.font] += rank == 0;
    if (rank != 0 && show-- > 0)
      std::printf("  %s (font %d): %s\n", words[i].c_str(), style.font,
                  list.Count() ? list.At(0).text : "(nothing)");
  }
  const double n = static_cast<double>(words.size());
  f.top1 = 100.0 * static_cast<double>(top1) / n;
  f.top10 = 100.0 * static_cast<double>(top10) / n;
  f.ms = 1000.0 * seconds / n;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 1000;
  double floorClean = -1, floorJittered = -1;
  int show = 0;
  std::string netPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--net")
      netPath = argv[i + 1];
    else if (a == "--words")
      count = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    else if (a == "--floor-clean")
      floorClean = std::atof(argv[i + 1]);
    else if (a == "--floor-jittered")
      floorJittered = std::atof(argv[i + 1]);
    else if (a == "--show")
      show = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "en_word_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  try {
    const std::vector<std::string> words = CommonWords(count);
    if (words.empty()) {
      std::fprintf(stderr, "en_word_bench: the built-in dictionary does not load\n");
      return 1;
    }
    // Another net in place of the built-in one, for trying a generator change.
    english::EnTables tables = english::BuiltinTables();
    std::string net;
    if (!netPath.empty()) {
      net = tools::ReadRegularFile(netPath, size_t{1} << 26);
      tables.nets = reinterpret_cast<const uint8_t*>(net.data());
      tables.netsSize = static_cast<int32_t>(net.size());
    }
    english::EnRecognizer rec;
    if (rec.InitTables(tables) != 1) {
      std::fprintf(stderr, "en_word_bench: the built-in tables do not load\n");
      return 1;
    }
    const std::vector<tools::HersheyFont> fonts = tools::ReadWordFonts(PENLORE_HERSHEY_DIR);
    const Figures clean = Run(rec, fonts, words, false, show);
    const Figures jittered = Run(rec, fonts, words, true, show);
    static const char* const kFontNames[] = {"scripts", "scriptc", "cursive", "futural",
                                             "rowmans"};
    for (const auto& [name, f] : {std::pair{"clean", clean}, std::pair{"jittered", jittered}}) {
      std::printf("%-8s %zu words: top-1 %.1f %%, top-10 %.1f %%, %.2f ms per word; top-1 by font:",
                  name, words.size(), f.top1, f.top10, f.ms);
      for (int k = 0; k < tools::kWordFonts; ++k)
        std::printf(" %s %.0f %%", kFontNames[k],
                    f.fontWords[k] ? 100.0 * static_cast<double>(f.fontTop1[k]) /
                                         static_cast<double>(f.fontWords[k])
                                   : 0.0);
      std::printf("\n");
    }
    if ((floorClean >= 0 && clean.top1 < floorClean) ||
        (floorJittered >= 0 && jittered.top1 < floorJittered)) {
      std::fprintf(stderr, "en_word_bench: top-1 below its floor\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "en_word_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
