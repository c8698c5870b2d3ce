// Chinese writing through the recognizer engine: the ink it is fed, its candidates as text,
// a writing of one part and the lines of the multi-line export.
#include <algorithm>
#include <vector>

#include "Session.h"
#include "WholeInk.h"
#include "WholeInkSteps.h"
#include "penlore/EngineUtil.h"
#include "penlore/PointBuffer.h"
#include "penlore/chinese/InkWorkspace.h"

namespace penlore {
namespace whole_ink {
namespace {

constexpr int kFreeMode = 0x2002;
constexpr int kLineSegments = 1;  // the segmenter's line mode
constexpr int kFreeSegments = 3;  // its free mode

bool InListMode(int32_t engineMode) { return (engineMode & 0xF000) == 0x2000; }

uint32_t Fnv1Units(const uint16_t* units, size_t n) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < n; ++i) {
    bytes.push_back(static_cast<uint8_t>(units[i] & 0xFF));
    bytes.push_back(static_cast<uint8_t>(units[i] >> 8));
  }
  return Fnv1(bytes.data(), bytes.size());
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

bool KeepInAreaFilter(uint16_t c) {
  return (c >= 0x4E00 && c <= 0x9FA5 && c != 0x4E36) || (c >= '0' && c <= '9') ||
         (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDropped(uint16_t c) { return c == 32 || c == 13 || c == 8 || c == 30 || c == 9; }

// One reading of a part or line through the recognizer engine, with the segmenter in
// segMode for the reading when segMode >= 0 and back in the engine mode's own after it.
bool ReadInk(Session& session, const HwrPoint* source, int n, bool verticalMargin, int segMode,
             std::vector<Cand>* cands, bool* singleWide) {
  cands->clear();
  *singleWide = false;
  HwrEngine* engine = session.Engine();
  const HwrParams& params = session.params;
  int dx = 0, dy = 0;
  if (segMode >= 0) {
    const HwrParamValue mode{{segMode, 0, 0, 0}};
    engine->SetParam(1, &mode);
  }
  struct Restore {
    HwrEngine* engine;
    int mode;
    ~Restore() {
      if (mode < 0) return;
      const HwrParamValue own{{mode, 0, 0, 0}};
      engine->SetParam(1, &own);
    }
  } restore{engine, segMode >= 0 ? kFreeSegments : -1};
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

}  // namespace

// Recognises one part or line (its points end with a pen-up) into candidates through the
// recognizer engine. In engine mode 0x1000 the segmenter keeps every stroke in one section, so
// the writing is one character and the ink goes in as written; the sentence modes move the ink
// into a margin and give the engine a writing area around it. false when nothing came out.
// Free mode learns the size of a character from the ink, and on a line whose characters touch
// it learns two neighbours as one: writing at least twice as wide as tall is a line of
// characters, so it is also read the line way, which knows the height of a character from the
// line, and the reading that parts more characters is kept (the line's on a tie). The engine
// keeps the state of the reading kept.
bool RecognizeInk(Session& session, const HwrPoint* source, int n, bool verticalMargin,
                  std::vector<Cand>* cands, bool* singleWide) {
  cands->clear();
  *singleWide = false;
  if (!session.Engine() || n < 1) return false;
  const HwrBox box = HwrPointsBox(source, n);
  const bool line =
      session.params.engineMode == kFreeMode && box.maxX - box.minX >= 2 * (box.maxY - box.minY);
  if (!line) return ReadInk(session, source, n, verticalMargin, -1, cands, singleWide);
  std::vector<Cand> freeCands;
  bool freeWide = false;
  const bool freeRead = ReadInk(session, source, n, verticalMargin, -1, &freeCands, &freeWide);
  const bool lineRead =
      ReadInk(session, source, n, verticalMargin, kLineSegments, cands, singleWide);
  if (lineRead && (!freeRead || freeCands[0].codes.size() <= (*cands)[0].codes.size())) return true;
  if (!freeRead) return false;
  return ReadInk(session, source, n, verticalMargin, -1, cands, singleWide);
}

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

}  // namespace whole_ink

using namespace whole_ink;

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

}  // namespace penlore
