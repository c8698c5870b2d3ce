#include "ModelTrainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <string>

#include "GeoTrainer.h"
#include "Numerics.h"
#include "TrainingInk.h"
#include "penlore/classifier/CharClassifier.h"
#include "penlore/classifier/FeatureProbe.h"
#include "penlore/classifier/ModelFormat.h"
#include "penlore/classifier/PinyinClassifier.h"
#include "penlore/tools/InkRender.h"

namespace penlore::tools {
namespace {

constexpr int kChunks = 8;  // fixed partial sums: the same model whatever the thread count
constexpr uint64_t kTrainSeed = 0x5EED0001;

using Clock = std::chrono::steady_clock;

class Progress {
 public:
  void Step(const char* what) {
    double s = std::chrono::duration<double>(Clock::now() - start_).count();
    std::printf("penlore_datagen: %-40s %6.1f s\n", what, s);
    std::fflush(stdout);
  }

 private:
  Clock::time_point start_ = Clock::now();
};

// Training ink of a class: characters are written in more ways than the pinyin letters.
Ink SampleInk(const CharStrokes& c, uint32_t index, FeatureVariant variant) {
  const uint64_t seed = InkSeed(SeedRange::kTraining, c.code, index);
  return variant == FeatureVariant::kCharacter ? TrainingInk(c, seed, index)
                                               : RenderJittered(c, seed);
}

// Raw features of every training ink (classes x samples x 392) and its segment frames.
std::vector<int16_t> RawFeatures(const std::vector<CharStrokes>& chars, int samples, int threads,
                                 FeatureVariant variant,
                                 std::vector<std::vector<int16_t>>* frames) {
  const int kRaw = RawLength(variant);
  std::vector<int16_t> raw(chars.size() * samples * kRaw, 0);
  frames->assign(chars.size() * samples, {});
  const int n = static_cast<int>(chars.size());
  ParallelFor(threads, threads, [&](int t) {
    FeatureProbe probe(1, variant);
    InkFeatures f;
    for (int c = t * n / threads; c < (t + 1) * n / threads; ++c)
      for (int s = 0; s < samples; ++s) {
        Ink ink = SampleInk(chars[c], static_cast<uint32_t>(s), variant);
        if (!probe.Extract(ink.data(), static_cast<int>(ink.size()), &f) ||
            static_cast<int>(f.proto.size()) != kRaw)
          continue;  // an ink the engine refuses leaves a zero vector
        std::copy(f.proto.begin(), f.proto.end(),
                  raw.begin() + (static_cast<size_t>(c) * samples + s) * kRaw);
        (*frames)[static_cast<size_t>(c) * samples + s] = f.frames;
      }
  });
  return raw;
}

// The scatter (kRaw x kRaw) of the feature differences between an ink and the same ink
// written in another order: strokes moved elsewhere in the order, some written backwards, the
// pen dragged between some of them. Writers who do not know a character's order differ from
// one another in just these ways, and its strokes' pieces come out in any order where they
// trace a form they do not know.
std::vector<double> OrderScatter(const std::vector<CharStrokes>& chars, int threads,
                                 FeatureVariant variant) {
  constexpr int kPairs = 8;  // per class, at indices no training or validation ink uses
  constexpr uint32_t kFirstIndex = 5000;
  const int kRaw = RawLength(variant);
  std::vector<std::vector<double>> parts(threads, std::vector<double>(kRaw * kRaw, 0.0));
  std::vector<int> counts(threads, 0);
  const int n = static_cast<int>(chars.size());
  ParallelFor(threads, threads, [&](int t) {
    FeatureProbe probe(1, variant);
    InkFeatures a, b;
    std::vector<double> d(kRaw);
    for (int c = t * n / threads; c < (t + 1) * n / threads; ++c)
      for (uint32_t s = 0; s < kPairs; ++s) {
        const uint64_t seed = InkSeed(SeedRange::kTraining, chars[c].code, kFirstIndex + s);
        const Ink ink = RenderJittered(chars[c], seed);
        Rng rng(seed ^ 0x0D3u);
        InkChanges ch;
        ch.slips = 2;
        ch.reverseEach = rng.Uniform(0.2, 0.5);
        ch.joinEach = rng.Uniform(0.0, 0.3);
        const Ink other = ChangeInk(ink, ch, rng);
        if (!probe.Extract(ink.data(), static_cast<int>(ink.size()), &a) ||
            !probe.Extract(other.data(), static_cast<int>(other.size()), &b) ||
            static_cast<int>(a.proto.size()) != kRaw || static_cast<int>(b.proto.size()) != kRaw)
          continue;
        for (int j = 0; j < kRaw; ++j) d[j] = a.proto[j] - b.proto[j];
        double* m = parts[t].data();
        for (int i = 0; i < kRaw; ++i)
          for (int j = i; j < kRaw; ++j) m[i * kRaw + j] += d[i] * d[j];
        ++counts[t];
      }
  });
  std::vector<double> out(kRaw * kRaw, 0.0);
  int total = 0;
  for (int t = 0; t < threads; ++t) {
    total += counts[t];
    for (int i = 0; i < kRaw * kRaw; ++i) out[i] += parts[t][i];
  }
  // Half the mean square of a difference: the spread of one ink around the pair's mean.
  const double scale = 1.0 / (2.0 * std::max(total, 1));
  for (int i = 0; i < kRaw; ++i)
    for (int j = i; j < kRaw; ++j) out[j * kRaw + i] = out[i * kRaw + j] *= scale;
  return out;
}

// The projection (dims x 392, row-major) that whitens the within-class scatter and keeps the
// directions that separate the classes best.
std::vector<double> Discriminant(const std::vector<int16_t>& raw, int classes, int samples,
                                 int dims, int threads, int kRaw, double directionBlur,
                                 const std::vector<double>& orderScatter, double orderBlur) {
  std::vector<double> means(static_cast<size_t>(classes) * kRaw, 0.0), global(kRaw, 0.0);
  for (int c = 0; c < classes; ++c)
    for (int s = 0; s < samples; ++s)
      for (int j = 0; j < kRaw; ++j)
        means[static_cast<size_t>(c) * kRaw + j] +=
            raw[(static_cast<size_t>(c) * samples + s) * kRaw + j] / double(samples);
  for (int c = 0; c < classes; ++c)
    for (int j = 0; j < kRaw; ++j) global[j] += means[static_cast<size_t>(c) * kRaw + j] / classes;

  std::vector<std::vector<double>> within(kChunks, std::vector<double>(kRaw * kRaw, 0.0));
  std::vector<std::vector<double>> between(kChunks, std::vector<double>(kRaw * kRaw, 0.0));
  ParallelFor(kChunks, threads, [&](int k) {
    std::vector<double> d(kRaw);
    auto add = [&](std::vector<double>& m) {
      for (int i = 0; i < kRaw; ++i) {
        double di = d[i];
        double* row = &m[static_cast<size_t>(i) * kRaw];
        for (int j = i; j < kRaw; ++j) row[j] += di * d[j];
      }
    };
    for (int c = k * classes / kChunks; c < (k + 1) * classes / kChunks; ++c) {
      const double* mu = &means[static_cast<size_t>(c) * kRaw];
      for (int s = 0; s < samples; ++s) {
        const int16_t* x = &raw[(static_cast<size_t>(c) * samples + s) * kRaw];
        for (int j = 0; j < kRaw; ++j) d[j] = x[j] - mu[j];
        add(within[k]);
      }
      for (int j = 0; j < kRaw; ++j) d[j] = mu[j] - global[j];
      add(between[k]);
    }
  });
  std::vector<double> sw(kRaw * kRaw, 0.0), sb(kRaw * kRaw, 0.0);
  for (int k = 0; k < kChunks; ++k)
    for (int i = 0; i < kRaw; ++i)
      for (int j = i; j < kRaw; ++j) {
        sw[i * kRaw + j] += within[k][i * kRaw + j] / (double(classes) * samples);
        sb[i * kRaw + j] += between[k][i * kRaw + j] / classes;
      }
  for (int i = 0; i < kRaw; ++i)
    for (int j = 0; j < i; ++j) {
      sw[i * kRaw + j] = sw[j * kRaw + i];
      sb[i * kRaw + j] = sb[j * kRaw + i];
    }
  // Shrink the within-class scatter a little towards its mean variance: few samples per class.
  double trace = 0;
  for (int i = 0; i < kRaw; ++i) trace += sw[i * kRaw + i];
  for (int i = 0; i < kRaw; ++i) sw[i * kRaw + i] += 0.05 * trace / kRaw;
  // Writers draw strokes either way: count the difference of opposite direction planes of a
  // cell (features cell * 8 + plane, plane p opposite p + 4) as within-class spread.
  if (directionBlur > 0)
    for (int cell = 0; cell < kRaw / 8; ++cell)
      for (int p = 0; p < 4; ++p) {
        const int a = cell * 8 + p, b = a + 4;
        const double v = directionBlur * trace / kRaw;
        sw[a * kRaw + a] += v, sw[b * kRaw + b] += v;
        sw[a * kRaw + b] -= v, sw[b * kRaw + a] -= v;
      }

  // Ink in another order counts as the class's own spread, in the measure orderBlur gives it.
  if (orderBlur > 0)
    for (size_t i = 0; i < sw.size(); ++i) sw[i] += orderBlur * orderScatter[i];
  std::vector<double> wValues, wVectors;
  SymmetricEigen(sw, kRaw, &wValues, &wVectors);
  // W = U diag(1/sqrt(l)): columns whiten.
  std::vector<double> w(kRaw * kRaw);
  for (int i = 0; i < kRaw; ++i)
    for (int k = 0; k < kRaw; ++k)
      w[i * kRaw + k] = wVectors[i * kRaw + k] / std::sqrt(std::max(wValues[k], 1e-9));
  // B = W^T Sb W.
  std::vector<double> tmp(kRaw * kRaw, 0.0), b(kRaw * kRaw, 0.0);
  ParallelFor(kRaw, threads, [&](int i) {
    for (int k = 0; k < kRaw; ++k) {
      double s = 0;
      for (int j = 0; j < kRaw; ++j) s += sb[i * kRaw + j] * w[j * kRaw + k];
      tmp[i * kRaw + k] = s;
    }
  });
  ParallelFor(kRaw, threads, [&](int a) {
    for (int k = 0; k < kRaw; ++k) {
      double s = 0;
      for (int i = 0; i < kRaw; ++i) s += w[i * kRaw + a] * tmp[i * kRaw + k];
      b[a * kRaw + k] = s;
    }
  });
  std::vector<double> bValues, bVectors;
  SymmetricEigen(b, kRaw, &bValues, &bVectors);
  // M = E^T W^T: row r is sum over k of E[k][r] * W[:, k].
  std::vector<double> m(static_cast<size_t>(dims) * kRaw, 0.0);
  for (int r = 0; r < dims; ++r)
    for (int k = 0; k < kRaw; ++k) {
      double e = bVectors[k * kRaw + r];
      for (int j = 0; j < kRaw; ++j) m[static_cast<size_t>(r) * kRaw + j] += e * w[j * kRaw + k];
    }
  return m;
}

// Turns the projection so that its image of the mean feature vector lies on the last axis
// and the other axes share the variance evenly: distances stay the same, but the shared
// codebook then sees sub-vectors alike wherever they stand.
void Rotate(std::vector<double>* m, int dims, const std::vector<double>& meanRaw) {
  const int kRaw = static_cast<int>(meanRaw.size());
  std::vector<double> mu(dims, 0.0);
  for (int r = 0; r < dims; ++r)
    for (int j = 0; j < kRaw; ++j) mu[r] += (*m)[static_cast<size_t>(r) * kRaw + j] * meanRaw[j];
  double norm = std::sqrt(std::inner_product(mu.begin(), mu.end(), mu.begin(), 0.0));
  // Householder: H mu = norm * e_last.
  std::vector<double> v = mu;
  v[dims - 1] -= norm;
  double vv = std::inner_product(v.begin(), v.end(), v.begin(), 0.0);
  std::vector<double> q(static_cast<size_t>(dims) * dims, 0.0);
  for (int i = 0; i < dims; ++i)
    for (int j = 0; j < dims; ++j)
      q[i * dims + j] = (i == j ? 1.0 : 0.0) - (vv > 0 ? 2 * v[i] * v[j] / vv : 0.0);
  // A seeded random rotation of the first dims - 1 axes (Gram-Schmidt of a Gaussian matrix).
  const int n = dims - 1;
  Rng rng(kTrainSeed ^ 0x707);
  std::vector<double> g(static_cast<size_t>(n) * n);
  for (double& x : g) x = rng.Normal();
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k) {
      double dot = 0;
      for (int j = 0; j < n; ++j) dot += g[i * n + j] * g[k * n + j];
      for (int j = 0; j < n; ++j) g[i * n + j] -= dot * g[k * n + j];
    }
    double len = 0;
    for (int j = 0; j < n; ++j) len += g[i * n + j] * g[i * n + j];
    len = std::sqrt(len);
    for (int j = 0; j < n; ++j) g[i * n + j] /= len;
  }
  std::vector<double> full(static_cast<size_t>(dims) * dims, 0.0);
  for (int i = 0; i < dims; ++i)
    for (int j = 0; j < dims; ++j) {
      double s = 0;
      if (i < n) {
        for (int k = 0; k < n; ++k) s += g[i * n + k] * q[k * dims + j];
      } else {
        s = q[i * dims + j];
      }
      full[i * dims + j] = s;
    }
  std::vector<double> out(static_cast<size_t>(dims) * kRaw, 0.0);
  for (int i = 0; i < dims; ++i)
    for (int k = 0; k < dims; ++k) {
      double f = full[i * dims + k];
      for (int j = 0; j < kRaw; ++j)
        out[static_cast<size_t>(i) * kRaw + j] += f * (*m)[static_cast<size_t>(k) * kRaw + j];
    }
  *m = std::move(out);
}

