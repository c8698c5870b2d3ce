#pragma once
// The character recognizers: how well the ink between two segments fits a character class,
// whether a path may go on, and the word-gap (space) model at word ends.
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

#include "penlore/english/CharNet.h"
#include "penlore/english/EnInk.h"

namespace penlore::english {

inline constexpr int UNIT_OK = 0;
inline constexpr int UNIT_SKIP = 0x10384;
inline constexpr int UNIT_NOHYP = 0x20384;
inline constexpr int UNIT_DEAD = 0x40384;
inline constexpr int UNIT_WAIT = 0x50384;
inline constexpr int UNIT_TICK = 0x60384;

inline constexpr float kNoScore = FLT_MAX;

// Most atoms a character of each class may span.
extern const uint8_t MaxAtoms[kClassCount];

struct UnitRequest {
  uint32_t* state;  // the path's diacritic state word
  int32_t kind;     // class
  int32_t first, last;
};

struct CharTableA {
  uint32_t n = 0;
  int32_t a = 0, b = 0, c = 0, d = 0;
  uint16_t e = 0;
  std::vector<int32_t> values;
};

struct CharTableB {
  struct Entry {
    uint32_t numEntries = 0, minX = 0, maxX = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
  };
  std::vector<Entry> entries;
  uint32_t values[4] = {};
  uint16_t last = 0;
};

// 0; -3 for a short or malformed table; -2 out of memory. Counts are checked against the bytes
// left before anything is allocated.
int LoadCharTableA(MemStream* s, CharTableA* t);
int LoadCharTableB(MemStream* s, CharTableB* t);

using HullRing = RingBuffer<InkPoint, 100>;

class CHAR_REC {
 public:
  CHAR_REC(EnInk* ink, uint32_t flags, float wordSegThresh, float wordSegRange)
      : ink_(ink), flags_(flags), wordSegThresh_(wordSegThresh), wordSegRange_(wordSegRange) {}
  virtual ~CHAR_REC() = default;
  virtual int EvalUnit(UnitRequest* req, struct CHAR_HYP** hyp, int* second, float* score,
                       uint32_t* newState) = 0;
  virtual int MarkUnitFlags(int seg, int valid[kClassCount]) = 0;
  virtual int BuildHyps(const uint32_t* charSetFlags, uint32_t state) = 0;
  virtual int GetCharScores(int seg, float out[kClassCount]);
  virtual int GetStatus() = 0;

  virtual bool IsWordEndPossible(int seg) const;
  virtual float SpaceScore(int seg);
  // The score of a gap of g y-bar heights.
  float SpaceScoreOfGap(float g) const;
  // The gap after pen-up segment seg, in heights of the head y-bar.
  float SegmentGap(int seg);

 protected:
  EnInk* ink_;
  uint32_t flags_;
  float wordSegThresh_, wordSegRange_;
  HullRing left_, right_;
};

// The hull chain of points facing the other side: side 0 bottom to top, side 1 top to bottom.
// Stops after as many steps as there are points and never passes the ring's capacity.
void HullChain(const std::vector<InkPoint>& pts, int side, HullRing* out);
// The first edges of each chain that the line a-b crosses; false unless both are crossed.
bool ChainCrossing(const InkPoint& a, const InkPoint& b, const HullRing& left,
                   const HullRing& right, int leftXY[2], int rightXY[2]);

struct CHAR_HYP {
  int32_t first = 0, last = 0;
  BBox box{};
  EnInk* ink = nullptr;
  CHAR_NETS* nets = nullptr;
  bool computed = false;
  float scores[kClassCount];
  int32_t firstAtom = 0, lastAtom = 0;
  int32_t firstPt = 0, lastPt = 0;
  int32_t dot = kNone, bar = kNone, slash = kNone;
  float dotScore = 0, barScore = 0, slashScore = 0;
  int32_t corePart = 0;
  int32_t yHeight = 1;
  float ySlope = 0, yIntercept = 0;
  float* work = nullptr;

  CHAR_HYP(EnInk* ink, CHAR_NETS* nets, int first, int last, int firstAtom, int lastAtom);
  // The 256 net inputs.
  void Features(float out[NNET::kInputs]) const;
  // Scores every class once.
  void Score();
};

struct CHAR_HYP_SET {
  int32_t lastSegment = 0, minFirst = 0, atom = 0;
  std::unique_ptr<CHAR_HYP> hyps[4];
};

class ZORV_CHAR_REC : public CHAR_REC {
 public:
  ZORV_CHAR_REC(EnInk* ink, CHAR_NETS* nets, const CharTableA* a, const CharTableB* b,
                uint32_t flags, float wordSegThresh, float wordSegRange);
  int EvalUnit(UnitRequest* req, CHAR_HYP** hyp, int* second, float* score,
               uint32_t* newState) override;
  int MarkUnitFlags(int seg, int valid[kClassCount]) override;
  int BuildHyps(const uint32_t* charSetFlags, uint32_t state) override;
  int GetCharScores(int seg, float out[kClassCount]) override;
  int GetStatus() override { return 0; }

  CHAR_HYP_SET* SetOfAtom(int atom);

 private:
  void GrowSets();

  CHAR_HYP_SET* current_ = nullptr;
  std::vector<std::unique_ptr<CHAR_HYP_SET>> sets_;
  int32_t firstAtom_ = 0;
  CHAR_NETS* nets_;
};

}  // namespace penlore::english
