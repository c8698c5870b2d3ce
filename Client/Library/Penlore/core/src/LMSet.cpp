/*
 * Walks a model payload section by section and keeps pointers into the caller's bytes, so that
 * buffer must outlive the set.
 */
#include "LMSet.h"

#include "penlore/ModelSection.h"

namespace penlore {

int LMSet::Load(const void* data, int size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || size < 1) return 0;
  int64_t pos = 0;
  while (pos < size) {
    SectionView s;
    if (!ReadSection(bytes, size, pos, &s)) return 0;
    if (TagIs(s, "chn")) {
      slots_[0] = {s.payload, s.length};
    } else if (TagIs(s, "nam")) {
      slots_[2] = {s.payload, s.length};
    } else if (!TagIs(s, "tim") && !TagIs(s, "tel")) {
      // The slot starts at this section's tag, not its payload: after a 9-byte "tel" section it
      // begins at offset 9.
      slots_[0] = {bytes + pos, static_cast<int32_t>(size - pos)};
      break;
    }
    pos = s.end;
  }
  return 1;
}

void LMSet::SetCurrent(int index) {
  if (index >= 0 && index < kSlots) current_ = index;
}

int LMSet::LoadUserWords(const void* buffer, int size) {
  // Cleared before the size check, so a refused buffer also detaches the earlier one.
  userWords_ = {};
  if (buffer && size < kMinUserWordBytes) return 0;
  userWords_ = {static_cast<const uint8_t*>(buffer), buffer ? size : 0};
  return 1;
}

int LMSet::LearnWord(const uint16_t*, int) { return 0; }

int LMSet::Predict(uint16_t*, int) { return HasCurrent() ? 0 : -1; }

}  // namespace penlore