// The projection as the engine applies it: int16 entries and a right shift.
ModelTransform IntegerTransform(const std::vector<double>& m, int dims, double unit) {
  const int kRaw = static_cast<int>(m.size()) / dims;
  double largest = 0;
  for (double v : m) largest = std::max(largest, std::fabs(v * unit));
  int shift = 0;
  while (shift < 24 && largest * std::ldexp(1.0, shift + 1) <= 32000) ++shift;
  ModelTransform t{dims, kRaw, shift, std::vector<int16_t>(m.size())};
  for (size_t i = 0; i < m.size(); ++i)
    t.matrix[i] = static_cast<int16_t>(std::lround(m[i] * unit * std::ldexp(1.0, shift)));
  return t;
}

// A model carrying only the transform, so the engine itself projects the training features.
std::vector<uint8_t> ProbeModel(const ModelTransform& t, int codeDim) {
  PrototypeModel g;
  g.transform = t;
  g.codebook = {1, codeDim, codeDim, t.rows / codeDim, 1, 0, std::vector<int16_t>(codeDim), {}, {}};
  g.codes.assign(t.rows / codeDim, 0);
  g.runEnds = {1};
  g.classes = {{0x200, 0x20, 0}};
  ModelWriter w;
  w.Add("gmm", g);
  return w.bytes();
}

