#pragma once
// Character language models: a variable-order n-gram bound to a table in the model data, and
// the model over the character pairs the user wrote. Codes are UTF-16 code units; scores are
// small integers, larger is better, that the model set multiplies by the model's weight.
#include <cstdint>
#include <string>

#include "penlore/chinese/UserPairStore.h"

namespace penlore {

class LMInt {
 public:
  virtual ~LMInt() = default;
  virtual int Load(const void* data, int size) = 0;
  virtual void LoadFile(const char* path) = 0;
  // The score of code after the context *state; *state becomes the context ending with code.
  virtual int NextScore(uint32_t* state, uint16_t code) = 0;
  // Likely next characters after the context; the number written.
  virtual int Predict(uint32_t context, uint16_t* codes, int* scores, uint32_t max) = 0;
  virtual int GetFloor() const = 0;
  virtual int GetWeight() const = 0;
};

// The n-gram: a header {N, floor, weight2, count[0..N]} and N + 1 tables of 8-byte entries
// {uint16 code, int8 score, int8 backoff, uint32 link}, little-endian, read where they lie. A
// state holds the context's order in bits 29-31 and its entry's index in bits 0-27.
class VLCLM : public LMInt {
 public:
  static constexpr int kMaxOrder = 7;
  // Model files are read whole; nothing larger is taken.
  static constexpr std::size_t kMaxFileBytes = 64u << 20;
  // The largest weight2 either way: a score (int8 steps, a few back-offs) times the weight
  // stays far inside 32 bits, and no model puts a score step near a whole log unit of 4096.
  static constexpr int32_t kMaxWeight2 = 1 << 16;

  VLCLM() = default;
  VLCLM(const VLCLM&) = delete;
  VLCLM& operator=(const VLCLM&) = delete;

  // Binds the tables in data (which must outlive the model): 1, or 0 when the header or a
  // table does not fit in size, the weight is beyond kMaxWeight2, a child range or state
  // points outside its table, a state does not lead to a lower order, or there is no fallback
  // character (code 1).
  int Load(const void* data, int size) override;
  void LoadFile(const char* path) override;
  int NextScore(uint32_t* state, uint16_t code) override;
  int Predict(uint32_t context, uint16_t* codes, int* scores, uint32_t max) override;
  int GetFloor() const override { return floor_; }
  int GetWeight() const override { return weight2_ / 2; }
  int FindEntry(uint16_t code, int order, int32_t lo, int32_t hi) const;
  bool Bound() const { return order_ > 0; }

 private:
  struct Entry {
    uint16_t code;
    int8_t score;
    int8_t backoff;
    uint32_t link;
  };
  Entry At(int order, int32_t i) const;
  // The children of entry idx of the given order in the next table: [*start, *end).
  void Children(int order, int32_t idx, int32_t* start, int32_t* end) const;
  bool ValidState(uint32_t state) const;
  int Fallback() const;

  int32_t order_ = 0;
  int32_t floor_ = 0;
  int32_t weight2_ = 0;
  int32_t counts_[kMaxOrder + 1] = {};
  const uint8_t* tables_[kMaxOrder + 1] = {};
  std::string owned_;
};

// Scores nothing; predicts the successors the user wrote after the previous character.
class UserDict : public LMInt {
 public:
  static constexpr int kEmptyBytes = 8192;

  UserDict() : store_(UserPairStore::Create(nullptr)) {}
  UserDict(const UserDict&) = delete;
  UserDict& operator=(const UserDict&) = delete;

  // The caller's buffer becomes the learned table (UserPairStore::Attach).
  int Load(const void* buf, int size) override;
  void LoadFile(const char* path) override;
  void InitEmpty();
  int NextScore(uint32_t* /*state*/, uint16_t /*code*/) override { return 0; }
  int Predict(uint32_t prevCode, uint16_t* codes, int* scores, uint32_t max) override;
  int GetFloor() const override { return 0; }
  int GetWeight() const override { return 1; }
  int LearnWord(const uint16_t* codes, int count);

 private:
  UserPairStore store_;
  std::string owned_;
};

}  // namespace penlore
