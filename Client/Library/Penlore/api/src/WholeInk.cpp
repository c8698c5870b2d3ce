// Whole-writing recognition: which path reads a writing (pinyin, English, one Chinese part or
// several), and the steps the paths share: the part store's reset, the candidate limit, the text
// hash and the line separation of the multi-line exports.
#include "WholeInk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Pinyin.h"
#include "Session.h"
#include "WholeInkSteps.h"
#include "penlore/EngineUtil.h"
#include "penlore/chinese/LineSeparation.h"
#include "penlore/english/EnInk.h"

namespace penlore {
namespace whole_ink {

// Empties the part store for a writing of count parts. Every recognition starts here, the
// English ones with 0: the word boundaries of the English results are dropped with the parts,
// so Inkr_GetResultPoint answers for the last writing or fails, never with an older one's.
void ClearParts(Session& session, int count) {
  english::WORD_CAND_LIST& words = session.englishResults;
  words.Clear();
  for (auto& list : words.Segments()) list.clear();
  words.Segments().clear();
  PartStore& s = session.parts;
  for (Part& p : s.parts) {
    p.pointCount = 0;
    p.text[0] = 0;
    p.hasResults = false;
    p.results.Clear();
    p.candCount = 0;
    std::fill(std::begin(p.charCount), std::end(p.charCount), 0);
    std::fill(std::begin(p.lengths), std::end(p.lengths), 0);
    for (auto& row : p.lastPoints) std::fill(std::begin(row), std::end(row), -1);
  }
  s.count = count;
}

bool IsEnglishType(int32_t recogType) {
  return recogType == 1 || recogType == 2 || recogType == 3 || recogType == 5 || recogType == 6 ||
         recogType == 7;
}

int MaxCand(const Session& session) { return std::clamp(session.params.candCount, 1, 10); }

// 32-bit FNV-1 with the start value 0, over the bytes of a text.
uint32_t Fnv1(const uint8_t* bytes, size_t n) {
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) h = (h * 16777619u) ^ bytes[i];
  return h;
}

int SetRecognized(Session& session) {
  ApiState& s = session.state;
  s.hwrState = WithPhase(s.hwrState, kRecognized);
  return 0;
}

int InkBoxAndSplit(const HwrPoint* points, int count, bool chinese, std::vector<HwrPoint>* copy,
                   std::vector<int32_t>* breaks) {
  copy->assign(points, points + count);
  int left = 32767, top = 32767, right = -32768, bottom = -32768;
  for (const HwrPoint& p : *copy) {
    if (IsPenUp(p)) continue;
    left = std::min<int>(left, p.x), right = std::max<int>(right, p.x);
    top = std::min<int>(top, p.y), bottom = std::max<int>(bottom, p.y);
  }
  breaks->assign(static_cast<size_t>(kBreakFields) * kMaxBreaks, 0);
  auto split = chinese ? SplitLinesZh : SplitLinesEn;
  const int b =
      split(copy->data(), count, left, top, right, bottom, 0, 0, 1024, 768, breaks->data());
  return std::clamp(b, 0, kMaxBreaks);
}

// The point range of line q of B + 1 (its last point inclusive); false when the separation
// gave indices that do not make a range.
bool LineRange(const std::vector<int32_t>& breaks, int q, int b, int count, int lastExtra,
               int* first, int* last) {
  *first = q == 0 ? 0 : breaks[kBreakFields * (q - 1) + 1];
  *last = q == b ? count - 1 : breaks[kBreakFields * q] + lastExtra;
  return *first >= 0 && *first <= *last && *last < count;
}

void PutLineCount(const LineOutputs& o, int b) {
  if (o.lineCount) *o.lineCount = static_cast<uint16_t>(std::min(b + 1, kMaxLines));
}

}  // namespace whole_ink

using namespace whole_ink;

int RecognizeWhole(Session& session, HwrPoint* points, int count, uint16_t* out, int outMax) {
  const HwrParams& p = session.params;
  const bool english =
      (p.engineMode == 0x2004 || p.engineMode == 0x2001) && IsEnglishType(p.recogType);
  // A last stroke of one to four points after other strokes is a slip of the pen; in English
  // it is the dot of an i or a j (written after the word) or a full stop, which the English
  // ink reads as such.
  for (int k = 3; k <= 6 && !english; ++k) {
    if (count - k >= 0 && IsPenUp(points[count - k])) {
      count -= k - 1;
      break;
    }
  }
  // A handwritten syllable goes to the pinyin classifier; the recognition state stays as it is,
  // the ranges of the writing before go.
  if (p.recogType == kPinyinType) {
    ClearParts(session, 0);
    return RecognizePinyin(points, count, out, outMax, MaxCand(session));
  }
  // A part is held by the path that reads it: the Chinese part store, or the English ink.
  // Single-character ink is one character at any size: a large character whose last strokes
  // start at its lower left (辶, 正, 旦) is not a second line, so only the modes that read
  // several characters look for parts.
  std::vector<std::pair<int, int>> ranges;
  if (p.engineMode != kSingleCharMode &&
      !SplitParts(points, count, english ? english::kInkPointCapacity : kPartPoints, english,
                  &ranges))
    return -3;
  if (english) {
    // Writing past the English ink's capacity is refused, not read as no words.
    bool taken;
    if (ranges.empty()) {
      taken = RecognizeEnglishInk(session, points, count);
    } else {
      JoinParts(session, points, ranges);
      const std::vector<HwrPoint>& joined = session.englishInk.joined;
      taken = RecognizeEnglishInk(session, joined.data(), static_cast<int>(joined.size()));
    }
    if (!taken) return -3;
    const int n = WordsToText(session, out, outMax, false);
    SetRecognized(session);
    return n;
  }
  if (ranges.empty()) return RecognizeOnePart(session, points, count, out, outMax);
  return RecognizeParts(session, points, ranges, out, outMax);
}

}  // namespace penlore
