// The character recognizers: hypotheses over one to four atoms, their net and mark scores, the
// unit requests of the word search, and the word-gap measure.
#include "penlore/english/CharRec.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace penlore::english {

// The word search asks EvalUnit for the cost of a class over a run of segments. EvalUnit steps
// over traces the diacritic state has used up, finds the hypothesis set of the atom that ends the
// run, scores the matching hypothesis on first use and returns its cost with the updated state.
// GrowSets creates those sets in atom order, and a CHAR_HYP turns its ink into net inputs and adds
// costs for marks and punctuation. Costs are negative logarithms, so lower is better. Word gaps
// are measured apart from this, between the hulls on either side of a segment.
const uint8_t MaxAtoms[kClassCount] = {4, 4, 4, 3, 4, 3, 3, 4, 4, 3,  // | a-i
                                       3, 4, 3, 4, 4, 3, 4, 4, 3, 3,  // j-s
                                       3, 4, 3, 4, 3, 4, 4, 4, 4, 3,  // t-z A-C
                                       4, 4, 4, 4, 4, 4, 3, 4, 3, 4,  // D-M
                                       4, 4, 4, 4, 4, 4, 4, 4, 4, 4,  // N-W
                                       3, 3, 4, 4, 2, 4, 4, 4, 4, 4,  // X-Z 0-6
                                       3, 4, 4, 4, 4, 3, 2, 2, 3, 3,  // 7-9 $ @ ? ! ( ) ;
                                       4, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};

namespace {

// A cost, so the unusable value is large and positive, while kDeadScore of the word search is
// large and negative.
constexpr float kUnitDead = 1e30f;

int Load32s(MemStream* s, uint32_t* v, size_t n) { return s->Read32(v, n) ? 0 : -3; }

}  // namespace

