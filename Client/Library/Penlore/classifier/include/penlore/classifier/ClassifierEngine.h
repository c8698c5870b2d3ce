#pragma once
// The isolated-character classifier engine: plain procedural code over one work buffer, with
// no allocation and no globals of its own, so independent instances can run side by side.
// Distances: smaller is better.
#include <cstdint>

#include "penlore/EngineUtil.h"
#include "penlore/HwrPoint.h"
#include "penlore/classifier/ModelFormat.h"
#include "penlore/classifier/ScratchArena.h"

namespace penlore {

struct ClassifierModel;
struct ZoneTables;

inline constexpr int kEngineHeaderBytes = 700;
inline constexpr int kMainWorkBytes = 98304;
inline constexpr int kWorkPoints = 6000;  // the ink pipeline's working array
inline constexpr int kMaxResampled = 1500;
inline constexpr int kMaxSegments = 127;
inline constexpr int kFrameDim = 4;
inline constexpr int kGeoFeatures = 8;
inline constexpr int kMaxCandidates = 50;
inline constexpr int32_t kDefaultRecogType = static_cast<int32_t>(0x80000200u);
inline constexpr int32_t kPenalty = 0x7FFF;
inline constexpr int32_t kUnknownDistance = 100000000;
inline constexpr int32_t kLogZero = -100000000;
inline constexpr uint32_t kCatchAllCode = 0xFFFF;

// The prototype features: 7 x 7 cells over an aspect-keeping 64 x 64 plane for characters;
// 8 x 5 cells over a 64 x 30 plane stretched to the ink's box for written pinyin syllables.
enum class FeatureVariant : int32_t { kCharacter = 0, kPinyin = 1 };
inline constexpr int kCharacterFeatures = 49 * 8;
inline constexpr int kPinyinFeatures = 40 * 8;

// User data: a magic word, then one area per loaded model in slot order.
inline constexpr int32_t kUserMagic = 0x12345678;
inline constexpr int kUserAreaBytes = 18408;
inline constexpr int kUserEntries = 200;
inline constexpr int kUserPrototypeBytes = 80;

// Recognition flags.
inline constexpr int32_t kFlagSequence = 1 << 0;
inline constexpr int32_t kFlagRotateB = 1 << 1;
inline constexpr int32_t kFlagRotateA = 1 << 3;
inline constexpr int32_t kFlagTailCut = 1 << 4;

struct StrokeSummary {
  int32_t strokes;
  HwrPoint first[3], last[3];
  HwrBox boxes[3];
  HwrBox box;
  int32_t vGap, hGap;
};

// The engine header at the start of the work buffer.
struct EngineState {
  ClassifierModel* slots[kModelSlots];
  int32_t recogType, recogFlags, candCount;
  int16_t* proto;  // prototype features (after the transform)
  int32_t protoLen;
  int32_t protoNorm;
  int16_t* frames;  // segment frames, frameDim values each
  int32_t frameDim, frameCount;
  int32_t seqNorm;
  int32_t rawProtoLen;  // the features before any transform: 392, or 320 for pinyin
  const ZoneTables* zones;
  FeatureVariant variant;
  StrokeSummary summary;
  ScratchArena arena;
  uint8_t* userData;
};
static_assert(sizeof(EngineState) <= kEngineHeaderBytes, "engine header outgrew its room");

// Zeroes the buffer and loads a run of classifier sections into it. Every record is checked
// against its section (the prototype model against the variant's feature length); on any
// fault answers 0 and *handle stays null.
int EngineLoad(EngineState** handle, void* buffer, int size, const void* data, int length,
               FeatureVariant variant = FeatureVariant::kCharacter);
int EngineSetInk(EngineState* e, const HwrPoint* points, int count);
int EngineSetRecogType(EngineState* e, int32_t value);
int EngineSetRecogFlags(EngineState* e, int32_t value);
int EngineSetCandCount(EngineState* e, int32_t value);

int EngineRecognize(EngineState* e, const HwrPoint* points, int count, uint32_t* codes,
                    int32_t* distances, int max);
// Score the given codes against the current ink, sorted best first (codes move with them).
int EngineScoreCodes(EngineState* e, uint32_t* codes, int32_t* distances, int count);
int EngineRescoreCodes(EngineState* e, uint32_t* codes, int32_t* distances, int count);
int EngineGeoScore(EngineState* e, const HwrPoint* points, int count, int center, int height,
                   uint32_t* codes, int32_t* distances, int n);
// The eight geometry features of an ink against a line of that centre and height; the model
// tools train the "geo" model on them.
void GeoFeatures(const HwrPoint* p, int n, int center, int height, int16_t* f);
int EngineLearn(EngineState* e, const HwrPoint* points, int count, uint32_t code);
// Refuses (0, buffer untouched) a buffer too small for the loaded models or whose areas hold
// more than 200 entries or frame counts a prototype slot cannot hold. Null detaches.
int EngineAttachUserData(EngineState* e, void* buffer, int size);
int UserDataBytes(const EngineState* e);

// Pieces of the pipeline, open for the tests and the model tools.
// Resamples into out (room for kMaxResampled points); returns the points written.
int ResampleInk(const HwrPoint* points, int count, HwrPoint* work, int workRoom, HwrPoint* out,
                int outRoom);
// Direction contributions (step 6) of points in the 64 x 64 frame into values[cells * 8].
void AddDirectionFeatures(const HwrPoint* points, int n, const ZoneTables& zones, int16_t* values);
void ComputeStrokeSummary(const HwrPoint* points, int n, StrokeSummary* s);
// Adds the penalty to candidates whose stroke structure rules them out; may swap neighbours.
void StrokeRuleFilter(const StrokeSummary& s, uint32_t* codes, int32_t* distances, int n);
// While more than one candidate remains and the last exceeds the first by more than 1,280,
// drops the last; returns the count kept.
int TailCut(const int32_t* rank, int n);
int32_t LogAdd(int32_t a, int32_t b);
// Rotates the real points by k 256ths of a turn about the origin.
void RotatePoints(HwrPoint* points, int n, int k);

}  // namespace penlore
