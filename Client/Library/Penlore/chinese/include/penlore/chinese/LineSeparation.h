#pragma once
// Where a multi-line writing changes from one line to the next. Both entry points take the
// whole writing in writing order and answer the number of line breaks; break k fills record k
// of the caller's array: field 0 the last point of the line above, field 1 the first point of
// the line below (indices into the list). No state is kept between calls.
#include <cstdint>

#include "penlore/HwrPoint.h"

namespace penlore {

inline constexpr int kBreakFields = 14;  // int32 per break record
inline constexpr int kMaxBreaks = 256;   // records of the caller's array
inline constexpr int kMaxResamplePoints = 10240;

int SplitLinesZh(const HwrPoint* pts, int n, int inkLeft, int inkTop, int inkRight, int inkBottom,
                 int areaLeft, int areaTop, int areaRight, int areaBottom, int32_t* breaks);
// The same without the tall-line step.
int SplitLinesEn(const HwrPoint* pts, int n, int inkLeft, int inkTop, int inkRight, int inkBottom,
                 int areaLeft, int areaTop, int areaRight, int areaBottom, int32_t* breaks);

// One pen jump of a line examined for rows written one under another. Point indices are
// relative to the line's first point; coordinates relative to its box.
struct DriftRecord {
  int32_t lastBefore;
  int32_t firstAfter;
  int32_t dx, dy;
  int32_t x1, y1;
  int32_t rowStep;                             // set when confirmed
  int32_t maxY;                                // largest relative y before the jump
  int32_t overlap;                             // percent, set when confirmed
  int32_t boxMinX, boxMinY, boxMaxX, boxMaxY;  // points since the previous break, when confirmed
};

inline constexpr int kMaxDriftRecords = 512;  // kept by one scan
inline constexpr int kMaxDriftBreaks = 128;   // more records than this never split

// The confirmed breaks of one tall line (0 = none); out needs room for kMaxDriftBreaks.
int DriftSplit(const HwrPoint* pts, int n, int minX, int minY, int maxX, int maxY, int areaLeft,
               int areaTop, int areaRight, int areaBottom, DriftRecord* out);

}  // namespace penlore
