#pragma once
// The conversion and homophone tables of the library.
#include <cstdint>

#include "penlore/EmbeddedData.h"

namespace penlore {

struct ConversionTables {
  Units tradToSimp;      // (traditional, simplified) pairs sorted by the first
  Units simpToTrad;      // (simplified, traditional) pairs sorted by the first
  Units homophoneIndex;  // (character, syllable number) pairs sorted by character
  Units syllableStart;   // first entry of every syllable in syllableChars
  Units syllableChars;   // characters grouped by syllable
};

ConversionTables Tables();
// The characters of every reading of c, up to outMax; c alone when it has no reading.
int Homophones(const ConversionTables& t, uint16_t c, uint16_t* out, int outMax);

}  // namespace penlore
