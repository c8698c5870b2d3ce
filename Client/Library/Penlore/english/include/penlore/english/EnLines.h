#pragma once
// Lines of joined writing told apart by their baselines. Joined words are long strokes whose
// ascenders and descenders reach into the lines above and below, so neither a blank band
// between the lines nor a pen jump marks where the next line starts; the middle of the strokes
// (their x-height band) does. This runs after the line separation of the multi-line export and
// only adds breaks.
#include <cstdint>

#include "penlore/HwrPoint.h"

namespace penlore::english {

// The first points of the lines after the first within points [first, last] (pen-ups as
// (-1, -1), y down): a stroke starts a new line when its middle lies at least
// kLineStep x-heights below the middle of the line so far and it starts left of that line's
// right end. Writes at most max indices to starts and returns their count.
inline constexpr double kLineStep = 1.6;
int BaselineLineStarts(const HwrPoint* pts, int first, int last, int32_t* starts, int max);

// Adds the breaks BaselineLineStarts finds inside every line of a separation that gave `breaks`
// records (record k: int32 [0] the last point of line k, [1] the first of line k + 1, `fields`
// int32 a record, room for maxBreaks records; other fields are left 0) over `count` points;
// returns the new number of breaks.
int SplitJoinedLines(const HwrPoint* pts, int count, int breakCount, int32_t* breaks, int fields,
                     int maxBreaks);

}  // namespace penlore::english
