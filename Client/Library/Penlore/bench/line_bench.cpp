// Character accuracy of whole written lines through the recognizer engine, with the language
// models of Penlore.dat and without them (the language-model mode of an empty slot), and the
// time per line. The lines are words of python3-jieba's dictionary, 4 to 8 characters each,
// drawn as jittered ink from the packaged stroke data and written side by side. The same
// lines also go through Inkr_RecognizeHZ in engine mode 0x2001, as the handwriting commands
// send them.
//
//   line_bench [--lines N] [--model Penlore.dat] [--require-gain]
//
// With --require-gain it exits 1 unless the models raise the accuracy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "HwrEngine.h"
#include "LmsGen.h"
#include "Penlore.h"
#include "penlore/ModelSection.h"
#include "penlore/tools/InkRender.h"
#include "penlore/tools/StrokeData.h"

namespace {

using namespace penlore;
using namespace penlore::tools;

constexpr uint64_t kLineSeed = 0x11AE5;
constexpr int kPitch = 320;  // pad pixels from one character's start to the next

struct Line {
  std::u16string text;
  std::vector<InkPoint> ink;
};

// Edit distance between the written and the recognised text.
int Distance(const std::u16string& a, const std::u16string& b) {
  std::vector<int> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Frequent words whose characters the model knows, joined into lines of 4 to 8 characters.
std::vector<Line> MakeLines(int count, const std::map<uint32_t, int>& levels) {
  std::vector<datagen::TaggedWord> words =
      datagen::ReadTaggedWords(ReadRegularFile(PENLORE_JIEBA_DICT, 256 << 20));
  std::vector<std::u16string> pool;
  for (const datagen::TaggedWord& w : words) {
    const bool known = std::all_of(w.text.begin(), w.text.end(), [&](char16_t c) {
      const auto it = levels.find(c);
      return it != levels.end() && it->second == 1;
    });
    if (known && w.frequency >= 1000 && w.text.size() >= 2 && w.text.size() <= 4) pool.push_back(w.text);
  }
  if (pool.empty()) throw DataError("no usable words in " + std::string(PENLORE_JIEBA_DICT));
  Rng rng(kLineSeed);
  std::vector<Line> lines;
  for (int n = 0; n < count; ++n) {
    Line line;
    const std::size_t length = 4 + rng.Next() % 5;
    while (line.text.size() < length) {
      const std::u16string& w = pool[rng.Next() % pool.size()];
      line.text += w.substr(0, length - line.text.size());
    }
    for (std::size_t k = 0; k < line.text.size(); ++k) {
      const CharStrokes c = ReadCharStrokes(PENLORE_STROKE_DATA_DIR, line.text[k]);
      // Jittered test ink in the package's own box, so characters keep their place on the line.
      Rng inkRng(InkSeed(SeedRange::kTest, line.text[k], static_cast<uint32_t>(n)));
      const Jitter jitter = DrawJitter(inkRng);
      PadStyle style = DrawPadStyle(inkRng);
      style.fitBox = false;
      const Ink ink = Render(c, style, jitter, inkRng);
      for (const penlore::HwrPoint& p : ink) {
        line.ink.push_back(IsPenUp(p) ? InkPoint{-1, -1, 0}
                                      : InkPoint{p.x + static_cast<int32_t>(k) * kPitch, p.y, 1});
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::u16string Recognize(HwrEngine& engine, const Line& line) {
  engine.Reset();
  if (!engine.AddPoints(line.ink.data(), static_cast<int>(line.ink.size()))) return {};
  for (int guard = 0; guard < 4096 && !engine.AllTracesTaken(); ++guard) engine.Update(0, 0, 0);
  uint16_t codes[64];
  int count = 64;
  engine.GetResult(0, -1, 0, codes, nullptr, &count);
  return std::u16string(codes, codes + count);
}

// The line as the handwriting commands send it: the codes Inkr_RecognizeHZ gives.
std::u16string RecognizeThroughExports(const Line& line) {
  std::vector<::HwrPoint> points;
  for (const InkPoint& p : line.ink) {
    points.push_back(IsPenDown(p) ? ::HwrPoint{static_cast<int16_t>(p.x), static_cast<int16_t>(p.y)}
                                  : ::HwrPoint{-1, -1});
  }
  uint16_t codes[1024], firstPoints[1024], lastPoints[1024], lineCount = 0, lineCodes[16];
  const int n = Inkr_RecognizeHZ(points.data(), static_cast<int>(points.size()), codes, 1023,
                                 firstPoints, lastPoints, &lineCount, lineCodes);
  return n > 0 ? std::u16string(codes, codes + n) : std::u16string();
}

bool Set(HwrEngine& engine, int kind, int32_t v0, int32_t v1 = 0, int32_t v2 = 0, int32_t v3 = 0) {
  const HwrParamValue v{{v0, v1, v2, v3}};
  return engine.SetParam(kind, &v) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  int lines = 200;
  std::string modelPath = PENLORE_MODEL_FILE;
  bool requireGain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--lines" && i + 1 < argc) {
      lines = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--model" && i + 1 < argc) {
      modelPath = argv[++i];
    } else if (a == "--require-gain") {
      requireGain = true;
    } else {
      std::fprintf(stderr, "line_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  try {
    const std::vector<Line> written = MakeLines(lines, ReadGbLevels(PENLORE_UNIHAN_DIR));
    const std::string blob = ReadRegularFile(modelPath, std::size_t{1} << 30);
    const auto* data = reinterpret_cast<const uint8_t*>(blob.data());
    SectionView hwr{}, lms{};
    bool haveHwr = false, haveLms = false;
    for (int64_t pos = 0; pos < static_cast<int64_t>(blob.size());) {
      SectionView s;
      if (!ReadSection(data, static_cast<int64_t>(blob.size()), pos, &s)) break;
      if (TagIs(s, "hwr")) {
        hwr = s;
        haveHwr = true;
      } else if (TagIs(s, "lms")) {
        lms = s;
        haveLms = true;
      }
      pos = s.end;
    }
    if (!haveHwr || !haveLms) {
      std::fprintf(stderr, "line_bench: %s lacks the \"hwr\" or the \"lms\" section\n",
                   modelPath.c_str());
      return 1;
    }
    HwrEngine engine;
    if (engine.Create(hwr.payload, hwr.length, nullptr, 0) != 1 ||
        engine.Load(2, lms.payload, lms.length) != 1 || !Set(engine, 1, 1) ||
        !Set(engine, 0, 0x03000000 | 10) || !Set(engine, 2, 0, 0, kPitch * 8 + 400, 400)) {
      std::fprintf(stderr, "line_bench: the engine refused %s\n", modelPath.c_str());
      return 1;
    }
    int total = 0;
    for (const Line& l : written) total += static_cast<int>(l.text.size());
    double accuracy[2] = {};
    double ms = 0;
    for (int withModels = 1; withModels >= 0; --withModels) {
      Set(engine, 3, withModels ? 0 : 2);  // mode 2: slot 3, which holds no model
      int errors = 0;
      const auto start = std::chrono::steady_clock::now();
      for (const Line& l : written) errors += std::min<int>(Distance(l.text, Recognize(engine, l)), static_cast<int>(l.text.size()));
      const double spent =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (withModels) ms = spent / static_cast<double>(written.size());
      accuracy[withModels] = 100.0 * (total - errors) / total;
    }
    // The same lines through the exports in line mode.
    if (Inkr_Init(blob.data(), static_cast<int>(blob.size())) != 0 ||
        Inkr_SetParam(2, 0x2001) != 0) {
      std::fprintf(stderr, "line_bench: the exports refused %s\n", modelPath.c_str());
      return 1;
    }
    int exportErrors = 0;
    for (const Line& l : written) {
      exportErrors += std::min<int>(Distance(l.text, RecognizeThroughExports(l)),
                                    static_cast<int>(l.text.size()));
    }
    Inkr_Exit();
    const double exportAccuracy = 100.0 * (total - exportErrors) / total;
    std::printf("line_bench: %zu lines, %d characters\n", written.size(), total);
    std::printf("  with the language models     %5.1f %% characters right\n", accuracy[1]);
    std::printf("  without the language models  %5.1f %% characters right\n", accuracy[0]);
    std::printf("  %.1f ms per line (with the models)\n", ms);
    std::printf("  through Inkr_RecognizeHZ in line mode %5.1f %% characters right\n",
                exportAccuracy);
    if (requireGain && accuracy[1] <= accuracy[0]) {
      std::printf("line_bench: the language models did not raise the accuracy\n");
      return 1;
    }
  } catch (const DataError& e) {
    std::fprintf(stderr, "line_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