// Codeword numbers of a vector, sub-vector by sub-vector.
void Quantise(const float* x, const std::vector<float>& book, int words, int codeDim, int dims,
              uint8_t* out) {
  for (int v = 0; v < dims / codeDim; ++v)
    out[v] = static_cast<uint8_t>(Closest(x + v * codeDim, book.data(), words, codeDim));
}

int32_t ClassFlags(uint32_t code, const std::map<uint32_t, int>& gbLevels, int32_t classFlags) {
  return classFlags ? classFlags : SetFlags(code, gbLevels);
}

// A sequence model: every class's states are the frames of its most typical training ink (the
// one of median frame count), each state scoring the codewords that the class's other inks
// put at the same relative place.
SequenceModel SequenceFromFrames(const std::vector<CharStrokes>& chars,
                                 const std::map<uint32_t, int>& gbLevels, int32_t classFlags,
                                 const std::vector<std::vector<int16_t>>& frames, int samples,
                                 int threads) {
  constexpr int kDim = 4;
  std::vector<float> all;
  Rng pick(kTrainSeed ^ 0x5E0);
  for (int i = 0; i < 100000; ++i) {
    const std::vector<int16_t>& f = frames[pick.Next() % frames.size()];
    if (f.empty()) continue;
    size_t at = pick.Next() % (f.size() / kDim);
    for (int d = 0; d < kDim; ++d) all.push_back(f[at * kDim + d]);
  }
  std::vector<int> assign;
  const int n = static_cast<int>(all.size()) / kDim;
  std::vector<float> book =
      KMeans(all.data(), n, kDim, 256, 20, kTrainSeed ^ 0x5E1, threads, &assign);
  const int words = static_cast<int>(book.size()) / kDim;
  for (float& v : book) v = std::round(v);
  // One inverse variance per dimension: 4096 over the spread of frames around their codewords.
  double var[kDim] = {};
  for (int i = 0; i < n; ++i)
    for (int d = 0; d < kDim; ++d) {
      double e = all[i * kDim + d] - book[assign[i] * kDim + d];
      var[d] += e * e / n;
    }
  SequenceModel h;
  h.codebook.count = words;
  h.codebook.stride = h.codebook.dim = kDim;
  h.codebook.subVectors = 1;
  for (float v : book) h.codebook.means.push_back(static_cast<int16_t>(v));
  for (int k = 0; k < words; ++k)
    for (int d = 0; d < kDim; ++d)
      h.codebook.invVariances.push_back(
          static_cast<uint16_t>(std::clamp(4096.0 / std::max(var[d], 1.0), 1.0, 65535.0)));
  h.codebook.biases.assign(words, 0);
  // Codewords are their own lists: list k is codeword k.
  for (int k = 0; k < words; ++k) h.codes.push_back(static_cast<uint8_t>(k));
  h.transitions = {{1024, 0, 2048, 0}};
  // A state is (transition row, first list, list count, flag): its lists must be consecutive,
  // so every distinct set of codewords gets its own run in the list table.
  std::map<std::vector<uint8_t>, int32_t> runs;  // set -> state record
  std::vector<uint8_t> listCodes;                // extra lists beyond the identity ones
  auto codeword = [&](const int16_t* f) {
    float x[kDim];
    for (int d = 0; d < kDim; ++d) x[d] = f[d];
    return static_cast<uint8_t>(Closest(x, book.data(), words, kDim));
  };
  for (size_t c = 0; c < chars.size(); ++c) {
    std::vector<int> sizes;
    for (int s = 0; s < samples; ++s)
      sizes.push_back(static_cast<int>(frames[c * samples + s].size()));
    std::vector<int> order(samples);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return sizes[a] < sizes[b]; });
    const std::vector<int16_t>& typical = frames[c * samples + order[samples / 2]];
    const int states = static_cast<int>(typical.size()) / kDim;
    if (states == 0) continue;
    std::vector<std::map<uint8_t, int>> seen(states);
    for (int s = 0; s < samples; ++s) {
      const std::vector<int16_t>& f = frames[c * samples + s];
      const int count = static_cast<int>(f.size()) / kDim;
      for (int i = 0; i < count; ++i) ++seen[i * states / count][codeword(&f[i * kDim])];
    }
    const int offset = static_cast<int>(h.stateLists.size());
    for (int st = 0; st < states; ++st) {
      std::vector<std::pair<int, uint8_t>> ranked;
      for (const auto& [word, times] : seen[st]) ranked.push_back({-times, word});
      std::sort(ranked.begin(), ranked.end());
      // State numbers are 16 bits: past a limit new states keep their most frequent codeword.
      const size_t most = runs.size() < 30000 ? 3 : 1;
      std::vector<uint8_t> set;
      for (size_t k = 0; k < ranked.size() && k < most; ++k) set.push_back(ranked[k].second);
      std::sort(set.begin(), set.end());
      // Classes share state records: one per set of codewords.
      auto it = runs.find(set);
      if (it == runs.end()) {
        int32_t first = set.size() == 1 ? set[0] : words + static_cast<int32_t>(listCodes.size());
        if (set.size() > 1) listCodes.insert(listCodes.end(), set.begin(), set.end());
        it = runs.emplace(set, static_cast<int32_t>(h.states.size())).first;
        h.states.push_back({0, first, static_cast<int32_t>(set.size()), 3, 0});
      }
      h.stateLists.push_back(static_cast<int16_t>(it->second));
    }
    h.classes.push_back({ClassFlags(chars[c].code, gbLevels, classFlags),
                         static_cast<int32_t>(chars[c].code), offset, states});
  }
  h.codes.insert(h.codes.end(), listCodes.begin(), listCodes.end());
  h.weight = 1;
  return h;
}

