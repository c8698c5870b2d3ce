#pragma once
// The language-model set in its first form: it walks and checks the sections it is handed and
// keeps each model's payload in its slot, but scores and predicts nothing yet.
#include <cstdint>

namespace penlore {

struct ModelPayload {
  const uint8_t* data = nullptr;
  int32_t size = 0;
};

class LMSet {
 public:
  static constexpr int kSlots = 6;
  static constexpr int kMinUserWordBytes = 8016;

  // Sections "chn" (slot 0) and "nam" (slot 2); "tim" and "tel" are passed over; any other tag
  // hands the rest of the data to slot 0. 1 when taken, 0 when a section is malformed.
  int Load(const void* data, int size);
  void SetCurrent(int index);
  bool HasCurrent() const { return slots_[current_].data != nullptr; }
  // 0 for a buffer the pair store refuses (shorter than 8016 bytes), else 1.
  int LoadUserWords(const void* buffer, int size);
  // 0: no pair store to learn into yet.
  int LearnWord(const uint16_t* word, int n);
  // Number of predicted codes; nothing yet.
  int Predict(uint16_t* out, int max);

  const ModelPayload& Slot(int index) const { return slots_[index]; }
  int current() const { return current_; }
  const ModelPayload& userWords() const { return userWords_; }

 private:
  ModelPayload slots_[kSlots];
  int current_ = 0;
  ModelPayload userWords_;
};

}  // namespace penlore
