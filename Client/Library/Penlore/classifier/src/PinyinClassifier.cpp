/*
 * Recognises pinyin ink by loading the engine afresh into its own work buffer for each accepted
 * call, then passing it a copy of the points.
 */
#include "penlore/classifier/PinyinClassifier.h"

#include <vector>

namespace penlore {

PinyinClassifier::PinyinClassifier(const void* model, int size)
    : model_(model), size_(size), buffer_(std::malloc(kPinyinWorkBytes)) {}

int PinyinClassifier::Classify(const HwrPoint* points, int count, uint32_t* codes,
                               int32_t* distances, int max) {
  if (!buffer_ || !points || count < 1 || !codes || !distances || max < 1) return 0;
  EngineState* e = nullptr;
  if (!EngineLoad(&e, buffer_.get(), kPinyinWorkBytes, model_, size_, FeatureVariant::kPinyin))
    return 0;
  EngineSetRecogType(e, kPinyinRecogType);
  std::vector<HwrPoint> ink;
  ink.reserve(static_cast<size_t>(count) + 1);
  // An x of -1 marks a pen lift. One is added at the end if missing, hence the reserve of count +
  // 1.
  for (int i = 0; i < count; ++i) ink.push_back(points[i].x == -1 ? kPenUp : points[i]);
  if (points[count - 1].x != -1) ink.push_back(kPenUp);
  return EngineRecognize(e, ink.data(), static_cast<int>(ink.size()), codes, distances, max);
}

}  // namespace penlore
