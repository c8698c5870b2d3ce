/*
 * Tests the ring's index arithmetic, selection and mark, the batch rules of the point ring built
 * on it, and the heap sort. The large rings are created on the heap to keep their slots off the
 * stack. Indices and slots are checked separately, because an index keeps growing while its slot
 * wraps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "penlore/HeapSort.h"
#include "penlore/PointBuffer.h"
#include "penlore/RingBuffer.h"

namespace penlore {
namespace {

TEST(PenloreRingBuffer, IndicesWrapOntoSlotsAndNeverBeforeTheArray) {
  auto ring = std::make_unique<PairBuffer>();
  EXPECT_EQ(ring->Capacity(), 512);
  // Compares addresses rather than values: indices a whole capacity apart must name the same slot.
  EXPECT_EQ(ring->At(ring->Capacity() + 3), ring->At(3));
  EXPECT_EQ(ring->At(5 * 512 + 7), ring->At(7));
  // Back() of an empty ring addresses index -1: a slot of the ring, the last one.
  EXPECT_EQ(ring->Back(), ring->At(511));
}

TEST(PenloreRingBuffer, PushRefusesAFullRingInsteadOfOverwritingItsHead) {
  RingBuffer<int32_t, 4> ring;
  for (int v = 0; v < 4; ++v) EXPECT_TRUE(ring.Push(v));
  EXPECT_FALSE(ring.Push(99));
  EXPECT_EQ(ring.Count(), 4);
  EXPECT_EQ(*ring.HeadItem(), 0);
  // Moving the head is what frees room; the push then uses index 4, which wraps to slot 0.
  ring.SetHead(1);
  EXPECT_TRUE(ring.Push(4));
  EXPECT_EQ(*ring.At(0), 4);  // the slot the head left
  EXPECT_EQ(*ring.Back(), 4);
  EXPECT_EQ(ring.LastIndex(), 4);
}

TEST(PenloreRingBuffer, ExtendSelectionGrowsOnlyToTheNewEnd) {
  auto points = std::make_unique<PointBuffer>();
  // A fresh ring has an empty selection at the head, so the first call restarts it there and
  // includes index 7.
  points->ExtendSelection(7);
  EXPECT_EQ(points->SelHead(), 0);
  EXPECT_EQ(points->SelLast(), 7);
  points->ExtendSelection(7);
  EXPECT_EQ(points->SelHead(), 0);
  EXPECT_EQ(points->SelTail(), 8);
  points->ExtendSelection(9);
  EXPECT_EQ(points->SelHead(), 0);
  EXPECT_EQ(points->SelLast(), 9);
  EXPECT_EQ(points->SelectionCount(), 10);

  // An empty selection after the head stays where it is; one at the head restarts there.
  points->SetHead(2);
  // A last index one below the first makes an empty selection at 5. As 5 lies after the head, the
  // start survives.
  points->SetSelection(5, 4);
  points->ExtendSelection(8);
  EXPECT_EQ(points->SelHead(), 5);
  EXPECT_EQ(points->SelLast(), 8);
  // The end, 4, lies before the start, 6, so the selection restarts at the head, now 2.
  points->SetSelection(6, 3);  // inverted
  points->ExtendSelection(8);
  EXPECT_EQ(points->SelHead(), 2);
  EXPECT_EQ(points->SelLast(), 8);
}

TEST(PenloreRingBuffer, ResetSelectionLeavesAnEmptySelectionAtTheHead) {
  auto points = std::make_unique<PointBuffer>();
  for (int i = 0; i < 10; ++i) points->Push(InkPoint{i, i, 1});
  points->SetSelection(2, 6);
  // Only the selection is reset; as it is empty, its last index is one below its head.
  points->ResetSelection();
  EXPECT_EQ(points->SelHead(), 0);
  EXPECT_EQ(points->SelTail(), 0);
  EXPECT_EQ(points->SelectionCount(), 0);
  EXPECT_EQ(points->SelLast(), -1);
}

TEST(PenloreRingBuffer, MarkTailMarksOnePastTheLastItem) {
  auto pairs = std::make_unique<PairBuffer>();
  // Head and tail must move together, or the ring would count items that were never pushed. Seven
  // pushes from index 5 leave the tail at 12.
  pairs->SetHead(5);
  pairs->SetTail(5);
  for (int k = 5; k <= 11; ++k) pairs->Push(IntPair{k, 10 * k});
  EXPECT_EQ(pairs->Count(), 7);
  EXPECT_EQ(pairs->MarkTail(), 12);
  EXPECT_EQ(pairs->Mark(), 12);
  EXPECT_EQ(pairs->MarkItem(), pairs->At(12 % 512));
  pairs->Clear();
  EXPECT_EQ(pairs->Head(), 0);
  EXPECT_EQ(pairs->Tail(), 0);
  EXPECT_EQ(pairs->Mark(), 0);
}

std::vector<InkPoint> Held(const PointBuffer& b) {
  std::vector<InkPoint> out;
  // Walks indices, not slots, and so also reads correctly after the ring has wrapped.
  for (int i = b.Head(); i < b.Tail(); ++i) out.push_back(*b.At(i));
  return out;
}

MATCHER_P3(PointIs, x, y, flags, "") { return arg.x == x && arg.y == y && arg.flags == flags; }

TEST(PenlorePointBuffer, SeparatesBatchesHalfwayAndDropsTheClosingPenUp) {
  auto b = std::make_unique<PointBuffer>();
  InkPoint first[] = {{1, 1, 1}, {2, 3, 1}, {3, 5, 1}, {-1, -1, 0}};
  ASSERT_EQ(b->AddPoints(first, 4), 1);
  EXPECT_EQ(b->Mark(), 0);
  EXPECT_EQ(b->Count(), 3);  // no separator before the first batch, no closing pen-up

  InkPoint second[] = {{10, 0, 1}, {12, 0, 1}, {-1, -1, 0}};
  ASSERT_EQ(b->AddPoints(second, 3), 1);
  EXPECT_EQ(b->Mark(), 3);
  std::vector<InkPoint> held = Held(*b);
  ASSERT_EQ(held.size(), 6u);
  // Halfway between (3, 5) and (10, 0) is (6.5, 2.5), cut to (6, 2). Flags 0 marks it as pen up,
  // so the two strokes stay apart.
  EXPECT_THAT(held[3], PointIs(6, 2, 0));
  EXPECT_THAT(held[4], PointIs(10, 0, 1));

  // Halfway truncates toward zero.
  auto c = std::make_unique<PointBuffer>();
  InkPoint left[] = {{-3, -7, 1}};
  // Neither batch has a closing pen-up point, so both points are stored. The separator at index 1
  // comes from -3 / 2 = -1 and -7 / 2 = -3.
  InkPoint right[] = {{0, 0, 1}};
  ASSERT_EQ(c->AddPoints(left, 1), 1);
  ASSERT_EQ(c->AddPoints(right, 1), 1);
  EXPECT_THAT(*c->At(1), PointIs(-1, -3, 0));
}

TEST(PenlorePointBuffer, RefusesBadBatchesWithoutChange) {
  auto b = std::make_unique<PointBuffer>();
  std::vector<InkPoint> big(1024, InkPoint{4, 4, 1});
  InkPoint pen_up{-1, -1, 0};
  InkPoint pen_down{7, 7, 1};
  // 1024 is the first size refused; 1023 is accepted below.
  EXPECT_EQ(b->AddPoints(big.data(), 1024), 0);
  EXPECT_EQ(b->AddPoints(big.data(), 0), 0);
  EXPECT_EQ(b->AddPoints(big.data(), -5), 0);
  EXPECT_EQ(b->AddPoints(nullptr, 3), 0);
  EXPECT_EQ(b->AddPoints(&pen_up, 1), 0);
  EXPECT_EQ(b->Count(), 0);
  EXPECT_EQ(b->AddPoints(&pen_down, 1), 1);
  EXPECT_EQ(b->AddPoints(big.data(), 1023), 1);
  // The single point, the separator and the large batch.
  EXPECT_EQ(b->Count(), 1 + 1 + 1023);
}

TEST(PenlorePointBuffer, DropsPointsOnceFullAndThenRefuses) {
  auto b = std::make_unique<PointBuffer>();
  std::vector<InkPoint> batch(1000);
  for (int i = 0; i < 1000; ++i) batch[i] = InkPoint{i, -i, 1};
  for (int k = 0; k < 4; ++k) ASSERT_EQ(b->AddPoints(batch.data(), 1000), 1);
  // Four batches of 1000 and the three separators between them.
  EXPECT_EQ(b->Count(), 4003);
  // There is room for 93 more: the separator and 92 points. The batch still counts as accepted
  // although its rest is dropped.
  ASSERT_EQ(b->AddPoints(batch.data(), 1000), 1);
  EXPECT_EQ(b->Count(), 4096);
  EXPECT_THAT(*b->Back(), PointIs(91, -91, 1));  // the separator, then points 0..91 fitted
  int mark = b->Mark();
  EXPECT_EQ(b->AddPoints(batch.data(), 3), 0);
  // A full ring is refused before the mark moves, so the mark still names the last accepted batch.
  EXPECT_EQ(b->Mark(), mark);
  EXPECT_EQ(b->Count(), 4096);
}

TEST(PenloreHeapSort, SortsLikeTheStandardSort) {
  // The fixed seed repeats the same data on each run. The sizes cover arrays too short to sort, a
  // last parent with one child or two, and longer heaps.
  std::mt19937 rng(31);
  for (int n : {0, 1, 2, 3, 7, 64, 1000}) {
    std::vector<int32_t> v(n);
    std::vector<float> f(n);
    for (int i = 0; i < n; ++i) {
      v[i] = static_cast<int32_t>(rng() % 50) - 25;  // many repeats
      f[i] = static_cast<float>(static_cast<int32_t>(rng() % 2001) - 1000) / 7.0f;
    }
    std::vector<int32_t> want = v;
    std::vector<float> want_f = f;
    std::sort(want.begin(), want.end());
    std::sort(want_f.begin(), want_f.end());
    HeapSort(v.data(), n);
    HeapSort(f.data(), n);
    EXPECT_EQ(v, want) << n;
    EXPECT_EQ(f, want_f) << n;
  }
  int32_t one = 5;
  HeapSort(&one, 1);
  // Negative counts and a null array must return before any element is touched.
  HeapSort(&one, -3);
  HeapSort(static_cast<int32_t*>(nullptr), 4);
  EXPECT_EQ(one, 5);
}

}  // namespace
}  // namespace penlore
