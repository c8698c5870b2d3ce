/*
 * Wraps the recognition engine for callers that hold ink as flagged points and want scores where
 * larger is better. LoadModel hands the engine the work buffer and fills engine_, and until that
 * works the other calls return 0. The recognition and scoring calls that take ink first turn the
 * flags into pen-up markers, then run the engine and flip the sign of what it wrote into the
 * caller's arrays. The buffer comes from the caller or is allocated here, and the destructor frees
 * it only in the second case.
 */
#include "penlore/classifier/CharClassifier.h"

#include <vector>

namespace penlore {
namespace {

constexpr uint32_t kTunedCodes[] = {0x80C0, 0x956D, 0x6C6A, 0x812A, 0x6E98, 0x6854, 0x7A14,
                                    0x8D26, 0x80D6, 0x660E, 0x670B, 0x53CC, 0x6252, 0x5410,
                                    0x59D3, 0x68F5, 0x53E8, 0x814A, 0x809A, 0x5239, 0x5587,
                                    0x55F7, 0x6D4F, 0x6DA8, 0x6D59, 0x53F1, 0x53FA};

void Negate(int32_t* scores, int n) {
  // INT32_MIN has no positive counterpart in 32 bits, so negating it would overflow; it becomes
  // INT32_MAX instead.
  for (int i = 0; i < n; ++i) scores[i] = scores[i] == INT32_MIN ? INT32_MAX : -scores[i];
}

}  // namespace

std::vector<HwrPoint> ToHwrPoints(const InkPoint* points, int n) {
  std::vector<HwrPoint> out;
  if (!points || n <= 0) return out;
  out.reserve(static_cast<size_t>(n) + 1);
  // Bit 0 of flags means the pen is down. A point without it turns into a pen-up and its
  // coordinates are dropped, so flags 1, 1, 0 give two points and a marker.
  for (int i = 0; i < n; ++i)
    out.push_back(points[i].flags & 1 ? HwrPoint{static_cast<int16_t>(points[i].x),
                                                 static_cast<int16_t>(points[i].y)}
                                      : kPenUp);
  // Closes ink that ends with the pen down, so the last stroke ends in a marker like the others.
  if (points[n - 1].flags & 1) out.push_back(kPenUp);
  return out;
}

void TuneCharScores(const uint32_t* codes, int32_t* distances, int n) {
  for (int i = 0; i < n; ++i)
    for (uint32_t c : kTunedCodes)
      if (codes[i] == c) {
        // Scales by 29/32, so 320 becomes 290. The product is formed in 64 bits because 29 times a
        // large distance exceeds 32 bits.
        distances[i] = static_cast<int32_t>((int64_t{distances[i]} * 29) >> 5);
        break;
      }
}

void GeoScoresToScores(int32_t* scores, int n) {
  // Flips the sign and scales down in one division that truncates toward zero: -160 gives 10 and
  // 15 gives 0.
  for (int i = 0; i < n; ++i) scores[i] /= -16;
}

CharClassifier::CharClassifier() : CharClassifier(nullptr, 0) {}

CharClassifier::CharClassifier(void* buffer, int size) {
  if (buffer) {
    bufferIsCallers_ = 1;
    workBuffer_ = static_cast<uint8_t*>(buffer);
    workSize_ = size;
  } else {
    workBuffer_ = new uint8_t[kMainWorkBytes];
    workSize_ = kMainWorkBytes;
  }
}

CharClassifier::~CharClassifier() {
  engine_ = nullptr;
  if (!bufferIsCallers_) delete[] workBuffer_;
}

int CharClassifier::LoadModel(const void* data, int length) {
  // Cleared before the arguments are checked, so a refused null or empty blob also disconnects the
  // previous model. A loaded model points into data, which must therefore stay in place while it
  // is used.
  engine_ = nullptr;
  if (!data || length <= 0) return 0;
  return EngineLoad(&engine_, workBuffer_, workSize_, data, length);
}

int CharClassifier::AttachUserData(void* buffer, int size) {
  return engine_ ? EngineAttachUserData(engine_, buffer, size) : 0;
}

int CharClassifier::SetCandCount(int n) { return engine_ ? EngineSetCandCount(engine_, n) : 0; }
int CharClassifier::SetRecogType(int32_t v) { return engine_ ? EngineSetRecogType(engine_, v) : 0; }
int CharClassifier::SetRecogFlags(int32_t v) {
  return engine_ ? EngineSetRecogFlags(engine_, v) : 0;
}

int CharClassifier::Recognize(const InkPoint* points, int n, uint32_t* codes, int32_t* scores,
                              int max) {
  if (!engine_) return 0;
  std::vector<HwrPoint> ink = ToHwrPoints(points, n);
  int count =
      EngineRecognize(engine_, ink.data(), static_cast<int>(ink.size()), codes, scores, max);
  // Tuning works on distances, so it comes before the sign change. Afterwards the shift would
  // round the other way: 33 ends as -29 in this order and as -30 in the reverse.
  TuneCharScores(codes, scores, count);
  Negate(scores, count);
  return count;
}

int CharClassifier::ScoreCands(const InkPoint* points, int n, uint32_t* codes, int32_t* scores,
                               int count) {
  if (!engine_) return 0;
  std::vector<HwrPoint> ink = ToHwrPoints(points, n);
  // EngineScoreCodes takes no points, so the ink has to be set first.
  if (!EngineSetInk(engine_, ink.data(), static_cast<int>(ink.size()))) return 0;
  int kept = EngineScoreCodes(engine_, codes, scores, count);
  Negate(scores, kept);
  return kept;
}

int CharClassifier::RescoreCands(uint32_t* codes, int32_t* scores, int count) {
  if (!engine_) return 0;
  int kept = EngineRescoreCodes(engine_, codes, scores, count);
  Negate(scores, kept);
  return kept;
}

int CharClassifier::GeoScoreCands(const InkPoint* points, int n, int center, int height,
                                  uint32_t* codes, int32_t* scores, int count) {
  if (!engine_) return 0;
  std::vector<HwrPoint> ink = ToHwrPoints(points, n);
  int kept = EngineGeoScore(engine_, ink.data(), static_cast<int>(ink.size()), center, height,
                            codes, scores, count);
  GeoScoresToScores(scores, kept);
  return kept;
}

int CharClassifier::Learn(const HwrPoint* points, int n, uint32_t code) {
  return engine_ ? EngineLearn(engine_, points, n, code) : 0;
}

}  // namespace penlore
