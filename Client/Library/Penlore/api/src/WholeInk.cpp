// Whole-writing recognition: the part split of a multi-line writing, Chinese through the
// recognizer engine, English through the English recognizer, candidates to text, and the stores
// Inkr_GetResultPoint maps results back with.
#include "WholeInk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Pinyin.h"
#include "Session.h"
#include "penlore/EngineUtil.h"
#include "penlore/PointBuffer.h"
#include "penlore/chinese/InkWorkspace.h"
#include "penlore/chinese/LineSeparation.h"
#include "penlore/chinese/SentenceResult.h"
#include "penlore/english/EnInk.h"
#include "penlore/english/EnLines.h"

namespace penlore {
namespace {

constexpr int32_t kPinyinType = static_cast<int32_t>(0xC0000000u);
constexpr int kSingleCharMode = 0x1000;

// One candidate of a recognised part: its codes and the last point of every character
// (indices into the part's points).
struct Cand {
  std::vector<uint16_t> codes;
  std::vector<int32_t> lastPoints;
};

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

bool InListMode(int32_t engineMode) { return (engineMode & 0xF000) == 0x2000; }

int MaxCand(const Session& session) { return std::clamp(session.params.candCount, 1, 10); }

// 32-bit FNV-1 with the start value 0, over the bytes of a text.
uint32_t Fnv1(const uint8_t* bytes, size_t n) {
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) h = (h * 16777619u) ^ bytes[i];
  return h;
}

uint32_t Fnv1Units(const uint16_t* units, size_t n) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < n; ++i) {
    bytes.push_back(static_cast<uint8_t>(units[i] & 0xFF));
    bytes.push_back(static_cast<uint8_t>(units[i] >> 8));
  }
  return Fnv1(bytes.data(), bytes.size());
}

int LastPenDown(const HwrPoint* pts, int n) {
  int i = n - 1;
  while (i >= 0 && IsPenUp(pts[i])) --i;
  return i;
}

// The engine's ink of a writing, moved by (dx, dy). The engine takes strokes of fewer than
// PointBuffer::kMaxBatch points with their pen-up; a longer stroke (a slow pen on a fast pad)
// is thinned evenly, keeping its ends, so it is read instead of refused. The engine's point
// indices are the indices into ink: every pen-up it drops is replaced by the separator it
// stores before the next stroke.
void FeedableInk(const HwrPoint* source, int n, int dx, int dy, std::vector<InkPoint>* ink,
                 std::vector<int32_t>* sourceOf) {
  constexpr int kMostPenDown = PointBuffer::kMaxBatch - 2;
  ink->clear();
  sourceOf->clear();
  auto put = [&](int i) {
    ink->push_back(IsPenUp(source[i]) ? InkPoint{-1, -1, 0}
                                      : InkPoint{source[i].x + dx, source[i].y + dy, 1});
    sourceOf->push_back(i);
  };
  for (int b = 0; b < n;) {
    int e = b;
    while (e < n && !IsPenUp(source[e])) ++e;
    const int down = e - b;
    const int step = down > kMostPenDown ? (down + kMostPenDown - 2) / (kMostPenDown - 1) : 1;
    for (int i = b; i < e; i += step) put(i);
    if (step > 1 && (down - 1) % step != 0) put(e - 1);
    if (e < n) put(e);
    b = e + 1;
  }
}

