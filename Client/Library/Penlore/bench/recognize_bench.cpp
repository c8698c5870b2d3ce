// Accuracy and speed of the engine's exports with the model Penlore.dat on GB2312 level-1
// characters drawn from the packaged stroke data: clean ink in a size and point spacing no
// training ink has, and jittered ink from seeds training never uses. Each character goes
// through Inkr_Recognize in engine mode 0x1000, as the handwriting commands send it. Prints
// top-1 and top-10 of both and the time per character (Inkr_Init plus every recognition,
// divided by the characters).
// Then the same characters in the held-out families of HeldOutInk.h, in two groups: those near
// the training ink and those unlike it in kind, named, each with its top-1 and top-10, each
// group's average and lowest, and the time per character of their recognitions alone; beside
// each family the top-1 of the outside recognizer zinnia (its simplified-Chinese model) on the
// same ink, run in the same pass; without zinnia a note says so and the bench goes on.
// Then the built-in pinyin model on held-out written syllables (Hershey letters with drawn
// tone marks, seeds training never uses): top-1 and the time per syllable, the model reloaded
// for every syllable as the library does.
//
//   recognize_bench [--chars N] [--syllables N] [--model Penlore.dat] [--floor-clean P]
//                   [--floor-jittered P] [--floor-near P] [--floor-heldout P]
//                   [--floor-family P] [--zinnia-model FILE]
//
// With floors it exits 1 when a top-1 figure falls below its floor: --floor-near for the
// average over the families near the training ink, --floor-heldout for the average over those
// unlike it, --floor-family for every one of the latter.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HeldOutInk.h"
#include "Penlore.h"
#include "ZinniaRun.h"
#include "penlore/classifier/PinyinClassifier.h"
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

// The ink at half size. Inkr_Recognize takes a stroke that starts 80 left of the middle of
// the writing so far and well below its top for the start of a new line; at the drawn size
// (over 300 units) a single character has such strokes, at pad size (about 160) it has not.
std::vector<::HwrPoint> ToPoints(const Ink& ink) {
  std::vector<::HwrPoint> out;
  for (const penlore::HwrPoint& p : ink)
    out.push_back(IsPenUp(p)
                      ? ::HwrPoint{-1, -1}
                      : ::HwrPoint{static_cast<int16_t>(p.x / 2), static_cast<int16_t>(p.y / 2)});
  return out;
}

double Percent(int n, int of) { return of ? 100.0 * n / of : 0; }

// The ink as it is, already at pad size.
std::vector<::HwrPoint> AsPoints(const Ink& ink) {
  std::vector<::HwrPoint> out;
  for (const penlore::HwrPoint& p : ink) out.push_back(::HwrPoint{p.x, p.y});
  return out;
}

