#pragma once
// The classifier's arena: every working array of a recognition comes from the work buffer,
// so a recognition allocates nothing from the heap.
#include <cstdint>

namespace penlore {

struct ScratchArena {
  static constexpr int kMaxBlocks = 24;

  uint8_t* base;
  int32_t size;
  int32_t used;
  int32_t committed;  // bytes that no release or reset gives back
  int32_t blocks[kMaxBlocks];
  int32_t top;
  int32_t highWater;

  void Init(uint8_t* base, int32_t size);
  // Null when the block does not fit or the block stack is full. Sizes are rounded up to a
  // multiple of 8 so that records holding pointers stay aligned.
  void* Alloc(int64_t bytes);
  template <typename T>
  T* AllocArray(int64_t n) {
    return n < 0 ? nullptr : static_cast<T*>(Alloc(n * static_cast<int64_t>(sizeof(T))));
  }
  // Releases the most recent block.
  void Release();
  // Keeps the blocks in use for good (the loaded models).
  void Commit();
  // Gives back everything since the last commit.
  void Reset();
};

// Releases every block allocated while it lives.
class ArenaScope {
 public:
  explicit ArenaScope(ScratchArena& arena) : arena_(arena), depth_(arena.top) {}
  ~ArenaScope() {
    while (arena_.top > depth_) arena_.Release();
  }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  ScratchArena& arena_;
  int32_t depth_;
};

}  // namespace penlore
