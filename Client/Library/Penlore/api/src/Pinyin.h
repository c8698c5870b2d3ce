#pragma once
// The library's pinyin services over its built-in data: handwritten syllables through the
// pinyin classifier instance, and the syllable lookups behind py2hz, py2bz and py2monophone.
#include <cstdint>

#include "penlore/HwrPoint.h"

namespace penlore {

// The built-in syllables: tone-marked texts with their forms, 0-padded to kSyllableUnits.
inline constexpr int kSyllableUnits = 8;
int SyllableCount();
// Index of the 0-ended syllable (at most kSyllableUnits units are read), or -1.
int FindSyllable(const uint16_t* syllable);

// The pinyin classifier: the label texts of at most 10 best syllables, each followed by a 0,
// never more than outMax units (a label that does not fit is cut). Distances go to scores when
// given (room for outMax). Returns the units written. The instance is made on first use and
// lives until the library is unloaded; callers serialise.
int RecognizeSyllables(const HwrPoint* points, int count, uint16_t* out, int32_t* scores,
                       int outMax);
// The pinyin path of Inkr_Recognize: at most 1024 units are recognised; out receives the
// candidates up to and including the 0 that ends the maxCand-th, or up to the last 0 written
// when there are fewer. Returns that length (0 when no candidate fits).
int RecognizePinyin(const HwrPoint* points, int count, uint16_t* out, int outMax, int maxCand);

}  // namespace penlore
