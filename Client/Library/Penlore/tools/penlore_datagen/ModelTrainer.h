#pragma once
// Trains the classifier model from packaged stroke data: jittered ink through the engine's
// own feature pipeline, a discriminant projection, one to four prototypes per class over a
// shared codebook, and coarse clusters that narrow the search.
#include <cstdint>
#include <map>
#include <vector>

#include "penlore/classifier/ClassifierEngine.h"
#include "penlore/tools/StrokeData.h"

namespace penlore::tools {

struct TrainOptions {
  int samplesPerClass = 12;
  int dims = 96;        // rows of the projection
  int codeDim = 2;      // values per sub-vector
  int codewords = 256;  // the shared codebook
  int prototypes = 2;   // the most per class
  int clusters = 256;
  double activeShare = 0.3;  // share of prototypes the coarse clusters leave searched
  int threads = 4;
  // Weight, in mean within-class variances, of a pen's direction along each orientation: how
  // little the projection may rest on which way a stroke was drawn rather than where it runs.
  // A stroke written backwards moves its ink from one direction plane to the opposite one
  // of the same cell; 0 leaves the projection free to use that.
  double directionBlur = 0;
  // Weight of the spread that writing a character's strokes in another order (moved, some
  // backwards, some joined by a pen drag) gives its features, added to the within-class
  // spread: how little the projection may rest on the order of the strokes rather than on
  // where they run. 0 adds none.
  double orderBlur = 0;
  // Train a sequence model too and keep it where it validates better than the prototypes
  // alone; false ships the prototypes without one.
  bool sequence = true;
  FeatureVariant variant = FeatureVariant::kCharacter;
  int32_t classFlags = 0;  // the set flags of every class; 0: by GB2312 level (SetFlags)
};

// Values of the variant's features before the projection.
inline int RawLength(FeatureVariant v) {
  return v == FeatureVariant::kPinyin ? kPinyinFeatures : kCharacterFeatures;
}

// The set flags of a class: 0x200 for every class, 0x100 for GB2312, 0x400 for its level 1.
int32_t SetFlags(uint32_t code, const std::map<uint32_t, int>& gbLevels);

// The classifier sections (the payload of an "hwr" section). Prints its progress.
std::vector<uint8_t> TrainModel(const std::vector<CharStrokes>& chars,
                                const std::map<uint32_t, int>& gbLevels,
                                const TrainOptions& options);

}  // namespace penlore::tools
