#pragma once
// The second classifier instance: whole written pinyin syllables against the built-in pinyin
// model, with the 320-value feature variant. Class i stands for syllable i (code 0xD000 + i).
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "penlore/HwrPoint.h"
#include "penlore/classifier/ClassifierEngine.h"

namespace penlore {

inline constexpr int kPinyinWorkBytes = 0x400000;
inline constexpr int32_t kPinyinRecogType = static_cast<int32_t>(0x80200000u);
// The set flags every pinyin class carries: the bit the recognition type above selects.
inline constexpr int32_t kPinyinClassFlags = 0x00200000;
inline constexpr uint32_t kSyllableCodeBase = 0xD000;

class PinyinClassifier {
 public:
  // The model stays the caller's and must outlive the classifier.
  PinyinClassifier(const void* model, int size);
  PinyinClassifier(const PinyinClassifier&) = delete;
  PinyinClassifier& operator=(const PinyinClassifier&) = delete;

  // Candidate codes with their distances (smaller is better), best first, at most max. Every
  // call reloads the model into the zeroed buffer; 0 when the model is refused, the work
  // buffer could not be had or the ink gives nothing. (-1, -1) ends strokes: any point whose
  // x is -1 counts as one, and an open last stroke is closed.
  int Classify(const HwrPoint* points, int count, uint32_t* codes, int32_t* distances, int max);

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  const void* model_;
  int size_;
  std::unique_ptr<void, Free> buffer_;
};

}  // namespace penlore
