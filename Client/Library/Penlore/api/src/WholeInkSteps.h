#pragma once
// The steps of whole-writing recognition that its files share: WholeInk.cpp (the path a writing
// takes), WholeInkChinese.cpp, WholeInkEnglish.cpp, WholeInkParts.cpp (the part split) and
// WholeInkPoints.cpp (point mapping).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "WholeInk.h"
#include "penlore/HwrPoint.h"

namespace penlore {
namespace whole_ink {

inline constexpr int32_t kPinyinType = static_cast<int32_t>(0xC0000000u);
inline constexpr int kSingleCharMode = 0x1000;

// One candidate of a recognised part: its codes and the last point of every character
// (indices into the part's points).
struct Cand {
  std::vector<uint16_t> codes;
  std::vector<int32_t> lastPoints;
};

// WholeInk.cpp
void ClearParts(Session& session, int count);
bool IsEnglishType(int32_t recogType);
int MaxCand(const Session& session);
uint32_t Fnv1(const uint8_t* bytes, size_t n);
int SetRecognized(Session& session);
int InkBoxAndSplit(const HwrPoint* points, int count, bool chinese, std::vector<HwrPoint>* copy,
                   std::vector<int32_t>* breaks);
bool LineRange(const std::vector<int32_t>& breaks, int q, int b, int count, int lastExtra,
               int* first, int* last);
void PutLineCount(const LineOutputs& o, int b);

// WholeInkChinese.cpp
bool RecognizeInk(Session& session, const HwrPoint* source, int n, bool verticalMargin,
                  std::vector<Cand>* cands, bool* singleWide);
int CandidatesToText(const Session& session, const std::vector<Cand>& cands, bool singleWide,
                     bool separate, uint16_t* out, int capacity);
int RecognizeOnePart(Session& session, const HwrPoint* pts, int count, uint16_t* out, int outMax);

// WholeInkEnglish.cpp
bool RecognizeEnglishInk(Session& session, const HwrPoint* pts, int n);
int WordsToText(Session& session, uint16_t* out, int outMax, bool firstOnly);

// WholeInkParts.cpp
bool SplitParts(const HwrPoint* pts, int count, int partPoints, bool english,
                std::vector<std::pair<int, int>>* ranges);
void JoinParts(Session& session, const HwrPoint* pts,
               const std::vector<std::pair<int, int>>& ranges);
int RecognizeParts(Session& session, const HwrPoint* pts,
                   const std::vector<std::pair<int, int>>& ranges, uint16_t* out, int outMax);

// WholeInkPoints.cpp
void StoreRows(const Session& session, Part& part, const std::vector<Cand>& cands);

}  // namespace whole_ink
}  // namespace penlore
