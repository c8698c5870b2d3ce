/*
 * Holds the one session behind the exports and passes its settings to the engine. Exports()
 * creates the session on first use and returns the same one until EndExports() destroys it, which
 * leaves earlier references dangling. A send succeeds only if an engine exists and answers 1.
 */
#include "ApiState.h"

#include "Session.h"

namespace penlore {

void HwrParams::SetDefaults() {
  subFlags = kDefaultSubFlags;
  engineMode = kDefaultEngineMode;
  recogType = kDefaultRecogType;
  candCount = kDefaultCandCount;
  lmMode = kDefaultLmMode;
  writingArea.reset();
}

bool Session::SendParam(int kind, int32_t value) {
  HwrEngine* engine = Engine();
  HwrParamValue v{{value, 0, 0, 0}};
  return engine && engine->SetParam(kind, &v) == 1;
}

bool Session::SendArea(const HwrParamValue& area) {
  HwrEngine* engine = Engine();
  return engine && engine->SetParam(2, &area) == 1;
}

// Both states fall to 0 with the engine, so calls that test them answer -2 until a new load.
void Session::DropEngine() {
  params.engine.reset();
  state.hwrState = 0;
  state.lmState = 0;
}

namespace {
std::unique_ptr<Session>& ExportsSlot() {
  static std::unique_ptr<Session> session;
  return session;
}
}  // namespace

Session& Exports() {
  std::unique_ptr<Session>& slot = ExportsSlot();
  if (!slot) slot = std::make_unique<Session>();
  return *slot;
}

void EndExports() { ExportsSlot().reset(); }

}  // namespace penlore
