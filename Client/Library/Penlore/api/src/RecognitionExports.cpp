// The whole-writing recognition entry points: state and point-list checks here, the
// recognition itself (Chinese, English and handwritten pinyin) in WholeInk.cpp.
#include <algorithm>

#include "Penlore.h"
#include "Session.h"
#include "WholeInk.h"

namespace penlore {
namespace {

constexpr int kMaxPoints = 50000;

// The export's points are the engine's points (one layout, checked in ApiExports.cpp).
penlore::HwrPoint* EnginePoints(::HwrPoint* p) { return reinterpret_cast<penlore::HwrPoint*>(p); }

// Both coordinates must be -1; the trimming of leading points below is looser and takes either
// one.
bool IsPenUpPoint(const ::HwrPoint& p) { return p.x == -1 && p.y == -1; }

// The shared point-list rules: leading points with a -1 coordinate are shifted out of the
// caller's array; the rest must close with a pen-up, hold no x * y < 0 and no two x = -1 in a
// row. false for an invalid list.
bool TrimAndValidate(::HwrPoint* points, int* count) {
  int n = *count;
  int lead = 0;
  while (lead < n && (points[lead].x == -1 || points[lead].y == -1)) ++lead;
  // Past this check points[lead] is a real point, so the remaining list has at least one entry and
  // points[n - 1] exists.
  if (lead == n) return false;  // nothing but pen-ups
  if (lead > 0) {
    // Copying forward suits the overlap, as the target lies before the source. (-1, -1), (-1, 5),
    // (10, 20), (-1, -1) becomes (10, 20), (-1, -1) with a count of 2; the array's last two
    // entries keep their old values.
    std::copy(points + lead, points + n, points);
    n -= lead;
    *count = n;
  }
  if (!IsPenUpPoint(points[n - 1])) return false;
  for (int i = 0; i < n; ++i) {
    // Widened so that the product cannot overflow. A pen-up gives 1 and passes, (-1, 5) gives -5
    // and is refused, and a zero coordinate passes with any partner.
    if (int64_t{points[i].x} * points[i].y < 0) return false;
    // Two pen-ups in a row fall under this rule, so a stroke without points does not get through.
    if (i > 0 && points[i].x == -1 && points[i - 1].x == -1) return false;
  }
  return true;
}

// Any loaded phase except real time will do; a real-time run has to be left through
// ExitRealTimeRecog first.
bool WholeInkAllowed(const Session& session) {
  const ApiState& s = session.state;
  return s.hwrState != 0 && PhaseOf(s.hwrState) != kRealTime && session.Engine();
}

// The state is checked before the arguments, and the point list last because that check writes to
// it. A call refused with -2 therefore leaves the caller's array as it was, while one refused with
// -3 may already have shifted it.
int CheckWholeInk(const Session& session, ::HwrPoint* points, int* count, const void* out,
                  int outMax) {
  if (!WholeInkAllowed(session)) return -2;
  if (!out || outMax < 1 || !points || *count < 1 || *count > kMaxPoints) return -3;
  if (!TrimAndValidate(points, count)) return -3;
  return 0;
}

}  // namespace

int Session::Recognize(::HwrPoint* points, int count, uint16_t* out, int outMax) {
  // count is this method's own copy: the trimmed number reaches the recognizer, but the caller
  // sees only its shifted array.
  const int rc = CheckWholeInk(*this, points, &count, out, outMax);
  return rc != 0 ? rc : RecognizeWhole(*this, EnginePoints(points), count, out, outMax);
}

int Session::RecognizeHZ(::HwrPoint* points, int count, uint16_t* codes, int codesMax,
                         uint16_t* firstPoints, uint16_t* lastPoints, uint16_t* lineCount,
                         uint16_t* lineCodeCounts) {
  // Of the output arguments only codes and codesMax are checked here; the other four are passed on
  // as given.
  const int rc = CheckWholeInk(*this, points, &count, codes, codesMax);
  return rc != 0 ? rc
                 : RecognizeChineseLines(
                       *this, EnginePoints(points), count,
                       {codes, codesMax, firstPoints, lastPoints, lineCount, lineCodeCounts});
}

int Session::RecognizeEnglishMultiLine(::HwrPoint* points, int count, uint16_t* codes, int codesMax,
                                       uint16_t* firstPoints, uint16_t* lastPoints,
                                       uint16_t* lineCount, uint16_t* lineCodeCounts) {
  // The same checks as for RecognizeHZ, so both line recognizers accept exactly the same point
  // lists.
  const int rc = CheckWholeInk(*this, points, &count, codes, codesMax);
  return rc != 0 ? rc
                 : RecognizeEnglishLines(
                       *this, EnginePoints(points), count,
                       {codes, codesMax, firstPoints, lastPoints, lineCount, lineCodeCounts});
}

// Has no point list to check, so it tests only the phase and the two output pointers; candidate
// and index go on to ResultPoint as given.
int Session::GetResultPoint(int candidate, int index, int* firstPoint, int* lastPoint) {
  if (!WholeInkAllowed(*this)) return -2;
  if (!firstPoint || !lastPoint) return -3;
  return ResultPoint(*this, candidate, index, firstPoint, lastPoint);
}

}  // namespace penlore

using penlore::Exports;

extern "C" {

// points is not const because leading pen-ups are shifted out of the caller's own array.
int Inkr_Recognize(::HwrPoint* points, int count, uint16_t* out, int outMax) {
  return Exports().Recognize(points, count, out, outMax);
}

int Inkr_RecognizeHZ(::HwrPoint* points, int count, uint16_t* codes, int codesMax,
                     uint16_t* firstPoints, uint16_t* lastPoints, uint16_t* lineCount,
                     uint16_t* lineCodeCounts) {
  return Exports().RecognizeHZ(points, count, codes, codesMax, firstPoints, lastPoints, lineCount,
                               lineCodeCounts);
}

int Inkr_RecognizeEnglishMultiLine(::HwrPoint* points, int count, uint16_t* codes, int codesMax,
                                   uint16_t* firstPoints, uint16_t* lastPoints, uint16_t* lineCount,
                                   uint16_t* lineCodeCounts) {
  return Exports().RecognizeEnglishMultiLine(points, count, codes, codesMax, firstPoints,
                                             lastPoints, lineCount, lineCodeCounts);
}

// Ranges from before a real-time run do not come back when it ends, since InitRealTimeRecog
// forgets them.
int Inkr_GetResultPoint(int candidate, int index, int* firstPoint, int* lastPoint) {
  return Exports().GetResultPoint(candidate, index, firstPoint, lastPoint);
}

}  // extern "C"