std::vector<uint8_t> Sections(const PrototypeModel& g, const SequenceModel* h,
                              const PrototypeModel* geo) {
  ModelWriter w;
  w.Add("gmm", g);
  if (h) w.Add("hmm", *h);
  if (geo) w.Add("geo", *geo);
  return w.bytes();
}

// The best code the sections give for an ink, as the engine's instance of the variant runs.
class Validator {
 public:
  Validator(const std::vector<uint8_t>& sections, FeatureVariant variant)
      : variant_(variant), pinyin_(sections.data(), static_cast<int>(sections.size())) {
    loaded_ = variant_ == FeatureVariant::kPinyin ||
              chars_.LoadModel(sections.data(), static_cast<int>(sections.size())) == 1;
  }
  bool Best(const Ink& ink, uint32_t* code) {
    if (!loaded_) return false;
    int32_t score;
    if (variant_ == FeatureVariant::kPinyin)
      return pinyin_.Classify(ink.data(), static_cast<int>(ink.size()), code, &score, 1) == 1;
    std::vector<InkPoint> points;
    for (const HwrPoint& p : ink)
      points.push_back(IsPenUp(p) ? InkPoint{-1, -1, 0} : InkPoint{p.x, p.y, 1});
    return chars_.Recognize(points.data(), static_cast<int>(points.size()), code, &score, 1) == 1;
  }

