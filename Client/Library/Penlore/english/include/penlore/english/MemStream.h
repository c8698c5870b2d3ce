#pragma once
// Big-endian reader over a caller's blob (the caller keeps the blob alive): the recognizer's
// table loaders read their built-in data through it. A read that would pass the end fails and
// leaves the position where it was.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace penlore::english {

class MemStream {
 public:
  // Null for a null blob or a size of 0.
  static std::unique_ptr<MemStream> Create(const void* blob, size_t size);

  bool ReadBytes(uint8_t* out, size_t count);
  // count big-endian items, stored in host order.
  bool Read16(uint16_t* out, size_t count);
  bool Read32(uint32_t* out, size_t count);
  size_t Remaining() const { return size_ - pos_; }

 private:
  MemStream(const uint8_t* start, size_t size) : start_(start), size_(size) {}

  size_t pos_ = 0;
  const uint8_t* start_;
  size_t size_;
};

}  // namespace penlore::english
