// Accuracy and speed of the English word recognizer over the built-in tables, recognised the
// way the callers read them: libPenlore.so started on the suite's model with Inkr_Init, one
// writing at a time through Inkr_Recognize (engine mode 0x2004 for words, recognition type 1
// for lower case, 3 where capitals are written) and Inkr_RecognizeEnglishMultiLine. Words are
// the most frequent lower-case words of 2 to 12 letters (by the unigram table), drawn from
// seeds training never uses in two hands:
// - the Hershey stroke fonts, as training draws them (clean and jittered);
// - the held-out hand of HeldOutInk.h, whose letter shapes and drawing code training never
//   sees: joined (clean and jittered), printed, joined with an initial capital, three joined
//   words on a line read in line mode (words in place), and two joined lines at ordinary
//   spacing (2.6 to 3.4 x-heights apart) that must come back as two lines; and, chosen before
//   any of their misses were looked at, joined words at fixed x-heights from 8 pad pixels to
//   words that fill the pad, and joined words from a narrow hand (letters 0.75 to 0.85 of
//   their width): sizes and widths training never draws. The sizes' floor is their lowest
//   top-1. Chosen the same way: joined words in another writer's letters (the skeletons of a
//   chancery italic font's glyphs), and joined words sampled at a fixed rate from a pen that
//   slows at every corner, with a lead-in stroke and a tail.
// Prints top-1, top-5, top-10 and milliseconds per word.
//
//   en_word_bench [--words N] [--net en_nets.bin] [--floor-clean P] [--floor-jittered P]
//                 [--floor-held-joined P] [--floor-held-jittered P] [--floor-held-printed P]
//                 [--floor-held-capital P] [--floor-held-line P] [--floor-held-lines P]
//                 [--floor-held-sizes P] [--floor-held-narrow P] [--floor-held-chancery P]
//                 [--floor-held-speed P] [--show K]
//
// --net reads with the recognizer itself over another character net, driven the way the
// English path drives it, for trying a generator change before it is built in (the line runs
// need the library and are left out).
// With floors it exits 1 when a figure falls below its floor (top-1, top-5 for capitals, words
// in place, separated line pairs); --show prints the first K misses of each run.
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

#include "HeldOutInk.h"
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
  double top1 = 0, top5 = 0, top10 = 0, ms = 0;
  size_t fontWords[tools::kWordFonts] = {}, fontTop1[tools::kWordFonts] = {};
};

// The candidates of one ink, best first.
using Reader = std::function<std::vector<std::string>(const tools::WordInk&)>;

