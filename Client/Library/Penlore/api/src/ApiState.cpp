#include "ApiState.h"

namespace penlore {

void HwrParams::SetDefaults() {
  subFlags = kDefaultSubFlags;
  engineMode = kDefaultEngineMode;
  recogType = kDefaultRecogType;
  candCount = kDefaultCandCount;
  lmMode = kDefaultLmMode;
  writingArea.reset();
}

// Module statics: built when the library loads, destroyed (engine first) when it unloads.
ApiState& State() {
  static ApiState state;
  return state;
}

HwrParams& Params() {
  static HwrParams params;
  return params;
}

HwrEngine* Engine() { return Params().engine.get(); }

english::EnRecognizer& English() {
  static english::EnRecognizer recognizer;
  return recognizer;
}

english::WORD_CAND_LIST& EnglishResults() {
  static english::WORD_CAND_LIST list(10);
  return list;
}

bool SendParam(int kind, int32_t value) {
  HwrEngine* engine = Engine();
  HwrParamValue v{{value, 0, 0, 0}};
  return engine && engine->SetParam(kind, &v) == 1;
}

bool SendArea(const HwrParamValue& area) {
  HwrEngine* engine = Engine();
  return engine && engine->SetParam(2, &area) == 1;
}

void DropEngine() {
  ApiState& s = State();
  Params().engine.reset();
  s.hwrState = 0;
  s.lmState = 0;
}

}  // namespace penlore
