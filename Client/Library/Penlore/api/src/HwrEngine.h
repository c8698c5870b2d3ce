#pragma once
// The recognizer engine: one part table for one loaded model blob. It owns the ink workspace,
// the segmenter, the classifier, the candidate lattice, the path search and the language
// models, drives them stroke by stroke and keeps the latest sentences.
#include <cstdint>
#include <memory>

#include "penlore/HwrPoint.h"
#include "penlore/chinese/CandLattice.h"
#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkWorkspace.h"
#include "penlore/chinese/LMSet.h"
#include "penlore/chinese/PathSearch.h"
#include "penlore/chinese/SentenceResult.h"
#include "penlore/classifier/CharClassifier.h"

namespace penlore {

// kind 0: a tagged classifier value in v[0]; kind 1 and 3: a mode number in v[0]; kind 2:
// left, top, right, bottom of the writing area.
struct HwrParamValue {
  int32_t v[4];
};

// The farthest a writing area's edge may lie from the origin: far beyond any pad (points are
// 16-bit), near enough that every size, centre and product the segmenter derives stays in range.
inline constexpr int32_t kMaxAreaCoordinate = 1 << 20;
// A kind 2 value that can be a writing area: left < right and top < bottom, within the limit.
bool IsWritingArea(const HwrParamValue& area);

class HwrEngine {
 public:
  static constexpr int kKeptSets = 16;

  HwrEngine();
  ~HwrEngine();
  HwrEngine(const HwrEngine&) = delete;
  HwrEngine& operator=(const HwrEngine&) = delete;

  // A new classifier on workBuf (its own buffer when null) with the model at hwr, then every
  // missing part. 1 when every part exists afterwards and the model was taken.
  int Create(const void* hwr, int hwrSize, void* workBuf, int workSize);
  // Builds the missing parts; kind 1 a classifier model, kind 2 a language-model payload. 1 or 0.
  int Load(int kind, const void* data, int size);
  // kind 1 classifier user data, kind 2 language-model user words; a null buffer detaches.
  int LoadUserData(int kind, void* buffer, int size);
  // 1 accepted, 0 refused (kinds outside 0-3, a classifier tag outside 1-3, a kind 2 value
  // that is no writing area, no parts).
  int SetParam(int kind, const HwrParamValue* value);
  // Feeds the points stroke by stroke (a point with flags 0 ends a stroke); 1 when every
  // stroke was taken, 0 at the first the segmenter refuses.
  int AddPoints(const InkPoint* pts, int n);
  // Searches the next section and refreshes the kept sentences. Only kind 0 exists; with flag
  // set it answers at once when the next trace lies in the still open last section.
  int Update(int kind, int value, int flag);
  // The search has taken every trace (trivially so without ink).
  bool AllTracesTaken() const;
  // Copies sentence `which` (or each kept set's last, when it has fewer) from position start,
  // n characters (-1: all) and at most *count; *count becomes the number written. 1 when a
  // kept set holds more than `which` sentences.
  int GetResult(int start, int n, int which, uint16_t* codes, int32_t* lastTraces, int* count);
  // The newest kept set, or null.
  SentenceResultSet* GetResultSet() const;
  InkWorkspace* GetInk() const { return ink_.get(); }
  bool IsSingleWideTrace() const { return ink_ && ink_->IsSingleWideTrace(); }
  // Next characters after a context; *count is the room on entry and the number on return.
  int Predict(const uint16_t* context, int n, uint16_t* out, int* count);
  int LearnWord(const uint16_t* word, int n);
  int LearnChar(const HwrPoint* points, int n, uint16_t code);
  // Forgets the ink and the results; 1.
  int Reset();
  // Copies the search's sentences into a kept set: word codes spelled out letter by letter
  // over the word's ink, an iteration mark after a character repeating it.
  static void Rebuild(const SentenceResultSet& fresh, SentenceResultSet* kept);

  CharClassifier* classifier() const { return classifier_.get(); }
  chinese::LMSet* languageModels() const { return languageModels_.get(); }
  CharSegmenter* segmenter() const { return segmenter_.get(); }
  CandLattice* lattice() const { return lattice_.get(); }
  PathSearch* search() const { return search_.get(); }
  int segmentMode() const { return segmenter_ ? segmenter_->Mode() : 0; }
  const HwrParamValue& writingArea() const { return writingArea_; }

 private:
  bool BuildParts();
  void DestroyParts();
  void DropKeptSets();

  // Part slots 0 to 6, destroyed in slot order.
  std::unique_ptr<InkWorkspace> ink_;
  std::unique_ptr<CharSegmenter> segmenter_;
  std::unique_ptr<CharClassifier> classifier_;
  std::unique_ptr<CandLattice> lattice_;
  std::unique_ptr<PathSearch> search_;
  std::unique_ptr<chinese::LMSet> languageModels_;
  std::unique_ptr<BackoffModel> backoff_;
  // Slots 7 to 22 and their count.
  std::unique_ptr<SentenceResultSet> kept_[kKeptSets];
  int keptCount_ = 0;
  HwrParamValue writingArea_{};
};

}  // namespace penlore
