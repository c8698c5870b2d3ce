// English writing through the English recognizer: the order a line is read in, the word
// results as text and the lines of the multi-line export.
#include <algorithm>
#include <string>
#include <vector>

#include "Session.h"
#include "WholeInk.h"
#include "WholeInkSteps.h"
#include "penlore/EngineUtil.h"
#include "penlore/chinese/LineSeparation.h"
#include "penlore/english/EnInk.h"
#include "penlore/english/EnLines.h"

namespace penlore {
namespace whole_ink {

// The order a line is read in, as indices into pts. Many hands dot the i's and cross the t's of
// a whole line after writing it; the recognizer would read those marks with the last word and
// miss them on their own words. A small stroke that goes back left over the ink before it is
// moved to follow the latest stroke under it (or the nearest one), so each word of a line reads
// as that word written alone, with its marks after it.
std::vector<int32_t> LineReadingOrder(const HwrPoint* pts, int n) {
  struct Stroke {
    int first = 0, end = 0;  // [first, end), the closing pen-up included
    int left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
    std::vector<size_t> marks;
  };
  std::vector<Stroke> strokes;
  for (int i = 0; i < n;) {
    Stroke s;
    s.first = i;
    for (; i < n && !IsPenUp(pts[i]); ++i) {
      s.left = std::min<int>(s.left, pts[i].x);
      s.right = std::max<int>(s.right, pts[i].x);
      s.top = std::min<int>(s.top, pts[i].y);
      s.bottom = std::max<int>(s.bottom, pts[i].y);
    }
    if (i < n) ++i;
    s.end = i;
    strokes.push_back(std::move(s));
  }
  std::vector<size_t> main;  // strokes read in place, in writing order
  int64_t reach = INT64_MIN, tallest = 0;
  for (size_t k = 0; k < strokes.size(); ++k) {
    const Stroke& s = strokes[k];
    if (s.left > s.right) {  // a pen-up alone
      if (main.empty())
        main.push_back(k);
      else
        strokes[main.back()].marks.push_back(k);
      continue;
    }
    const int64_t centre = (int64_t{s.left} + s.right) / 2;
    const int64_t height = int64_t{s.bottom} - s.top, width = int64_t{s.right} - s.left;
    if (main.empty() || centre >= reach || 2 * height >= tallest || width >= tallest) {
      main.push_back(k);
      reach = std::max<int64_t>(reach, s.right);
      tallest = std::max(tallest, height);
      continue;
    }
    size_t under = main.back();
    int64_t nearest = INT64_MAX;
    for (size_t m : main) {
      const Stroke& o = strokes[m];
      const int64_t gap = centre < o.left    ? o.left - centre
                          : centre > o.right ? centre - o.right
                                             : 0;
      if (gap <= nearest) {
        nearest = gap;
        under = m;
      }
    }
    strokes[under].marks.push_back(k);
  }
  std::vector<int32_t> order;
  order.reserve(static_cast<size_t>(n));
  auto add = [&](const Stroke& s) {
    for (int i = s.first; i < s.end; ++i) order.push_back(i);
  };
  for (size_t m : main) {
    add(strokes[m]);
    for (size_t k : strokes[m].marks) add(strokes[k]);
  }
  return order;
}

// English recognition of a point range into WORD_CAND_LIST.
// False, reading nothing, when the writing has more points than the English ink holds.
bool RecognizeEnglishInk(Session& session, const HwrPoint* pts, int n) {
  const HwrParams& p = session.params;
  english::EnRecognizer& rec = session.englishRecognizer;
  rec.Reset(3);
  if (n > english::kInkPointCapacity) {
    // The words of the writing before go as a reading would replace them.
    session.englishResults.Clear();
    session.englishResults.Segments().clear();
    ClearParts(session, 0);
    return false;
  }
  rec.SetRecogUnit(0, p.engineMode == 0x2004 ? 1 : 2);
  // Options 3, 4, 5, 7 and 8 per English letter set.
  static const struct {
    int32_t type;
    int on[5];
  } kOptions[] = {{1, {1, 0, 0, 0, 0}}, {2, {0, 1, 0, 0, 0}}, {3, {1, 1, 0, 0, 1}},
                  {5, {1, 0, 1, 1, 0}}, {6, {0, 1, 1, 1, 0}}, {7, {1, 1, 1, 1, 1}}};
  static const int kOptionIds[5] = {3, 4, 5, 7, 8};
  for (const auto& row : kOptions) {
    if (row.type != p.recogType) continue;
    for (int k = 0; k < 5; ++k) rec.SetOption(kOptionIds[k], row.on[k]);
  }
  std::vector<english::EnPoint>& ink = session.englishInk.ink;
  ink.clear();
  std::vector<int32_t>& sourceOf = session.englishInk.sourceOf;
  if (p.engineMode == 0x2004) {
    sourceOf.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) sourceOf[static_cast<size_t>(i)] = i;
  } else {
    sourceOf = LineReadingOrder(pts, n);
  }
  for (int32_t i : sourceOf)
    ink.push_back(english::EnPoint{pts[i].x, -pts[i].y, pts[i].x == -1 ? 0 : 1});
  ClearParts(session, 0);
  const english::Ink in{static_cast<int32_t>(ink.size()), ink.data()};
  rec.RecognizeInk(&in, &session.englishResults);
  return true;
}

const char* const kTens[] = {"twenty", "thirty",  "forty",  "fifty",
                             "sixty",  "seventy", "eighty", "ninety"};
const char* const kUnits[] = {"one", "two",   "three", "four", "five",
                              "six", "seven", "eight", "nine"};

template <size_t N>
bool OneOf(const std::string& w, const char* const (&words)[N]) {
  return std::find(std::begin(words), std::end(words), w) != std::end(words);
}

// Joins the first tens word followed by a unit word ("twenty one", "twenty- one") into
// "twenty-one"; *joined is the word number of the tens word, or -1.
std::string JoinNumberWords(const std::string& text, int* joined) {
  *joined = -1;
  std::vector<std::string> words;
  size_t from = 0;
  for (;;) {
    const size_t space = text.find(' ', from);
    words.push_back(
        text.substr(from, space == std::string::npos ? std::string::npos : space - from));
    if (space == std::string::npos) break;
    from = space + 1;
  }
  for (size_t w = 0; w + 1 < words.size(); ++w) {
    if (!OneOf(words[w + 1], kUnits)) continue;
    const std::string& tens = words[w];
    if (OneOf(tens, kTens)) {
      words[w] += "-";
    } else if (!(tens.size() > 1 && tens.back() == '-' &&
                 OneOf(tens.substr(0, tens.size() - 1), kTens))) {
      continue;
    }
    words[w] += words[w + 1];
    words.erase(words.begin() + static_cast<long>(w) + 1);
    *joined = static_cast<int>(w);
    break;
  }
  std::string out;
  for (size_t w = 0; w < words.size(); ++w) out += (w ? " " : "") + words[w];
  return out;
}

// English word results to text: at most maxCand distinct candidates, each followed by a 0,
// within outMax units. firstOnly keeps only the first.
int WordsToText(Session& session, uint16_t* out, int outMax, bool firstOnly) {
  english::WORD_CAND_LIST& results = session.englishResults;
  const int maxCand = firstOnly ? 1 : MaxCand(session);
  std::vector<uint32_t> hashes;
  int n = 0, kept = 0;
  for (int i = 0; i < results.Count() && kept < maxCand && 2 * n < 2 * outMax - 2; ++i) {
    const char* raw = results.At(i).text;
    if (!raw) continue;
    int joined = -1;
    const std::string text = JoinNumberWords(raw, &joined);
    if (i == 0 && joined >= 0 && !results.Segments().empty()) {
      // Word numbers stay aligned with the text: the joined word loses its own boundary.
      std::vector<int32_t>& bounds = results.Segments()[0];
      const int at = static_cast<int>(bounds.size()) - 1 - (joined + 1);
      if (at >= 0) bounds.erase(bounds.begin() + at);
    }
    const uint32_t h = Fnv1(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (std::find(hashes.begin(), hashes.end(), h) != hashes.end()) continue;
    hashes.push_back(h);
    ++kept;
    for (unsigned char c : text) {
      if (n >= outMax - 1) break;
      out[n++] = c;
    }
    if (n < outMax) out[n++] = 0;
  }
  return n;
}

}  // namespace whole_ink

using namespace whole_ink;

int RecognizeEnglishLines(Session& session, const HwrPoint* points, int count,
                          const LineOutputs& o) {
  ClearParts(session, 0);
  std::vector<HwrPoint> copy;
  std::vector<int32_t> breaks;
  // Joined lines close together show no pen jump or blank band: their baselines part them.
  const int split = InkBoxAndSplit(points, count, false, &copy, &breaks);
  const int b =
      english::SplitJoinedLines(copy.data(), count, split, breaks.data(), kBreakFields, kMaxBreaks);
  const int lines = std::min(b + 1, kMaxLines);
  std::vector<std::vector<uint16_t>> texts(static_cast<size_t>(lines));
  int ranges = 0;  // point-range entries written
  for (int s = 0; s < lines; ++s) {
    int first, last;
    if (!LineRange(breaks, s, b, count, 0, &first, &last)) continue;
    if (!RecognizeEnglishInk(session, points + first, last - first + 1)) {
      // A line past the English ink's capacity fails like a line the recognizer cannot read.
      if (o.lineCodeCounts) o.lineCodeCounts[s] = 0xFFFF;
      if (b == 0) {
        PutLineCount(o, b);
        return -3;
      }
      continue;
    }
    uint16_t slot[kEnLineUnits];
    const int units = WordsToText(session, slot, std::min(o.codesMax, kEnLineUnits), b > 0);
    texts[s].assign(slot, slot + units);
    if (o.lineCodeCounts) o.lineCodeCounts[s] = static_cast<uint16_t>(units);
    // The point range of every word: a word ends at each space and each 0.
    int cand = 0, word = 0;
    for (int i = 0; i < units && ranges < o.codesMax; ++i) {
      if (slot[i] != ' ' && slot[i] != 0) continue;
      int f = 0, l = 0;
      if (ResultPoint(session, cand, word, &f, &l) != 0) f = l = 0;
      if (o.firstPoints) o.firstPoints[ranges] = static_cast<uint16_t>(f + first);
      if (o.lastPoints) o.lastPoints[ranges] = static_cast<uint16_t>(l + first);
      ++ranges;
      if (slot[i] == 0) {
        ++cand;
        word = 0;
      } else {
        ++word;
      }
    }
  }
  PutLineCount(o, b);
  int n = 0;
  if (b > 0) {
    // Each line's first candidate and a line feed; the last line feed becomes the closing 0.
    for (const std::vector<uint16_t>& t : texts) {
      for (size_t i = 0; i < t.size() && t[i] != 0 && n < o.codesMax; ++i) o.codes[n++] = t[i];
      if (n < o.codesMax) o.codes[n++] = 10;
    }
    if (n > 0 && o.codes[n - 1] == 10) {
      o.codes[n - 1] = 0;
    } else {
      o.codes[n] = 0;
    }
  } else {
    n = std::min(static_cast<int>(texts[0].size()), o.codesMax);
    std::copy(texts[0].begin(), texts[0].begin() + n, o.codes);
    o.codes[n] = 0;
  }
  SetRecognized(session);
  return n;
}

}  // namespace penlore
