/*
 * Sorts through a max-heap: the largest value moves to the end and the heap shrinks by one. Both
 * overloads share one template.
 */
#include "penlore/HeapSort.h"

#include <utility>

namespace penlore {
namespace {

template <typename T>
void SiftDown(T* v, int root, int n) {
  for (;;) {
    int child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && v[child] < v[child + 1]) ++child;
    // Stopping on equal values ends the descent early when values repeat.
    if (!(v[root] < v[child])) return;
    std::swap(v[root], v[child]);
    root = child;
  }
}

template <typename T>
void HeapSortOf(T* v, int n) {
  if (v == nullptr || n < 2) return;
  // Nodes from n / 2 on are leaves and already heaps.
  for (int i = n / 2 - 1; i >= 0; --i) SiftDown(v, i, n);
  for (int end = n - 1; end > 0; --end) {
    std::swap(v[0], v[end]);
    SiftDown(v, 0, end);
  }
}

}  // namespace

void HeapSort(int32_t* values, int n) { HeapSortOf(values, n); }
void HeapSort(float* values, int n) { HeapSortOf(values, n); }

}  // namespace penlore
