#pragma once
// A scripted character recognizer for the word search tests: unit scores come from a table of
// spans and classes, word ends and gaps from lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "penlore/english/WordSearch.h"

namespace penlore::english::testing {

// Scores (negative logs) per (first segment, last segment, class); other spans have no
// hypothesis yet, and a pause ends a word only over no ink.
class ScriptedRec : public CHAR_REC {
 public:
  explicit ScriptedRec(EnInk* ink) : CHAR_REC(ink, 0, 0.9f, -4) {}
  std::map<std::tuple<int, int, int>, float> scores;

  void Char(char c, int first, int last, float score = 0.1f) {
    scores[{first, last, CharToClass(c)}] = score;
  }
  int EvalUnit(UnitRequest* req, CHAR_HYP** hyp, int* second, float* score,
               uint32_t* newState) override {
    *hyp = nullptr;
    *second = 0;
    *newState = *req->state;
    if (req->kind == kPauseClass) {
      *score = req->last >= req->first ? 1e30f : 0;
      return req->last >= req->first ? UNIT_DEAD : UNIT_OK;
    }
    if (req->last < req->first) return UNIT_WAIT;
    auto it = scores.find({req->first, req->last, req->kind});
    if (it == scores.end()) return UNIT_NOHYP;
    *score = it->second;
    return UNIT_OK;
  }
  int MarkUnitFlags(int, int valid[kClassCount]) override {
    std::fill(valid, valid + kClassCount, 1);
    return 0;
  }
  int BuildHyps(const uint32_t*, uint32_t) override { return 0; }
  int GetCharScores(int seg, float out[kClassCount]) override {
    std::fill(out, out + kClassCount, kNoScore);
    for (auto& [k, v] : scores)
      if (std::get<0>(k) == seg) out[std::get<2>(k)] = std::min(out[std::get<2>(k)], v);
    return 0;
  }
  int GetStatus() override { return 0; }
  // Word ends are possible everywhere but at the listed segments; gaps score 0 (a sure space)
  // unless listed.
  std::set<int> noWordEnd;
  std::map<int, float> spaces;
  bool IsWordEndPossible(int seg) const override { return noWordEnd.count(seg) == 0; }
  float SpaceScore(int seg) override {
    auto it = spaces.find(seg);
    return it == spaces.end() ? 0.0f : it->second;
  }
};

inline REC_PARAMS WordMode() {
  REC_PARAMS p;
  p.recogUnit = 2;
  p.charSet = recogLowerCase | recogUpperCase | recogDigits;
  p.penPhone = 1.5f;
  p.propagateBeam = 15;
  p.wordEndBeam = 99;
  p.propagateRank = 50;
  p.maxTheories = 1600;
  p.theoryHashSize = 3200;
  p.proposePunct = 1;
  return p;
}

}  // namespace penlore::english::testing
