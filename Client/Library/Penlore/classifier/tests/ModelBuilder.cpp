/*
 * Turns drawn characters into small gmm, hmm and geo models for tests. Add collects the classes,
 * and Build extracts their features, gathers distinct vectors into codebooks and fills all models
 * in one pass over the sorted classes. Class records, run ends and code lists refer to each other
 * by index, so they must be appended in step. The helpers draw, rotate and convert ink, and bad
 * ink or a full codebook throws.
 */
#include "ModelBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

#include "penlore/classifier/ClassifierEngine.h"

namespace penlore::testing {

Ink Strokes(std::initializer_list<std::initializer_list<std::pair<int, int>>> strokes) {
  Ink ink;
  for (const auto& s : strokes) {
    for (const auto& [x, y] : s) ink.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
    ink.push_back(kPenUp);
  }
  return ink;
}

// Turns the ink about (500, 500) and rounds to whole coordinates; 90 degrees takes (900, 500) to
// (500, 900). Pen-up marks are skipped because they are not positions.
Ink Rotated(const Ink& ink, double degrees) {
  const double a = degrees * std::acos(-1.0) / 180;
  Ink out = ink;
  for (HwrPoint& p : out) {
    if (IsPenUp(p)) continue;
    double x = p.x - 500, y = p.y - 500;
    p = {static_cast<int16_t>(std::lround(500 + x * std::cos(a) - y * std::sin(a))),
         static_cast<int16_t>(std::lround(500 + x * std::sin(a) + y * std::cos(a)))};
  }
  return out;
}

// Pen-ups become points at (-1, -1) with a last field of 0, while real points carry 1 there.
std::vector<InkPoint> ToInkPoints(const Ink& ink) {
  std::vector<InkPoint> out;
  for (const HwrPoint& p : ink)
    out.push_back(IsPenUp(p) ? InkPoint{-1, -1, 0} : InkPoint{p.x, p.y, 1});
  return out;
}

namespace {

// Index of a sub-vector in the codebook, added when new.
uint8_t CodewordOf(std::vector<std::vector<int16_t>>& book, const int16_t* v, int dim) {
  std::vector<int16_t> key(v, v + dim);
  auto it = std::find(book.begin(), book.end(), key);
  // Equal vectors share one codeword, so an ink's own features are found again exactly.
  if (it != book.end()) return static_cast<uint8_t>(it - book.begin());
  if (book.size() >= static_cast<size_t>(kMaxCodewords)) throw std::runtime_error("codebook full");
  book.push_back(key);
  return static_cast<uint8_t>(book.size() - 1);
}

std::vector<int16_t> Flatten(const std::vector<std::vector<int16_t>>& book) {
  std::vector<int16_t> out;
  for (const auto& w : book) out.insert(out.end(), w.begin(), w.end());
  return out;
}

}  // namespace

InkFeatures ExtractFeatures(const Ink& ink, int32_t flags) {
  FeatureProbe probe(flags);
  InkFeatures f;
  if (!probe.Extract(ink.data(), static_cast<int>(ink.size()), &f))
    throw std::runtime_error("ink refused");
  return f;
}

ModelBuilder& ModelBuilder::Add(uint32_t code, const Ink& ink, int stateRepeat) {
  classes_.push_back({code, ink, stateRepeat});
  return *this;
}

ModelWriter ModelBuilder::Build(bool withSequence) const {
  std::vector<BuilderClass> classes = classes_;
  // The model keeps its codes as int32 in order: multi-character classes (bit 31) come first.
  std::sort(classes.begin(), classes.end(), [](const BuilderClass& a, const BuilderClass& b) {
    // The cast makes codes with bit 31 set negative: 0x80000001 sorts before 0x4E00, whereas an
    // unsigned comparison would put it last.
    return static_cast<int32_t>(a.code) < static_cast<int32_t>(b.code);
  });
  constexpr int kDim = 8, kSub = 49;
  PrototypeModel g;
  g.words[kWordPrescored] = 1;
  std::vector<std::vector<int16_t>> book;
  SequenceModel h;
  std::vector<std::vector<int16_t>> frameBook;
  ModelCoarse coarse;
  PrototypeModel geo;
  for (size_t c = 0; c < classes.size(); ++c) {
    InkFeatures f = ExtractFeatures(classes[c].ink);
    for (int v = 0; v < kSub; ++v)
      g.codes.push_back(CodewordOf(book, f.proto.data() + v * kDim, kDim));
    // Each class forms its own coarse cluster, whose code list is a copy of the prototype just
    // added.
    coarse.clusterCodes.insert(coarse.clusterCodes.end(), g.codes.end() - kSub, g.codes.end());
    coarse.groupCluster.push_back(static_cast<int32_t>(c));
    coarse.clusterSizes.push_back(1);
    // Run ends are exclusive, so c + 1 gives class c exactly one prototype.
    g.runEnds.push_back(static_cast<uint16_t>(c + 1));
    g.classes.push_back(
        {classes[c].setFlags, static_cast<int32_t>(classes[c].code), static_cast<int32_t>(c)});

    int offset = static_cast<int>(h.stateLists.size());
    for (int fr = 0; fr < f.frameCount; ++fr) {
      uint8_t word = CodewordOf(frameBook, f.frames.data() + fr * kFrameDim, kFrameDim);
      h.codes.push_back(word);
      // Repeated states point to the same code list, so raising stateRepeat lengthens the path
      // without adding codewords.
      for (int r = 0; r < classes[c].stateRepeat; ++r) {
        h.stateLists.push_back(static_cast<int16_t>(h.states.size()));
        // The state uses transition row 0 and one code list, and the 3 is the value that lets the
        // scorer skip from it.
        h.states.push_back({0, static_cast<int32_t>(h.codes.size() - 1), 1, 3, 0});
      }
    }
    h.classes.push_back({classes[c].setFlags, static_cast<int32_t>(classes[c].code), offset,
                         static_cast<int32_t>(h.stateLists.size()) - offset});

    geo.codes.push_back(static_cast<uint8_t>(c));
    geo.runEnds.push_back(static_cast<uint16_t>(c + 1));
    geo.classes.push_back(
        {classes[c].setFlags, static_cast<int32_t>(classes[c].code), static_cast<int32_t>(c)});
  }
  // Each cluster has size 1, so this total switches them all on and the coarse stage rules nothing
  // out.
  coarse.activationTotal = static_cast<int32_t>(classes.size());
  g.coarse = coarse;
  g.codebook = {static_cast<int32_t>(book.size()), kDim, kDim, kSub, 1, 0, Flatten(book), {}, {}};
  g.weight = 1;

  h.codebook.count = static_cast<int32_t>(frameBook.size());
  h.codebook.stride = h.codebook.dim = kFrameDim;
  h.codebook.subVectors = 1;
  h.codebook.means = Flatten(frameBook);
  // Unit weights and zero biases reduce the sequence score to half the plain squared distance.
  h.codebook.invVariances.assign(h.codebook.means.size(), 1);
  h.codebook.biases.assign(frameBook.size(), 0);
  // One row serves all states: staying costs 50, stepping 0, skipping 200 and finishing 0.
  h.transitions = {{50, 0, 200, 0}};
  h.weight = 1;

  // Geometry: one codeword per class; an identity transform over the eight features.
  ModelTransform identity{8, 8, 0, std::vector<int16_t>(64)};
  // Ones on the diagonal of the row-by-row 8 by 8 matrix; the rest is already zero.
  for (int i = 0; i < 8; ++i) identity.matrix[i * 8 + i] = 1;
  geo.transform = identity;
  geo.codebook = {static_cast<int32_t>(classes.size()), 8, 8, 1, 1, 0, {}, {}, {}};
  // Means lie 16 apart per class, so they are distinct and easy to predict: class 2 gets 32 to 39.
  for (size_t c = 0; c < classes.size(); ++c)
    for (int k = 0; k < 8; ++k) geo.codebook.means.push_back(static_cast<int16_t>(16 * c + k));

  ModelWriter w;
  w.Add("gmm", g);
  if (withSequence) w.Add("hmm", h);
  w.Add("geo", geo);
  return w;
}

std::vector<DrawnChar> FiveCharacters() {
  return {
      {0x4E00, Strokes({{{100, 480}, {400, 470}, {900, 490}}})},
      {0x5341,
       Strokes({{{100, 420}, {500, 410}, {900, 420}}, {{500, 80}, {505, 500}, {500, 920}}})},
      {0x53E3, Strokes({{{200, 200}, {210, 800}},
                        {{200, 200}, {800, 200}, {790, 800}},
                        {{210, 790}, {790, 790}}})},
      {0x4EBA,
       Strokes({{{500, 100}, {450, 400}, {150, 900}}, {{480, 450}, {700, 700}, {900, 900}}})},
      {0x5DDD, Strokes({{{200, 150}, {190, 500}, {120, 850}},
                        {{500, 200}, {500, 750}},
                        {{800, 100}, {805, 500}, {810, 900}}})},
  };
}

}  // namespace penlore::testing