// Recognises one part or line (its points end with a pen-up) into candidates through the
// recognizer engine. In engine mode 0x1000 the segmenter keeps every stroke in one section, so
// the writing is one character and the ink goes in as written; the sentence modes move the ink
// into a margin and give the engine a writing area around it. false when nothing came out.
bool RecognizeInk(Session& session, const HwrPoint* source, int n, bool verticalMargin,
                  std::vector<Cand>* cands, bool* singleWide) {
  cands->clear();
  *singleWide = false;
  HwrEngine* engine = session.Engine();
  const HwrParams& params = session.params;
  if (!engine || n < 1) return false;
  int dx = 0, dy = 0;
  if (params.engineMode != kSingleCharMode) {
    const HwrBox box = HwrPointsBox(source, n);
    const int w = box.maxX - box.minX, h = box.maxY - box.minY;
    dx = -box.minX + (w + 1) / 6;
    dy = -box.minY + (verticalMargin ? (h + 1) / 6 : 0);
    const HwrParamValue area{{0, 0, (8 * w + 8) / 6, verticalMargin ? (8 * h + 8) / 6 : h + 1}};
    engine->SetParam(2, &area);
  }
  std::vector<InkPoint> ink;
  std::vector<int32_t> sourceOf;  // the source index of every point fed
  FeedableInk(source, n, dx, dy, &ink, &sourceOf);
  engine->Reset();
  if (!engine->AddPoints(ink.data(), static_cast<int>(ink.size()))) return false;
  // Every update takes at least one section, and there are no more sections than points.
  for (int guard = 0; !engine->AllTracesTaken() && guard <= n; ++guard)
    if (!engine->Update(0, 0, 0)) return false;
  if (!engine->GetResultSet()) return false;
  const InkWorkspace* ws = engine->GetInk();
  const int limit = std::min(params.candCount, 10);
  for (int i = 0; i < limit; ++i) {
    uint16_t codes[kPartText];
    int32_t traces[kPartText];
    int got = kPartText;
    if (!engine->GetResult(0, -1, i, codes, traces, &got)) break;
    Cand c;
    for (int k = 0; k < got; ++k) {
      c.codes.push_back(codes[k]);
      const int32_t last = ws && ws->IsTrace(traces[k]) ? ws->Trace(traces[k]).lastPoint : -1;
      c.lastPoints.push_back(last >= 0 && last < static_cast<int32_t>(sourceOf.size())
                                 ? sourceOf[static_cast<size_t>(last)]
                                 : -1);
    }
    cands->push_back(std::move(c));
  }
  *singleWide = engine->IsSingleWideTrace();
  return !cands->empty();
}

