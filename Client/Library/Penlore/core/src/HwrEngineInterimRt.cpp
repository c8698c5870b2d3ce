// Stand-ins for the recognizer's ink members until the ink workspace and search are in: no ink
// is kept, so nothing is ever produced.
#include "HwrEngine.h"

namespace penlore {

int HwrEngine::AddPoints(const InkPoint*, int) { return 1; }

int HwrEngine::Update(int, int, int) { return 1; }

int HwrEngine::GetResult(int, int, int, uint16_t*, int32_t*, int* count) {
  if (count) *count = 0;
  return 0;
}

SentenceResultSet* HwrEngine::GetResultSet() { return nullptr; }

bool HwrEngine::IsSingleWideTrace() const { return false; }

}  // namespace penlore
