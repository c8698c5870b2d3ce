#pragma once
// Second readings of ink written in pieces: someone copying letter forms, or printing them,
// lifts the pen wherever two lines of a letter meet and draws each line from whichever end
// comes first, often upward. The pieces whose ends meet are joined into one stroke and every
// stroke is turned to run down the page (across it left to right where it runs mostly across;
// anticlockwise where it closes on itself), as a writer of joined letters moves.
#include <vector>

#include "penlore/english/EnRecognizer.h"

namespace penlore::english {

// The ink's strokes so joined and turned, each ended by a pen-up point. With atCorners the
// strokes are first cut where they turn sharply, and pieces join only where the pen would turn
// by less than a right angle: a line carried on into a piece drawn from its far end comes apart.
// False (and out left empty) when nothing was joined or cut, so the ink reads as it stands.
bool RestrokeInk(const EnPoint* points, int count, bool atCorners, std::vector<EnPoint>* out);

}  // namespace penlore::english