bool KeepInAreaFilter(uint16_t c) {
  return (c >= 0x4E00 && c <= 0x9FA5 && c != 0x4E36) || (c >= '0' && c <= '9') ||
         (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDropped(uint16_t c) { return c == 32 || c == 13 || c == 8 || c == 30 || c == 9; }

// Candidates to text: 0-separated in the list modes (or when asked), run together in engine
// mode 0x1000. The text ends with one 0; the length counts it. capacity >= 1.
int CandidatesToText(const Session& session, const std::vector<Cand>& cands, bool singleWide,
                     bool separate, uint16_t* out, int capacity) {
  const HwrParams& p = session.params;
  const bool listMode = InListMode(p.engineMode);
  separate = separate || listMode;
  const int limit = listMode ? std::min(p.candCount, 10) : p.candCount;
  std::vector<uint32_t> hashes;
  int n = 0;
  const int room = capacity - 1;  // the last unit stays for the final 0
  for (int i = 0; i < limit && i < static_cast<int>(cands.size()) && n < room; ++i) {
    const std::vector<uint16_t>& codes = cands[i].codes;
    const bool areaFilter = p.engineMode == 0x2003 && (p.recogType & 1) != 0 && codes.size() > 1;
    const int start = n;
    for (uint16_t c : codes) {
      if (n >= room) break;
      const bool keep = areaFilter ? KeepInAreaFilter(c) : (n == 0 || !IsDropped(c));
      if (keep) out[n++] = c;
    }
    if (listMode) {
      const uint32_t h = Fnv1Units(out + start, static_cast<size_t>(n - start));
      if (std::find(hashes.begin(), hashes.end(), h) != hashes.end()) {
        n = start;
        continue;
      }
      hashes.push_back(h);
    }
    if (separate && n < room && (n == 0 || out[n - 1] != 0)) out[n++] = 0;
  }
  if (n == 0 || out[n - 1] != 0) out[n++] = 0;
  // A single wide flat stroke read as a dash reads as "一" first.
  if (n > 1 && out[1] == 0 &&
      (out[0] == 0xFF0D || out[0] == 0xFF3F || out[0] == '-' || out[0] == '_') && singleWide) {
    for (int i = 2; i < n; ++i) {
      if (out[i] == 0x4E00) {
        std::swap(out[0], out[i]);
        break;
      }
    }
  }
  return n;
}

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

int SetRecognized(Session& session) {
  ApiState& s = session.state;
  s.hwrState = WithPhase(s.hwrState, kRecognized);
  return 0;
}

int RecognizeOnePart(Session& session, const HwrPoint* pts, int count, uint16_t* out, int outMax) {
  ClearParts(session, 1);
  std::vector<Cand> cands;
  bool wide = false;
  if (!RecognizeInk(session, pts, count, true, &cands, &wide)) return -1;
  StoreRows(session, session.parts.parts[0], cands);
  uint16_t text[kJoinedText];
  const int size = CandidatesToText(session, cands, wide, false, text, kJoinedText);
  if (size < 1) return -1;
  const int n = std::min(size, outMax);
  std::copy(text, text + n, out);
  SetRecognized(session);
  return n;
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

}  // namespace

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

int RecognizeChineseLines(Session& session, const HwrPoint* points, int count,
                          const LineOutputs& o) {
  ClearParts(session, 0);
  std::vector<HwrPoint> copy;
  std::vector<int32_t> breaks;
  const int b = InkBoxAndSplit(points, count, true, &copy, &breaks);
  struct Line {
    int chars = -1;  // -1: recognition failed
    uint16_t codes[kLineCodes] = {};
    int32_t first[kLineCodes] = {}, last[kLineCodes] = {};
  };
  std::vector<Line> lines(static_cast<size_t>(std::min(b + 1, kMaxLines)));
  for (int q = 0; q < static_cast<int>(lines.size()); ++q) {
    int first, last;
    if (!LineRange(breaks, q, b, count, 1, &first, &last)) continue;
    ClearParts(session, 1);
    std::vector<Cand> cands;
    bool wide = false;
    if (!RecognizeInk(session, points + first, last - first + 1, true, &cands, &wide)) continue;
    StoreRows(session, session.parts.parts[0], cands);
    Line& line = lines[q];
    const Cand& best = cands[0];
    line.chars = std::min(static_cast<int>(best.codes.size()), kLineCodes - 1);
    for (int k = 0; k < line.chars; ++k) {
      line.codes[k] = best.codes[k];
      line.first[k] = first + (k == 0 ? 0 : best.lastPoints[k - 1] + 1);
      line.last[k] = first + best.lastPoints[k];
    }
  }
  if (o.lineCodeCounts) {
    for (size_t q = 0; q < lines.size(); ++q)
      o.lineCodeCounts[q] = static_cast<uint16_t>(lines[q].chars < 0 ? 0xFFFF : lines[q].chars);
  }
  PutLineCount(o, b);
  if (b == 0 && lines[0].chars < 0) {
    SetRecognized(session);
    return -1;
  }
  // Codes of every line in line order, each up to its first 0, within codesMax.
  int n = 0;
  for (const Line& line : lines) {
    for (int k = 0; k < line.chars && line.codes[k] != 0 && n < o.codesMax; ++k, ++n) {
      o.codes[n] = line.codes[k];
      if (o.firstPoints) o.firstPoints[n] = static_cast<uint16_t>(line.first[k]);
      if (o.lastPoints) o.lastPoints[n] = static_cast<uint16_t>(line.last[k]);
    }
  }
  o.codes[n] = 0;
  SetRecognized(session);
  return n;
}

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
