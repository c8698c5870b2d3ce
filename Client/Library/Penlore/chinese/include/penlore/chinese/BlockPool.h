#pragma once
// Equal-sized blocks for the path search's many small records, carved from chunks so that no
// record costs a heap call; freed blocks are reused last freed, first out.
#include <cstdint>
#include <memory>

namespace penlore {

class BlockPool {
 public:
  // blockSize rounded up to 8 (a free block holds a pointer), chunkSize 2048 when 0. Null when
  // fewer than 16 blocks fit a chunk or the pool cannot be allocated. No chunk is taken yet.
  static std::unique_ptr<BlockPool> Create(int32_t blockSize, int32_t chunkSize);
  ~BlockPool() { Clear(); }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block, or null when no chunk memory could be had.
  void* Alloc();
  void Free(void* block);
  // Frees every chunk; blocks handed out before are gone.
  void Clear();

  int32_t BlockSize() const { return blockSize_; }
  int32_t BlocksPerChunk() const { return blocksPerChunk_; }
  int32_t ChunkCount() const;

 private:
  struct Chunk {
    Chunk* next;
    uint8_t* memory;
  };
  BlockPool() = default;
  bool Grow();

  void* freeList_ = nullptr;
  int32_t blockSize_ = 0;
  int32_t blocksPerChunk_ = 0;
  Chunk* chunks_ = nullptr;
  int32_t chunkSize_ = 0;
};

}  // namespace penlore
