// The big-endian reader the table loaders share.
#include "penlore/english/MemStream.h"

#include <cstring>
#include <new>

namespace penlore::english {

// Null comes back for an empty blob and for a failed allocation alike, so one test by the caller
// covers both.
std::unique_ptr<MemStream> MemStream::Create(const void* blob, size_t size) {
  if (blob == nullptr || size == 0) return nullptr;
  return std::unique_ptr<MemStream>(new (std::nothrow)
                                        MemStream(static_cast<const uint8_t*>(blob), size));
}

bool MemStream::ReadBytes(uint8_t* out, size_t count) {
  // A refused read copies nothing and leaves the position where it was.
  if (count > Remaining()) return false;
  std::memcpy(out, start_ + pos_, count);
  pos_ += count;
  return true;
}

bool MemStream::Read16(uint16_t* out, size_t count) {
  // Dividing what is left, instead of multiplying count, keeps a huge count from wrapping: with 7
  // bytes left, 3 values pass and 4 are refused.
  if (count > Remaining() / 2) return false;
  for (size_t i = 0; i < count; ++i, pos_ += 2) {
    out[i] = static_cast<uint16_t>((start_[pos_] << 8) | start_[pos_ + 1]);
  }
  return true;
}

bool MemStream::Read32(uint32_t* out, size_t count) {
  if (count > Remaining() / 4) return false;
  for (size_t i = 0; i < count; ++i, pos_ += 4) {
    out[i] = (uint32_t{start_[pos_]} << 24) | (uint32_t{start_[pos_ + 1]} << 16) |
             (uint32_t{start_[pos_ + 2]} << 8) | uint32_t{start_[pos_ + 3]};
  }
  return true;
}

}  // namespace penlore::english
