#pragma once
// The recognizer engine: one part table for one loaded model blob. It holds the classifier
// and the language-model set; the ink workspace, segmenter, lattice and path search join it
// later, and until then the recognition paths produce nothing.
#include <cstdint>
#include <memory>

#include "LMSet.h"
#include "penlore/HwrPoint.h"
#include "penlore/core/CharClassifier.h"

namespace penlore {

struct SentenceResultSet;

// kind 0: a tagged classifier value in v[0]; kind 1 and 3: a mode number in v[0]; kind 2:
// left, top, right, bottom of the writing area.
struct HwrParamValue {
  int32_t v[4];
};

class HwrEngine {
 public:
  HwrEngine();
  ~HwrEngine();
  HwrEngine(const HwrEngine&) = delete;
  HwrEngine& operator=(const HwrEngine&) = delete;

  // A new classifier on workBuf (its own buffer when null) with the model at hwr. 1 when every
  // part exists afterwards and the model was taken.
  int Create(const void* hwr, int hwrSize, void* workBuf, int workSize);
  // kind 1 a classifier model, kind 2 a language-model payload. 1 or 0.
  int Load(int kind, const void* data, int size);
  // kind 1 classifier user data, kind 2 language-model user words; a null buffer detaches.
  int LoadUserData(int kind, void* buffer, int size);
  int SetParam(int kind, const HwrParamValue* value);
  // Next characters after a context; *count is the room on entry and the number on return.
  int Predict(const uint16_t* context, int n, uint16_t* out, int* count);
  int LearnWord(const uint16_t* word, int n);
  int LearnChar(const HwrPoint* points, int n, uint16_t code);
  // 1 when every stroke was taken, 0 at the first one refused.
  int AddPoints(const InkPoint* pts, int n);
  // Advances the search by one section and refreshes the kept result (kind 0 only).
  int Update(int kind, int value, int flag);
  // One alternative sentence (which) of the kept sets; *count is the room on entry and the
  // characters written on return. 1 when a kept set has that alternative.
  int GetResult(int start, int n, int which, uint16_t* codes, int32_t* lastTraces, int* count);
  // The newest kept set, or null.
  SentenceResultSet* GetResultSet();
  bool IsSingleWideTrace() const;
  // Every trace of the ink has been searched; with no ink held, trivially so.
  bool AllTracesTaken() const { return true; }
  int Reset() { return 1; }

  CharClassifier* classifier() const { return classifier_.get(); }
  LMSet* languageModels() const { return languageModels_.get(); }
  int segmentMode() const { return segmentMode_; }
  const HwrParamValue& writingArea() const { return writingArea_; }

 private:
  bool BuildParts();
  void DestroyParts();

  // Part slots, in table order.
  std::unique_ptr<CharClassifier> classifier_;  // slot 2
  std::unique_ptr<LMSet> languageModels_;       // slot 5
  // What the segmenter and workspace take once they exist.
  int segmentMode_ = 0;
  HwrParamValue writingArea_{};
};

}  // namespace penlore
