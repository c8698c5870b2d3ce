#pragma once
// Recognition of a whole writing behind the exports Inkr_Recognize, Inkr_RecognizeHZ,
// Inkr_RecognizeEnglishMultiLine and Inkr_GetResultPoint. The callers have checked the state
// and the point list (leading pen-ups removed, closed by a pen-up); these functions keep the
// stores of the last recognition, in the session, that Inkr_GetResultPoint reads.
#include <cstdint>
#include <vector>

#include "penlore/HwrPoint.h"
#include "penlore/chinese/SentenceResult.h"
#include "penlore/english/EnRecognizer.h"

namespace penlore {

struct Session;

inline constexpr int kMaxParts = 5;
inline constexpr int kPartPoints = 2048;
inline constexpr int kPartText = 256;
inline constexpr int kJoinedText = 1024;
inline constexpr int kMaxLines = 16;
inline constexpr int kLineCodes = 32;  // with the terminating 0
inline constexpr int kEnLineUnits = 320;
inline constexpr int kTraceRow = 128;
inline constexpr int kStoredCands = 20;

// The part store of the last recognition. Each candidate's row holds the last point of every
// character, resolved through the engine's traces when the part was recognised, so the rows
// stay valid whatever later recognitions do to the engine's ink.
struct Part {
  HwrPoint points[kPartPoints];
  int32_t pointCount = 0;
  uint16_t text[kPartText];
  SentenceResultSet results;
  bool hasResults = false;
  int32_t candCount = 0;                        // rows in use
  int32_t charCount[kStoredCands];              // characters of each row
  int32_t lastPoints[kStoredCands][kTraceRow];  // -1 when unused
  int32_t lengths[kStoredCands];                // units of each 0-ended piece of text
};

struct PartStore {
  Part parts[kMaxParts];
  int32_t count = 0;
};

// The English ink handed to the English recognizer, and the joined points of a multi-part
// English writing.
struct EnglishStore {
  std::vector<english::EnPoint> ink;
  std::vector<HwrPoint> joined;
  std::vector<int32_t> sourceOf;  // the caller's index of every point of ink
};

// Inkr_Recognize after the checks: units written to out, or -1/-2/-3.
int RecognizeWhole(Session& session, HwrPoint* points, int count, uint16_t* out, int outMax);

// The outputs of the multi-line exports; every pointer but codes may be null.
struct LineOutputs {
  uint16_t* codes;
  int codesMax;
  uint16_t* firstPoints;
  uint16_t* lastPoints;
  uint16_t* lineCount;
  uint16_t* lineCodeCounts;
};
int RecognizeChineseLines(Session& session, const HwrPoint* points, int count,
                          const LineOutputs& out);
int RecognizeEnglishLines(Session& session, const HwrPoint* points, int count,
                          const LineOutputs& out);

// Drops the ranges of the last recognition, for a writing that keeps none (real time).
void ForgetResultRanges(Session& session);

// Inkr_GetResultPoint after the state check.
int ResultPoint(Session& session, int candidate, int index, int* firstPoint, int* lastPoint);

}  // namespace penlore