// Recognises every ink in mode 0x1000 and counts where the code comes first or in the ten.
Tally RecognizeAll(std::vector<std::vector<::HwrPoint>>& inks, const std::vector<uint32_t>& codes) {
  Tally t;
  for (size_t i = 0; i < inks.size(); ++i) {
    // Candidates run together in this mode; the text ends with a 0.
    uint16_t out[16];
    const int n = Inkr_Recognize(inks[i].data(), static_cast<int>(inks[i].size()), out, 16);
    const uint16_t* end = out + std::max(n - 1, 0);
    const auto code = static_cast<uint16_t>(codes[i]);
    if (n > 1 && out[0] == code) ++t.top1;
    if (std::find(static_cast<const uint16_t*>(out), end, code) != end) ++t.top10;
  }
  return t;
}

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
  std::string modelPath = PENLORE_MODEL_FILE, zinniaModel = bench::kZinniaModel;
  double floorClean = -1, floorJittered = -1, floorNear = -1, floorHeldOut = -1, floorFamily = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--chars")
      chars = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--syllables")
      syllables = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--model")
      modelPath = argv[i + 1];
    else if (a == "--zinnia-model")
      zinniaModel = argv[i + 1];
    else if (a == "--floor-clean")
      floorClean = std::atof(argv[i + 1]);
    else if (a == "--floor-jittered")
      floorJittered = std::atof(argv[i + 1]);
    else if (a == "--floor-near")
      floorNear = std::atof(argv[i + 1]);
    else if (a == "--floor-heldout")
      floorHeldOut = std::atof(argv[i + 1]);
    else if (a == "--floor-family")
      floorFamily = std::atof(argv[i + 1]);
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
    const std::vector<bench::FamilyInfo>& families = bench::Families();
    std::vector<std::vector<::HwrPoint>> clean, jittered;
    std::vector<std::vector<std::vector<::HwrPoint>>> heldOut(families.size());
    for (uint32_t code : level1) {
      CharStrokes c = ReadCharStrokes(PENLORE_STROKE_DATA_DIR, code);
      clean.push_back(ToPoints(RenderClean(c, CleanTestStyle())));
      jittered.push_back(ToPoints(RenderJittered(c, InkSeed(SeedRange::kTest, code, 0))));
      for (size_t f = 0; f < families.size(); ++f)
        heldOut[f].push_back(AsPoints(bench::HeldOutInk(
            c, families[f].family, InkSeed(SeedRange::kTest, code, 1 + static_cast<uint32_t>(f)))));
    }
    std::string blob = ReadRegularFile(modelPath, size_t{1} << 30);

    auto start = std::chrono::steady_clock::now();
    const int loaded = Inkr_Init(blob.data(), static_cast<int>(blob.size()));
    if (loaded != 0 || Inkr_SetParam(2, 0x1000) != 0 || Inkr_SetParam(4, 10) != 0) {
      std::fprintf(stderr, "recognize_bench: the engine refused %s (%d)\n", modelPath.c_str(),
                   loaded);
      return 1;
    }
    Tally t[2] = {RecognizeAll(clean, level1), RecognizeAll(jittered, level1)};
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const int n = static_cast<int>(level1.size());
    std::printf("recognize_bench: %d GB2312 level-1 characters, model %zu bytes\n", n, blob.size());
    // zinnia's top-1 on the same ink as a column of its own, until it fails once.
    bool withZinnia = true;
    std::string whyNot;
    double zinniaSum = 0;
    auto zinniaColumn = [&](const std::vector<std::vector<::HwrPoint>>& inks) {
      if (!withZinnia) return;
      const auto theirs = bench::ZinniaTop1(inks, zinniaModel, &whyNot);
      if (!theirs) {
        withZinnia = false;
        return;
      }
      int right = 0;
      for (int k = 0; k < n; ++k) right += (*theirs)[k] == level1[k];
      zinniaSum += Percent(right, n);
      std::printf("   zinnia top-1 %5.1f %%", Percent(right, n));
    };
    std::printf("  clean     top-1 %5.1f %%   top-10 %5.1f %%", Percent(t[0].top1, n),
                Percent(t[0].top10, n));
    zinniaColumn(clean);
    std::printf("\n  jittered  top-1 %5.1f %%   top-10 %5.1f %%", Percent(t[1].top1, n),
                Percent(t[1].top10, n));
    zinniaColumn(jittered);
    std::printf("\n");
    zinniaSum = 0;
    std::printf("  %.2f ms per character (Inkr_Init and %d recognitions over %d characters)\n",
                ms / n, 2 * n, n);
    start = std::chrono::steady_clock::now();
    std::vector<Tally> ours;
    for (size_t f = 0; f < families.size(); ++f) ours.push_back(RecognizeAll(heldOut[f], level1));
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Two groups: the first round's families near the training ink, then those unlike it.
    double average[2] = {}, lowest[2] = {100, 100};
    for (int group = 0; group < 2; ++group) {
      std::printf(group == 0 ? "  held-out families near the training ink (its stroke source and "
                               "ranges):\n"
                             : "  held-out families unlike the training ink in kind:\n");
      double sum = 0;
      int count = 0;
      zinniaSum = 0;
      for (size_t f = 0; f < families.size(); ++f) {
        if (families[f].unlikeTraining != (group == 1)) continue;
        const Tally& h = ours[f];
        std::printf("    %-46s top-1 %5.1f %%   top-10 %5.1f %%", families[f].name,
                    Percent(h.top1, n), Percent(h.top10, n));
        zinniaColumn(heldOut[f]);
        std::printf("\n");
        sum += Percent(h.top1, n);
        lowest[group] = std::min(lowest[group], Percent(h.top1, n));
        ++count;
      }
      average[group] = count ? sum / count : 0;
      std::printf("    %-46s top-1 %5.1f %%   lowest %5.1f %%", "average", average[group],
                  lowest[group]);
      if (withZinnia && count) std::printf("   zinnia top-1 %5.1f %%", zinniaSum / count);
      std::printf("\n");
    }
    if (!withZinnia) std::printf("  no zinnia figures: %s\n", whyNot.c_str());
    std::printf("  %.2f ms per held-out character (recognition only)\n",
                ms / (static_cast<double>(n) * static_cast<double>(families.size())));
    PinyinFigures(syllables);
    if (Percent(t[0].top1, n) < floorClean || Percent(t[1].top1, n) < floorJittered ||
        average[0] < floorNear || average[1] < floorHeldOut || lowest[1] < floorFamily) {
      std::printf(
          "recognize_bench: top-1 below the floor (clean %.1f, jittered %.1f, near-training "
          "average %.1f, held-out average %.1f, every held-out family %.1f)\n",
          floorClean, floorJittered, floorNear, floorHeldOut, floorFamily);
      return 1;
    }
  } catch (const DataError& e) {
    std::fprintf(stderr, "recognize_bench: %s\n", e.what());
    Inkr_Exit();
    return 1;
  }
  Inkr_Exit();
  return 0;
}
