#pragma once
// The recognizer's single-character classifier: owns or borrows the engine's work buffer,
// turns ink points into engine points and distances into scores where larger is better.
#include <cstdint>
#include <vector>

#include "penlore/HwrPoint.h"
#include "penlore/classifier/ClassifierEngine.h"

namespace penlore {

class CharClassifier {
 public:
  CharClassifier();
  // With a null buffer allocates its own like the default constructor; otherwise the buffer
  // stays the caller's and must outlive the classifier.
  CharClassifier(void* buffer, int size);
  ~CharClassifier();
  CharClassifier(const CharClassifier&) = delete;
  CharClassifier& operator=(const CharClassifier&) = delete;

  // The model stays the caller's and must outlive the classifier. 1 on success.
  int LoadModel(const void* data, int length);
  // 1 when attached or detached (null); 0 when the buffer does not fit the loaded models.
  int AttachUserData(void* buffer, int size);
  int SetCandCount(int n);
  int SetRecogType(int32_t v);
  int SetRecogFlags(int32_t v);

  int Recognize(const InkPoint* points, int n, uint32_t* codes, int32_t* scores, int max);
  int ScoreCands(const InkPoint* points, int n, uint32_t* codes, int32_t* scores, int count);
  int RescoreCands(uint32_t* codes, int32_t* scores, int count);
  int GeoScoreCands(const InkPoint* points, int n, int center, int height, uint32_t* codes,
                    int32_t* scores, int count);
  int Learn(const HwrPoint* points, int n, uint32_t code);

  EngineState* engine() const { return engine_; }

 private:
  EngineState* engine_ = nullptr;
  int32_t bufferIsCallers_ = 0;
  uint8_t* workBuffer_ = nullptr;
  int32_t workSize_ = 0;
};

// Pen-down points keep their coordinates as 16-bit values, the others end strokes; a list
// ending pen-down gets its closing (-1, -1).
std::vector<HwrPoint> ToHwrPoints(const InkPoint* points, int n);
// The fixed correction: distances of a few characters shrink to 29/32.
void TuneCharScores(const uint32_t* codes, int32_t* distances, int n);
// Engine geometry scores as larger-is-better scores (divided by -16, truncating).
void GeoScoresToScores(int32_t* scores, int n);

}  // namespace penlore