int LoadCharTableA(MemStream* s, CharTableA* t) {
  if (s == nullptr || t == nullptr) return -3;
  uint32_t head[5];
  if (Load32s(s, head, 5) != 0 || !s->Read16(&t->e, 1)) return -3;
  t->n = head[0];
  t->a = static_cast<int32_t>(head[1]);
  t->b = static_cast<int32_t>(head[2]);
  t->c = static_cast<int32_t>(head[3]);
  t->d = static_cast<int32_t>(head[4]);
  // The count comes from the blob, so it is checked against the bytes left before the resize.
  if (t->n > s->Remaining() / 4) return -3;
  try {
    t->values.resize(t->n);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  return Load32s(s, reinterpret_cast<uint32_t*>(t->values.data()), t->n);
}

int LoadCharTableB(MemStream* s, CharTableB* t) {
  if (s == nullptr || t == nullptr) return -3;
  uint16_t k = 0;
  // An entry takes at least 8 bytes, its count and its upper bound, so a larger k cannot fit.
  if (!s->Read16(&k, 1) || k > s->Remaining() / 8) return -3;
  try {
    t->entries.assign(k, {});
    uint64_t pairs = 0;
    for (size_t i = 0; i < k; ++i) {
      CharTableB::Entry& e = t->entries[i];
      if (!s->Read32(&e.numEntries, 1)) return -3;
      if (i == 0) {
        if (!s->Read32(&e.minX, 1)) return -3;
      } else {
        // Neighbouring entries share a bound: just the first stores its lower one, and each later
        // entry starts where the one before it ends.
        e.minX = t->entries[i - 1].maxX;
      }
      if (!s->Read32(&e.maxX, 1)) return -3;
      pairs += e.numEntries;
    }
    if (!s->Read32(t->values, 4) || !s->Read16(&t->last, 1)) return -3;
    // The pairs follow all the entries, at 8 bytes each; their 64-bit total is checked here,
    // before the resizes below.
    if (pairs > s->Remaining() / 8) return -3;
    for (CharTableB::Entry& e : t->entries) {
      e.pairs.resize(e.numEntries);
      for (auto& p : e.pairs) {
        if (!s->Read32(&p.first, 1) || !s->Read32(&p.second, 1)) return -3;
      }
    }
  } catch (const std::bad_alloc&) {
    return -2;
  }
  return 0;
}

// ---- word gaps ----

int CHAR_REC::GetCharScores(int seg, float out[kClassCount]) {
  (void)seg;
  // Without hypotheses every class costs nothing.
  if (out != nullptr) std::fill(out, out + kClassCount, 0.0f);
  return 0;
}

// True where the segment has its second flag bit set, at the last selected segment, and just
// before a pen-up segment. The test against Tail keeps seg + 1 inside the ring.
bool CHAR_REC::IsWordEndPossible(int seg) const {
  const EnSegmentRing& s = ink_->segments;
  if (EnInk::FlagBit1(*s.At(seg)) || seg == s.SelLast()) return true;
  return seg + 1 < s.Tail() && ink_->IsPenUpSegment(seg + 1);
}

// The cost is -ln of a logistic in the gap: ln 2, about 0.69, at wordSegThresh_. A positive
// wordSegRange_ makes wider gaps cost more, a negative one less. The floor of 0.001 caps the cost
// at about 6.91 and keeps the logarithm finite.
float CHAR_REC::SpaceScoreOfGap(float g) const {
  const double p = 1 / (1 + std::exp(double{wordSegRange_} * (double{g} - wordSegThresh_)));
  return static_cast<float>(-std::log(std::max(p, 0.001)));
}

float CHAR_REC::SpaceScore(int seg) { return SpaceScoreOfGap(SegmentGap(seg)); }

namespace {

// Both ends of the range are included.
std::vector<InkPoint> PenDown(const EnPoints& pts, int from, int to) {
  std::vector<InkPoint> out;
  for (int i = from; i <= to; ++i) {
    if (pts.At(i)->flags & 1) out.push_back(*pts.At(i));
  }
  return out;
}

bool Same(const InkPoint& a, const InkPoint& b) { return a.x == b.x && a.y == b.y; }

int Oct(const InkPoint& a, const InkPoint& b) { return OctLength(b.x - a.x, b.y - a.y); }

}  // namespace

// Walks one side of the convex hull by gift wrapping, from one y extreme to the other: side 0
// starts at the smallest y and moves up in y, side 1 starts at the largest and moves down. Up to
// two points are copied as they are, in input order.
void HullChain(const std::vector<InkPoint>& pts, int side, HullRing* out) {
  out->Clear();
  if (pts.size() <= 2) {
    for (const InkPoint& p : pts) out->Push(p);
    return;
  }
  InkPoint b = pts[0], c = pts[0];
  for (const InkPoint& p : pts) {
    // Ties in y are broken by x, in opposite directions for the two extremes, so points that all
    // share one y still give two ends.
    if (p.y < b.y || (p.y == b.y && p.x < b.x)) b = p;
    if (p.y > c.y || (p.y == c.y && p.x > c.x)) c = p;
  }
  if (side == 0) std::swap(b, c);
  out->Push(c);
  // The step count and the ring's capacity both bound the walk, so it ends even if the far extreme
  // is not reached.
  for (size_t step = 0; step < pts.size() && !out->Full(); ++step) {
    const InkPoint end = *out->Back();
    InkPoint g = out->Count() == 1 ? b : c;
    for (const InkPoint& f : pts) {
      if (Same(f, end) || Same(f, g)) continue;
      // Points not strictly beyond the current end in y are passed over, so the walk does not turn
      // back.
      if (side == 0 ? f.y <= end.y : f.y >= end.y) continue;
      const int turn = Cross3(end, g, f);
      // Among points in the same direction the farthest wins, which leaves out the collinear ones
      // between two corners.
      if (turn > 0 || (turn == 0 && Oct(end, f) > Oct(end, g))) g = f;
    }
    if (Same(g, end)) break;  // nothing left to reach: a degenerate set
    out->Push(g);
    if (Same(g, b)) break;
  }
}

// Stops at the first edge of each chain that the segment from a to b crosses. The right chain is
// not tested when the left one is missed, so the two points are meaningful only on true. A chain
// of fewer than two points has no edge and gives false.
bool ChainCrossing(const InkPoint& a, const InkPoint& b, const HullRing& left,
                   const HullRing& right, int leftXY[2], int rightXY[2]) {
  auto first = [&](const HullRing& chain, int xy[2]) {
    for (int i = chain.Head(); i + 1 < chain.Tail(); ++i) {
      if (SegmentsIntersect(a, b, *chain.At(i), *chain.At(i + 1), xy)) return true;
    }
    return false;
  };
  return first(left, leftXY) && first(right, rightXY);
}

// The gap across a segment in units of the writing band's height: a distance of 30 at height 20
// gives 1.5. The ink on each side is boxed, the box centres are set on the midline, and the gap is
// measured where the line between them crosses one hull side of each group.
float CHAR_REC::SegmentGap(int seg) {
  const EnSegment& s = *ink_->segments.At(seg);
  // A segment that runs back to the left counts as no gap.
  if (s.endX < s.startX) return 0;
  const EnPoints& res = ink_->res;
  // Each side looks at no more than 99 points beyond the segment's end, clamped to the selected
  // points.
  const int leftFrom = std::max({s.firstPt - 99, res.SelHead(), 0});
  const int rightTo = std::min(s.lastPt + 99, res.SelLast());
  const BBox lb = EnInk::PointRangeBox(res, leftFrom, s.firstPt);
  const BBox rb = EnInk::PointRangeBox(res, s.lastPt, rightTo);
  const EnYBar& y = *ink_->yBars.HeadItem();
  const double height = y.height > 0 ? y.height : 1;
  auto centre = [&y](const BBox& b) {
    // Summed in 64 bits so that two large coordinates cannot overflow.
    const int64_t x = (int64_t{b.left} + b.right) / 2;
    return InkPoint{static_cast<int32_t>(x),
                    static_cast<int32_t>(std::lround(y.slope * static_cast<double>(x) + y.midline)),
                    1};
  };
  const InkPoint lc = centre(lb), rc = centre(rb);
  HullChain(PenDown(res, leftFrom, s.firstPt), 0, &left_);
  HullChain(PenDown(res, s.lastPt, rightTo), 1, &right_);
  int lx[2] = {}, rx[2] = {};
  int64_t gap;
  if (ChainCrossing(lc, rc, left_, right_, lx, rx)) {
    const InkPoint l{lx[0], lx[1], 1}, r{rx[0], rx[1], 1};
    // When the right group's crossing is nearer to the left centre than the left group's own, the
    // two overlap and the gap is 0.
    gap = Oct(lc, r) < Oct(lc, l) ? 0 : Oct(l, r);
  } else {
    // Without both crossings the distance between the boxes serves, held at 0 where they overlap.
    gap = std::max<int64_t>(0, int64_t{rb.left} - lb.right);
  }
  return static_cast<float>(static_cast<double>(gap) / height);
}

// ---- hypotheses ----

CHAR_HYP::CHAR_HYP(EnInk* ink_, CHAR_NETS* nets_, int first_, int last_, int firstAtom_,
                   int lastAtom_)
    : first(first_),
      last(last_),
      ink(ink_),
      nets(nets_),
      firstAtom(firstAtom_),
      lastAtom(lastAtom_) {
  std::fill(scores, scores + kClassCount, kNoScore);
  box = ink->SegmentBox(first, last);
  firstPt = ink->segments.At(first)->firstPt;
  lastPt = ink->segments.At(last)->lastPt;
  const EnYBar& y = *ink->yBars.At(ink->segments.At(first)->yBar);
  // Features divides by this height, so a flat or missing band becomes 1.
  yHeight = y.height > 0 ? y.height : 1;
  ySlope = y.slope;
  yIntercept = y.midline;
  work = nets != nullptr ? nets->work.get() : nullptr;
  // Marks belong to a one-atom span, or two atoms joined without a pen lift.
  const bool marks = firstAtom == lastAtom ||
                     (lastAtom == firstAtom + 1 && !EnInk::FlagBit1(*ink->atoms.At(firstAtom)));
  if (marks) {
    auto keep = [](int index, float score, int32_t* at, float* kept) {
      // A match below 0.15 is dropped, so it neither reaches the net nor marks the diacritic as
      // used in EvalUnit.
      if (index != kNone && score >= 0.15f) {
        *at = index;
        *kept = score;
      }
    };
    float sc = 0;
    int i = ink->BestDotFor(first, last, yHeight, &sc);
    keep(i, sc, &dot, &dotScore);
    i = ink->BestBarFor(first, last, yHeight, &sc);
    keep(i, sc, &bar, &barScore);
    i = ink->BestSlashFor(first, last, yHeight, &sc);
    keep(i, sc, &slash, &slashScore);
  }
  // The core part: the falling run with the largest drop among the first four parts.
  std::vector<const EnPart*> parts;
  for (int a = firstAtom; a <= lastAtom && parts.size() < 4; ++a) {
    const EnAtom& at = *ink->atoms.At(a);
    for (int p = at.firstPart; p != kNone && p <= at.lastPart && parts.size() < 4; ++p)
      parts.push_back(ink->parts.At(p));
  }
  // Half the box height in x-heights: a box 40 high over a band of 20 gives 1.0. The first run
  // that falls further than this ends the search, even if a later one falls more.
  const float limit = static_cast<float>(box.height) / (2.0f * static_cast<float>(yHeight));
  float best = 0;
  for (size_t i = 0; i < parts.size();) {
    if (parts[i]->dy >= 0) {
      ++i;
      continue;
    }
    // The run is parts i to j - 1, and low tracks its most steeply falling part.
    size_t j = i, low = i;
    float sum = 0;
    for (; j < parts.size() && parts[j]->dy < 0; ++j) {
      sum += parts[j]->dy;
      if (parts[j]->dy < parts[low]->dy) low = j;
    }
    if (sum < best) {
      best = sum;
      // Runs compete by their total drop, but the core is a single part. With dy of -0.2, -0.7 and
      // 0.3 the run sums to -0.9 and the core is part 1.
      corePart = static_cast<int32_t>(j - i == 1 ? i : low);
    }
    if (std::fabs(sum) > limit) break;
    i = j;
  }
}

// Lays out the net's input: shape features first, then box height and width in x-heights (106,
// 107), the share of points above the midline (108), the three mark scores (109 to 111) and 12
// values per part from 112 on. Slots that nothing fills stay 0.
void CHAR_HYP::Features(float out[NNET::kInputs]) const {
  std::fill(out, out + NNET::kInputs, 0.0f);
  std::vector<int16_t> pts;
  const EnPoints& res = ink->res;
  // Two values go in per point, so at most 999 points are used.
  for (int i = firstPt; i <= lastPt && pts.size() < 2 * 999; ++i) {
    const InkPoint& p = *res.At(i);
    int16_t x = -1, y = -1;
    if (p.flags & 1) {
      // Each axis is scaled on its own to stay below 32767: an offset of 99 in a width of 99 gives
      // 99 * 32767 / 100 = 32439. The proportions lost here come back through inputs 106 and 107.
      x = static_cast<int16_t>((int64_t{p.x} - box.left) * 32767 / (int64_t{box.width} + 1));
      y = static_cast<int16_t>((int64_t{p.y} - box.bottom) * 32767 / (int64_t{box.height} + 1));
      // (-1, -1) stands for a pen-up, so a pen-down point that lands on it is moved to the origin.
      if (x == -1 && y == -1) x = y = 0;
    }
    pts.push_back(x);
    pts.push_back(y);
  }
  pts.push_back(-1);
  pts.push_back(-1);
  int16_t shape[kShapeFeatures] = {};
  int dim = kShapeFeatures;
  ShapeFeatures(reinterpret_cast<const int16_t(*)[2]>(pts.data()), static_cast<int>(pts.size() / 2),
                shape, &dim);
  for (int i = 0; i < kShapeFeatures; ++i) out[i] = shape[i] / 256.0f;
  out[106] = static_cast<float>(box.height) / static_cast<float>(yHeight);
  out[107] = static_cast<float>(box.width) / static_cast<float>(yHeight);
  int above = 0;
  // Flags are not looked at here, so pen-up points count in both the sum and the total.
  for (int i = firstPt; i <= lastPt; ++i) {
    const InkPoint& p = *res.At(i);
    if (static_cast<float>(p.y) > static_cast<float>(p.x) * ySlope + yIntercept) ++above;
  }
  out[108] =
      lastPt >= firstPt ? static_cast<float>(above) / static_cast<float>(lastPt - firstPt + 1) : 0;
  out[109] = dot != kNone ? dotScore : 0;
  out[110] = bar != kNone ? barScore : 0;
  out[111] = slash != kNone ? slashScore : 0;
  // Shifts the parts so that the core part starts at 148 whatever its position: with core part 2
  // the first part goes to 124, and 124 + 2 * 12 = 148.
  int k = 148 - 12 * corePart;
  for (int a = firstAtom; a <= lastAtom && k < NNET::kInputs; ++a) {
    const EnAtom& at = *ink->atoms.At(a);
    for (int p = at.firstPart; p != kNone && p <= at.lastPart && k < NNET::kInputs; ++p, k += 12) {
      const EnPart& q = *ink->parts.At(p);
      const float f[12] = {q.dx,     q.dy,     q.turn,         q.reserved0,
                           q.endPos, q.ink,    q.startSin,     q.startCos,
                           q.endSin, q.endCos, q.reserved1[0], q.reserved1[1]};
      for (int i = 0; i < 12 && k + i < NNET::kInputs; ++i) out[k + i] = f[i];
    }
  }
}

namespace {

float MarkScore(float x, float constant) {
  return x <= 0 ? kNoScore : constant - std::log(std::min(x, 1.0f));
}

}  // namespace

// Fills the costs once and keeps them. The order matters: net costs come first, then the mark
// costs, and last the rules that forbid classes by pen lifts and traces, which must override both.
void CHAR_HYP::Score() {
  if (computed) return;
  computed = true;
  if (nets != nullptr && nets->attached && nets->net.Input() != nullptr) {
    // The hypotheses of a recognizer share the net's one buffer, so filling the input, the forward
    // pass and copying the output must not be interleaved with another hypothesis.
    Features(nets->net.Input());
    nets->net.Forward();
    const float* o = nets->net.Output();
    // A probability that has underflowed to 0 has no finite logarithm.
    for (int i = 0; i < NNET::kOutputs; ++i) scores[i] = o[i] > 0 ? -std::log(o[i]) : kNoScore;
  }
  const EnAtom& fa = *ink->atoms.At(firstAtom);
  const EnAtom& la = *ink->atoms.At(lastAtom);
  const EnTrace& tr = *ink->traces.At(la.trace);
  // The mark classes are open only to a span within one trace whose last atom has both flag bits
  // set, and only if the ink holds diacritic measures for that trace.
  if (EnInk::FlagBit0(la) && EnInk::FlagBit1(la) && fa.trace == la.trace && tr.diacritic != kNone) {
    const EnDiacritic& d = *ink->diacritics.At(tr.diacritic);
    // The weights add up to 1, so for ratings from 0 to 1 the place, and each match built on it,
    // stays in that range.
    const float place =
        (1 - d.bottomInBand) * 0.4f + (1 - d.bottomAboveBand) * 0.2f + (1 - d.aboveLeft) * 0.4f;
    scores[72] = MarkScore(
        place * (d.fewPoints * 0.5f + std::min(1.0f, d.lowHeight * d.narrowness) * 0.5f), 1.2f);
    scores[73] = MarkScore(place * (d.fewPoints * 0.3f + d.lowHeight * 0.2f + d.narrowness * 0.2f +
                                    (1 - d.horizontal) * 0.15f + d.tallness * 0.15f),
                           1.4f);
    scores[75] = MarkScore(((1 - d.bottomInBand) * 0.3f + d.bandCover * 0.4f +
                            (1 - d.aboveLeft) * 0.15f + (1 - d.aboveRight) * 0.15f) *
                               (std::min(1.0f, d.lowHeight * d.wideness) * 0.5f +
                                std::min(1.0f, d.straightness * d.horizontal) * 0.5f),
                           1.0f);
    scores[74] = MarkScore(d.tickScore, 1.0f);
    // Classes 77 and 78 share this place and differ only in whether a rising or a falling line is
    // rewarded.
    const float slashPlace =
        (1 - d.bottomInBand) * 0.2f + d.topAboveBand * 0.6f + (1 - d.aboveLeft) * 0.2f;
    scores[77] = MarkScore(
        slashPlace * (d.relHeight * 0.6f + d.straightness * 0.2f + d.rising * 0.2f), 1.5f);
    scores[78] = MarkScore(
        slashPlace * (d.relHeight * 0.6f + d.straightness * 0.2f + d.falling * 0.2f), 1.5f);
  }
  // Digits (53 to 62) and these signs must start and end at a pen lift; inside joined writing they
  // are ruled out.
  if (!EnInk::FlagBit0(fa) || !EnInk::FlagBit1(la)) {
    for (int c : {64, 65, 66, 69, 70}) scores[c] = kNoScore;
    for (int c = 53; c <= 62; ++c) scores[c] = kNoScore;
  }
  // These classes need more than one trace, so a span within a single trace cannot be one of them.
  if (fa.trace == la.trace) {
    for (int c : {63, 65, 66, 69, 70, 71}) scores[c] = kNoScore;
  }
}

// ---- the recognizer ----

ZORV_CHAR_REC::ZORV_CHAR_REC(EnInk* ink, CHAR_NETS* nets, const CharTableA* a, const CharTableB* b,
                             uint32_t flags, float wordSegThresh, float wordSegRange)
    : CHAR_REC(ink, flags, wordSegThresh, wordSegRange), nets_(nets) {
  // Does nothing if the nets are attached already. If it fails, attached stays 0 and Score leaves
  // the net out.
  if (nets_ != nullptr) nets_->Attach(a, b, 0);
  // Fixes the numbering: sets_[i] belongs to atom firstAtom_ + i for the life of the recognizer.
  firstAtom_ = ink->atoms.SelHead();
  if (flags & 1) GrowSets();
}

// Adds a set for each selected atom that has none yet, so it can be called again as the ink grows.
// In a set, hyps[i] covers the i + 1 atoms that end at the set's atom.
void ZORV_CHAR_REC::GrowSets() {
  const EnAtomRing& atoms = ink_->atoms;
  const int style = static_cast<int>((flags_ >> 2) & 3);
  for (int a = firstAtom_ + static_cast<int>(sets_.size()); a < atoms.SelTail(); ++a) {
    auto set = std::make_unique<CHAR_HYP_SET>();
    set->atom = a;
    set->lastSegment = atoms.At(a)->lastSegment;
    set->minFirst = atoms.At(a)->firstSegment;
    const EnAtom& last = *atoms.At(a);
    for (int i = 0; i < 4 && a - i >= atoms.SelHead(); ++i) {
      const EnAtom& first = *atoms.At(a - i);
      // Updated before the style test, so minFirst also covers spans that get no hypothesis.
      // EvalUnit relies on this to tell a start that lies too far back from one that was merely
      // left out.
      set->minFirst = first.firstSegment;
      const bool starts = EnInk::FlagBit0(first), ends = EnInk::FlagBit1(last);
      // Style 2 keeps only spans with a pen lift at both ends; style 1 drops those with a lift at
      // neither.
      if ((style == 2 && (!starts || !ends)) || (style == 1 && !starts && !ends)) continue;
      set->hyps[i] =
          std::make_unique<CHAR_HYP>(ink_, nets_, first.firstSegment, last.lastSegment, a - i, a);
    }
    sets_.push_back(std::move(set));
  }
}

// Null for no atom, for one before the first set, and for one past the selection even after the
// sets have grown.
CHAR_HYP_SET* ZORV_CHAR_REC::SetOfAtom(int atom) {
  const int i = atom - firstAtom_;
  if (atom == kNone || i < 0) return nullptr;
  if (i >= static_cast<int>(sets_.size())) GrowSets();
  return i < static_cast<int>(sets_.size()) ? sets_[static_cast<size_t>(i)].get() : nullptr;
}

// Scores the spans of one to four atoms ahead of the search. The answers are thrown away; what
// stays is the costs cached in the hypotheses. Returns -1 when none of the five character-set
// flags is given.
int ZORV_CHAR_REC::BuildHyps(const uint32_t* charSetFlags, uint32_t state) {
  if (charSetFlags == nullptr || (*charSetFlags & 0x1F) == 0) return -1;
  GrowSets();
  const EnAtomRing& atoms = ink_->atoms;
  for (int j = atoms.SelHead(); j < atoms.SelTail(); ++j) {
    for (int l = 0; l <= 3 && l <= j - atoms.SelHead(); ++l) {
      uint32_t st = state, ns = 0;
      // Class 28 allows four atoms, so none of these spans is refused for its length.
      UnitRequest req{&st, 28, atoms.At(j - l)->firstSegment, atoms.At(j)->lastSegment};
      CHAR_HYP* hyp = nullptr;
      int second = 0;
      float score = 0;
      EvalUnit(&req, &hyp, &second, &score, &ns);
    }
  }
  return 0;
}

// Gives the cost of one class over segments first to last. UNIT_OK and UNIT_TICK come with a
// usable answer, though UNIT_OK may still carry a dead score; UNIT_SKIP means that no atom ends at
// the last segment or that it has no set. newState equals the incoming state unless a mark was
// taken.
int ZORV_CHAR_REC::EvalUnit(UnitRequest* req, CHAR_HYP** hyp, int* second, float* score,
                            uint32_t* newState) {
  *second = 0;
  *hyp = nullptr;
  const uint32_t state = req->state != nullptr ? *req->state : 0;
  *newState = state;
  int r = req->first;
  const int s = req->last, kind = req->kind;
  if (kind < 0 || kind >= kClassCount) return UNIT_NOHYP;
  const EnSegmentRing& segs = ink_->segments;
  // A tick is one segment and need not end an atom, so it is tried before the skipping and the
  // atom test below.
  if (kind == 74 && r == s) {
    const EnYBar& y = *ink_->yBars.At(segs.At(r)->yBar);
    float value = 0;
    const int index = ink_->BestTickFor(r, y.height, &value, state);
    if (index != kNone) {
      *score = value > 0 ? 1 - std::log(value) : kNoScore;
      *newState = ink_->DiacriticBit(state, index);
      return UNIT_TICK;
    }
  }
  if (s >= r) r = ink_->SkipDiacriticTraces(state, r, s);
  if (kind == 80) {
    // A pause fits only when nothing is left of the span after the skipping; remaining ink rules
    // it out.
    if (s >= r) {
      *score = kUnitDead;
      return UNIT_DEAD;
    }
    *score = 0;
    return UNIT_OK;
  }
  // Only skipped traces so far: the class can still begin with a later segment.
  if (s < r) return UNIT_WAIT;
  const int b = segs.At(s)->atom;
  if (b == kNone || ink_->atoms.At(b)->lastSegment != s) return UNIT_SKIP;
  CHAR_HYP_SET* set = SetOfAtom(b);
  if (set == nullptr) return UNIT_SKIP;
  current_ = set;
  // Even the longest span ending at this atom starts later, so adding segments cannot help.
  if (r < set->minFirst) return UNIT_DEAD;
  CHAR_HYP* h = nullptr;
  int span = 0;
  for (int i = 0; i < 4 && h == nullptr; ++i) {
    if (set->hyps[i] && set->hyps[i]->first == r) {
      h = set->hyps[i].get();
      span = i + 1;
    }
  }
  if (h == nullptr) {
    const int e = segs.At(r)->atom;
    // The span may still grow if it starts on an atom and is short of the class's limit. Class 3
    // allows three atoms: from atom 5, ending at atom 6 gives 2 < 3 and waits, while ending at
    // atom 7 is refused.
    if (e != kNone && ink_->atoms.At(e)->firstSegment == r && b - e + 1 < MaxAtoms[kind])
      return UNIT_WAIT;
    *score = kUnitDead;
    return UNIT_NOHYP;
  }
  if (span > MaxAtoms[kind]) return UNIT_DEAD;
  h->Score();
  *hyp = h;
  *score = h->scores[kind];
  const int first = req->first;
  switch (kind) {
    case 64:
    case 65:
    case 66:
    case 69:
    case 70:
    case 72:
    case 73:
    case 75:
    case 77:
    case 78:
      // After a pen-up these classes are refused when the segment before the last ends further
      // left than the ink before the lift, that is, when the pen went back. The request's own
      // first segment is used, not the one moved by the skipping.
      if (first - 1 >= segs.Head() && s - 1 >= segs.Head() && ink_->IsPenUpSegment(first) &&
          ink_->SegmentBox(s - 1, s - 1).right < ink_->SegmentBox(first - 1, first - 1).right)
        *score = kUnitDead;
      break;
    default:
      break;
  }
  // A hand crosses an f after the word as it crosses a t: the f takes the bar, which would
  // otherwise be left over and read as a letter of its own.
  const int32_t mark = kind == 9 || kind == 10   ? h->dot
                       : kind == 6 || kind == 20 ? h->bar
                       : kind == 24              ? h->slash
                                                 : kNone;
  // Records the mark as used in the new state.
  if (mark != kNone) *newState = ink_->DiacriticBit(*newState, mark);
  return UNIT_OK;
}

// Marks the classes that may end at seg: all of them at an atom's last segment, and just the tick
// (74) one segment after it, in line with the tick case of EvalUnit. Other entries keep the
// caller's values.
int ZORV_CHAR_REC::MarkUnitFlags(int seg, int valid[kClassCount]) {
  const EnSegmentRing& segs = ink_->segments;
  const int a = segs.At(seg)->atom;
  if (a != kNone && ink_->atoms.At(a)->lastSegment == seg) {
    std::fill(valid, valid + kClassCount, 1);
    return 0;
  }
  if (seg <= segs.SelHead()) return UNIT_SKIP;
  const int before = segs.At(seg - 1)->atom;
  if (before != kNone && ink_->atoms.At(before)->lastSegment == seg - 1) valid[74] = 1;
  return 0;
}

// The lowest cost of each class over the hypotheses that start at seg. Classes without one keep
// kNoScore, as they all do when seg lies inside an atom.
int ZORV_CHAR_REC::GetCharScores(int seg, float out[kClassCount]) {
  std::fill(out, out + kClassCount, kNoScore);
  const EnSegmentRing& segs = ink_->segments;
  // Hypotheses start on ink, so a pen-up segment passes the question on to the next one.
  if (ink_->IsPenUpSegment(seg) && seg + 1 < segs.Tail()) ++seg;
  const int a = segs.At(seg)->atom;
  if (a == kNone) return 0;
  // A span has at most four atoms, so those starting in atom a end no later than a + 3.
  for (int k = a; k <= a + 3 && k < ink_->atoms.SelTail(); ++k) {
    CHAR_HYP_SET* set = SetOfAtom(k);
    // The earliest start only moves forward from set to set, so the later sets cannot reach back
    // to seg either.
    if (set == nullptr || set->minFirst > seg) break;
    for (auto& h : set->hyps) {
      if (!h || h->first != seg) continue;
      h->Score();
      for (int c = 0; c < kClassCount; ++c) out[c] = std::min(out[c], h->scores[c]);
    }
  }
  return 0;
}

}  // namespace penlore::english