// The recognizer itself, as the English path drives it: reset, word unit, the options of
// recognition type 1 (lower case) or 3 (both cases), y negated.
Reader Direct(english::EnRecognizer& rec, bool capitals) {
  return [&rec, capitals](const tools::WordInk& ink) {
    std::vector<english::EnPoint> pts;
    for (const tools::LabelledPoint& p : ink.points)
      pts.push_back(p.label >= 0 ? english::EnPoint{p.x, -p.y, 1} : english::EnPoint{-1, 1, 0});
    const english::Ink in{static_cast<int32_t>(pts.size()), pts.data()};
    static english::WORD_CAND_LIST list(10);
    rec.Reset(3);
    rec.SetRecogUnit(0, 1);
    for (const auto& [option, on] :
         {std::pair{3, 1}, {4, capitals ? 1 : 0}, {5, 0}, {7, 0}, {8, capitals ? 1 : 0}})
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

// A test ink and the text it must read as.
using Writer = std::function<tools::WordInk(size_t i, tools::Rng& rng, int* font)>;

Figures Run(const Reader& read, const Writer& write, uint32_t seedBase, size_t count, int show) {
  Figures f;
  size_t top1 = 0, top5 = 0, top10 = 0;
  double seconds = 0;
  for (size_t i = 0; i < count; ++i) {
    tools::Rng rng(tools::InkSeed(tools::SeedRange::kTest, kWordSeedCode,
                                  seedBase + static_cast<uint32_t>(i)));
    int font = -1;
    const tools::WordInk ink = write(i, rng, &font);
    const auto t0 = Clock::now();
    const std::vector<std::string> cands = read(ink);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    int rank = -1;
    for (size_t k = 0; k < cands.size() && k < 10 && rank < 0; ++k)
      if (ink.text == cands[k]) rank = static_cast<int>(k);
    top1 += rank == 0;
    top5 += rank >= 0 && rank < 5;
    top10 += rank >= 0;
    if (font >= 0) {
      ++f.fontWords[font];
      f.fontTop1[font] += rank == 0;
    }
    if (rank != 0 && show-- > 0)
      std::printf("  %s: %s\n", ink.text.c_str(), cands.empty() ? "(nothing)" : cands[0].c_str());
  }
  const double n = static_cast<double>(count);
  f.top1 = 100.0 * static_cast<double>(top1) / n;
  f.top5 = 100.0 * static_cast<double>(top5) / n;
  f.top10 = 100.0 * static_cast<double>(top10) / n;
  f.ms = 1000.0 * seconds / n;
  return f;
}

// Seeds of each run, apart from one another.
constexpr uint32_t kHeldJoined = 2u << 24, kHeldJittered = 3u << 24, kHeldPrinted = 4u << 24,
                   kHeldCapital = 5u << 24, kHeldLine = 6u << 24, kHeldLines = 7u << 24,
                   kHeldSizes = 8u << 24, kHeldNarrow = 9u << 24, kHeldChancery = 10u << 24,
                   kHeldSpeed = 11u << 24;

// The x-heights of the size runs, pad pixels: from writing as small as a pad takes it to
// words that fill the pad (0: the word as wide as the pad, 960 pixels, within its 768 rows).
constexpr double kSizes[] = {8, 10, 12, 15, 20, 30, 60, 120, 0};

Writer Hershey(const std::vector<tools::HersheyFont>& fonts, const std::vector<std::string>& words,
               bool jittered) {
  return [&fonts, &words, jittered](size_t i, tools::Rng& rng, int* font) {
    const tools::WordStyle style = tools::DrawWordStyle(rng, jittered);
    *font = style.font;
    return tools::RenderWord(fonts, words[i], style, rng);
  };
}

Writer HeldOut(const std::vector<std::string>& words, bool joined, bool jittered, bool capital) {
  return [&words, joined, jittered, capital](size_t i, tools::Rng& rng, int*) {
    std::string text = words[i];
    if (capital) text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return bench::WriteHeldOut(text, bench::DrawHeldOutStyle(rng, joined, jittered), rng);
  };
}

// Joined held-out words at one x-height (0: filling the pad), the rest of the style drawn.
Writer HeldOutSized(const std::vector<std::string>& words, double xHeight) {
  return [&words, xHeight](size_t i, tools::Rng& rng, int*) {
    bench::HeldOutStyle style = bench::DrawHeldOutStyle(rng, true, false);
    const double width = bench::HeldOutWidth(words[i], style) + 0.5;  // slant and the last bar
    style.xHeight = xHeight > 0 ? xHeight : std::min(930 / width, 768 / 3.0);
    // A backward slant leans the ascenders (up to 1.8 x-heights) left of the first letter:
    // start far enough in that every point stays on the pad, which reports no negative x.
    style.originX = 30 + std::max(0.0, -style.slant) * 1.8 * style.xHeight;
    style.baselineY = 30 + 1.8 * style.xHeight;
    return bench::WriteHeldOut(words[i], style, rng);
  };
}

// Joined held-out words from a narrow hand: letters 0.75 to 0.85 of their width.
Writer HeldOutNarrow(const std::vector<std::string>& words) {
  return [&words](size_t i, tools::Rng& rng, int*) {
    bench::HeldOutStyle style = bench::DrawHeldOutStyle(rng, true, false);
    style.narrow = rng.Uniform(0.75, 0.85);
    return bench::WriteHeldOut(words[i], style, rng);
  };
}

// Joined held-out words in another writer's letters: the chancery font's skeletons.
Writer HeldOutChancery(const std::vector<std::string>& words) {
  return [&words](size_t i, tools::Rng& rng, int*) {
    bench::HeldOutStyle style = bench::DrawHeldOutStyle(rng, true, false);
    style.chancery = true;
    return bench::WriteHeldOut(words[i], style, rng);
  };
}

// Joined held-out words sampled by pen speed (60 to 200 samples a second, 6 to 20 x-heights a
// second at the fastest), with a lead-in and a tail.
Writer HeldOutSpeed(const std::vector<std::string>& words) {
  return [&words](size_t i, tools::Rng& rng, int*) {
    bench::HeldOutStyle style = bench::DrawHeldOutStyle(rng, true, false);
    style.bySpeed = style.hooks = true;
    style.rate = rng.Uniform(60, 200);
    style.peakSpeed = rng.Uniform(6, 20);
    return bench::WriteHeldOut(words[i], style, rng);
  };
}

// Three words of the list on one line (words i, i + 1, i + 2 of a rotation).
std::string LineText(const std::vector<std::string>& words, size_t i) {
  const size_t n = words.size();
  return words[i % n] + " " + words[(i * 7 + 1) % n] + " " + words[(i * 13 + 2) % n];
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (c != ' ') {
      w += c;
    } else if (!w.empty()) {
      out.push_back(w);
      w.clear();
    }
  }
  return out;
}

struct LineFigures {
  double wordsInPlace = -1;  // share of line words read at their place, line mode
  double separated = -1;     // share of two-line writings read as two lines
  double linesInPlace = -1;  // share of those lines' words read at their place
};

std::vector<::HwrPoint> PadPoints(const tools::WordInk& ink) {
  std::vector<::HwrPoint> pts;
  for (const tools::LabelledPoint& p : ink.points)
    pts.push_back(p.label >= 0 ? ::HwrPoint{static_cast<int16_t>(p.x), static_cast<int16_t>(p.y)}
                               : ::HwrPoint{-1, -1});
  return pts;
}

size_t InPlace(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  size_t n = 0;
  for (size_t k = 0; k < want.size() && k < got.size(); ++k) n += want[k] == got[k];
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 1000;
  struct Floor {
    const char* option;
    double value;
  } floors[] = {
      {"--floor-clean", -1},         {"--floor-jittered", -1},      {"--floor-held-joined", -1},
      {"--floor-held-jittered", -1}, {"--floor-held-printed", -1},  {"--floor-held-capital", -1},
      {"--floor-held-line", -1},     {"--floor-held-lines", -1},    {"--floor-held-sizes", -1},
      {"--floor-held-narrow", -1},   {"--floor-held-chancery", -1}, {"--floor-held-speed", -1}};
  int show = 0;
  std::string netPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    Floor* floor = nullptr;
    for (Floor& f : floors)
      if (a == f.option) floor = &f;
    if (floor)
      floor->value = std::atof(argv[i + 1]);
    else if (a == "--net")
      netPath = argv[i + 1];
    else if (a == "--words")
      count = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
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
    const size_t n = words.size();
    const std::vector<tools::HersheyFont> fonts = tools::ReadWordFonts(PENLORE_HERSHEY_DIR);
    Figures clean, jittered, heldJoined, heldJittered, heldPrinted, heldCapital, heldNarrow,
        heldChancery, heldSpeed;
    std::vector<Figures> heldSizes;
    LineFigures lines;
    // Every word run in the order printed; capitals are read with the upper-case set on.
    auto runAll = [&](const Reader& lower, const Reader& mixed) {
      clean = Run(lower, Hershey(fonts, words, false), 0, n, show);
      jittered = Run(lower, Hershey(fonts, words, true), kJitteredFirst, n, show);
      heldJoined = Run(lower, HeldOut(words, true, false, false), kHeldJoined, n, show);
      heldJittered = Run(lower, HeldOut(words, true, true, false), kHeldJittered, n, show);
      heldPrinted = Run(lower, HeldOut(words, false, false, false), kHeldPrinted, n, show);
      heldCapital = Run(mixed, HeldOut(words, true, false, true), kHeldCapital, n, show);
      heldSizes.clear();
      for (size_t k = 0; k < std::size(kSizes); ++k)
        heldSizes.push_back(Run(lower, HeldOutSized(words, kSizes[k]),
                                kHeldSizes + (static_cast<uint32_t>(k) << 20), n, show));
      heldNarrow = Run(lower, HeldOutNarrow(words), kHeldNarrow, n, show);
      heldChancery = Run(lower, HeldOutChancery(words), kHeldChancery, n, show);
      heldSpeed = Run(lower, HeldOutSpeed(words), kHeldSpeed, n, show);
    };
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
      runAll(Direct(rec, false), Direct(rec, true));
    } else {
      void* lib = dlopen(PENLORE_PATH, RTLD_NOW | RTLD_LOCAL);
      if (!lib) {
        std::fprintf(stderr, "en_word_bench: %s\n", dlerror());
        return 1;
      }
      auto init = reinterpret_cast<decltype(Inkr_Init)*>(dlsym(lib, "Inkr_Init"));
      auto set = reinterpret_cast<decltype(Inkr_SetParam)*>(dlsym(lib, "Inkr_SetParam"));
      auto recognize = reinterpret_cast<decltype(Inkr_Recognize)*>(dlsym(lib, "Inkr_Recognize"));
      auto multi = reinterpret_cast<decltype(Inkr_RecognizeEnglishMultiLine)*>(
          dlsym(lib, "Inkr_RecognizeEnglishMultiLine"));
      auto exit = reinterpret_cast<decltype(Inkr_Exit)*>(dlsym(lib, "Inkr_Exit"));
      std::ifstream in(PENLORE_MODEL_FILE, std::ios::binary);
      const std::string model{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!init || !set || !recognize || !multi || !exit || model.empty() ||
          init(model.data(), static_cast<int>(model.size())) != 0 || set(0, 1) != 0 ||
          set(2, 0x2004) != 0) {
        std::fprintf(stderr, "en_word_bench: the engine does not start on %s\n",
                     PENLORE_MODEL_FILE);
        return 1;
      }
      const Reader lower = ThroughExports(recognize);
      const Reader mixed = [&](const tools::WordInk& ink) {
        set(0, 3);
        std::vector<std::string> out = lower(ink);
        set(0, 1);
        return out;
      };
      runAll(lower, mixed);

      // Three joined words on a line, read in line mode: the words at their places.
      size_t placed = 0, total = 0;
      set(2, 0x2001);
      for (size_t i = 0; i < n; ++i) {
        tools::Rng rng(tools::InkSeed(tools::SeedRange::kTest, kWordSeedCode,
                                      kHeldLine + static_cast<uint32_t>(i)));
        const tools::WordInk ink =
            bench::WriteHeldOut(LineText(words, i), bench::DrawHeldOutStyle(rng, true, false), rng);
        const std::vector<std::string> want = SplitWords(ink.text);
        const std::vector<std::string> cands = lower(ink);
        const size_t got = InPlace(want, SplitWords(cands.empty() ? "" : cands[0]));
        placed += got;
        total += want.size();
        if (got < want.size() && show-- > 0)
          std::printf("  line %s: %s\n", ink.text.c_str(),
                      cands.empty() ? "(nothing)" : cands[0].c_str());
      }
      set(2, 0x2004);
      lines.wordsInPlace = 100.0 * static_cast<double>(placed) / static_cast<double>(total);

      // Two joined lines at ordinary spacing through the multi-line export, in line mode.
      set(2, 0x2001);
      size_t separated = 0, linePlaced = 0, lineTotal = 0;
      const size_t pairs = std::max<size_t>(1, n / 4);
      for (size_t i = 0; i < pairs; ++i) {
        tools::Rng rng(tools::InkSeed(tools::SeedRange::kTest, kWordSeedCode,
                                      kHeldLines + static_cast<uint32_t>(i)));
        bench::HeldOutStyle style = bench::DrawHeldOutStyle(rng, true, false);
        const std::string first = words[i % n] + " " + words[(i * 5 + 3) % n];
        const std::string second = words[(i * 11 + 4) % n] + " " + words[(i * 3 + 5) % n];
        tools::WordInk ink = bench::WriteHeldOut(first, style, rng);
        style.baselineY += rng.Uniform(2.6, 3.4) * style.xHeight;
        const tools::WordInk below = bench::WriteHeldOut(second, style, rng);
        ink.points.insert(ink.points.end(), below.points.begin(), below.points.end());
        std::vector<::HwrPoint> pts = PadPoints(ink);
        uint16_t codes[1024], lineCount = 0, lineCodes[16];
        const int units = multi(pts.data(), static_cast<int>(pts.size()), codes, 1023, nullptr,
                                nullptr, &lineCount, lineCodes);
        std::string text;
        for (int k = 0; k < units && codes[k] != 0; ++k) text += static_cast<char>(codes[k]);
        const bool two = units > 0 && lineCount == 2;
        separated += two;
        if (two) {
          const size_t cut = text.find('\n');
          linePlaced += InPlace(SplitWords(first), SplitWords(text.substr(0, cut)));
          if (cut != std::string::npos)
            linePlaced += InPlace(SplitWords(second), SplitWords(text.substr(cut + 1)));
        }
        lineTotal += SplitWords(first).size() + SplitWords(second).size();
        if (!two && show-- > 0)
          std::printf("  lines %s / %s: %d lines\n", first.c_str(), second.c_str(), lineCount);
      }
      set(2, 0x2004);
      lines.separated = 100.0 * static_cast<double>(separated) / static_cast<double>(pairs);
      lines.linesInPlace = 100.0 * static_cast<double>(linePlaced) / static_cast<double>(lineTotal);
      exit();
      dlclose(lib);
    }
    static const char* const kFontNames[] = {"scripts", "scriptc", "cursive", "futural", "rowmans"};
    for (const auto& [name, f] : {std::pair{"clean", clean}, std::pair{"jittered", jittered}}) {
      std::printf(
          "hershey %-8s %zu words: top-1 %.1f %%, top-5 %.1f %%, top-10 %.1f %%, "
          "%.2f ms per word; top-1 by font:",
          name, n, f.top1, f.top5, f.top10, f.ms);
      for (int k = 0; k < tools::kWordFonts; ++k)
        std::printf(" %s %.0f %%", kFontNames[k],
                    f.fontWords[k] ? 100.0 * static_cast<double>(f.fontTop1[k]) /
                                         static_cast<double>(f.fontWords[k])
                                   : 0.0);
      std::printf("\n");
    }
    for (const auto& [name, f] :
         {std::pair{"joined", heldJoined}, std::pair{"jittered", heldJittered},
          std::pair{"printed", heldPrinted}, std::pair{"capital", heldCapital}})
      std::printf(
          "held-out %-8s %zu words: top-1 %.1f %%, top-5 %.1f %%, top-10 %.1f %%, "
          "%.2f ms per word\n",
          name, n, f.top1, f.top5, f.top10, f.ms);
    double smallest = 100;  // the lowest top-1 over the sizes
    for (size_t k = 0; k < heldSizes.size(); ++k) {
      const Figures& f = heldSizes[k];
      const std::string name = kSizes[k] > 0 ? "x-height " + std::to_string(int(kSizes[k])) + " px"
                                             : std::string("filling the pad");
      std::printf(
          "held-out joined %-15s %zu words: top-1 %.1f %%, top-5 %.1f %%, %.2f ms per word\n",
          name.c_str(), n, f.top1, f.top5, f.ms);
      smallest = std::min(smallest, f.top1);
    }
    std::printf(
        "held-out narrow (0.75-0.85 width) %zu words: top-1 %.1f %%, top-5 %.1f %%, "
        "%.2f ms per word\n",
        n, heldNarrow.top1, heldNarrow.top5, heldNarrow.ms);
    std::printf(
        "held-out chancery (font skeleton) joined %zu words: top-1 %.1f %%, top-5 %.1f %%, "
        "%.2f ms per word\n",
        n, heldChancery.top1, heldChancery.top5, heldChancery.ms);
    std::printf(
        "held-out by pen speed, lead-in and tail %zu words: top-1 %.1f %%, top-5 %.1f %%, "
        "%.2f ms per word\n",
        n, heldSpeed.top1, heldSpeed.top5, heldSpeed.ms);
    if (lines.wordsInPlace >= 0)
      std::printf(
          "held-out line mode: %.1f %% of words in place; two joined lines: %.1f %% "
          "separated, %.1f %% of their words in place\n",
          lines.wordsInPlace, lines.separated, lines.linesInPlace);
    const double figures[] = {clean.top1,         jittered.top1,     heldJoined.top1,
                              heldJittered.top1,  heldPrinted.top1,  heldCapital.top5,
                              lines.wordsInPlace, lines.separated,   smallest,
                              heldNarrow.top1,    heldChancery.top1, heldSpeed.top1};
    bool below = false;
    for (size_t k = 0; k < std::size(floors); ++k) {
      if (floors[k].value < 0 || (figures[k] < 0 && netPath.size())) continue;
      if (figures[k] < floors[k].value) {
        std::fprintf(stderr, "en_word_bench: %.1f below the floor %s %.1f\n", figures[k],
                     floors[k].option, floors[k].value);
        below = true;
      }
    }
    if (below) return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "en_word_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
