// Small separate marks (the dot of i and j, the bar of t, the second stroke of x, ticks): each
// short single-atom trace of a step is described by fuzzy features and four scores, and the
// character recognizers ask which candidate fits a span of segments best.
#include <algorithm>
#include <cmath>

#include "penlore/english/EnInk.h"

namespace penlore::english {
namespace {

// Bit 0 of the flags marks a point made with the pen on the surface.
bool Down(const InkPoint& p) { return (p.flags & 1) != 0; }

// Membership of a direction without its sense (Dir24 modulo 12) in the three kinds of marks.
struct Memberships {
  float horizontal, rising, falling;
};
// Opposite directions share an entry, since Dir24 values 5 and 17 both give index 5. That entry is
// fully horizontal and also slightly rising (0.4) and falling (0.15), so a sloping bar still earns
// part of each membership.
constexpr Memberships kMemberships[12] = {
    {0, 0.4f, 0.15f},  {0, 0.86f, 0},       {0.15f, 1.0f, 0},    {0.4f, 1.0f, 0},
    {0.86f, 0.86f, 0}, {1.0f, 0.4f, 0.15f}, {1.0f, 0.15f, 0.4f}, {0.86f, 0, 0.86f},
    {0.4f, 0, 1.0f},   {0.15f, 0, 1.0f},    {0, 0, 0.86f},       {0, 0.15f, 0.4f}};

float Clamp01(double v) { return static_cast<float>(std::min(1.0, std::max(0.0, v))); }

// a / b for the cover and height ratios: a zero divisor reads as "all of it".
double Ratio(double a, double b) { return b != 0 ? a / b : (a > 0 ? 1.0 : 0.0); }

int Centre(const BBox& b) { return static_cast<int>((int64_t{b.left} + b.right) >> 1); }

}  // namespace

// Linear step from 0 at a to 1 at b, and b may lie below a to give a falling ramp. With a = 50 and
// b = 10, a value of 30 gives (30 - 50) / (10 - 50) = 0.5. Equal ends would divide by zero, so
// they become a hard step just above a.
float Ramp(float v, float a, float b) {
  if (a == b) return v > a ? 1.0f : 0.0f;
  const float t = (v - a) / (b - a);
  return t <= 0 ? 0.0f : t >= 1 ? 1.0f : t;
}

// First averages the size of the atoms added since the mark, then gives ScoreDiacritic each trace
// that could be a small mark. The vertical band is worked out anew for each trace, while the
// averages and the highest top hold for the whole step.
void EnInk::FindDiacritics() {
  DiacriticMetrics m;
  const int atomCount = atoms.CountSinceMark();
  if (atomCount > 0) {
    int64_t points = 0, heights = 0;
    m.maxTop = INT32_MIN;
    for (int a = atoms.Mark(); a < atoms.Tail(); ++a) {
      const EnAtom& atom = *atoms.At(a);
      points += segments.At(atom.lastSegment)->lastPt - segments.At(atom.firstSegment)->firstPt + 1;
      const BBox box = AtomBox(a, a);
      heights += box.height;
      m.maxTop = std::max(m.maxTop, box.top);
    }
    m.avgPoints = static_cast<int32_t>(points / atomCount);
    m.avgHeight = static_cast<int32_t>(heights / atomCount);
  }
  if (res.Count() == 0) return;
  int first = res.Mark();
  // A leading pen-up point is stepped over so that the trace lookup starts from a point on the
  // surface.
  if (first < res.Tail() && !Down(*res.At(first))) ++first;
  const int a = TraceOfPoint(first), b = TraceOfPoint(res.LastIndex());
  if (a < 0 || b < 0) return;
  SortTracesByX();
  for (int t : traces.order) {
    EnTrace& tr = *traces.At(t);
    // The order can hold traces outside this step or without resampled points yet, so both are
    // passed over here.
    if (t < a || t > b || t >= firstUnresampled) continue;
    if (tr.lastSegment - tr.firstSegment + 1 > 5 || tr.firstAtom != tr.lastAtom) continue;
    const EnYBar& y = *yBars.At(static_cast<int>(tr.yBar));
    const BBox box = TraceResBox(t, t);
    const auto xc = static_cast<float>((int64_t{box.left} + box.right) / 2);
    // The writing line may slope, so its middle is taken at the centre of the trace. Slope 0.5,
    // centre 200 and midline 50 give 150, and a height of 40 then gives a band from 130 to 170.
    // The y values grow upwards, so the top is the larger one.
    const auto mid = static_cast<int32_t>(y.slope * xc + y.midline);
    m.bandTop = mid + y.height / 2;
    m.bandBottom = mid - y.height / 2;
    m.height = y.height;
    // A refused trace, for instance when the store is full, keeps its old fields. LastIndex below
    // names this trace's entry only because the append has just succeeded.
    if (!ScoreDiacritic(t, m)) continue;
    tr.diacritic = diacritics.LastIndex();
    tr.diacriticBits = DiacriticBit(0, tr.diacritic);
  }
}

// Finds the nearest atom on either side of the trace, fills the fuzzy features from its box, its
// points and the band, and combines them into the four scores. Returns false when the entry can't
// be stored.
bool EnInk::ScoreDiacritic(int t, const DiacriticMetrics& m) {
  if (diacritics.Full()) return false;
  const EnTrace& tr = *traces.At(t);
  EnDiacritic d;
  d.trace = t;
  const BBox box = TraceResBox(t, t);
  // Centres are kept doubled (left + right) throughout the neighbour search, so no half is lost to
  // rounding.
  const int64_t g = int64_t{box.left} + box.right;

  int64_t bestLeft = INT64_MIN, bestRight = INT64_MAX;
  auto consider = [&](int atom, bool leftOnly, bool rightOnly) {
    const BBox ab = AtomBox(atom, atom);
    const int64_t h = int64_t{ab.left} + ab.right;
    // An atom with exactly the same centre counts as a left neighbour. Among equal centres the
    // later atom wins on the left and the earlier one on the right.
    if (h > g) {
      if (!leftOnly && h < bestRight) {
        bestRight = h;
        d.rightAtom = atom;
      }
    } else if (!rightOnly && h >= bestLeft) {
      bestLeft = h;
      d.leftAtom = atom;
    }
  };
  for (int i = traces.Head(); i < firstUnresampled; ++i) {
    const EnTrace& other = *traces.At(i);
    if (i == t || other.firstAtom == kNone) continue;
    const BBox ib = TraceResBox(i, i);
    const int64_t l2 = 2 * int64_t{ib.left}, r2 = 2 * int64_t{ib.right};
    // A trace wholly to one side can only supply a neighbour on that side. One that spans the
    // centre, such as doubled edges 20 and 60 around 50, may supply both, so its atoms are sorted
    // one by one.
    const bool left = l2 <= g && r2 < g, across = l2 <= g && g <= r2, right = g < l2;
    if (!left && !across && !right) continue;
    for (int j = other.firstAtom; j <= other.lastAtom; ++j) consider(j, left, right);
  }

  const float height = static_cast<float>(box.height), width = static_cast<float>(box.width);
  const float avgHeight = static_cast<float>(m.avgHeight);
  d.tallness = Ramp(height, width, 2 * width);
  // Falls as the point count grows: 1 at four points or fewer, 0 at the average atom's count,
  // provided that average is above four.
  d.fewPoints =
      Ramp(static_cast<float>(tr.lastRes - tr.firstRes + 1), static_cast<float>(m.avgPoints), 4);
  d.lowHeight = Ramp(height, avgHeight, avgHeight / 5);
  d.relHeight = static_cast<float>(std::min(1.0, Ratio(height, avgHeight)));
  d.wideness = Ramp(width, height, 2 * height);
  d.narrowness = Ramp(width, avgHeight, avgHeight / 5);
  d.straightness = TraceStraightness(t);
  d.bottomAboveBand = Ramp(static_cast<float>(box.bottom), static_cast<float>(m.bandTop),
                           static_cast<float>(m.maxTop));
  d.topAboveBand = Ramp(static_cast<float>(box.top), static_cast<float>(m.bandTop),
                        static_cast<float>(m.maxTop));
  d.bottomInBand = Ramp(static_cast<float>(box.bottom), static_cast<float>(m.bandBottom),
                        static_cast<float>(m.bandTop));
  d.bandCover = YBarCover(t, m.bandBottom, m.bandTop, m.height);
  AtomGap(t, d.leftAtom, d.rightAtom, &d.aboveRight, &d.aboveLeft);
  const InkPoint& s = *res.At(tr.firstRes);
  const InkPoint& e = *res.At(tr.lastRes);
  // Only the first and last points set the direction, so a curved mark is judged by its chord.
  const Memberships& dir = kMemberships[Dir24(s.x, s.y, e.x, e.y) % 12];
  d.horizontal = dir.horizontal;
  d.rising = dir.rising;
  d.falling = dir.falling;

  // Mean of how far the mark's bottom has climbed up its left and right neighbours.
  const double p = std::min(1.0, (double{d.aboveLeft} + d.aboveRight) / 2);
  // The first factor rates the shape and the second the position, each with weights that sum to 1.
  // Multiplying them means a good shape in the wrong place still scores low: 0.8 and 0.5 give 0.4.
  const double a1 =
      0.3 * d.fewPoints + 0.25 * d.lowHeight + 0.25 * d.narrowness + 0.2 * (1 - d.relHeight);
  const double a2 =
      0.2 * d.bottomAboveBand + 0.3 * d.bottomInBand + 0.2 * (1 - d.bandCover) + 0.3 * p;
  d.dotScore = static_cast<float>(std::min(1.0, a1 * a2));
  const double b1 = 0.2 * d.fewPoints + 0.2 * d.lowHeight + 0.2 * d.narrowness +
                    0.15 * (1 - d.horizontal) + 0.15 * d.tallness + 0.1 * (1 - d.relHeight);
  const double b2 =
      0.3 * d.bottomInBand + 0.2 * d.bottomAboveBand + 0.2 * (1 - d.bandCover) + 0.3 * p;
  d.tickScore = static_cast<float>(std::min(1.0, b1 * b2));
  const double c1 =
      0.3 * d.wideness + 0.2 * d.lowHeight + 0.2 * d.straightness + 0.3 * d.horizontal;
  const double c2 =
      0.4 * d.bottomInBand + 0.2 * d.bottomAboveBand + 0.1 * (1 - d.bandCover) + 0.3 * p;
  d.barScore = static_cast<float>(std::min(1.0, c1 * c2));
  // Fuzzy "rising or falling": the overlap is subtracted so it isn't counted twice, as in 0.4 +
  // 0.15 - 0.06 = 0.49.
  const double dd = std::min(1.0, double{d.rising} + d.falling - double{d.rising} * d.falling);
  // This score is a plain weighted sum, and it uses band cover and 1 - p where the others use
  // their opposites: a slash is expected to run through the writing, not to hover above it.
  d.slashScore = static_cast<float>(
      0.05 * (1 - d.fewPoints) + 0.05 * (1 - d.wideness) + 0.05 * (1 - d.tallness) +
      0.2 * d.straightness + 0.15 * d.relHeight + 0.15 * d.bandCover + 0.15 * (1 - p) + 0.2 * dd);
  return Append(diacritics, d);
}

// Compares the chord length with the sideways spread: 0 up to four times the spread, 1 from eight
// times. Spread 5 and chord 30 give 0.5. With no spread, a chord of any length counts as fully
// straight, and a single point gives 0.
float EnInk::TraceStraightness(int t) const {
  const EnTrace& tr = *traces.At(t);
  const int n = tr.lastRes - tr.firstRes + 1;
  if (n <= 1) return 0;
  int spread = 0, chord = 0;
  ChordSpread(res, tr.firstRes, tr.lastRes, n / 4 + 1, &spread, &chord);
  return Ramp(static_cast<float>(chord), 4.0f * static_cast<float>(spread),
              8.0f * static_cast<float>(spread));
}

void EnInk::AtomGap(int t, int leftAtom, int rightAtom, float* aboveRight, float* aboveLeft) const {
  *aboveRight = *aboveLeft = 0;
  if (atoms.Count() < 2) return;
  const float b = static_cast<float>(TraceResBox(t, t).bottom);
  // Rates the mark's bottom against an atom's height: for an atom from 0 to 40, a bottom at 30
  // gives 0.75.
  auto above = [&](int atom) {
    const BBox ab = AtomBox(atom, atom);
    return Ramp(b, static_cast<float>(ab.bottom), static_cast<float>(ab.top));
  };
  if (leftAtom >= 0 && rightAtom >= 0) {
    *aboveLeft = above(leftAtom);
    *aboveRight = above(rightAtom);
  } else if (leftAtom >= 0 || rightAtom >= 0) {
    *aboveLeft = *aboveRight = above(leftAtom >= 0 ? leftAtom : rightAtom);
  }
}

// Share of overlap between mark and band. It is 1 when either contains the other and 0 when the
// mark lies wholly above or below.
float EnInk::YBarCover(int t, int bandBottom, int bandTop, int h) const {
  const BBox box = TraceResBox(t, t);
  const int e = box.bottom, top = box.top;
  auto partial = [&](int64_t ov) {
    // The larger share wins, so a short mark isn't punished for covering little of a tall band. An
    // overlap of 11 with band height 40 and mark height 22 gives 0.5, not 0.275.
    return std::max(Ratio(static_cast<double>(ov), h), Ratio(static_cast<double>(ov), box.height));
  };
  double v = 0;
  if (e < bandBottom && top > bandBottom) {
    v = top <= bandTop ? partial(int64_t{top} - bandBottom + 1) : 1.0;
  } else if (bandBottom <= e && e < bandTop) {
    v = top > bandTop ? partial(int64_t{bandTop} - e + 1) : 1.0;
  }
  return Clamp01(v);
}

// Returns the selected diacritic with the highest value, or kNone with score 0 when every one is
// rejected. The callback rejects with a negative value; a value of 0 is still accepted, and ties
// go to the later entry.
template <typename Value>
int EnInk::BestCandidate(Value value, float* score) const {
  int best = kNone;
  float bestValue = -1;
  for (int k = diacritics.SelHead(); k < diacritics.SelTail(); ++k) {
    const EnDiacritic& d = *diacritics.At(k);
    const float v = value(d, TraceResBox(d.trace, d.trace));
    if (v < 0 || v < bestValue) continue;
    best = k;
    bestValue = v;
  }
  if (score) *score = best == kNone ? 0 : bestValue;
  return best;
}

int EnInk::BestTickFor(int seg, int norm, float* score, uint32_t skipMask) const {
  const float n = static_cast<float>(std::max(norm, 1));
  const int c = Centre(SegmentBox(seg, seg));
  return BestCandidate(
      [&](const EnDiacritic& d, const BBox& tBox) {
        const EnTrace& tr = *traces.At(d.trace);
        // The mark must not begin before the given segment, nor may its span contain a trace
        // already claimed in the mask.
        if (tr.firstSegment < seg || SpanHasDiacritic(skipMask, tr.firstSegment, tr.lastSegment))
          return -1.0f;
        const int diff = Centre(tBox) - c;
        const float v =
            Clamp01(1.0 - std::abs(static_cast<float>(diff)) / n + (diff < 0 ? 0.1 : -0.1));
        return std::min(1.0f, d.tickScore * v);
      },
      score);
}

int EnInk::BestNearSpan(int firstSeg, int lastSeg, int norm, float* score,
                        float EnDiacritic::*field, float middle, float steepness) const {
  const float n = static_cast<float>(std::max(norm, 1));
  const int c = Centre(SegmentBox(firstSeg, lastSeg));
  return BestCandidate(
      [&](const EnDiacritic& d, const BBox& tBox) {
        // Only marks written after the span qualify.
        if (traces.At(d.trace)->firstSegment <= lastSeg) return -1.0f;
        const float l = std::abs(static_cast<float>(Centre(tBox) - c)) / n;
        // Logistic fall-off with distance: the factor is one half at the middle value and drops
        // faster with more steepness. With middle 1.5 and steepness 4, distance 0.5 gives about
        // 0.98 and 2.5 about 0.02.
        return std::min(1.0f, d.*field / (std::exp((l - middle) * steepness) + 1));
      },
      score);
}

int EnInk::BestDotFor(int firstSeg, int lastSeg, int norm, float* score) const {
  return BestNearSpan(firstSeg, lastSeg, norm, score, &EnDiacritic::dotScore, 1.5f, 4);
}

int EnInk::BestBarFor(int firstSeg, int lastSeg, int norm, float* score) const {
  return BestNearSpan(firstSeg, lastSeg, norm, score, &EnDiacritic::barScore, 1, 6);
}

int EnInk::BestSlashFor(int firstSeg, int lastSeg, int norm, float* score) const {
  const int64_t n = std::max(norm, 1);
  const BBox cBox = SegmentBox(firstSeg, lastSeg);
  return BestCandidate(
      [&](const EnDiacritic& d, const BBox& tBox) {
        if (traces.At(d.trace)->firstSegment <= lastSeg) return -1.0f;
        int64_t gap = 0;
        if (tBox.left > cBox.right) {
          gap = int64_t{tBox.left} - cBox.right;
        } else if (cBox.left > tBox.right) {
          gap = int64_t{cBox.left} - tBox.right;
        }
        // Height above the span adds to the sideways gap, while a mark reaching below the span's
        // top costs nothing extra. Gaps of 20 and 30 with n = 100 leave a factor of 0.5.
        if (tBox.bottom > cBox.top) gap += int64_t{tBox.bottom} - cBox.top;
        const float v = gap < n ? 1.0f - static_cast<float>(gap) / static_cast<float>(n) : 0.0f;
        return std::min(1.0f, d.slashScore * v);
      },
      score);
}

bool EnInk::SpanHasDiacritic(uint32_t mask, int seg, int lastSeg) const {
  // For a pen-up segment the search starts from the trace of the segment that follows it.
  const int from = segments.At(IsPenUpSegment(seg) ? seg + 1 : seg)->trace;
  for (int i = from; i < traces.Tail() && traces.At(i)->firstSegment <= lastSeg; ++i) {
    if (traces.At(i)->diacriticBits & mask) return true;
  }
  return false;
}

// Returns the segment where reading should go on: the start of the first trace not claimed in the
// mask, or one past the span when all are claimed. Only a pen-up start can skip; another segment
// is returned unchanged.
int EnInk::SkipDiacriticTraces(uint32_t mask, int seg, int lastSeg) const {
  if (!IsPenUpSegment(seg)) return seg;
  if (seg == lastSeg) return lastSeg + 1;
  for (int i = segments.At(seg + 1)->trace;
       i < traces.Tail() && traces.At(i)->firstSegment <= lastSeg; ++i) {
    if (!(traces.At(i)->diacriticBits & mask)) return traces.At(i)->firstSegment;
  }
  return lastSeg + 1;
}

uint32_t EnInk::DiacriticBit(uint32_t mask, int index) const {
  // The second modulo keeps the bit number in 0 to 31 even for an index before the head, so -1
  // becomes 31. Indices that differ by a multiple of 32 share a bit.
  const int k = ((index - diacritics.Head()) % 32 + 32) % 32;
  return mask | (1u << k);
}

}  // namespace penlore::english
