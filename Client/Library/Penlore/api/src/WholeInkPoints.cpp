// Point mapping: the rows of last points kept for every recognised part, and the point range
// of a recognised character or word that Inkr_GetResultPoint answers with.
#include <algorithm>
#include <vector>

#include "Session.h"
#include "WholeInk.h"
#include "WholeInkSteps.h"
#include "penlore/english/EnInk.h"

namespace penlore {
namespace whole_ink {

// Keeps a part's candidates for Inkr_GetResultPoint.
void StoreRows(const Session& session, Part& part, const std::vector<Cand>& cands) {
  part.candCount = std::min(static_cast<int>(cands.size()), kStoredCands);
  for (int i = 0; i < part.candCount; ++i) {
    const int chars = std::min(static_cast<int>(cands[i].lastPoints.size()), kTraceRow);
    part.charCount[i] = chars;
    std::copy(cands[i].lastPoints.begin(), cands[i].lastPoints.begin() + chars, part.lastPoints[i]);
  }
  if (HwrEngine* engine = session.Engine(); engine && engine->GetResultSet()) {
    part.results = *engine->GetResultSet();
    part.hasResults = true;
  }
}

}  // namespace whole_ink

using namespace whole_ink;

void ForgetResultRanges(Session& session) { ClearParts(session, 0); }

int ResultPoint(Session& session, int candidate, int index, int* firstPoint, int* lastPoint) {
  const HwrParams& p = session.params;
  if (index < 0 || candidate < 0 || candidate >= p.candCount) return -3;
  if (p.recogType == kPinyinType) return -2;
  if (p.engineMode == 0x2001 && IsEnglishType(p.recogType)) {
    auto& segments = session.englishResults.Segments();
    if (candidate >= static_cast<int>(segments.size())) return -3;
    const std::vector<int32_t>& bounds = segments[candidate];
    const int words = static_cast<int>(bounds.size());
    if (index >= words) return -3;
    // Boundaries are kept last word first.
    english::EnRecognizer& rec = session.englishRecognizer;
    const int first = english::SegmentFirstPoint(rec, bounds[words - 1 - index]);
    const int next = index + 1 < words ? english::SegmentFirstPoint(rec, bounds[words - 2 - index])
                                       : static_cast<int>(session.englishInk.ink.size()) + 1;
    if (first < 0 || next < 0) return -1;
    // Word starts are strokes read in place, so their caller's indices keep their order.
    const std::vector<int32_t>& sourceOf = session.englishInk.sourceOf;
    auto source = [&](int k) {
      return k < static_cast<int>(sourceOf.size()) ? sourceOf[static_cast<size_t>(k)] : k;
    };
    *firstPoint = source(first);
    *lastPoint = source(next) - 1;
    return 0;
  }
  const PartStore& store = session.parts;
  if (store.count < 1) return -3;
  if (store.count == 1) {
    const Part& part = store.parts[0];
    if (candidate >= part.candCount || index >= part.charCount[candidate]) return -3;
    const int32_t* row = part.lastPoints[candidate];
    *firstPoint = index == 0 ? 0 : row[index - 1] + 1;
    *lastPoint = row[index];
    return 0;
  }
  // Several parts: each part's points follow the closing pen-up of the part before.
  int total = 0;
  for (int r = 0; r < store.count; ++r) {
    if (candidate >= store.parts[r].candCount) return -3;
    total += store.parts[r].charCount[candidate];
  }
  if (index >= total) return -3;
  int before = 0, offset = 0;
  for (int r = 0; r < store.count; ++r) {
    const Part& part = store.parts[r];
    const int len = part.charCount[candidate];
    const int32_t* row = part.lastPoints[candidate];
    if (index < before + len) {
      const int local = index - before;
      if (r == 0) {
        *firstPoint = local == 0 ? 0 : row[local - 1] + 1;
        *lastPoint = row[local];
      } else {
        *firstPoint = local == 0 ? offset : row[local - 1] + offset + 2;
        *lastPoint = row[local] + offset + 1;
      }
      return 0;
    }
    if (len > 0) offset = r == 0 ? row[len - 1] + 1 : row[len - 1] + offset + 2;
    before += len;
  }
  return -3;
}

}  // namespace penlore
