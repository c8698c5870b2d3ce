/*
 * Hands out equal blocks cut from larger chunks. Free blocks form a list threaded through their
 * own first bytes, so Alloc and Free normally just move its head. Chunks go back to the heap in
 * Clear, which leaves blocks still held dangling.
 */
#include "penlore/chinese/BlockPool.h"

#include <new>

namespace penlore {

std::unique_ptr<BlockPool> BlockPool::Create(int32_t blockSize, int32_t chunkSize) {
  if (blockSize <= 0 || chunkSize < 0) return nullptr;
  // A multiple of 8 leaves room for the list pointer in a free block and keeps it aligned.
  const int64_t size = (int64_t{blockSize} + 7) / 8 * 8;
  // Zero picks 2048 bytes. With 20-byte blocks, rounded up to 24, 84 fit: 84 * 24 + 10 is 2026,
  // while 85 would need 2050.
  const int64_t chunk = chunkSize == 0 ? 2048 : chunkSize;
  // The most blocks with n * size + n / 8 within the chunk.
  int64_t n = chunk * 8 / (8 * size + 1);
  while ((n + 1) * size + (n + 1) / 8 <= chunk) ++n;
  while (n > 0 && n * size + n / 8 > chunk) --n;
  if (n < 16) return nullptr;
  std::unique_ptr<BlockPool> pool(new (std::nothrow) BlockPool());
  if (!pool) return nullptr;
  pool->blockSize_ = static_cast<int32_t>(size);
  pool->blocksPerChunk_ = static_cast<int32_t>(n);
  pool->chunkSize_ = static_cast<int32_t>(chunk);
  return pool;
}

// A new chunk's blocks, linked in address order; the last block of a chunk is never handed
// out.
bool BlockPool::Grow() {
  Chunk* c = new (std::nothrow) Chunk{chunks_, nullptr};
  if (c == nullptr) return false;
  c->memory = new (std::nothrow) uint8_t[static_cast<std::size_t>(chunkSize_)];
  if (c->memory == nullptr) {
    delete c;
    return false;
  }
  chunks_ = c;
  void* next = nullptr;
  // Runs from high to low so that the list starts at the chunk's first block and ends in null.
  for (int32_t i = blocksPerChunk_ - 2; i >= 0; --i) {
    void* block = c->memory + static_cast<std::size_t>(i) * blockSize_;
    *static_cast<void**>(block) = next;
    next = block;
  }
  // Replaces the list, so Grow may run only when it is empty, as in Alloc.
  freeList_ = next;
  return true;
}

void* BlockPool::Alloc() {
  if (freeList_ == nullptr && !Grow()) return nullptr;
  void* block = freeList_;
  freeList_ = *static_cast<void**>(block);
  return block;
}

void BlockPool::Free(void* block) {
  if (block == nullptr) return;
  *static_cast<void**>(block) = freeList_;
  freeList_ = block;
}

void BlockPool::Clear() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    delete[] chunks_->memory;
    delete chunks_;
    chunks_ = next;
  }
  freeList_ = nullptr;
}

int32_t BlockPool::ChunkCount() const {
  int32_t n = 0;
  for (const Chunk* c = chunks_; c != nullptr; c = c->next) ++n;
  return n;
}

}  // namespace penlore
