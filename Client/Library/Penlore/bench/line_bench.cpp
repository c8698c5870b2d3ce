// Character accuracy of whole written lines through the recognizer engine, with the language
// models of Penlore.dat and without them (the language-model mode of an empty slot), and the
// time per line. The lines are words of python3-jieba's dictionary, 4 to 8 characters each,
// drawn as jittered ink from the packaged stroke data and written side by side. The same
// lines also go through Inkr_RecognizeHZ in engine mode 0x2001, as the handwriting commands
// send them.
// Then held-out lines: the same kind of words written in every distortion family of
// HeldOutInk.h, characters at a natural pitch (a little over their size, sizes and baseline
// wandering), through Inkr_RecognizeHZ in line (0x2001) and free (0x2002) mode, and the same
// characters written over one another in area (0x2003) mode: characters right per family and
// mode, and each mode's average. Last, neat lines (the dense-noise family) whose characters
// stand from 0 to 0.4 of a character apart, ink to ink, in line and free mode: free mode's
// lowest figure on close lines (gaps up to 0.1) and its largest lag behind line mode.
//
//   line_bench [--lines N] [--heldout-lines N] [--model Penlore.dat] [--require-gain]
//              [--floor-line P] [--floor-free P] [--floor-area P] [--floor-free-close P]
//              [--most-free-lag P] [--show MODE FAMILY N] [--show-gap MODE GAP N]
//
// With --require-gain it exits 1 unless the models raise the accuracy; with a floor, when
// that mode's average over the held-out families near the training ink (or free mode's
// close-line figure) falls below it, or free mode lags line mode by more than --most-free-lag
// points. The families unlike the training ink (HeldOutInk.h) have their own average line;
// their lines stand at any spacing (0 to 0.5 of a character apart), the sizes family's lines
// each at its own size from 30 to 400 px. --show prints, for the first N held-out
// lines of one family (its number in the table) in one engine mode (0x2001, 0x2002 or 0x2003), the
// text, what the engine read and the sections it cut, and the character size free mode learned;
// --show-gap the same for the first N neat lines written GAP of a character apart.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "HeldOutInk.h"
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

// Frequent words whose characters the model knows.
std::vector<std::u16string> WordPool(const std::map<uint32_t, int>& levels) {
  std::vector<datagen::TaggedWord> words =
      datagen::ReadTaggedWords(ReadRegularFile(PENLORE_JIEBA_DICT, 256 << 20));
  std::vector<std::u16string> pool;
  for (const datagen::TaggedWord& w : words) {
    const bool known = std::all_of(w.text.begin(), w.text.end(), [&](char16_t c) {
      const auto it = levels.find(c);
      return it != levels.end() && it->second == 1;
    });
    if (known && w.frequency >= 1000 && w.text.size() >= 2 && w.text.size() <= 4)
      pool.push_back(w.text);
  }
  if (pool.empty()) throw DataError("no usable words in " + std::string(PENLORE_JIEBA_DICT));
  return pool;
}

// Words joined into a line of 4 to 8 characters.
std::u16string LineText(const std::vector<std::u16string>& pool, Rng& rng) {
  std::u16string text;
  const std::size_t length = 4 + rng.Next() % 5;
  while (text.size() < length) {
    const std::u16string& w = pool[rng.Next() % pool.size()];
    text += w.substr(0, length - text.size());
  }
  return text;
}

void AddInk(const Ink& ink, int32_t dx, std::vector<InkPoint>* out) {
  for (const penlore::HwrPoint& p : ink)
    out->push_back(IsPenUp(p) ? InkPoint{-1, -1, 0} : InkPoint{p.x + dx, p.y, 1});
}

