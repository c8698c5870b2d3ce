// Accuracy and speed of the classifier model Penlore.dat on GB2312 level-1 characters drawn
// from the packaged stroke data: clean ink in a size and point spacing no training ink has,
// and jittered ink from seeds training never uses. Prints top-1 and top-10 of both and the
// time per character (model load plus every recognition, divided by the characters).
// Then the built-in pinyin model on held-out written syllables (Hershey letters with drawn
// tone marks, seeds training never uses): top-1 and the time per syllable, the model reloaded
// for every syllable as the library does.
//
//   recognize_bench [--chars N] [--syllables N] [--model Penlore.dat] [--floor-clean P]
//                   [--floor-jittered P]
//
// With floors it exits 1 when a top-1 figure falls below its floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "penlore/ModelSection.h"
#include "penlore/core/CharClassifier.h"
#include "penlore/core/PinyinClassifier.h"
#include "penlore/tools/InkRender.h"
#include "penlore/tools/StrokeData.h"
#include "penlore/tools/SyllableInk.h"

namespace {

using namespace penlore;
using namespace penlore::tools;

constexpr uint64_t kPickSeed = 0xBE0C4;

struct Tally {
  int top1 = 0, top10 = 0;
};

std::vector<InkPoint> ToInk(const Ink& ink) {
  std::vector<InkPoint> out;
  for (const HwrPoint& p : ink) out.push_back(IsPenUp(p) ? InkPoint{-1, -1, 0} : InkPoint{p.x, p.y, 1});
  return out;
}

double Percent(int n, int of) { return of ? 100.0 * n / of : 0; }

// Top-1 of the built-in pinyin model on `count` syllables drawn from its own table.
void PinyinFigures(int count) {
  const std::string texts = ReadRegularFile(PENLORE_PINYIN_DIR "/pinyin_syllables.bin", 1 << 20);
  const std::string model = ReadRegularFile(PENLORE_PINYIN_DIR "/pinyin_model.bin", 1 << 24);
  const size_t syllables = texts.size() / (4 * 8 * 2);
  if (syllables == 0) throw DataError("no syllables in the pinyin tables");
  const HersheyFont font = ReadHersheyFont(PENLORE_HERSHEY_FONT);
  std::vector<uint32_t> order(syllables);
  for (size_t i = 0; i < syllables; ++i) order[i] = static_cast<uint32_t>(i);
  Rng pick(kPickSeed ^ 0x9);
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[pick.Next() % i]);
  order.resize(std::min<size_t>(order.size(), static_cast<size_t>(count)));
  std::vector<Ink> inks;
  for (uint32_t i : order) {
    std::u16string text;
    for (size_t k = 0; k < 8; ++k) {
      const size_t at = (i * 8 + k) * 2;
      const char16_t u = static_cast<char16_t>(static_cast<uint8_t>(texts[at]) |
                                               static_cast<uint8_t>(texts[at + 1]) << 8);
      if (u == 0) break;
      text += u;
    }
    inks.push_back(RenderJittered(SyllableStrokes(font, text, 0),
                                  InkSeed(SeedRange::kTest, kSyllableCodeBase + i, 0)));
  }
  PinyinClassifier classifier(model.data(), static_cast<int>(model.size()));
  int top1 = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t k = 0; k < inks.size(); ++k) {
    uint32_t code = 0;
    int32_t distance;
    if (classifier.Classify(inks[k].data(), static_cast<int>(inks[k].size()), &code, &distance,
                            1) == 1 &&
        code == kSyllableCodeBase + order[k])
      ++top1;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const int n = static_cast<int>(inks.size());
  std::printf("recognize_bench: %d held-out pinyin syllables of %zu, model %zu bytes\n", n,
              syllables, model.size());
  std::printf("  pinyin    top-1 %5.1f %%\n", Percent(top1, n));
  std::printf("  %.2f ms per syllable (model load and recognition)\n", n ? ms / n : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int chars = 1000, syllables = 300;
  std::string modelPath = PENLORE_MODEL_FILE;
  double floorClean = -1, floorJittered = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--chars")
      chars = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--syllables")
      syllables = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--model")
      modelPath = argv[i + 1];
    else if (a == "--floor-clean")
      floorClean = std::atof(argv[i + 1]);
    else if (a == "--floor-jittered")
      floorJittered = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "recognize_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  try {
    // The characters: a fixed draw from GB2312 level 1.
    std::vector<uint32_t> level1;
    for (const auto& [code, level] : ReadGbLevels(PENLORE_UNIHAN_DIR))
      if (level == 1) level1.push_back(code);
    Rng pick(kPickSeed);
    for (size_t i = level1.size(); i > 1; --i) std::swap(level1[i - 1], level1[pick.Next() % i]);
    level1.resize(std::min<size_t>(level1.size(), chars));
    std::sort(level1.begin(), level1.end());
    std::vector<std::vector<InkPoint>> clean, jittered;
    for (uint32_t code : level1) {
      CharStrokes c = ReadCharStrokes(PENLORE_STROKE_DATA_DIR, code);
      clean.push_back(ToInk(RenderClean(c, CleanTestStyle())));
      jittered.push_back(ToInk(RenderJittered(c, InkSeed(SeedRange::kTest, code, 0))));
    }
    std::string blob = ReadRegularFile(modelPath, size_t{1} << 30);

    auto start = std::chrono::steady_clock::now();
    SectionView hwr;
    const auto* data = reinterpret_cast<const uint8_t*>(blob.data());
    if (!ReadSection(data, static_cast<int64_t>(blob.size()), 0, &hwr) || !TagIs(hwr, "hwr")) {
      std::fprintf(stderr, "recognize_bench: %s has no \"hwr\" section first\n", modelPath.c_str());
      return 1;
    }
    CharClassifier classifier;
    if (classifier.LoadModel(hwr.payload, hwr.length) != 1) {
      std::fprintf(stderr, "recognize_bench: the classifier refused %s\n", modelPath.c_str());
      return 1;
    }
    Tally t[2];
    for (int set = 0; set < 2; ++set) {
      const auto& inks = set == 0 ? clean : jittered;
      for (size_t i = 0; i < inks.size(); ++i) {
        uint32_t codes[10];
        int32_t scores[10];
        int n = classifier.Recognize(inks[i].data(), static_cast<int>(inks[i].size()), codes,
                                     scores, 10);
        if (n > 0 && codes[0] == level1[i]) ++t[set].top1;
        if (std::find(codes, codes + std::max(n, 0), level1[i]) != codes + std::max(n, 0))
          ++t[set].top10;
      }
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const int n = static_cast<int>(level1.size());
    std::printf("recognize_bench: %d GB2312 level-1 characters, model %zu bytes\n", n, blob.size());
    std::printf("  clean     top-1 %5.1f %%   top-10 %5.1f %%\n", Percent(t[0].top1, n),
                Percent(t[0].top10, n));
    std::printf("  jittered  top-1 %5.1f %%   top-10 %5.1f %%\n", Percent(t[1].top1, n),
                Percent(t[1].top10, n));
    std::printf("  %.2f ms per character (model load and %d recognitions over %d characters)\n",
                ms / n, 2 * n, n);
    PinyinFigures(syllables);
    if (Percent(t[0].top1, n) < floorClean || Percent(t[1].top1, n) < floorJittered) {
      std::printf("recognize_bench: top-1 below the floor (clean %.1f, jittered %.1f)\n",
                  floorClean, floorJittered);
      return 1;
    }
  } catch (const DataError& e) {
    std::fprintf(stderr, "recognize_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
