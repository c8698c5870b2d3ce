#pragma once
// The load phases of both model sides and the parameter block with the engine, as a session
// (Session.h) keeps them.
#include <cstdint>
#include <memory>

#include "HwrEngine.h"

namespace penlore {

// Low four bits of hwrState and lmState.
enum Phase : int32_t {
  kNotLoaded = 0,
  kLoaded = 1,
  kParamSet = 2,
  kRecognized = 3,
  kRealTime = 4,
  kPredicted = 5,
};
inline constexpr int32_t kUserDataBit = 0x1000;
inline int32_t WithPhase(int32_t state, int32_t phase) { return (state & kUserDataBit) | phase; }
inline int32_t PhaseOf(int32_t state) { return state & 0xF; }

inline constexpr int32_t kDefaultSubFlags = 1;
inline constexpr int32_t kDefaultEngineMode = 0x1000;
inline constexpr int32_t kDefaultCandCount = 10;
inline constexpr int32_t kDefaultLmMode = 0x3000;
// Classifier values carry their kind in bits 24-27.
inline constexpr int32_t kTagBits = 0x0F000000;
inline constexpr int32_t kRecogTypeTag = 0x01000000;
inline constexpr int32_t kRecogFlagsTag = 0x02000000;
inline constexpr int32_t kCandCountTag = 0x03000000;
inline int32_t Untagged(int32_t v) { return v & ~kTagBits; }

struct HwrParams {
  std::unique_ptr<HwrEngine> engine;
  int32_t subFlags = kDefaultSubFlags;
  int32_t engineMode = kDefaultEngineMode;
  int32_t recogType = kDefaultRecogType;
  int32_t candCount = kDefaultCandCount;
  int32_t lmMode = kDefaultLmMode;
  std::unique_ptr<HwrParamValue> writingArea;

  // The defaults of a fresh load; the engine is the caller's business.
  void SetDefaults();
};

struct ApiState {
  int32_t initCount = 0;
  const void* lastBlob = nullptr;
  int32_t hwrState = 0;
  int32_t lmState = 0;
  HwrParams* params = nullptr;  // the session's parameter block once a load has run
};

}  // namespace penlore
