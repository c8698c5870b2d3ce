#pragma once
// The geometry model ("geo"): where a character sits in a written line and what shape its box
// has, per class, so that line recognition can tell a whole character from one of its halves.
#include <cstdint>
#include <map>
#include <vector>

#include "penlore/classifier/ModelFormat.h"
#include "penlore/tools/StrokeData.h"

namespace penlore::tools {

struct GeoOptions {
  int samplesPerClass = 12;
  int prototypes = 2;
  // Units of the model's space per within-class deviation of a feature: sets how much a box
  // of the wrong shape costs against the classifier's scores. At 48 a half of a left-right
  // character (反 of 服, narrow beside the line's height) cost a few hundredths of a
  // classifier score step and lines read the halves; at 152 (ten times the cost) the geometry
  // keeps them whole, while a character that fits its place loses next to nothing.
  double unit = 152;
  int threads = 4;
};

// The eight geometry features of a character written into a line (its ink in the package's
// box on the line, the line's centre and character height drawn around it), as the line
// segmenter hands them to the engine. Sample `index` of the character.
void GeoSample(const CharStrokes& c, uint32_t index, int16_t* features);

// Kind 3 over the eight features, with a catch-all class (0xFFFF) for codes it lacks.
PrototypeModel TrainGeoModel(const std::vector<CharStrokes>& chars,
                             const std::map<uint32_t, int>& gbLevels, const GeoOptions& options);

}  // namespace penlore::tools
