#pragma once
// The English recognizer's ink: one writing as points (y grows upward), cleaned and split into
// traces, grouped under y-bars (the band of the small letters), resampled, de-slanted and cut
// into segments, parts and atoms for the character recognizers. All storage is fixed inside the
// object; every ring refuses an append it has no room for instead of reusing a slot.
#include <climits>
#include <cstdint>
#include <vector>

#include "penlore/RingBuffer.h"
#include "penlore/english/EnGeometry.h"

namespace penlore::english {

// Process results other than 0 (done) and -1 (a y-bar estimate failed). The first three are
// recognitions that yield no word.
inline constexpr int kInkGestureLeft = 0x10000000;
inline constexpr int kInkGestureRight = 0x10000001;
inline constexpr int kInkTooFew = 0x10000010;
inline constexpr int kInkTooMuch = 0x10000020;  // a batch or a ring past its capacity

// The most points a writing may bring: the capacity of the point rings.
inline constexpr int kInkPointCapacity = 4096;

// Flag bits of the English pipeline on top of bit 0 (pen down).
inline constexpr int32_t kFlagSegPoint = 0x2;
inline constexpr int32_t kFlagYBarEnd = 0x4;
inline constexpr int32_t kFlagMaxBase = 0x10000;   // << projection
inline constexpr int32_t kFlagMinBase = 0x100000;  // << projection
inline constexpr int32_t kFlagStrokeEnd = 0x1000000;
inline constexpr int32_t kFlagStrokeStart = 0x2000000;
inline constexpr int32_t kFlagCusp = 0x4000000;

inline constexpr int32_t kNone = INT32_MAX;

struct EnTrace {
  int32_t xRank = 0;
  int32_t diacritic = kNone;
  uint32_t diacriticBits = 0;
  int32_t firstRaw = 0, lastRaw = 0;
  int32_t firstRes = 0, lastRes = 0;
  int32_t reserved[2] = {};
  int32_t firstSegment = 0, lastSegment = 0;
  int32_t firstPart = kNone, lastPart = 0;
  int32_t firstAtom = kNone, lastAtom = 0;
  uint32_t yBar = kNone;
  int32_t wordStart = 0;
};

struct EnYBar {
  int32_t firstTrace = 0, lastTrace = 0;
  int32_t valid = 0;
  int32_t height = 0;
  float slope = 0;
  float midline = 0;
  int32_t lineBreak = 0;
  float descender = 0;
  float baseline = 0;
  float topOfYBar = 0;
  float ascender = 0;
};

struct EnCurvature {
  int32_t turning = 0;
  int32_t turningDelta = 0;
};

struct EnSegment {
  int32_t atom = kNone;
  int32_t yBar = 0;
  int32_t firstPt = kNone, lastPt = 0;
  int32_t trace = 0;
  int32_t flags = 0;  // bit 0 ink, bit 1 ends its y-bar
  float startX = 0, startY = 0, endX = 0, endY = 0;
  float startSin = 0, startCos = 1;
  float endSin = 0, endCos = 1;
  float startPos = 0, endPos = 0;
};

struct EnPart {
  int32_t firstSegment = kNone;
  uint32_t lastSegment = 0;
  float dx = 0, dy = 0;
  float turn = 0;
  float reserved0 = 0;
  float endPos = 0;
  float ink = 0;
  float startSin = 0, startCos = 0;
  float endSin = 0, endCos = 0;
  float reserved1[2] = {};
};

struct EnAtom {
  int32_t firstSegment = kNone, lastSegment = 0;
  int32_t firstPart = kNone, lastPart = 0;
  int32_t trace = 0;
  int32_t flags = 0;  // bit 0 starts a piece of ink, bit 1 ends at a pen lift
};

struct EnDiacritic {
  int32_t trace = 0;
  float dotScore = 0, barScore = 0, slashScore = 0, tickScore = 0;
  int32_t leftAtom = -1, rightAtom = -1;
  float tallness = 0, fewPoints = 0, lowHeight = 0, relHeight = 0, wideness = 0, narrowness = 0,
        straightness = 0, bottomAboveBand = 0, topAboveBand = 0, bottomInBand = 0, bandCover = 0,
        aboveLeft = 0, aboveRight = 0, horizontal = 0, rising = 0, falling = 0;
};

struct EnProjection {
  int32_t x = 0, y = 0, xPlusY = 0, xMinusY = 0;
};

struct DirUnit {
  float sin = 0, cos = 1;
};

// A y-monotonic run of raw points: key = first raw index, value = last raw index.
using YRun = IntPair;

// The rings with the links their readers follow.
struct EnTraceRing : RingBuffer<EnTrace, 128> {
  EnPoints* raw = nullptr;
  EnPoints* res = nullptr;
  std::vector<int32_t> order;  // trace indices by x centre, refilled by each sort
};
struct EnYBarRing : RingBuffer<EnYBar, 64> {
  EnTraceRing* traces = nullptr;
};
struct EnSegmentRing : RingBuffer<EnSegment, 1024> {
  EnPoints* res = nullptr;
  EnYBarRing* yBars = nullptr;
};
struct EnPartRing : RingBuffer<EnPart, 512> {
  EnSegmentRing* segments = nullptr;
  int32_t previousDir = kNone;  // overall direction code of the previous part
};
struct EnAtomRing : RingBuffer<EnAtom, 512> {
  EnPartRing* parts = nullptr;
  int32_t CountSinceMark() const { return Tail() - Mark(); }
};
struct EnDiacriticRing : RingBuffer<EnDiacritic, 64> {
  EnTraceRing* traces = nullptr;
  EnSegmentRing* segments = nullptr;
};

// The measures of one step's atoms and, per candidate, of its band.
struct DiacriticMetrics {
  int32_t avgPoints = 0, avgHeight = 0, maxTop = 0;
  int32_t bandBottom = 0, bandTop = 0, height = 0;
};

// 0 on a's side beyond a, 1 on b's side beyond b, linear between (either order of a and b).
// With a = b: 1 past them, else 0.
float Ramp(float v, float a, float b);

struct YBarHeightStatsResult {
  int32_t count, mean, median, max, smoothedMin;
};

class EnInk {
 public:
  static constexpr int kMaxStrokes = 128;

