// Until the workspace, segmenter, lattice and search are in the engine, a writing takes no
// strokes and yields no sentence; the recognition paths then answer that nothing was produced.
#include "HwrEngine.h"

namespace penlore {

int HwrEngine::AddPoints(const InkPoint*, int) { return 0; }

int HwrEngine::Update(int, int, int) { return 0; }

int HwrEngine::GetResult(int, int, int, uint16_t*, int32_t*, int* count) {
  if (count) *count = 0;
  return 0;
}

SentenceResultSet* HwrEngine::GetResultSet() { return nullptr; }

InkWorkspace* HwrEngine::GetInk() { return nullptr; }

bool HwrEngine::IsSingleWideTrace() const { return false; }

}  // namespace penlore