// Lines of 4 to 8 characters.
std::vector<Line> MakeLines(int count, const std::vector<std::u16string>& pool) {
  Rng rng(kLineSeed);
  std::vector<Line> lines;
  for (int n = 0; n < count; ++n) {
    Line line;
    line.text = LineText(pool, rng);
    for (std::size_t k = 0; k < line.text.size(); ++k) {
      const CharStrokes c = ReadCharStrokes(PENLORE_STROKE_DATA_DIR, line.text[k]);
      // Jittered test ink in the package's own box, so characters keep their place on the line.
      Rng inkRng(InkSeed(SeedRange::kTest, line.text[k], static_cast<uint32_t>(n)));
      const Jitter jitter = DrawJitter(inkRng);
      PadStyle style = DrawPadStyle(inkRng);
      style.fitBox = false;
      AddInk(Render(c, style, jitter, inkRng), static_cast<int32_t>(k) * kPitch, &line.ink);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Held-out lines of one family: characters of about 130 px, each its own size and a little off
// the baseline. In the families near the training ink they stand at a pitch of 0.95 to 1.1 of
// their size; in those unlike it at any spacing, 0 to 0.5 of a character from ink to ink, and
// the sizes family writes each line at its own size from 30 to 400 px. Stacked, every
// character is written over the one before in the same place, as into a writing area.
std::vector<Line> MakeHeldOutLines(int count, const std::vector<std::u16string>& pool,
                                   bench::Family family, bool stacked) {
  Rng rng(kLineSeed ^ (0x77 + static_cast<uint64_t>(family)));
  bool unlike = false;
  for (const bench::FamilyInfo& f : bench::Families())
    if (f.family == family) unlike = f.unlikeTraining;
  std::vector<Line> lines;
  for (int n = 0; n < count; ++n) {
    Line line;
    line.text = LineText(pool, rng);
    const double lineSize = family == bench::Family::kSizes
                                ? std::exp(rng.Uniform(std::log(30.0), std::log(400.0)))
                                : 130;
    double x = 30;
    for (std::size_t k = 0; k < line.text.size(); ++k) {
      const CharStrokes c = ReadCharStrokes(PENLORE_STROKE_DATA_DIR, line.text[k]);
      bench::Placement at;
      at.size = lineSize * rng.Uniform(0.9, 1.1);
      at.left = x;
      at.top = 40 + 6 * lineSize / 130 * rng.Normal();
      at.fitBox = unlike;
      const uint64_t seed =
          InkSeed(SeedRange::kTest, line.text[k], 1000 + static_cast<uint32_t>(n));
      const Ink ink = bench::HeldOutInk(c, family, seed, at);
      AddInk(ink, 0, &line.ink);
      if (stacked) continue;
      if (!unlike) {
        x += at.size * rng.Uniform(0.95, 1.1);
        continue;
      }
      int32_t right = static_cast<int32_t>(x);
      for (const penlore::HwrPoint& p : ink)
        if (!IsPenUp(p)) right = std::max<int32_t>(right, p.x);
      x = right + 1 + rng.Uniform(0, 0.5) * at.size;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Neat held-out lines (the dense-noise family, sizes and baseline as above) whose characters
// stand `gap` of a character apart, ink box to ink box: from touching to wide.
std::vector<Line> MakeSpacedLines(int count, const std::vector<std::u16string>& pool, double gap) {
  Rng rng(kLineSeed ^ 0x5ACE);
  std::vector<Line> lines;
  for (int n = 0; n < count; ++n) {
    Line line;
    line.text = LineText(pool, rng);
    double x = 30;
    for (std::size_t k = 0; k < line.text.size(); ++k) {
      const CharStrokes c = ReadCharStrokes(PENLORE_STROKE_DATA_DIR, line.text[k]);
      bench::Placement at;
      at.size = 130 * rng.Uniform(0.9, 1.1);
      at.left = x;
      at.top = 40 + 6 * rng.Normal();
      at.fitBox = true;
      const uint64_t seed =
          InkSeed(SeedRange::kTest, line.text[k], 3000 + static_cast<uint32_t>(n));
      const Ink ink = bench::HeldOutInk(c, bench::Family::kDenseNoise, seed, at);
      int32_t right = static_cast<int32_t>(x);
      for (const penlore::HwrPoint& p : ink)
        if (!IsPenUp(p)) right = std::max<int32_t>(right, p.x);
      AddInk(ink, 0, &line.ink);
      x = right + 1 + gap * at.size;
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

// Characters right of the lines through the exports in one engine mode, in per cent; -1 when
// the exports refuse the mode.
double ExportAccuracy(const std::string& blob, int mode, const std::vector<Line>& lines) {
  if (Inkr_Init(blob.data(), static_cast<int>(blob.size())) != 0 || Inkr_SetParam(2, mode) != 0) {
    Inkr_Exit();
    return -1;
  }
  int total = 0, errors = 0;
  for (const Line& l : lines) {
    total += static_cast<int>(l.text.size());
    errors += std::min<int>(Distance(l.text, RecognizeThroughExports(l)),
                            static_cast<int>(l.text.size()));
  }
  Inkr_Exit();
  return total ? 100.0 * (total - errors) / total : 0;
}

// The held-out lines of one family through the engine as Inkr_RecognizeHZ drives it in `mode`
// (the ink moved into a margin, the writing area around it), with the sections it ends with.
void ShowSegmentation(HwrEngine& engine, int mode, const std::vector<Line>& lines, int count);

bool Set(HwrEngine& engine, int kind, int32_t v0, int32_t v1 = 0, int32_t v2 = 0, int32_t v3 = 0) {
  const HwrParamValue v{{v0, v1, v2, v3}};
  return engine.SetParam(kind, &v) == 1;
}

void ShowSegmentation(HwrEngine& engine, int mode, const std::vector<Line>& lines, int count) {
  const int seg = mode == 0x2001 ? 1 : mode == 0x2002 ? 3 : 2;
  for (int n = 0; n < count && n < static_cast<int>(lines.size()); ++n) {
    const Line& l = lines[n];
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (const InkPoint& p : l.ink) {
      if (!IsPenDown(p)) continue;
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const int32_t w = maxX - minX, h = maxY - minY;
    Line moved = l;
    for (InkPoint& p : moved.ink)
      if (IsPenDown(p)) p.x += (w + 1) / 6 - minX, p.y += (h + 1) / 6 - minY;
    Set(engine, 1, seg);
    Set(engine, 2, 0, 0, (8 * w + 8) / 6, (8 * h + 8) / 6);
    const std::u16string read = Recognize(engine, moved);
    std::string text, got;
    for (char16_t c : l.text) text += std::to_string(c) + " ";
    for (char16_t c : read) got += std::to_string(c) + " ";
    std::printf("line %d: wrote %zu [%s] read %zu [%s]\n", n, l.text.size(), text.c_str(),
                read.size(), got.c_str());
    const InkWorkspace& ws = *engine.GetInk();
    std::printf("  sections:");
    for (int32_t s = ws.sections.Head(); s < ws.sections.Tail(); ++s) {
      const InkSection& sec = ws.Section(s);
      std::printf(" [t%d-%d x%d-%d y%d-%d]", sec.firstTrace, sec.lastTrace, sec.box.left,
                  sec.box.right, sec.box.top, sec.box.bottom);
      const int k = s - ws.sections.Head();
      if (s + 1 < ws.sections.Tail())
        std::printf(" cut %d/%d",
                    engine.segmenter()->CutScoreAt(engine.segmenter()->cutList.Head() + k),
                    engine.segmenter()->RivalScoreAt(engine.segmenter()->cutList.Head() + k));
    }
    int32_t lastTraces[64];
    int count = 64;
    engine.GetResult(0, -1, 0, nullptr, lastTraces, &count);
    std::printf("\n  characters end at traces:");
    for (int k = 0; k < count; ++k) std::printf(" %d", lastTraces[k]);
    std::printf("\n  size learned: %d x %d\n", engine.segmenter()->charWidth,
                engine.segmenter()->charHeight);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int lines = 200, heldOutLines = 30;
  std::string modelPath = PENLORE_MODEL_FILE;
  bool requireGain = false;
  double floors[5] = {-1, -1, -1, -1, -1};
  int showMode = 0, showFamily = 0, showCount = 0;
  double showGap = -1;
  const char* floorNames[5] = {"--floor-line", "--floor-free", "--floor-area", "--floor-free-close",
                               "--most-free-lag"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--lines" && i + 1 < argc) {
      lines = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--heldout-lines" && i + 1 < argc) {
      heldOutLines = std::max(1, std::atoi(argv[++i]));
    } else if (std::find(floorNames, floorNames + 5, a) != floorNames + 5 && i + 1 < argc) {
      floors[std::find(floorNames, floorNames + 5, a) - floorNames] = std::atof(argv[++i]);
    } else if (a == "--model" && i + 1 < argc) {
      modelPath = argv[++i];
    } else if (a == "--show" && i + 3 < argc) {
      showMode = static_cast<int>(std::strtol(argv[i + 1], nullptr, 0));
      showFamily = std::atoi(argv[i + 2]);
      showCount = std::atoi(argv[i + 3]);
      i += 3;
    } else if (a == "--show-gap" && i + 3 < argc) {
      showMode = static_cast<int>(std::strtol(argv[i + 1], nullptr, 0));
      showGap = std::atof(argv[i + 2]);
      showCount = std::atoi(argv[i + 3]);
      i += 3;
    } else if (a == "--require-gain") {
      requireGain = true;
    } else {
      std::fprintf(stderr, "line_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  try {
    const std::vector<std::u16string> pool = WordPool(ReadGbLevels(PENLORE_UNIHAN_DIR));
    const std::vector<Line> written = MakeLines(lines, pool);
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
    if (showCount > 0 && showGap >= 0) {
      std::printf("line_bench: neat lines %.2f apart, mode 0x%x\n", showGap, showMode);
      ShowSegmentation(engine, showMode, MakeSpacedLines(showCount, pool, showGap), showCount);
      return 0;
    }
    if (showCount > 0) {
      const std::vector<bench::FamilyInfo>& families = bench::Families();
      const auto& f = families.at(static_cast<std::size_t>(showFamily) % families.size());
      std::printf("line_bench: %s, mode 0x%x\n", f.name, showMode);
      ShowSegmentation(engine, showMode,
                       MakeHeldOutLines(showCount, pool, f.family, showMode == 0x2003), showCount);
      return 0;
    }
    int total = 0;
    for (const Line& l : written) total += static_cast<int>(l.text.size());
    double accuracy[2] = {};
    double ms = 0;
    for (int withModels = 1; withModels >= 0; --withModels) {
      Set(engine, 3, withModels ? 0 : 2);  // mode 2: slot 3, which holds no model
      int errors = 0;
      const auto start = std::chrono::steady_clock::now();
      for (const Line& l : written)
        errors +=
            std::min<int>(Distance(l.text, Recognize(engine, l)), static_cast<int>(l.text.size()));
      const double spent =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (withModels) ms = spent / static_cast<double>(written.size());
      accuracy[withModels] = 100.0 * (total - errors) / total;
    }
    // The same lines through the exports in line mode.
    const double exportAccuracy = ExportAccuracy(blob, 0x2001, written);
    if (exportAccuracy < 0) {
      std::fprintf(stderr, "line_bench: the exports refused %s\n", modelPath.c_str());
      return 1;
    }
    std::printf("line_bench: %zu lines, %d characters\n", written.size(), total);
    std::printf("  with the language models     %5.1f %% characters right\n", accuracy[1]);
    std::printf("  without the language models  %5.1f %% characters right\n", accuracy[0]);
    std::printf("  %.1f ms per line (with the models)\n", ms);
    std::printf("  through Inkr_RecognizeHZ in line mode %5.1f %% characters right\n",
                exportAccuracy);
    const int modes[3] = {0x2001, 0x2002, 0x2003};
    double sums[2][3] = {};  // families near the training ink, and unlike it
    int counts[2] = {};
    const std::vector<bench::FamilyInfo>& families = bench::Families();
    std::printf("  held-out lines, %d per family, characters right through Inkr_RecognizeHZ:\n",
                heldOutLines);
    std::printf("    %-46s %6s %6s %6s\n", "family", "line", "free", "area");
    for (const bench::FamilyInfo& f : families) {
      const std::vector<Line> held[2] = {MakeHeldOutLines(heldOutLines, pool, f.family, false),
                                         MakeHeldOutLines(heldOutLines, pool, f.family, true)};
      std::printf("    %-46s", f.name);
      ++counts[f.unlikeTraining];
      for (int m = 0; m < 3; ++m) {
        const double a = ExportAccuracy(blob, modes[m], held[modes[m] == 0x2003]);
        sums[f.unlikeTraining][m] += a;
        std::printf(" %5.1f%%", a);
      }
      std::printf("\n");
    }
    // Neat lines at every spacing: free mode must read them as line mode does.
    constexpr double kGaps[] = {0, 0.03, 0.06, 0.1, 0.2, 0.4};
    std::printf("  neat held-out lines by the gap between characters, %d each:\n", heldOutLines);
    std::printf("    %-46s %6s %6s\n", "gap (of a character)", "line", "free");
    double closeFree = 100, worstLag = -100;
    for (const double gap : kGaps) {
      const std::vector<Line> spaced = MakeSpacedLines(heldOutLines, pool, gap);
      const double line = ExportAccuracy(blob, 0x2001, spaced);
      const double free = ExportAccuracy(blob, 0x2002, spaced);
      std::printf("    %-46.2f %5.1f%% %5.1f%%\n", gap, line, free);
      if (gap <= 0.1) closeFree = std::min(closeFree, free);
      worstLag = std::max(worstLag, line - free);
    }
    std::printf(
        "    free mode on close lines (gap up to 0.1) at least %.1f %%, at most %.1f points "
        "below line mode\n",
        closeFree, worstLag);
    bool below = closeFree < floors[3] || (floors[4] >= 0 && worstLag > floors[4]);
    for (int group = 0; group < 2; ++group) {
      std::printf("    %-46s", group == 0 ? "average, families near the training ink"
                                          : "average, families unlike the training ink");
      for (int m = 0; m < 3; ++m) {
        const double average = counts[group] ? sums[group][m] / counts[group] : 0;
        std::printf(" %5.1f%%", average);
        if (group == 0) below = below || average < floors[m];
      }
      std::printf("\n");
    }
    if (below) {
      std::printf(
          "line_bench: a held-out figure is past its floor (line %.1f, free %.1f, "
          "area %.1f, free on close lines %.1f, free mode's lag %.1f)\n",
          floors[0], floors[1], floors[2], floors[3], floors[4]);
      return 1;
    }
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
