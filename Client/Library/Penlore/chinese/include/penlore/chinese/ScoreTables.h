#pragma once
// The two table-driven functions the path search combines its scores with. Scores are 4096
// times a natural logarithm throughout the Chinese recognizer.
#include <cstdint>

// In the Chinese recognizer's own namespace: the classifier has a LogAdd on its own scale.
namespace penlore {
namespace chinese {

// 4096 ln(e^(a/4096) + e^(b/4096)) to within the table's step of 8; INT32_MIN acts as minus
// infinity.
int32_t LogAdd(int32_t a, int32_t b);
// The nearest integer to 16 sqrt(n) below 1024, else 512.
int32_t ScaledSqrt(uint32_t n);

}  // namespace chinese
}  // namespace penlore
