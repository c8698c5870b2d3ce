#pragma once
// The classifier's own ink pipeline, run for the model tools and tests: training reads its
// features here, so a model and the engine that loads it never disagree about them.
#include <cstdint>
#include <vector>

#include "penlore/HwrPoint.h"
#include "penlore/classifier/ClassifierEngine.h"

namespace penlore {

struct EngineState;

struct InkFeatures {
  std::vector<int16_t> proto;   // prototype features (392, or the transform's rows)
  std::vector<int16_t> frames;  // 4 per frame
  int frameCount = 0;
};

class FeatureProbe {
 public:
  // Without a model: the raw features and the plain frames. With classifier sections whose
  // prototype model has a transform: that model's projected features.
  explicit FeatureProbe(int32_t flags = 1, FeatureVariant variant = FeatureVariant::kCharacter);
  FeatureProbe(const std::vector<uint8_t>& sections, int32_t flags = 1,
               FeatureVariant variant = FeatureVariant::kCharacter);
  FeatureProbe(const FeatureProbe&) = delete;
  FeatureProbe& operator=(const FeatureProbe&) = delete;

  // false when the engine refuses the ink.
  bool Extract(const HwrPoint* points, int count, InkFeatures* out);
  // Raw features (392, or 320 for pinyin) through the loaded prototype model's transform; returns
  // the values written (the raw length when the model has none).
  int Project(const int16_t* raw, int16_t* out) const;

 private:
  std::vector<uint8_t> model_;
  std::vector<uint64_t> buffer_;
  EngineState* engine_ = nullptr;
};

}  // namespace penlore
