#pragma once
// The codec object of "wavoc.dll" as the audio library calls it: an object whose table of
// operations has the initialiser first, the uninitialiser second and the mixer fifteenth,
// made and destroyed by two C entry points. The slots between are kept so the mixer stays
// fifteenth; the object has no virtual destructor, which would take table slots of its own.
#include <cstdint>

struct MixInput {
  int16_t* samples;
  float gain;
};

class Wavoc {
 public:
  virtual int initialize() = 0;    // 1: 0 on success
  virtual int uninitialize() = 0;  // 2
  virtual int op3() = 0;
  virtual int op4() = 0;
  virtual int op5() = 0;
  virtual int op6() = 0;
  virtual int op7() = 0;
  virtual int op8() = 0;
  virtual int op9() = 0;
  virtual int op10() = 0;
  virtual int op11() = 0;
  virtual int op12() = 0;
  virtual int op13() = 0;
  virtual int op14() = 0;
  // 15: sums `count` inputs, each times its gain, over `samples` 16-bit samples into the
  // first input's buffer. `reserved` is 0 and `bits` 16 for every caller.
  virtual int process(int count, MixInput* inputs, int samples, int reserved, int bits) = 0;

 protected:
  ~Wavoc() = default;  // destroyed through DestroyWavoc only
};

extern "C" {
using CreateWavocFn = int (*)(Wavoc** out);
using DestroyWavocFn = void (*)(Wavoc* codec);
}
