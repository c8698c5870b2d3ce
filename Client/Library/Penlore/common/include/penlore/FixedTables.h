#pragma once
// The engine's fixed tables. Each is computed from its formula at first use.
#include <cstdint>

namespace penlore {

// A[i] = round(64 * sqrt(sin(90 degrees * i / 64))) for i = 1..64, A[0] = 9: the length of the
// shorter side of a character whose sides have the ratio i / 64.
const uint8_t* AspectLengths();  // 65 entries
// Q[d] = floor(256 / (d + 1)) for d = 1..63, Q[0] = 1, Q[64] = 0: line-density weights.
const int32_t* DensityWeights();  // 65 entries
// T[i] = round(4096 * ln(1 + exp(-4 i / 4096))): the log-add correction.
const int32_t* LogAddTable();  // 4096 entries
constexpr int kLogAddSize = 4096;
// round(16 * sqrt(v)) for v = 0..1023.
const int16_t* SqrtTable();
// round(atan(i / 64) * 128 / pi): the angle of the slope i / 64 in 256ths of a turn.
const uint8_t* AtanTable();  // 65 entries, 0..32
// round(64 * sin(k * 360 / 256 degrees)) for k = 0..64.
const int16_t* SineTable();  // 65 entries

// Per position of a 32 x 32 grid, four (cell, weight) entries of overlapping cells.
struct ZoneTables {
  uint8_t cell[32 * 32 * 4];
  uint8_t weight[32 * 32 * 4];
};
// The classifier's 7 x 7 cells, weights 0-4 (bilinear halves).
const ZoneTables& ClassifierZones();
// The pinyin variant's 40 cells (8 columns x 5 rows), weights 0-4, over the 32 x 15 grid its
// 64 x 30 plane reaches.
inline constexpr int kPinyinGridRows = 15;
const ZoneTables& PinyinZones();
// The English recognizer's 3 x 3 zones, weights 0-225.
const ZoneTables& EnglishZones();

// Angle of (dx, dy) in 256ths of a turn, y growing downward: right 0, down 64, left 128, up 192.
int StepAngle(int dx, int dy);

}  // namespace penlore
