#pragma once
// In-place ascending heap sort without extra memory, for the line separation and the English
// size statistics. Fewer than two values leave the array as it is.
#include <cstdint>

namespace penlore {

void HeapSort(int32_t* values, int n);
void HeapSort(float* values, int n);

}  // namespace penlore
