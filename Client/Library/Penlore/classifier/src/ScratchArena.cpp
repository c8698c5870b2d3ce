/*
 * Hands out 8-byte-rounded blocks from a borrowed buffer in stack order, with Release dropping the
 * newest block and Commit making all current ones permanent.
 */
#include "penlore/classifier/ScratchArena.h"

namespace penlore {

void ScratchArena::Init(uint8_t* b, int32_t s) {
  base = b;
  size = s;
  used = committed = top = highWater = 0;
}

void* ScratchArena::Alloc(int64_t bytes) {
  if (bytes < 0 || top >= kMaxBlocks) return nullptr;
  // Rounding up keeps later offsets multiples of 8: 13 bytes take 16.
  int64_t rounded = (bytes + 7) & ~int64_t{7};
  if (rounded > size - used) return nullptr;
  blocks[top++] = used;
  void* p = base + used;
  used += static_cast<int32_t>(rounded);
  if (used > highWater) highWater = used;
  return p;
}

void ScratchArena::Release() {
  if (top > 0) used = blocks[--top];
  // Memory below the committed mark is not given back.
  if (used < committed) used = committed;
}

void ScratchArena::Commit() {
  committed = used;
  top = 0;
}

void ScratchArena::Reset() {
  used = committed;
  top = 0;
}

}  // namespace penlore
