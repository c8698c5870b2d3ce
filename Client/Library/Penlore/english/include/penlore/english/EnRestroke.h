#pragma once
// Other readings of a written word. Someone copying letter forms, or printing them, lifts the
// pen wherever two lines of a letter meet and draws each line from whichever end comes first,
// often upward: the pieces whose ends meet are joined into one stroke and every stroke is turned
// to run down the page (across it left to right where it runs mostly across; anticlockwise where
// it closes on itself), as a writer of joined letters moves. A hand that sweeps up into its
// first letter is read without the sweep.
#include <vector>

#include "penlore/english/EnRecognizer.h"

namespace penlore::english {

// The ink's strokes so joined and turned, each ended by a pen-up point. With atCorners the
// strokes are first cut where they turn sharply, and pieces join only where the pen would turn
// by less than a right angle: a line carried on into a piece drawn from its far end comes apart.
// False (and out left empty) when nothing was joined or cut, so the ink reads as it stands.
bool RestrokeInk(const EnPoint* points, int count, bool atCorners, std::vector<EnPoint>* out);

// The ink without a lead-in: the first stroke's run up to its first sharp corner when it
// rises to the right from the lower half of the writing, shorter than 0.6 of its height, as a
// hand sweeps up into the first letter. False (and out left empty) without one.
bool TrimLeadIn(const EnPoint* points, int count, std::vector<EnPoint>* out);

}  // namespace penlore::english