 private:
  FeatureVariant variant_;
  CharClassifier chars_;
  PinyinClassifier pinyin_;
  bool loaded_ = false;
};

// Top-1 of the sections on validation ink: every seventh class, at indices training skips, in
// turn plain and changed the ways TrainingInk changes ink (plain ink alone once kept a sequence
// model that any noisy ink throws off). The same ink whatever the thread count.
double ValidationTop1(const std::vector<uint8_t>& sections, const std::vector<CharStrokes>& chars,
                      const TrainOptions& o) {
  std::vector<int> hits(o.threads, 0), tried(o.threads, 0);
  const int picked = static_cast<int>((chars.size() + 6) / 7);
  ParallelFor(o.threads, o.threads, [&](int t) {
    Validator validator(sections, o.variant);
    for (int k = t * picked / o.threads; k < (t + 1) * picked / o.threads; ++k) {
      const CharStrokes& c = chars[static_cast<size_t>(k) * 7];
      Ink ink = SampleInk(c, static_cast<uint32_t>(o.samplesPerClass + k % 4), o.variant);
      uint32_t code;
      ++tried[t];
      if (validator.Best(ink, &code) && code == c.code) ++hits[t];
    }
  });
  int h = std::accumulate(hits.begin(), hits.end(), 0),
      n = std::accumulate(tried.begin(), tried.end(), 0);
  return n ? 100.0 * h / n : 100;
}

