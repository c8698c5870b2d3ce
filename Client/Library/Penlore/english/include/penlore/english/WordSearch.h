#pragma once
// The character level of the English word search: theories (dictionary prefixes with up to six
// paths), their propagation through the dictionary under a beam, their evaluation by a character
// recognizer, and the word-end candidates.
#include <cstdint>
#include <memory>
#include <vector>

#include "penlore/english/CharRec.h"
#include "penlore/english/EnDict.h"

namespace penlore::english {

// Character-set flags.
inline constexpr uint32_t recogAll = 1, recogLowerCase = 2, recogUpperCase = 4, recogSymbols = 8,
                          recogDigits = 16;

// The recognizer's parameters (values per mode are set by the recognizer front).
struct REC_PARAMS {
  const uint8_t* charNetData = nullptr;
  int32_t charNetSize = 0;
  const uint8_t* pDictData = nullptr;
  int32_t dictSize = 0;
  const uint8_t* pUDictData = nullptr;
  int32_t uDictSize = 0;
  const uint8_t* tableData = nullptr;
  int32_t tableSize = 0;
  uint8_t recogUnit = 1;
  int32_t writingStyle = 0;
  uint32_t charSet = 0;
  uint32_t dictSelect = 0;
  int32_t trainOn = 0;
  int32_t initRandomWts = 0;
  float penPhone = 0, penWord = 0, spaceThresh = 0, lmWeight = 0;
  float propagateBeam = 0, wordEndBeam = 0;
  int32_t propagateRank = 0, maxTheories = 0, theoryHashSize = 0;
  int32_t proposePunct = 0, proposeCaps = 0;
  float wordSegThresh = 0, wordSegRange = 0;

  void SetDefaults() { *this = REC_PARAMS(); }
  // The values of word recognition; the table pointers stay.
  void SetWordMode();
};

inline constexpr float kDeadScore = -1e30f;
inline constexpr int kPaths = 6;
inline constexpr int kPathTextMax = 599;
inline constexpr int kPauseClass = 80;
inline constexpr uint32_t kMainDictKey = 0x40000000;
inline constexpr uint32_t kKeyFlags = 0xF8000000;
inline constexpr int kCaseShift = 27;

enum TheoryFlag : uint8_t {
  inUse = 1,
  scored = 2,
  wordComplete = 4,
  punctAdded = 8,
  wordStart = 16,
  diacriticUnit = 32,
};

struct PunctRow {
  char kind;
  int cls;
  char mark;
  int keyOffset;
};
extern const PunctRow PunctTable[9];
inline constexpr int kPauseKeyOffset = 11;

struct THEORY {
  // The path texts and the record are written before they are read: a new slot leaves them as
  // they come (a set makes its whole store of slots, over 4 KB each, for every recognition, and
  // a defaulted constructor would clear them all).
  THEORY() {}
  uint32_t key = 0;
  uint8_t kind = 0;
  char ch = 0;
  int32_t predecessor = 0;
  int32_t index = 0;
  uint8_t* flags = nullptr;  // the set's 2-byte entry: flags, kind
  uint32_t pathState[kPaths] = {};
  uint32_t diacriticState = 0;
  float pathScore[kPaths] = {};
  DictNode node;
  THEORY* next = nullptr;
  THEORY** link = nullptr;
  uint8_t pathBits = 0;
  int32_t pathStart[kPaths] = {};
  int32_t created = 0;
  int32_t punctClass = 0;
  float score = kDeadScore;
  char pathText[kPaths][kPathTextMax + 1];
  char record[kPathTextMax + 1];
  const DictHeader* dict = nullptr;

  bool Has(uint8_t f) const { return (*flags & f) != 0; }
  void Set(uint8_t f, bool on) { *flags = static_cast<uint8_t>(on ? (*flags | f) : (*flags & ~f)); }
  uint32_t CaseMode() const { return (key >> kCaseShift) & 3; }
  // The theory's text into out (room for 32 bytes); true for a capitalised abbreviation.
  bool Text(char* out) const;
};

class SCORE_HIST {
 public:
  void Reset(float base);
  void Add(float x);
  float ScoreAtRank(int n) const;

 private:
  int32_t bins_[128] = {};
  float base_ = 0, inverse_ = 2, width_ = 0.5f;
};

struct WORD_END_CANDS {
  THEORY* th[20] = {};
  int32_t count = 0;
  bool taken[20] = {};
  float lowest = 1e20f, highest = kDeadScore;
  int32_t lowestIndex = 0;
};

class TH_SET;

class DICT_WALKER {
 public:
  DICT_WALKER(const REC_PARAMS* p, uint32_t diacriticState, const DictHeader* dict)
      : params_(p), initialState_(diacriticState), dict_(dict) {}
  void NewRoots(TH_SET* set, int32_t predecessor, uint32_t caseMode, float score);
  void Expand(THEORY* t, TH_SET* set, const float* ahead, float threshold);
  const DictHeader* Dict() const { return dict_; }

 private:
  void AddFollower(THEORY* t, TH_SET* set, int kind, int offset, int punct, int start);
  const REC_PARAMS* params_;
  uint32_t initialState_;
  TH_SET* set_ = nullptr;
  const DictHeader* dict_;
  DictNode kids_[100];
  int32_t segment_ = 0;
};

class TH_SET {
 public:
  TH_SET(EnInk* ink, CHAR_REC* rec, const REC_PARAMS* p, const DictHeader* dict,
         uint32_t diacriticState);

  void SetSegment(int s) { segment_ = s; }
  int Segment() const { return segment_; }
  void Propagate();
  void ReleaseRoots();
  void Evaluate();
  bool CollectWordEndTheories(WORD_END_CANDS* cands);

  // The theory for the key and predecessor, made when missing (null when every slot is in use);
  // the path is added either way.
  THEORY* MakeTheory(const DictNode& node, int32_t index, int32_t offset, uint32_t flags,
                     int32_t predecessor, int32_t start, int kind, float score, uint32_t state);
  void Free(THEORY* t);

  DICT_WALKER& Walker() { return walker_; }
  THEORY& Slot(int i) { return slots_[static_cast<size_t>(i)]; }
  int SlotCount() const { return static_cast<int>(slots_.size()); }
  int Active() const { return active_; }
  int Peak() const { return peak_; }
  float Best() const { return best_; }
  float Threshold() const { return threshold_; }
  const SCORE_HIST& Histogram() const { return hist_; }

 private:
  friend class DICT_WALKER;
  void RecordRoot(THEORY* t);

  EnInk* ink_;
  DICT_WALKER walker_;
  CHAR_REC* rec_;
  uint32_t initialState_;
  const REC_PARAMS* params_;
  int32_t cursor_ = 0, active_ = 0, peak_ = 0, scoredCount_ = 0;
  std::vector<THEORY> slots_;
  std::vector<uint8_t> flagArray_;
  std::vector<THEORY*> hash_;
  THEORY* roots_[20] = {};
  int32_t rootCount_ = 0;
  int32_t segment_ = 0;
  float propagateBeam_, wordEndBeam_, threshold_ = kDeadScore, best_ = kDeadScore;
  SCORE_HIST hist_;
  char pathBuffer_[kPathTextMax + 1] = {};
};

}  // namespace penlore::english