  EnInk();
  ~EnInk();
  EnInk(const EnInk&) = delete;
  EnInk& operator=(const EnInk&) = delete;

  void SetMode();
  // Runs the pipeline on one batch; points are cleaned in place and *count becomes the number
  // kept. 0 done, -1 a y-bar estimate failed, or one of the kInk codes.
  int Process(InkPoint* points, int* count, bool final);
  void Reset();
  bool HasSelectedTraces() const { return traces.SelectionCount() > 0; }

  // Boxes over pen-down points, top the largest y; an empty range gives the start values and a
  // width and height of 0.
  static BBox PointRangeBox(const EnPoints& pts, int from, int to);
  BBox TraceRawBox(int a, int b) const;
  BBox TraceResBox(int a, int b) const;
  BBox YBarRawBox(int y) const;
  BBox YBarResBox(int y) const;
  bool SameWord(int segA, int segB) const;

  void SortTracesByX();
  int FirstByX() const { return traces.order.empty() ? traces.Tail() : traces.order.front(); }
  int LastByX() const { return traces.order.empty() ? traces.Tail() : traces.order.back(); }
  int NextByX(int t) const;
  int TraceOfPoint(int res) const;

  // Pipeline steps, public for the recognizers and the tests.
  void AddPoints(InkPoint* points, int* count);
  void BuildTraces();
  void UpdateSelections(int c);

  // Y-bars, word breaks, resampling and slant.
  void BuildYRuns();
  int FirstRunFrom(int raw) const;
  int LastRunUpTo(int raw) const;
  int FirstRunEndingFrom(int raw) const;
  int LastRunStartingUpTo(int raw) const;
  bool GroupTraces(bool final);
  bool EstimateYBar(int y);
  bool FitYBarLine(int y);
  YBarHeightStatsResult YBarHeightStats(int fromRun, int toRun, int minHeight) const;
  bool EstimateYBarHeight(int y);
  void MarkLineBreak(int y);
  void MarkWordBreak(int t);
  void Resample(int y);
  void ComputeCurvature(int first, int last);
  void MarkCusps(int first, int last);
  void CorrectSlant(int y);
  // Segments, parts and atoms.
  void ComputeProjections(int first, int last);
  void MarkExtrema();
  void BuildSegments(int yBar);
  void SegmentFeatures(int seg);
  // Sine and cosine of the local direction at resampled point i.
  void PointDirection(int i, float* sin, float* cos) const;
  void BuildParts();
  void PartFeatures(int part);
  // The part's start and end directions and its turn from the previous part, in sectors.
  void PartDirections(int part, DirUnit* start, DirUnit* end, int* turn);
  void BuildAtoms();
  bool IsAtomBreak(int part) const;
  // 1 (no gesture), kInkGestureLeft or kInkGestureRight.
  int CheckGesture() const;
  BBox SegmentBox(int a, int b) const;
  BBox AtomBox(int a, int b) const;
  bool IsPenUpSegment(int seg) const { return (segments.At(seg)->flags & 1) == 0; }
  template <typename Record>
  static bool FlagBit0(const Record& r) {
    return (r.flags & 1) != 0;
  }
  template <typename Record>
  static bool FlagBit1(const Record& r) {
    return (r.flags & 2) != 0;
  }