// The prototype model alone, or with the sequence model at the weights that validate best;
// the sequence model stays only when it raises top-1.
std::vector<uint8_t> ChooseModels(const std::vector<CharStrokes>& chars, PrototypeModel g,
                                  const SequenceModel* h, const PrototypeModel* geo,
                                  const TrainOptions& o) {
  std::vector<uint8_t> best = Sections(g, nullptr, geo);
  double bestTop1 = ValidationTop1(best, chars, o);
  std::printf("penlore_datagen: validation top-1 %.2f %% with the prototype model alone\n",
              bestTop1);
  for (int32_t weight : {16, 64}) {
    if (!h) break;
    g.weight = weight;
    std::vector<uint8_t> both = Sections(g, h, geo);
    double top1 = ValidationTop1(both, chars, o);
    std::printf("penlore_datagen: validation top-1 %.2f %% with the sequence model, weights %d:1\n",
                top1, weight);
    if (top1 > bestTop1) {
      bestTop1 = top1;
      best = std::move(both);
    }
  }
  // A model that loads but does not recognise its own kind of ink must not ship: penlorehcr
  // would start on it and answer nothing useful.
  if (bestTop1 < 50)
    throw DataError("the trained model recognises only " + std::to_string(bestTop1) +
                    " % of its validation ink");
  return best;
}

}  // namespace

int32_t SetFlags(uint32_t code, const std::map<uint32_t, int>& gbLevels) {
  int32_t flags = 0x200;
  auto it = gbLevels.find(code);
  if (it != gbLevels.end()) flags |= it->second == 1 ? 0x500 : 0x100;
  return flags;
}

