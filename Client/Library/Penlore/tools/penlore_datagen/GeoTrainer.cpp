/*
 * Trains a prototype model of how a character's box sits in a line of text. GeoSample renders a
 * jittered character, draws a line around it and reduces the two to eight features. TrainGeoModel
 * collects these for all classes, scales each feature by its spread within the classes and
 * clusters each class into a few prototypes. It then codes the prototypes with one shared scalar
 * codebook. Scaling must come before clustering, and the rounding of the codebook before the
 * coding, because each step works on the numbers the previous one leaves.
 */
#include "GeoTrainer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ModelTrainer.h"
#include "Numerics.h"
#include "penlore/classifier/ClassifierEngine.h"
#include "penlore/tools/InkRender.h"

namespace penlore::tools {
namespace {

constexpr uint64_t kGeoSeed = 0x6E0;
constexpr int kF = kGeoFeatures;
constexpr int kShift = 12;
constexpr int kCodewords = 256;
constexpr double kGlyphHeight = 800;  // package units a character usually spans
constexpr double kLineMiddle = 512;   // the package box's middle after the flip

// The segmenter's line geometry for one character: the line's centre and character height
// move towards the character's own box, the more the further it is from them.
void LineAround(const HwrBox& b, int64_t centerY, int64_t charHeight, int* center, int* height) {
  const int64_t bh = b.maxY - b.minY + 1, bw = std::max<int64_t>(b.maxX - b.minX + 1, 1);
  int64_t d = ((b.minY + b.maxY) >> 1) - centerY;
  int64_t f = (bh - charHeight) * bh / std::max<int64_t>(bh + std::llabs(d), 1);
  const int64_t e = f * bh / bw;
  // Of the two changes the one nearer zero wins, so a wide, flat box hardly alters the height. A
  // box 100 wide and 20 high on the centre of a line of height 200 gives f = -180 and e = -36, and
  // the height becomes 164.
  f = f < 0 ? std::max(f, e) : std::min(f, e);
  int64_t h = charHeight + f;
  // Limits a strong shrink: a 100 x 100 box on the centre of a line of height 200 first gives 100,
  // which is mixed with the old height to (700 + 600) / 10 = 130.
  if (charHeight >= 2 * h) h = (h * 7 + charHeight * 3) / 10;
  // The offset counts for at most half the box's height, so a small box far from the line pulls
  // the centre only a little.
  d = std::clamp(d, -(bh >> 1), bh >> 1);
  *height = static_cast<int>(std::max<int64_t>(h, 1));
  *center = static_cast<int>(centerY + std::max(bh * d / charHeight, (bw >> 1) * d / charHeight));
}

}  // namespace

void GeoSample(const CharStrokes& c, uint32_t index, int16_t* features) {
  // Everything random comes from this one generator, so the character's code and the index fix the
  // sample, and the order of the draws below is part of the result.
  Rng rng(InkSeed(SeedRange::kTraining, c.code, 0x40000u + index) ^ kGeoSeed);
  const Jitter jitter = DrawJitter(rng);
  PadStyle style = DrawPadStyle(rng);
  style.fitBox = false;  // the character keeps its place in the box, as on a line
  const Ink ink = Render(c, style, jitter, rng);
  // The line's height follows the pad's scale, not this character's own box; otherwise a small
  // character would look as large as any other. At a scale of 0.2 it lies between 136 and 184.
  const int64_t charHeight =
      std::max<int64_t>(1, std::lround(kGlyphHeight * style.scale * rng.Uniform(0.85, 1.15)));
  const int64_t centerY = std::lround(style.top + (kLineMiddle + 40 * rng.Normal()) * style.scale);
  int center = 0, height = 1;
  LineAround(HwrPointsBox(ink.data(), static_cast<int>(ink.size())), centerY, charHeight, &center,
             &height);
  GeoFeatures(ink.data(), static_cast<int>(ink.size()), center, height, features);
}

PrototypeModel TrainGeoModel(const std::vector<CharStrokes>& chars,
                             const std::map<uint32_t, int>& gbLevels, const GeoOptions& o) {
  const int classes = static_cast<int>(chars.size()), S = o.samplesPerClass;
  std::vector<float> x(static_cast<size_t>(classes) * S * kF);
  ParallelFor(o.threads, o.threads, [&](int t) {
    int16_t f[kF];
    // Each thread takes a run of classes: 10 classes on 4 threads split into 0-1, 2-4, 5-6 and
    // 7-9. Each sample has its own place in x, so no lock is needed.
    for (int c = t * classes / o.threads; c < (t + 1) * classes / o.threads; ++c)
      for (int s = 0; s < S; ++s) {
        GeoSample(chars[c], static_cast<uint32_t>(s), f);
        std::copy(f, f + kF, &x[(static_cast<size_t>(c) * S + s) * kF]);
      }
  });
  // The pooled within-class deviation of every feature scales it to `unit`.
  double within[kF] = {};
  for (int c = 0; c < classes; ++c)
    for (int j = 0; j < kF; ++j) {
      double mean = 0, sq = 0;
      for (int s = 0; s < S; ++s) mean += x[(static_cast<size_t>(c) * S + s) * kF + j] / S;
      for (int s = 0; s < S; ++s) {
        const double v = x[(static_cast<size_t>(c) * S + s) * kF + j] - mean;
        sq += v * v;
      }
      // Averages the classes' sample variances; with a single sample per class the divisor stays 1
      // and the variance is 0.
      within[j] += sq / (static_cast<double>(classes) * std::max(S - 1, 1));
    }
  ModelTransform xf;
  xf.rows = xf.cols = kF;
  xf.shift = kShift;
  xf.matrix.assign(kF * kF, 0);
  double factor[kF];
  for (int j = 0; j < kF; ++j) {
    // At a unit of 152 a deviation of 20 gives 152 x 4096 / 20, or 31130. Deviations below about
    // 19 meet the limit of 32767, the largest value an int16_t holds.
    const int16_t m = static_cast<int16_t>(std::clamp<long>(
        std::lround(o.unit * (1 << kShift) / std::max(std::sqrt(within[j]), 1.0)), 1, 32767));
    xf.matrix[j * kF + j] = m;
    factor[j] = m / double(1 << kShift);
  }
  // Uses the factor of the rounded matrix entry, and floors as an arithmetic right shift by kShift
  // would, so the prototypes are learnt in the space of the integer transform.
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::floor(x[i] * factor[i % kF]);

  // Prototypes: k-means of each class's samples; the catch-all class gets all of them.
  const int per = std::max(1, std::min(o.prototypes, S));
  std::vector<std::vector<float>> centres(classes + 1);
  ParallelFor(classes, o.threads, [&](int c) {
    std::vector<int> assign;
    // One thread inside each call, as the classes already run in parallel; the seed depends on the
    // class, not on the thread.
    centres[c] =
        KMeans(&x[static_cast<size_t>(c) * S * kF], S, kF, per, 6, kGeoSeed + c, 1, &assign);
  });
  {
    std::vector<int> assign;
    centres[classes] =
        KMeans(x.data(), classes * S, kF, 4, 10, kGeoSeed ^ 0xFF, o.threads, &assign);
  }
  // One scalar codebook shared by the eight features.
  std::vector<float> values;
  for (const auto& cs : centres) values.insert(values.end(), cs.begin(), cs.end());
  std::vector<int> ignored;
  std::vector<float> book = KMeans(values.data(), static_cast<int>(values.size()), 1, kCodewords,
                                   20, kGeoSeed ^ 0xB0, o.threads, &ignored);
  // Rounded before the codes are chosen, so Closest compares with the very values stored in the
  // model.
  for (float& v : book) v = std::round(v);
  const int words = static_cast<int>(book.size());

  PrototypeModel g;
  g.transform = xf;
  g.codebook.count = words;
  g.codebook.stride = g.codebook.dim = 1;
  g.codebook.subVectors = kF;
  g.codebook.scale = 1;
  g.codebook.bias = 0;
  for (float v : book) g.codebook.means.push_back(static_cast<int16_t>(v));
  int end = 0;
  for (int c = 0; c <= classes; ++c) {
    const int k = static_cast<int>(centres[c].size()) / kF;
    for (int p = 0; p < k; ++p)
      for (int j = 0; j < kF; ++j)
        g.codes.push_back(
            static_cast<uint8_t>(Closest(&centres[c][p * kF + j], book.data(), words, 1)));
    // Run ends are cumulative: classes with 2 prototypes each give 2, 4, 6 and so on, and the
    // catch-all's run comes last. They are stored in 16 bits, so the total must not exceed 65,535.
    end += k;
    g.runEnds.push_back(static_cast<uint16_t>(end));
    const uint32_t code = c < classes ? chars[c].code : kCatchAllCode;
    g.classes.push_back({SetFlags(code, gbLevels), static_cast<int32_t>(code), c});
  }
  g.weight = 1;
  return g;
}

}  // namespace penlore::tools
