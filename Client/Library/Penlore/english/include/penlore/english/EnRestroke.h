#pragma once
// A second reading of ink written in pieces: someone copying letter forms, or printing them,
// lifts the pen wherever two lines of a letter meet and draws each line from whichever end
// comes first, often upward. The pieces whose ends meet are joined into one stroke and every
// stroke is turned to run down the page (across it left to right where it runs mostly across),
// as a writer of joined letters moves.
#include <vector>

#include "penlore/english/EnRecognizer.h"

namespace penlore::english {

// The ink's strokes so joined and turned, each ended by a pen-up point; false (and out left
// empty) when no two strokes meet, so the ink reads as it stands.
bool RestrokeInk(const EnPoint* points, int count, std::vector<EnPoint>* out);

}  // namespace penlore::english