  // Diacritical marks: small single-atom traces scored as dots, bars, slashes and ticks.
  void FindDiacritics();
  // Appends the trace's candidate; false when 64 are held.
  bool ScoreDiacritic(int trace, const DiacriticMetrics& m);
  float TraceStraightness(int trace) const;
  void AtomGap(int trace, int leftAtom, int rightAtom, float* aboveRight, float* aboveLeft) const;
  float YBarCover(int trace, int bandBottom, int bandTop, int height) const;
  // The best candidate of the selection for a span (kNone when none) and its score in [0, 1].
  int BestTickFor(int seg, int norm, float* score, uint32_t skipMask) const;
  int BestDotFor(int firstSeg, int lastSeg, int norm, float* score) const;
  int BestBarFor(int firstSeg, int lastSeg, int norm, float* score) const;
  int BestSlashFor(int firstSeg, int lastSeg, int norm, float* score) const;
  bool SpanHasDiacritic(uint32_t mask, int seg, int lastSeg) const;
  int SkipDiacriticTraces(uint32_t mask, int seg, int lastSeg) const;
  uint32_t DiacriticBit(uint32_t mask, int index) const;

  // The divisor the current writing's coordinates were reduced by to fit 16 bits (1 mostly).
  int Divisor() const { return divisor_; }

  // In this order.
  EnPoints raw;
  EnPoints res;
  RingBuffer<EnCurvature, 4096> curvature;
  RingBuffer<EnProjection, 4096> projections;
  EnTraceRing traces;
  PairBuffer yRuns;
  EnYBarRing yBars;
  EnSegmentRing segments;
  EnPartRing parts;
  EnAtomRing atoms;
  EnDiacriticRing diacritics;
  int32_t sourceIndex[4096] = {};
  // Where each segment of the last finished recognition started in the caller's ink (-1 where
  // unknown), from segment startsBase on: the recognizer resets the ink before it returns, and
  // the API maps word boundaries to points after that.
  int32_t startsBase = 0;
  std::vector<int32_t> segmentStarts;
  void KeepSegmentStarts();
  // Per resampled point, the raw point it was taken on or towards: how labelled ink maps to
  // the resampled points.
  int32_t resSource[4096] = {};
  InkPoint origin{};
  int32_t lineJumpCount = 0;
  float lineJumpSum = 0;
  int32_t firstUnresampled = 0;
  // Whether a shaking pen's ink is steadied as it comes in. The character net's training turns
  // it off: the pen noise of its ink is there to teach the net to bear shaky strokes.
  bool steadyShakyInk = true;
  // The writing is a line of words, not one word: a narrower gap starts a new word.
  bool lineOfWords = false;
  // Whether small writing that comes whole is enlarged before the input steps (the recognizer
  // turns it on; the ink's own steps measure the caller's coordinates without it).
  bool magnifySmallInk = false;
  // Which plausible original of small writing the pad rounded to whole pixels is read: 0 reads
  // each point where it came, others move each point within its own pixel. Only writing
  // enlarged for its small x-height has them.
  int32_t subPixelReading = 0;
  // How many readings the last ink admitted has, the plain one included (kept when the ink is
  // reset): 1 unless it is small.
  int SubPixelReadings() const;

 private:
  // Appends v, or notes that the writing ran past a capacity.
  template <typename Ring, typename T>
  bool Append(Ring& ring, const T& v) {
    if (ring.Push(v)) return true;
    overflow_ = true;
    return false;
  }
  // Whether the batch fits the rings; fixes the divisor on the first batch.
  bool Admit(const InkPoint* points, int count, bool final);
  void AssignYBar(int y);
  // The selected candidate with the highest value(candidate, its trace box) >= 0; later ones win
  // ties; value < 0 skips a candidate.
  template <typename Value>
  int BestCandidate(Value value, float* score) const;
  // Candidates written after the span, scored by field and a logistic fall-off of their centre's
  // distance from the span's, in norms: 1 / (exp((distance - middle) * steepness) + 1).
  int BestNearSpan(int firstSeg, int lastSeg, int norm, float* score, float EnDiacritic::*field,
                   float middle, float steepness) const;
  float LineAt(int y, float x, float value) const;

  int divisor_ = 1;
  // The enlargement of small writing, in sixteenths (16: none).
  int magnify16_ = 16;
  bool subPixelRoom_ = false;
  bool overflow_ = false;
  // Extent of the pen-down points held so far relative to the origin, before the divisor.
  int64_t minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
};

}  // namespace penlore::english
