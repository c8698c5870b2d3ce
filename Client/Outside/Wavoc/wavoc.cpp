// Stand-in for the codec library "wavoc.dll": the mixer the audio library uses, done for
// real, and the other operations answering "not supported".
#include "wavoc.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Implements the codec object behind two exported C functions, one making it and the other
// deleting it. The mixer is the only operation that computes anything; it keeps no state between
// calls and writes its result over the first input.
constexpr int kNotSupported = static_cast<int>(0x80000000u);

class WavocImpl final : public Wavoc {
 public:
  int initialize() override { return 0; }
  int uninitialize() override { return 0; }
  int op3() override { return kNotSupported; }
  int op4() override { return kNotSupported; }
  int op5() override { return kNotSupported; }
  int op6() override { return kNotSupported; }
  int op7() override { return kNotSupported; }
  int op8() override { return kNotSupported; }
  int op9() override { return kNotSupported; }
  int op10() override { return kNotSupported; }
  int op11() override { return kNotSupported; }
  int op12() override { return kNotSupported; }
  int op13() override { return kNotSupported; }
  int op14() override { return kNotSupported; }

  int process(int count, MixInput* inputs, int samples, int /*reserved*/, int bits) override {
    if (count < 1 || !inputs || samples < 0 || bits != 16) return kNotSupported;
    // Every buffer is checked before mixing starts, so a refused call changes no sample. Null
    // buffers pass when `samples` is 0, as none is read.
    for (int i = 0; i < count; ++i)
      if (!inputs[i].samples && samples > 0) return kNotSupported;
    for (int s = 0; s < samples; ++s) {
      double sum = 0;
      for (int i = 0; i < count; ++i)
        sum += inputs[i].samples[s] * static_cast<double>(inputs[i].gain);
      // Clamping must precede the cast, since converting an out-of-range double to int16_t is
      // undefined: 30000 + 10000 gives 32767.
      sum = std::clamp(std::nearbyint(sum), -32768.0, 32767.0);  // saturate, never wrap
      inputs[0].samples[s] = static_cast<int16_t>(sum);
    }
    return 0;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int CreateWavoc(Wavoc** out) {
  if (!out) return kNotSupported;
  *out = new (std::nothrow) WavocImpl;
  return *out ? 0 : kNotSupported;
}

extern "C" __attribute__((visibility("default"))) void DestroyWavoc(Wavoc* codec) {
  // The cast is needed because Wavoc's destructor is protected and not virtual; a null `codec` is
  // a no-op.
  delete static_cast<WavocImpl*>(codec);
}
