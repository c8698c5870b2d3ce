// Accuracy and speed of the English word recognizer over the built-in tables: the most frequent
// lower-case words of 2 to 12 letters (by the unigram table), drawn with the Hershey stroke fonts
// from seeds training never uses, clean and jittered, recognised one word at a time the way the
// callers read them: libPenlore.so started on the suite's model with Inkr_Init, one word at a
// time through Inkr_Recognize in engine mode 0x2004 with recognition type 1 (the words are lower
// case). Prints top-1, top-10 and milliseconds per word.
//
//   en_word_bench [--words N] [--net en_nets.bin] [--floor-clean P] [--floor-jittered P]
//                 [--show K]
//
// --net reads with the recognizer itself over another character net, driven the way the
// English path drives it, for trying a generator change before it is built in.
// With floors it exits 1 when a top-1 figure falls below its floor; --show prints the first K
// misses of each run.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Penlore.h"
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

// The candidates of one ink, best first.
using Reader = std::function<std::vector<std::string>(const tools::WordInk&)>;

// The recognizer itself, as the English path drives it: reset, word unit, lower-case options,
// y negated.
Reader Direct(english::EnRecognizer& rec) {
  return [&rec](const tools::WordInk& ink) {
    std::vector<english::EnPoint> pts;
    for (const tools::LabelledPoint& p : ink.points)
      pts.push_back(p.label >= 0 ? english::EnPoint{p.x, -p.y, 1} : english::EnPoint{-1, 1, 0});
    const english::Ink in{static_cast<int32_t>(pts.size()), pts.data()};
    static english::WORD_CAND_LIST list(10);
    rec.Reset(3);
    rec.SetRecogUnit(0, 1);
    for (const auto& [option, on] : {std::pair{3, 1}, {4, 0}, {5, 0}, {7, 0}, {8, 0}})
      rec.SetOption(option, on);
    list.Segments().clear();
    rec.RecognizeInk(&in, &list);
    std::vector<std::string> out;
    for (int k = 0; k < list.Count(); ++k) out.push_back(list.At(k).text);
    return out;
  };
}

// Inkr_Recognize of the loaded library: 0-ended candidates.
Reader ThroughExports(decltype(Inkr_Recognize)* recognize) {
  return [recognize](const tools::WordInk& ink) {
    std::vector<::HwrPoint> pts;
    for (const tools::LabelledPoint& p : ink.points)
      pts.push_back(p.label >= 0 ? ::HwrPoint{static_cast<int16_t>(p.x), static_cast<int16_t>(p.y)}
                                 : ::HwrPoint{-1, -1});
    uint16_t units[256];
    const int n = recognize(pts.data(), static_cast<int>(pts.size()), units, 255);
    std::vector<std::string> out(1);
    for (int i = 0; i < n; ++i) {
      if (units[i] == 0)
        out.emplace_back();
      else
        out.back() += static_cast<char>(units[i]);
    }
    out.pop_back();
    return out;
  };
}

Figures Run(const Reader& read, const std::vector<tools::HersheyFont>& fonts,
            const std::vector<std::string>& words, bool jittered, int show) {
  Figures f;
  size_t top1 = 0, top10 = 0;
  double seconds = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    tools::Rng rng(tools::InkSeed(tools::SeedRange::kTest, kWordSeedCode,
                                  (jittered ? kJitteredFirst : 0) + static_cast<uint32_t>(i)));
    const tools::WordStyle style = tools::DrawWordStyle(rng, jittered);
    const tools::WordInk ink = tools::RenderWord(fonts, words[i], style, rng);
    const auto t0 = Clock::now();
    const std::vector<std::string> cands = read(ink);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    int rank = -1;
    for (size_t k = 0; k < cands.size() && k < 10 && rank < 0; ++k)
      if (words[i] == cands[k]) rank = static_cast<int>(k);
    top1 += rank == 0;
    top10 += rank >= 0;
    ++f.fontWords[style.font];
    f.fontTop1[style.font] += rank == 0;
    if (rank != 0 && show-- > 0)
      std::printf("  %s (font %d): %s\n", words[i].c_str(), style.font,
                  cands.empty() ? "(nothing)" : cands[0].c_str());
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
    const std::vector<tools::HersheyFont> fonts = tools::ReadWordFonts(PENLORE_HERSHEY_DIR);
    Figures clean, jittered;
    if (!netPath.empty()) {
      // Another net in place of the built-in one, for trying a generator change.
      english::EnTables tables = english::BuiltinTables();
      const std::string net = tools::ReadRegularFile(netPath, size_t{1} << 26);
      tables.nets = reinterpret_cast<const uint8_t*>(net.data());
      tables.netsSize = static_cast<int32_t>(net.size());
      english::EnRecognizer rec;
      if (rec.InitTables(tables) != 1) {
        std::fprintf(stderr, "en_word_bench: the tables with %s do not load\n", netPath.c_str());
        return 1;
      }
      clean = Run(Direct(rec), fonts, words, false, show);
      jittered = Run(Direct(rec), fonts, words, true, show);
    } else {
      void* lib = dlopen(PENLORE_PATH, RTLD_NOW | RTLD_LOCAL);
      if (!lib) {
        std::fprintf(stderr, "en_word_bench: %s\n", dlerror());
        return 1;
      }
      auto init = reinterpret_cast<decltype(Inkr_Init)*>(dlsym(lib, "Inkr_Init"));
      auto set = reinterpret_cast<decltype(Inkr_SetParam)*>(dlsym(lib, "Inkr_SetParam"));
      auto recognize = reinterpret_cast<decltype(Inkr_Recognize)*>(dlsym(lib, "Inkr_Recognize"));
      auto exit = reinterpret_cast<decltype(Inkr_Exit)*>(dlsym(lib, "Inkr_Exit"));
      std::ifstream in(PENLORE_MODEL_FILE, std::ios::binary);
      const std::string model{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!init || !set || !recognize || !exit || model.empty() ||
          init(model.data(), static_cast<int>(model.size())) != 0 || set(0, 1) != 0 ||
          set(2, 0x2004) != 0) {
        std::fprintf(stderr, "en_word_bench: the engine does not start on %s\n",
                     PENLORE_MODEL_FILE);
        return 1;
      }
      clean = Run(ThroughExports(recognize), fonts, words, false, show);
      jittered = Run(ThroughExports(recognize), fonts, words, true, show);
      exit();
      dlclose(lib);
    }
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
