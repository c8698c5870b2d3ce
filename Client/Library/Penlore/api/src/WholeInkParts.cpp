// The part split of a multi-line writing: where a new line starts, the Chinese parts read one
// by one and joined candidate by candidate, the English parts joined into one line.
#include <algorithm>
#include <vector>

#include "Session.h"
#include "WholeInk.h"
#include "WholeInkSteps.h"
#include "penlore/EngineUtil.h"

namespace penlore {
namespace whole_ink {
namespace {

int LastPenDown(const HwrPoint* pts, int n) {
  int i = n - 1;
  while (i >= 0 && IsPenUp(pts[i])) --i;
  return i;
}

}  // namespace

// Splits a writing where a new line starts well left of and below the current part; false
// when a part holds more than partPoints or there are more than five. ranges holds [first, end)
// of each part (its closing pen-up included); empty for a writing of one part. In English
// writing the late strokes of a long word (i and j dots, t and f bars) also start well left
// of the word's middle and below its ascenders, but over its body: there a new line must also
// start below the middle of the part, so the marks stay over the letters they belong to.
bool SplitParts(const HwrPoint* pts, int count, int partPoints, bool english,
                std::vector<std::pair<int, int>>* ranges) {
  ranges->clear();
  int start = 0;
  int64_t sumX = 0, sumY = 0;
  int real = 0;
  std::vector<int16_t> ys;
  for (int i = 0; i + 1 < count; ++i) {
    if (!IsPenUp(pts[i])) {
      sumX += pts[i].x, sumY += pts[i].y, ++real;
      continue;
    }
    const HwrPoint next = pts[i + 1];
    if (real == 0 || next.x == 0 || next.y == 0) continue;
    if (sumX / real - next.x <= 80) continue;
    if (english && next.y <= sumY / real) continue;
    // The top of the part: the mean of its smallest tenth of y values.
    ys.clear();
    for (int k = start; k < i; ++k)
      if (!IsPenUp(pts[k])) ys.push_back(pts[k].y);
    const size_t tenth = ys.size() <= 9 ? ys.size() : ys.size() / 10;
    std::nth_element(ys.begin(), ys.begin() + (tenth - 1), ys.end());
    int64_t top = 0;
    for (size_t k = 0; k < tenth; ++k) top += ys[k];
    top /= static_cast<int64_t>(tenth);
    if (next.y - top <= 40) continue;
    ranges->emplace_back(start, i + 1);
    if (static_cast<int>(ranges->size()) > kMaxParts || i + 1 - start > partPoints) return false;
    start = i + 1;
    sumX = sumY = 0;
    real = 0;
  }
  if (!ranges->empty()) {
    ranges->emplace_back(start, count);
    if (static_cast<int>(ranges->size()) > kMaxParts || count - start > partPoints) return false;
  }
  return true;
}

// Multi-part English writing: later parts move to follow the part before on part 0's height.
void JoinParts(Session& session, const HwrPoint* pts,
               const std::vector<std::pair<int, int>>& ranges) {
  std::vector<HwrPoint>& joined = session.englishInk.joined;
  joined.clear();
  const HwrPoint origin = pts[ranges[0].first];
  for (size_t r = 0; r < ranges.size(); ++r) {
    const int first = ranges[r].first, end = ranges[r].second;
    int dx = 0, dy = 0;
    if (r > 0) {
      const int last = LastPenDown(joined.data(), static_cast<int>(joined.size()));
      dx = joined[last].x + 30 - pts[first].x;
      dy = origin.y - pts[first].y;
    }
    for (int i = first; i < end; ++i) {
      joined.push_back(IsPenUp(pts[i]) ? kPenUp
                                       : HwrPoint{static_cast<int16_t>(pts[i].x + dx),
                                                  static_cast<int16_t>(pts[i].y + dy)});
    }
  }
}

int RecognizeParts(Session& session, const HwrPoint* pts,
                   const std::vector<std::pair<int, int>>& ranges, uint16_t* out, int outMax) {
  const int parts = static_cast<int>(ranges.size());
  ClearParts(session, parts);
  const int maxCand = MaxCand(session);
  for (int r = 0; r < parts; ++r) {
    Part& part = session.parts.parts[r];
    part.pointCount = ranges[r].second - ranges[r].first;
    std::copy(pts + ranges[r].first, pts + ranges[r].second, part.points);
    std::vector<Cand> cands;
    bool wide = false;
    if (RecognizeInk(session, part.points, part.pointCount, false, &cands, &wide)) {
      StoreRows(session, part, cands);
      CandidatesToText(session, cands, wide, true, part.text, kPartText);
    }
    // The length of each 0-ended piece of the part's text.
    int piece = 0, at = 0;
    while (piece <= maxCand && piece < kStoredCands && at < kPartText && part.text[at] != 0) {
      int len = 0;
      while (at < kPartText && part.text[at] != 0) ++len, ++at;
      part.lengths[piece++] = len;
      ++at;
    }
  }
  // Candidate k of the writing: candidate k of every part, in part order.
  uint16_t text[kJoinedText];
  int n = 0;
  for (int k = 0; k < maxCand; ++k) {
    bool complete = true;
    for (int r = 0; r < parts; ++r) complete = complete && session.parts.parts[r].lengths[k] > 0;
    if (!complete) break;
    for (int r = 0; r < parts; ++r) {
      const Part& part = session.parts.parts[r];
      int at = 0;
      for (int j = 0; j < k; ++j) at += part.lengths[j] + 1;
      for (int j = 0; j < part.lengths[k] && n < kJoinedText - 1; ++j)
        text[n++] = part.text[at + j];
    }
    text[n++] = 0;
    if (n >= kJoinedText - 1) break;
  }
  if (n < 1) return -1;
  const int copied = std::min(n, outMax);
  std::copy(text, text + copied, out);
  SetRecognized(session);
  return copied;
}

}  // namespace whole_ink

}  // namespace penlore
