#pragma once
// Recognition of a whole writing behind the exports Inkr_Recognize, Inkr_RecognizeHZ,
// Inkr_RecognizeEnglishMultiLine and Inkr_GetResultPoint. The callers have checked the state
// and the point list (leading pen-ups removed, closed by a pen-up); these functions keep the
// stores of the last recognition that Inkr_GetResultPoint reads.
#include <cstdint>

#include "penlore/HwrPoint.h"

namespace penlore {

inline constexpr int kMaxParts = 5;
inline constexpr int kPartPoints = 2048;
inline constexpr int kPartText = 256;
inline constexpr int kJoinedText = 1024;
inline constexpr int kMaxLines = 16;
inline constexpr int kLineCodes = 32;  // with the terminating 0
inline constexpr int kEnLineUnits = 320;
inline constexpr int kTraceRow = 128;
inline constexpr int kStoredCands = 20;

// Inkr_Recognize after the checks: units written to out, or -1/-2/-3.
int RecognizeWhole(HwrPoint* points, int count, uint16_t* out, int outMax);

// The outputs of the multi-line exports; every pointer but codes may be null.
struct LineOutputs {
  uint16_t* codes;
  int codesMax;
  uint16_t* firstPoints;
  uint16_t* lastPoints;
  uint16_t* lineCount;
  uint16_t* lineCodeCounts;
};
int RecognizeChineseLines(const HwrPoint* points, int count, const LineOutputs& out);
int RecognizeEnglishLines(const HwrPoint* points, int count, const LineOutputs& out);

// Drops the ranges of the last recognition, for a writing that keeps none (real time).
void ForgetResultRanges();

// Inkr_GetResultPoint after the state check.
int ResultPoint(int candidate, int index, int* firstPoint, int* lastPoint);

}  // namespace penlore
