// The recognition, real-time and pinyin entry points: state and point-list checks here, the
// whole-writing recognition in WholeInk.cpp. Until the ink workspace, segmenter, search and
// the pinyin model are in the engine, the real-time and pinyin paths answer that nothing was
// produced.
#include <algorithm>

#include "ApiState.h"
#include "Penlore.h"
#include "WholeInk.h"

namespace penlore {
namespace {

constexpr int kMaxPoints = 50000;

// The export's points are the engine's points (one layout, checked in ApiExports.cpp).
penlore::HwrPoint* EnginePoints(::HwrPoint* p) { return reinterpret_cast<penlore::HwrPoint*>(p); }

bool IsPenUpPoint(const ::HwrPoint& p) { return p.x == -1 && p.y == -1; }

// The shared point-list rules: leading points with a -1 coordinate are shifted out of the
// caller's array; the rest must close with a pen-up, hold no x * y < 0 and no two x = -1 in a
// row. false for an invalid list.
bool TrimAndValidate(::HwrPoint* points, int* count) {
  int n = *count;
  int lead = 0;
  while (lead < n && (points[lead].x == -1 || points[lead].y == -1)) ++lead;
  if (lead == n) return false;  // nothing but pen-ups
  if (lead > 0) {
    std::copy(points + lead, points + n, points);
    n -= lead;
    *count = n;
  }
  if (!IsPenUpPoint(points[n - 1])) return false;
  for (int i = 0; i < n; ++i) {
    if (int64_t{points[i].x} * points[i].y < 0) return false;
    if (i > 0 && points[i].x == -1 && points[i - 1].x == -1) return false;
  }
  return true;
}

bool WholeInkAllowed() {
  const ApiState& s = State();
  return s.hwrState != 0 && PhaseOf(s.hwrState) != kRealTime && Engine();
}

int CheckWholeInk(::HwrPoint* points, int* count, const void* out, int outMax) {
  if (!WholeInkAllowed()) return -2;
  if (!out || outMax < 1 || !points || *count < 1 || *count > kMaxPoints) return -3;
  if (!TrimAndValidate(points, count)) return -3;
  return 0;
}

bool InRealTime() { return PhaseOf(State().hwrState) == kRealTime && Engine(); }

}  // namespace
}  // namespace penlore

using namespace penlore;

extern "C" {

int Inkr_Recognize(::HwrPoint* points, int count, uint16_t* out, int outMax) {
  const int rc = CheckWholeInk(points, &count, out, outMax);
  return rc != 0 ? rc : RecognizeWhole(EnginePoints(points), count, out, outMax);
}

int Inkr_RecognizeHZ(::HwrPoint* points, int count, uint16_t* codes, int codesMax,
                     uint16_t* firstPoints, uint16_t* lastPoints, uint16_t* lineCount,
                     uint16_t* lineCodeCounts) {
  const int rc = CheckWholeInk(points, &count, codes, codesMax);
  return rc != 0 ? rc
                 : RecognizeChineseLines(
                       EnginePoints(points), count,
                       {codes, codesMax, firstPoints, lastPoints, lineCount, lineCodeCounts});
}

int Inkr_RecognizeEnglishMultiLine(::HwrPoint* points, int count, uint16_t* codes, int codesMax,
                                   uint16_t* firstPoints, uint16_t* lastPoints, uint16_t* lineCount,
                                   uint16_t* lineCodeCounts) {
  const int rc = CheckWholeInk(points, &count, codes, codesMax);
  return rc != 0 ? rc
                 : RecognizeEnglishLines(
                       EnginePoints(points), count,
                       {codes, codesMax, firstPoints, lastPoints, lineCount, lineCodeCounts});
}

int Inkr_GetResultPoint(int candidate, int index, int* firstPoint, int* lastPoint) {
  if (!WholeInkAllowed()) return -2;
  if (!firstPoint || !lastPoint) return -3;
  return ResultPoint(candidate, index, firstPoint, lastPoint);
}

int Inkr_InitRealTimeRecog(void) {
  ApiState& s = State();
  if (s.hwrState == 0 || !Engine()) return -2;
  s.hwrState = WithPhase(s.hwrState, kRealTime);
  return 0;
}

int Inkr_ProcessPoints(const ::HwrPoint* points, int count) {
  const HwrParams& p = Params();
  if (!InRealTime()) return -2;
  if ((p.engineMode == 0x2001 || p.engineMode == 0x2003) && !p.writingArea) return -2;
  if (!points || count < 1) return -3;
  return -1;  // no ink workspace to take the points
}

int Inkr_UpdateRecogResult(int mode, int* flags) {
  if (!InRealTime()) {
    if (flags) *flags = 0;
    return -2;
  }
  int result = 0;
  if (!Engine()->AllTracesTaken()) {
    if (mode != 1 && mode != 2 && mode != 4) {
      if (flags) *flags = 0;
      return -3;
    }
    result |= 0x100;
  }
  if (Engine()->AllTracesTaken()) result |= 0x200;
  if (flags) *flags = result;
  return 0;
}

int Inkr_GetRecogResult(uint16_t* out, int outMax, int* finished) {
  auto answer = [finished](int rc) {
    if (finished) *finished = -1;
    return rc;
  };
  if (!InRealTime()) return answer(-2);
  if (out && outMax <= 0) return answer(-3);
  return answer(-1);  // no result set yet
}

int Inkr_ExitRealTimeRecog(void) {
  ApiState& s = State();
  if (PhaseOf(s.hwrState) != kRealTime || !Engine()) return -2;
  s.hwrState = WithPhase(s.hwrState, kRecognized);
  return Engine()->Reset() ? 0 : -1;
}

int py2hz(const uint16_t*, uint16_t*) { return 0; }

const uint16_t* py2bz(const uint16_t*) { return nullptr; }

int py2monophone(const uint16_t*, uint16_t*, uint16_t*, uint16_t*) { return 1; }

}  // extern "C"
