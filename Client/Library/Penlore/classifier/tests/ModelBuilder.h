#pragma once
// Builds small classifier models from hand-drawn characters: every class gets the features of
// its ink as its one prototype and its segment frames as its states.
#include <cstdint>
#include <vector>

#include "penlore/HwrPoint.h"
#include "penlore/classifier/FeatureProbe.h"
#include "penlore/classifier/ModelFormat.h"

namespace penlore::testing {

using Ink = std::vector<HwrPoint>;

// Ink from strokes of (x, y) corners; every stroke ends with a pen-up.
Ink Strokes(std::initializer_list<std::initializer_list<std::pair<int, int>>> strokes);
Ink Rotated(const Ink& ink, double degrees);
std::vector<InkPoint> ToInkPoints(const Ink& ink);

using penlore::InkFeatures;
// Features through the engine's own pipeline, with the given recognition flags.
InkFeatures ExtractFeatures(const Ink& ink, int32_t flags = 1);

struct BuilderClass {
  uint32_t code;
  Ink ink;
  int stateRepeat = 1;  // every frame becomes this many states
  int32_t setFlags = 0x200;
};

class ModelBuilder {
 public:
  ModelBuilder& Add(uint32_t code, const Ink& ink, int stateRepeat = 1);
  // The sections gmm, hmm (when withSequence) and a small geo model with a transform.
  ModelWriter Build(bool withSequence = true) const;

 private:
  std::vector<BuilderClass> classes_;
};

// The five hand-drawn characters the tests know.
struct DrawnChar {
  uint32_t code;
  Ink ink;
};
std::vector<DrawnChar> FiveCharacters();

}  // namespace penlore::testing
