#pragma once
// The loaded form of a model record: counts checked at load, arrays pointing into the
// caller's blob. Blob fields are read through memcpy accessors because a section may start
// at any byte.
#include <cstdint>
#include <cstring>

#include "penlore/classifier/ClassifierEngine.h"

namespace penlore {

inline int32_t Rd32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}
inline uint16_t RdU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline int16_t Rd16(const uint8_t* p) { return static_cast<int16_t>(RdU16(p)); }
inline int32_t Clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
inline int16_t Clamp16(int64_t v) {
  return v > 32767 ? 32767 : v < -32768 ? -32768 : static_cast<int16_t>(v);
}

struct LoadedTransform {
  int32_t present, rows, cols, shift;  // shift already corrected by header word 6
  const uint8_t* matrix;
};

struct LoadedCodebook {
  int32_t count, stride, dim, subVectors, scale, bias;
  const uint8_t* means;
  const uint8_t* invVariances;  // kind 4
  const uint8_t* biases;        // kind 4
};

struct LoadedCoarse {
  int32_t present, activationTotal, groups, clusters;
  const uint8_t* codes;
  const uint8_t* groupCluster;
  const uint8_t* sizes;
};

struct ClassifierModel {
  int32_t kind;
  int32_t words[14];
  LoadedTransform xf;
  LoadedCodebook cb;
  LoadedCoarse coarse;
  const uint8_t* codes;  // V bytes per list
  int32_t codeLists;
  const uint8_t* runEnds;
  int32_t runs;
  const uint8_t* transitions;
  int32_t transitionCount;
  const uint8_t* states;
  int32_t stateCount;
  const uint8_t* stateLists;
  int32_t stateListLen;
  const uint8_t* classes;
  int32_t classCount;
  int32_t classBytes;  // 12 for kind 3, 16 for kind 4
  int32_t weight;
  uint8_t* userArea;

  int32_t ClassCode(int i) const { return Rd32(classes + i * classBytes + 4); }
  int32_t ClassFlags(int i) const { return Rd32(classes + i * classBytes); }
  int32_t InputLength() const { return cb.subVectors * cb.dim; }
  // Class index of code, or -1.
  int FindClass(uint32_t code) const;
};

// User area accessors (the caller's buffer, aligned or not).
struct UserEntry {
  int32_t setFlags, code;
  int16_t frames, age;
};
inline constexpr int kUserEntriesAt = 8;
inline constexpr int kUserPrototypesAt = 2408;
UserEntry ReadUserEntry(const uint8_t* area, int i);
void WriteUserEntry(uint8_t* area, int i, const UserEntry& e);

// Scores (larger is better) of one code list (V codeword numbers) against a vector.
int64_t ListScore(const ClassifierModel& m, const int16_t* x, const uint8_t* list,
                  const int32_t* table);
// Optional table of all N x V sub-vector scores; null when the model does not ask for it
// or the arena has no room (the scores are then computed directly).
int32_t* PrescoreTable(ScratchArena& arena, const ClassifierModel& m, const int16_t* x);
// Projects features through the model's transform into out (rows values).
void ApplyTransform(const ClassifierModel& m, const int16_t* in, int16_t* out);

}  // namespace penlore
