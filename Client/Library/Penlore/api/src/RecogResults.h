#pragma once
// The recognizer's kept result as candidate text, shared by the recognition paths and the
// real-time results, and the check that thins out uneven alternatives.
#include <cstdint>

#include "ApiState.h"

namespace penlore {

struct SentenceResultSet;

// The engine's candidates as text in out (room units): at most candCount (10 in the candidate
// list modes 0x2000 to 0x2fff) alternatives, filtered and de-duplicated as the engine mode
// asks, always ended by one 0. Returns the units written with that 0, or 0 when the engine has
// no candidate.
int ExtractCandidates(HwrEngine& engine, const HwrParams& p, uint16_t* out, int room);

// With more than one alternative, all of them Chinese characters only: when the mean
// character scores of the later alternatives stray from the first's by more than 57/1024, only
// the first two alternatives stay.
void TrimUnevenAlternatives(SentenceResultSet* set);

}  // namespace penlore