std::vector<uint8_t> TrainModel(const std::vector<CharStrokes>& chars,
                                const std::map<uint32_t, int>& gbLevels, const TrainOptions& o) {
  Progress progress;
  const int kRaw = RawLength(o.variant);
  const int classes = static_cast<int>(chars.size());
  const int samples = o.samplesPerClass;
  const int dims = o.dims, V = o.dims / o.codeDim;
  std::vector<std::vector<int16_t>> frames;
  std::vector<int16_t> raw = RawFeatures(chars, samples, o.threads, o.variant, &frames);
  progress.Step("training ink and features");

  std::vector<double> order;
  if (o.orderBlur > 0) {
    order = OrderScatter(chars, o.threads, o.variant);
    progress.Step("feature spread of other stroke orders");
  }
  std::vector<double> m = Discriminant(raw, classes, samples, dims, o.threads, kRaw,
                                       o.directionBlur, order, o.orderBlur);
  std::vector<double> meanRaw(kRaw, 0.0);
  for (size_t i = 0; i < raw.size(); ++i) meanRaw[i % kRaw] += raw[i];
  for (double& v : meanRaw) v /= double(classes) * samples;
  Rotate(&m, dims, meanRaw);
  progress.Step("discriminant projection");

  // Units per whitened unit: as fine as the int16 range allows for every training vector.
  double largest = 0;
  for (size_t s = 0; s < raw.size() / kRaw; s += 7)
    for (int r = 0; r < dims; ++r) {
      double z = 0;
      for (int j = 0; j < kRaw; ++j) z += m[static_cast<size_t>(r) * kRaw + j] * raw[s * kRaw + j];
      largest = std::max(largest, std::fabs(z));
    }
  const double unit = std::min(64.0, 24000.0 / std::max(largest, 1.0));
  ModelTransform transform = IntegerTransform(m, dims, unit);

  // Every training vector as the engine projects it.
  std::vector<float> z(static_cast<size_t>(classes) * samples * dims);
  {
    std::vector<uint8_t> probeModel = ProbeModel(transform, o.codeDim);
    ParallelFor(o.threads, o.threads, [&](int t) {
      FeatureProbe probe(probeModel, 1, o.variant);
      std::vector<int16_t> out(dims);
      const size_t n = static_cast<size_t>(classes) * samples;
      for (size_t i = t * n / o.threads; i < (t + 1) * n / o.threads; ++i) {
        probe.Project(&raw[i * kRaw], out.data());
        for (int r = 0; r < dims; ++r) z[i * dims + r] = out[r];
      }
    });
  }
  raw.clear();
  raw.shrink_to_fit();

  // Prototypes: k-means of each class's vectors.
  const int per = std::max(1, std::min({o.prototypes, 4, samples}));
  std::vector<float> protos(static_cast<size_t>(classes) * per * dims);
  std::vector<int> protoCount(classes, 0);
  ParallelFor(classes, o.threads, [&](int c) {
    std::vector<int> assign;
    std::vector<float> centres = KMeans(&z[static_cast<size_t>(c) * samples * dims], samples, dims,
                                        per, 6, kTrainSeed + c, 1, &assign);
    int k = static_cast<int>(centres.size()) / dims;
    protoCount[c] = k;
    std::copy(centres.begin(), centres.end(), protos.begin() + static_cast<size_t>(c) * per * dims);
  });
  std::vector<float> flat;
  std::vector<int> protoClass;
  for (int c = 0; c < classes; ++c)
    for (int k = 0; k < protoCount[c]; ++k) {
      const float* p = &protos[(static_cast<size_t>(c) * per + k) * dims];
      flat.insert(flat.end(), p, p + dims);
      protoClass.push_back(c);
    }
  const int P = static_cast<int>(protoClass.size());
  if (P > 65535) throw DataError("more prototypes than the model's run table can end");
  progress.Step("prototypes");

  // The shared codebook: k-means of sub-vectors drawn from the prototypes.
  std::vector<float> subs;
  Rng pick(kTrainSeed ^ 0xC0DE);
  const int subSample = std::min(P * V, 120000);
  for (int i = 0; i < subSample; ++i) {
    size_t at = pick.Next() % (static_cast<size_t>(P) * V);
    subs.insert(subs.end(), &flat[at * o.codeDim], &flat[at * o.codeDim] + o.codeDim);
  }
  std::vector<int> ignored;
  std::vector<float> book = KMeans(subs.data(), subSample, o.codeDim, o.codewords, 25,
                                   kTrainSeed ^ 0xB00C, o.threads, &ignored);
  for (float& v : book) v = std::round(v);
  const int words = static_cast<int>(book.size()) / o.codeDim;
  std::vector<uint8_t> codes(static_cast<size_t>(P) * V);
  ParallelFor(P, o.threads, [&](int p) {
    Quantise(&flat[static_cast<size_t>(p) * dims], book, words, o.codeDim, dims,
             &codes[static_cast<size_t>(p) * V]);
  });
  progress.Step("codebook");

  // Coarse clusters over the prototypes as quantised, and each prototype's cluster by the
  // same distances the engine ranks clusters with.
  std::vector<float> decoded(static_cast<size_t>(P) * dims);
  for (size_t i = 0; i < codes.size(); ++i)
    for (int d = 0; d < o.codeDim; ++d)
      decoded[i * o.codeDim + d] = book[static_cast<size_t>(codes[i]) * o.codeDim + d];
  std::vector<float> sample;
  const int clusterSample = std::min(P, 12000);
  for (int i = 0; i < clusterSample; ++i) {
    size_t at = pick.Next() % P;
    sample.insert(sample.end(), &decoded[at * dims], &decoded[at * dims] + dims);
  }
  std::vector<float> centres = KMeans(sample.data(), clusterSample, dims, o.clusters, 10,
                                      kTrainSeed ^ 0xC1, o.threads, &ignored);
  const int K = static_cast<int>(centres.size()) / dims;
  ModelCoarse coarse;
  coarse.clusterCodes.resize(static_cast<size_t>(K) * V);
  std::vector<float> clusterDecoded(static_cast<size_t>(K) * dims);
  for (int k = 0; k < K; ++k) {
    Quantise(&centres[static_cast<size_t>(k) * dims], book, words, o.codeDim, dims,
             &coarse.clusterCodes[static_cast<size_t>(k) * V]);
    for (int v = 0; v < V; ++v)
      for (int d = 0; d < o.codeDim; ++d)
        clusterDecoded[static_cast<size_t>(k) * dims + v * o.codeDim + d] =
            book[static_cast<size_t>(coarse.clusterCodes[static_cast<size_t>(k) * V + v]) *
                     o.codeDim +
                 d];
  }
  coarse.groupCluster.resize(P);
  ParallelFor(P, o.threads, [&](int p) {
    coarse.groupCluster[p] =
        Closest(&decoded[static_cast<size_t>(p) * dims], clusterDecoded.data(), K, dims);
  });
  coarse.clusterSizes.assign(K, 0);
  for (int p = 0; p < P; ++p) ++coarse.clusterSizes[coarse.groupCluster[p]];
  coarse.activationTotal = std::max(1, static_cast<int>(std::lround(P * o.activeShare)));
  progress.Step("coarse clusters");

  PrototypeModel g;
  g.words[kWordPrescored] = 1;
  g.transform = transform;
  g.codebook.count = words;
  g.codebook.stride = g.codebook.dim = o.codeDim;
  g.codebook.subVectors = V;
  // The varied training ink widens every class, so whitened distances come out smaller; five
  // times them keeps the classifier's scores on the scale the segmentation and language-model
  // scores they are summed with are weighed against (lines read worse at 1, and with ink
  // written out of order at 3 or 4: jittered lines with the language models 96.7 % and 97.9 %
  // against 99.2 % at 5 and 6; 6 read held-out lines a point worse).
  g.codebook.scale = o.variant == FeatureVariant::kCharacter ? 5 : 1;
  g.codebook.bias = 0;
  for (float v : book) g.codebook.means.push_back(static_cast<int16_t>(v));
  g.coarse = coarse;
  g.codes = codes;
  int end = 0;
  for (int c = 0; c < classes; ++c) {
    end += protoCount[c];
    g.runEnds.push_back(static_cast<uint16_t>(end));
    g.classes.push_back({ClassFlags(chars[c].code, gbLevels, o.classFlags),
                         static_cast<int32_t>(chars[c].code), c});
  }
  g.weight = 1;
  std::printf("penlore_datagen: %d classes, %d prototypes\n", classes, P);

  std::optional<SequenceModel> h;
  if (o.sequence) {
    h = SequenceFromFrames(chars, gbLevels, o.classFlags, frames, samples, o.threads);
    progress.Step("sequence model");
  }
  // Characters are written in lines; the pinyin instance never scores geometry.
  std::optional<PrototypeModel> geo;
  if (o.variant == FeatureVariant::kCharacter) {
    GeoOptions go;
    go.threads = o.threads;
    geo = TrainGeoModel(chars, gbLevels, go);
    progress.Step("geometry model");
  }
  std::vector<uint8_t> chosen = ChooseModels(chars, g, h ? &*h : nullptr, geo ? &*geo : nullptr, o);
  progress.Step("validation");
  return chosen;
}

}  // namespace penlore::tools
