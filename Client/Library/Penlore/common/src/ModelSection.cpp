/*
 * Parses one section into a view that points into the caller's data, so that data must outlive it;
 * end serves as the next section's pos.
 */
#include "penlore/ModelSection.h"

#include <cstring>

#include "penlore/EngineUtil.h"

namespace penlore {

bool ReadSection(const uint8_t* data, int64_t size, int64_t pos, SectionView* out) {
  if (!data || pos < 0 || pos >= size) return false;
  int64_t nl = pos;
  while (nl < size && nl - pos <= kMaxTagLength && data[nl] != '\n') ++nl;
  if (nl >= size || nl - pos > kMaxTagLength) return false;
  int64_t at = nl + 1;
  if (size - at < 4) return false;
  int32_t length;
  std::memcpy(&length, data + at, 4);
  at += 4;
  // Comparing with the remaining bytes avoids an overflowing sum.
  if (length < 0 || length > size - at) return false;
  *out = {data + pos, static_cast<int>(nl - pos), data + at, length, at + length};
  return true;
}

bool TagIs(const SectionView& s, const char* name) {
  // The length test keeps a short tag from being compared past its end.
  return s.tagLength >= 3 && NameCmpN(reinterpret_cast<const char*>(s.tag), name, 3) == 0;
}

}  // namespace penlore
