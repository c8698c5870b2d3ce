/*
 * Checks how a BlockPool rounds block sizes, refuses unusable requests, hands out distinct blocks
 * aligned to 8 bytes, grows by a chunk and reuses freed blocks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "penlore/chinese/BlockPool.h"

namespace penlore {
namespace {

// Sizes round up to a multiple of 8, so 20 becomes 24 and 1 becomes 8; 84 blocks of 24 take 2016
// bytes.
TEST(PenloreBlockPool, ChunksHoldTheBlocksThatFit) {
  struct Case {
    int32_t block, chunk;
    int32_t size, perChunk;  // 0: refused
  } cases[] = {{24, 0, 24, 84}, {40, 0, 40, 51}, {20, 0, 24, 84}, {1, 0, 8, 252},
               {24, 100, 0, 0}, {2048, 0, 0, 0}, {0, 0, 0, 0},    {24, -1, 0, 0}};
  for (const Case& c : cases) {
    auto pool = BlockPool::Create(c.block, c.chunk);
    if (c.perChunk == 0) {
      EXPECT_EQ(pool, nullptr) << c.block << "/" << c.chunk;
      continue;
    }
    ASSERT_NE(pool, nullptr) << c.block;
    EXPECT_EQ(pool->BlockSize(), c.size) << c.block;
    EXPECT_EQ(pool->BlocksPerChunk(), c.perChunk) << c.block;
    EXPECT_EQ(pool->ChunkCount(), 0) << c.block;
  }
}

TEST(PenloreBlockPool, AChunkServesAllButItsLastBlockAndFreedBlocksComeBackFirst) {
  auto pool = BlockPool::Create(24, 0);
  ASSERT_NE(pool, nullptr);
  std::set<uintptr_t> seen;
  // 83 is one less than the 84 blocks of a chunk, so the next Alloc must open a second chunk.
  for (int i = 0; i < 83; ++i) {
    void* b = pool->Alloc();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    std::memset(b, 0xAB, 24);  // the whole block is the caller's
    EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(b)).second) << i;
  }
  EXPECT_EQ(pool->ChunkCount(), 1);
  void* next = pool->Alloc();
  EXPECT_EQ(pool->ChunkCount(), 2);
  EXPECT_EQ(seen.count(reinterpret_cast<uintptr_t>(next)), 0u);
  void* a = pool->Alloc();
  // Freed blocks return last in, first out: a is freed last and comes back first.
  pool->Free(next);
  pool->Free(a);
  EXPECT_EQ(pool->Alloc(), a);
  EXPECT_EQ(pool->Alloc(), next);
  pool->Clear();
  EXPECT_EQ(pool->ChunkCount(), 0);
  EXPECT_NE(pool->Alloc(), nullptr);  // a cleared pool grows again
}

}  // namespace
}  // namespace penlore
