// The real-time exports: ink fed while it is written, the search advanced on request and the
// current candidates read back, all on the one engine of the module state.
#include <algorithm>
#include <new>
#include <vector>

#include "Penlore.h"
#include "RecogResults.h"
#include "Session.h"
#include "WholeInk.h"

namespace penlore {
namespace {

// The longest point list any export takes; a longer claimed count is refused before anything
// is allocated for it.
constexpr int kMaxPoints = 50000;
// Room assumed when GetRecogResult gets no buffer; it is larger than kResultRoom, so it never cuts
// the length of a count-only call.
constexpr int kCountOnlyRoom = 1024;
constexpr int kResultRoom = 256;
constexpr int kUpdated = 0x100;
constexpr int kFinished = 0x200;

bool InRealTime(const Session& session) {
  return PhaseOf(session.state.hwrState) == kRealTime && session.Engine();
}

bool NeedsWritingArea(int32_t engineMode) { return engineMode == 0x2001 || engineMode == 0x2003; }

}  // namespace

int Session::InitRealTimeRecog() {
  ApiState& s = state;
  if (s.hwrState == 0 || !Engine()) return -2;
  s.hwrState = WithPhase(s.hwrState, kRealTime);
  ForgetResultRanges(*this);  // the ranges of the whole writing before are not this writing's
  return 0;
}

int Session::ProcessPoints(const ::HwrPoint* points, int count) {
  if (!InRealTime(*this)) return -2;
  const HwrParams& p = params;
  if (NeedsWritingArea(p.engineMode) && !p.writingArea) return -2;
  if (!points || count < 1 || count > kMaxPoints) return -3;
  std::vector<InkPoint> ink;
  try {
    // Reserving the full count here means the push_backs below allocate nothing, so catching
    // around this call is enough.
    ink.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // The pair (-1, -1) becomes a point with flags 0, which ends a stroke: (10, 20), (11, 22), (-1,
  // -1) get the flags 1, 1, 0.
  for (int i = 0; i < count; ++i)
    ink.push_back(points[i].x == -1 && points[i].y == -1 ? InkPoint{-1, -1, 0}
                                                         : InkPoint{points[i].x, points[i].y, 1});
  return Engine()->AddPoints(ink.data(), count) ? 0 : -1;
}

// mode counts only while traces are left: 4 searches until all are taken or an update fails, 1 and
// 2 take one step with value 0 or 1, anything else gives -3. With nothing left, any mode returns 0
// and reports kFinished.
int Session::UpdateRecogResult(int mode, int* flags) {
  if (flags) *flags = 0;
  if (!InRealTime(*this)) return -2;
  HwrEngine& engine = *Engine();
  int result = 0;
  bool failed = false;
  if (!engine.AllTracesTaken()) {
    if (mode == 4) {
      while (!engine.AllTracesTaken() && !failed) failed = !engine.Update(0, 0, 0);
    } else if (mode == 1 || mode == 2) {
      failed = !engine.Update(0, mode - 1, 0);
    } else {
      return -3;
    }
    result |= kUpdated;
  }
  // Asked again after the update, so the call that takes the last trace reports 0x300.
  if (engine.AllTracesTaken()) result |= kFinished;
  if (flags) *flags = result;
  // Shortens the kept set itself, so the trim lasts beyond this call.
  TrimUnevenAlternatives(engine.GetResultSet());
  return failed ? -1 : 0;
}

int Session::GetRecogResult(uint16_t* out, int outMax, int* finished) {
  auto fail = [finished](int rc) {
    if (finished) *finished = -1;
    return rc;
  };
  if (!InRealTime(*this)) return fail(-2);
  if (!out) outMax = kCountOnlyRoom;
  if (outMax <= 0) return fail(-3);
  HwrEngine& engine = *Engine();
  if (!engine.GetResultSet()) return fail(-1);
  uint16_t text[kResultRoom];
  int length = ExtractCandidates(engine, params, text, kResultRoom);
  if (length < 1) return fail(-1);
  if (finished) *finished = engine.AllTracesTaken() ? 1 : 0;
  // The closing 0 is left out of the count and of the copy, so the caller has to go by the
  // returned length. For A B 0 C D 0, an outMax of 10 gives 5 units, 3 gives A B, and 4 gives A B
  // 0 C, cut inside the second candidate.
  length = std::min(length, outMax);
  if (text[length - 1] == 0) --length;
  if (out) std::copy(text, text + length, out);
  return length;
}

int Session::ExitRealTimeRecog() {
  ApiState& s = state;
  if (PhaseOf(s.hwrState) != kRealTime || !Engine()) return -2;
  // The phase changes before Reset, so whole-writing calls are allowed again even when Reset
  // fails.
  s.hwrState = WithPhase(s.hwrState, kRecognized);
  return Engine()->Reset() ? 0 : -1;
}

}  // namespace penlore

using penlore::Exports;

extern "C" {

int Inkr_InitRealTimeRecog(void) { return Exports().InitRealTimeRecog(); }

int Inkr_ProcessPoints(const ::HwrPoint* points, int count) {
  return Exports().ProcessPoints(points, count);
}

int Inkr_UpdateRecogResult(int mode, int* flags) {
  return Exports().UpdateRecogResult(mode, flags);
}

int Inkr_GetRecogResult(uint16_t* out, int outMax, int* finished) {
  return Exports().GetRecogResult(out, outMax, finished);
}

int Inkr_ExitRealTimeRecog(void) { return Exports().ExitRealTimeRecog(); }

}  // extern "C"
