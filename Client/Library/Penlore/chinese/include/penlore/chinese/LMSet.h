#pragma once
// The engine's one entry to its language models: the n-gram models from the "lms" model data,
// the user's learned pairs, which of them scores, and prediction and learning on top. Kept in
// its own namespace while the engine still runs on its first, non-scoring model set.
#include <cstdint>
#include <memory>

#include "penlore/chinese/LanguageModels.h"

namespace penlore {
namespace chinese {

class LMSet {
 public:
  static constexpr int kSlots = 6;
  static constexpr int kMainSlot = 0, kUserSlot = 1, kNameSlot = 2;
  // The most characters of a context any model of the set reads: an n-gram state stands for
  // at most its highest order of them, and the user dictionary looks at the last one only.
  static constexpr int kLongestContext = VLCLM::kMaxOrder;

  LMSet() = default;
  LMSet(const LMSet&) = delete;
  LMSet& operator=(const LMSet&) = delete;

  // Walks the sections of an "lms" payload: "chn" into slot 0, "nam" into slot 2, "tim" and
  // "tel" passed over, anything else bound whole (from its first byte) into slot 0. Models are
  // bound in place, so data must outlive the set. 1, or 0 when a section runs past the data or
  // a model is refused; the models read before a refusal stay. Current becomes 0.
  int Load(const void* data, int size);
  // A new user dictionary in slot 1 over buf (null: one without learned pairs); the load result.
  int LoadUserWords(const void* buf, int size);
  static void ResetState(uint32_t* state) { *state = 0; }
  void SetCurrent(int index) {
    if (index >= 0 && index < kSlots) current_ = index;
  }
  bool HasCurrent() const { return models_[current_] != nullptr; }
  // The current model's score of code after *state times its weight (0 without a model);
  // *state advances and code becomes the context of the user dictionary's prediction.
  int Score(uint32_t* state, uint16_t code);
  // The user's successors of the last scored code, then the current model's, no code twice;
  // the count, or -1 without a current model.
  int Predict(uint32_t* state, uint16_t* codes, int* scores, int max);
  // Learns the word's pairs into the user dictionary; its answer, or 0 without one.
  int LearnWord(const uint16_t* codes, int count);

  LMInt* Model(int slot) const {
    return slot >= 0 && slot < kSlots ? models_[slot].get() : nullptr;
  }
  int current() const { return current_; }
  uint16_t lastCode() const { return lastCode_; }

 private:
  int Bind(int slot, const uint8_t* data, int32_t size);

  std::unique_ptr<LMInt> models_[kSlots];
  int current_ = 0;
  uint16_t lastCode_ = 0;
};

}  // namespace chinese
}  // namespace penlore
