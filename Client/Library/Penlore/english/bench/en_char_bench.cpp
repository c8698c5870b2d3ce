// Accuracy and speed of the English character net on held-out one-character hypotheses: words
// drawn with the Hershey stroke fonts from seeds training never uses, run through the
// recognizer's own ink pipeline, keeping the spans that hold one whole character. Prints top-1
// and top-5 over the net's 72 classes, clean and jittered, and the microseconds per hypothesis
// of the net alone and of the ink pipeline with the features.
//
//   en_char_bench [--hyps N] [--net en_nets.bin] [--floor-clean P] [--floor-jittered P]
//
// With floors it exits 1 when a top-1 figure falls below its floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EnDictGen.h"
#include "EnNetGen.h"
#include "penlore/english/CharNet.h"
#include "penlore/english/EnRecognizer.h"
#include "penlore/english/MemStream.h"
#include "penlore/tools/WordInk.h"

namespace {

using namespace penlore;
using Clock = std::chrono::steady_clock;

// Test texts start here in the test seed range; jittered ones further on.
constexpr uint32_t kCleanFirst = 0, kJitteredFirst = 1u << 24;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  size_t hyps = 0;
  double top1 = 0, top5 = 0, netMicros = 0, pipelineMicros = 0;
};

Figures Measure(english::NNET& net, const std::vector<tools::HersheyFont>& fonts,
                const std::vector<std::string>& words, uint32_t first, int jittered, size_t want) {
  datagen::HypSamples s;
  const auto t0 = Clock::now();
  int texts = 0;
  // Texts in batches until enough spans of one whole character are found.
  while (s.Count() < want) {
    const int batch = std::max(16, static_cast<int>((want - s.Count()) / 5));
    s.Append(datagen::RenderedHypotheses(fonts, words, tools::SeedRange::kTest,
                                         first + static_cast<uint32_t>(texts), batch, jittered, 0,
                                         1));
    texts += batch;
  }
  Figures f;
  f.hyps = std::min(want, s.Count());
  f.pipelineMicros = Micros(Clock::now() - t0) / static_cast<double>(s.Count());
  size_t top1 = 0, top5 = 0;
  const auto t1 = Clock::now();
  for (size_t i = 0; i < f.hyps; ++i) {
    std::copy(s.Input(i), s.Input(i) + datagen::kNetInputs, net.Input());
    net.Forward();
    const float* p = net.Output();
    const float mine = p[s.classes[i]];
    int above = 0;
    for (int k = 0; k < datagen::kNetOutputs; ++k) above += p[k] > mine;
    top1 += above == 0;
    top5 += above < 5;
  }
  f.netMicros = Micros(Clock::now() - t1) / static_cast<double>(f.hyps);
  f.top1 = 100.0 * static_cast<double>(top1) / static_cast<double>(f.hyps);
  f.top5 = 100.0 * static_cast<double>(top5) / static_cast<double>(f.hyps);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t hyps = 5000;
  std::string netPath;
  double floorClean = -1, floorJittered = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--hyps")
      hyps = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    else if (a == "--net")
      netPath = argv[i + 1];
    else if (a == "--floor-clean")
      floorClean = std::atof(argv[i + 1]);
    else if (a == "--floor-jittered")
      floorJittered = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "en_char_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  try {
    std::string blob;
    const english::EnTables builtin = english::BuiltinTables();
    if (!netPath.empty()) blob = tools::ReadRegularFile(netPath, size_t{1} << 26);
    auto stream = netPath.empty() ? english::MemStream::Create(
                                        builtin.nets, static_cast<size_t>(builtin.netsSize))
                                  : english::MemStream::Create(blob.data(), blob.size());
    english::NNET net;
    if (!stream || net.Load(stream.get()) != 0) {
      std::fprintf(stderr, "en_char_bench: the character net does not load\n");
      return 1;
    }
    std::vector<float> work(static_cast<size_t>(net.TotalNodes()));
    net.BindBuffer(work.data());
    const std::vector<std::string> words =
        datagen::DictionaryWords(tools::ReadRegularFile(PENLORE_WORD_LIST, size_t{16} << 20));
    const std::vector<tools::HersheyFont> fonts = tools::ReadWordFonts(PENLORE_HERSHEY_DIR);
    const Figures clean = Measure(net, fonts, words, kCleanFirst, 0, hyps);
    const Figures jittered = Measure(net, fonts, words, kJitteredFirst, 1, hyps);
    for (const auto& [name, f] : {std::pair{"clean", clean}, std::pair{"jittered", jittered}})
      std::printf(
          "%-8s %zu hypotheses: top-1 %.1f %%, top-5 %.1f %%, %.1f us per hypothesis "
          "(net), %.1f us (ink pipeline and features)\n",
          name, f.hyps, f.top1, f.top5, f.netMicros, f.pipelineMicros);
    if ((floorClean >= 0 && clean.top1 < floorClean) ||
        (floorJittered >= 0 && jittered.top1 < floorJittered)) {
      std::fprintf(stderr, "en_char_bench: top-1 below its floor\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "en_char_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
