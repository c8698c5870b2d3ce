/*
 * Holds a fixed number of scored candidate texts and owns their arrays, freeing them in Clear and
 * on destruction.
 */
#include <cstddef>
#include <new>
#include <utility>

#include "penlore/english/EnRecognizer.h"

namespace penlore::english {

WORD_CAND_LIST::WORD_CAND_LIST(int capacity) {
  capacity_ = capacity > 0 ? capacity : 10;
  entries_ = new (std::nothrow) WORD_CAND[capacity_]();
  if (!entries_) capacity_ = 0;
}

WORD_CAND_LIST::~WORD_CAND_LIST() {
  Clear();
  delete[] entries_;
}

// Takes over text even when the list is full: it is then deleted, so the caller must not touch it
// after -1.
int WORD_CAND_LIST::Add(char* text, float score) {
  if (count_ >= capacity_) {
    delete[] text;
    return -1;
  }
  entries_[count_++] = {text, score};
  // Clear leaves these rows filled, so a reused row still holds its old segments.
  if (segments_.size() < static_cast<std::size_t>(count_)) segments_.resize(count_);
  return 0;
}

void WORD_CAND_LIST::Clear() {
  for (int i = 0; i < count_; ++i) {
    delete[] entries_[i].text;
    entries_[i] = {};
  }
  count_ = 0;
}

void WORD_CAND_LIST::Swap(WORD_CAND_LIST& other) {
  std::swap(entries_, other.entries_);
  std::swap(capacity_, other.capacity_);
  std::swap(count_, other.count_);
  segments_.swap(other.segments_);
}

}  // namespace penlore::english
