#pragma once
// The fixed-capacity rings that hold every sequence of the recognizers. Indices only grow
// between resets; index i lives in slot i modulo the capacity. Nothing here allocates.
#include <cstdint>

namespace penlore {

template <typename T, int N>
class RingBuffer {
  static_assert(N > 0, "a ring needs room");

 public:
  RingBuffer() = default;

  // The slot of index i. A negative index (Back() of an empty ring) still lands on a slot of
  // the ring instead of before it.
  T* At(int32_t i) { return &slots_[Slot(i)]; }
  const T* At(int32_t i) const { return &slots_[Slot(i)]; }

  int32_t Capacity() const { return capacity_; }
  int32_t Count() const { return tail_ - head_; }
  bool Empty() const { return tail_ == head_; }
  bool Full() const { return tail_ - head_ >= capacity_; }
  void Clear() { head_ = tail_ = mark_ = selHead_ = selTail_ = 0; }

  int32_t Head() const { return head_; }
  T* HeadItem() { return At(head_); }
  void SetHead(int32_t i) { head_ = i; }
  int32_t Tail() const { return tail_; }
  void SetTail(int32_t i) { tail_ = i; }
  int32_t LastIndex() const { return tail_ - 1; }
  T* Back() { return At(tail_ - 1); }
  const T* Back() const { return At(tail_ - 1); }

  // Appends v at the tail; refuses (false) when the ring is full, so no record is overwritten.
  bool Push(const T& v) {
    if (Full()) return false;
    *At(tail_) = v;
    ++tail_;
    return true;
  }

  int32_t Mark() const { return mark_; }
  void SetMark(int32_t i) { mark_ = i; }
  int32_t MarkTail() {
    mark_ = tail_;
    return mark_;
  }
  T* MarkItem() { return At(mark_); }

  // The selection is the half-open range [selHead, selTail).
  int32_t SelHead() const { return selHead_; }
  int32_t SelLast() const { return selTail_ - 1; }
  int32_t SelTail() const { return selTail_; }
  int32_t SelectionCount() const { return selTail_ - selHead_; }
  void SetSelection(int32_t first, int32_t last) {
    selHead_ = first;
    selTail_ = last + 1;
  }
  // Makes the selection end at last; a selection that is empty at or before the head, or
  // inverted, restarts at the head.
  void ExtendSelection(int32_t last) {
    if (selHead_ < selTail_ || (selHead_ == selTail_ && head_ < selHead_)) {
      if (selTail_ != last + 1) selTail_ = last + 1;
    } else {
      selHead_ = head_;
      selTail_ = last + 1;
    }
  }
  void ResetSelection() { selHead_ = selTail_ = head_; }

 private:
  static int32_t Slot(int32_t i) {
    int32_t s = i % N;
    return s < 0 ? s + N : s;
  }

  // N + 1 slots, the last never addressed, then the six indices: the layout the engine's
  // records are described in.
  T slots_[N + 1] = {};
  int32_t capacity_ = N;
  int32_t head_ = 0;
  int32_t tail_ = 0;
  int32_t mark_ = 0;  // written before first use by its owners; zero keeps it defined anyway
  int32_t selHead_ = 0;
  int32_t selTail_ = 0;
};

struct IntPair {
  int32_t key;
  int32_t value;
};

// The ordered key/value lists of the segmenter and the English ink.
using PairBuffer = RingBuffer<IntPair, 512>;
// A sorted list of trace indices.
using IntRing = RingBuffer<int32_t, 512>;
// The segmenter's crossing-matrix store.
using LongIntRing = RingBuffer<int32_t, 16384>;

}  // namespace penlore
