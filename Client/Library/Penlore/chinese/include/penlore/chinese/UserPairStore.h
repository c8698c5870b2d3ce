#pragma once
// The character pairs the user wrote (which character followed which), kept in a buffer the
// caller owns and may save and hand back, with an optional read-only list of built-in
// successors. Answers the successors of a character, the most recently used first.
#include <cstdint>

namespace penlore {

class UserPairStore {
 public:
  // The learned-pair buffer: a 16-byte header {reserved, capacity, count, modified} of int32,
  // then capacity entries {uint16 first, uint16 second, int16 age, int16 hits}, little-endian.
  static constexpr int32_t kHeaderBytes = 16;
  static constexpr int32_t kEntryBytes = 8;
  static constexpr int32_t kCapacity = 1000;
  static constexpr int32_t kMinBytes = kHeaderBytes + kCapacity * kEntryBytes;  // 8016
  // Matches of one character a lookup sorts at most; the youngest are kept.
  static constexpr int32_t kLookupRoom = 256;

  // block: int32 n, int32 keys[n], int32 offsets[n], uint16 successors[...], or null.
  static UserPairStore Create(const void* block);

  // Null lets the buffer go (1); a buffer below 8016 bytes, or whose header claims more
  // entries than it holds, is refused (0, nothing attached). A zero capacity is initialised.
  int Attach(void* buf, int32_t size);
  // 1, or 0 without a buffer.
  int Learn(uint16_t first, uint16_t second);
  // Up to max successors of c into out, the rest of out[0..max-1] zero; the count written.
  int Lookup(uint16_t c, uint16_t* out, int max) const;

  bool Attached() const { return buf_ != nullptr; }

 private:
  struct Entry {
    uint16_t first;
    uint16_t second;
    int16_t age;
    int16_t hits;
  };
  int32_t Field(int i) const;
  void SetField(int i, int32_t v);
  Entry EntryAt(int32_t i) const;
  void SetEntry(int32_t i, const Entry& e);

  int32_t builtinCount_ = 0;
  const uint8_t* builtin_ = nullptr;
  uint8_t* buf_ = nullptr;
};

}  // namespace penlore
