// Join marking and section merging: after the sections are split, neighbouring sections that
// look like one character are marked and merged under the mode's rules; free mode learns the
// character size from what it merges.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "SegmenterMath.h"
#include "penlore/SafeDiv.h"
#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkMeasureNames.h"
#include "platform/debug.h"

namespace penlore {

using namespace seglist;

// Looks at the point right behind the trace's last one. If it exists and the pen is down there,
// the stroke runs on past this trace, as it does where a stroke was divided at a ligature. An
// invalid trace or the end of the points gives false, which callers treat as a pen lift.
bool CharSegmenter::PenDownAfter(int32_t t) const {
  const InkWorkspace& w = ws();
  if (!w.IsTrace(t)) return false;
  int32_t p = w.Trace(t).lastPoint + 1;
  return p < w.points.Tail() && IsPenDown(w.Point(p));
}

// cutList and rivalList are parallel, so the entry is taken out of both at the same index.
// stableCut steps down when it stands at or behind that index, which keeps it in line with the
// entries that moved. An unknown trace changes nothing.
void CharSegmenter::RemoveBoundary(int32_t t) {
  int32_t found;
  int32_t i = FindKey(cutList, t, &found);
  if (!found) return;
  RemoveAt(cutList, i);
  RemoveAt(rivalList, i);
  if (stableCut >= i) --stableCut;
}

// A known boundary just gets new scores. A new one goes into both lists at the same index, is
// entered in decidedCuts and splits the section after trace t.
void CharSegmenter::SetBoundary(int32_t t, int32_t v, int32_t j) {
  int32_t found;
  int32_t i = FindCut(cutList, t, &found, cutList.Head());
  if (found) {
    cutList.At(i)->value = v;
    rivalList.At(i)->value = j;
    return;
  }
  // A refused insert leaves before anything else has changed, so no section is split without a cut
  // entry.
  if (!InsertAt(cutList, i, t, v)) return;
  InsertAt(rivalList, i, t, j);
  if (stableCut >= i) ++stableCut;
  SetInsert(decidedCuts, t);
  ws().SplitSection(t);
}

// trace must be the last trace of section, because it is the key of the boundary between the two.
// The merge passes go through here so that sections, decidedCuts and both score lists change
// together. Later sections are renumbered, so section numbers and box references taken earlier
// must not be used afterwards.
void CharSegmenter::MergePair(int32_t section, int32_t trace) {
  ws().MergeSections(section, section + 1);
  SetToggle(decidedCuts, trace);
  RemoveBoundary(trace);
}

// Fills possibleJoins and sureJoins with the last trace of a left-hand section, scored by
// LineJoinScore or FreeMergeScore. Area mode leaves at once, since MergePassArea works from
// cutList instead.
void CharSegmenter::JoinMarking() {
  if (mode != SEG_LINE && mode != SEG_FREE) return;
  const InkWorkspace& w = ws();
  if (w.sections.Empty() || w.traces.Empty()) return;
  // Starts at the earlier of the region's first trace and the first new trace, then steps back to
  // the end of the section before it, so the boundary in front of the changed ink is scored as
  // well.
  int32_t s = std::min(w.Section(RegionStart()).firstTrace, w.traces.Mark());
  s = std::max(s, w.traces.Head());
  const int32_t k0 = w.Trace(s).section;
  if (k0 > w.sections.Head()) s = w.Section(k0 - 1).lastTrace;
  const int32_t last = w.traces.LastIndex();
  if (mode == SEG_LINE) {
    const int64_t cw = charWidth, ch = charHeight;
    // The reference size leans 7:3 to the width, or 3:7 once the height is at least twice the
    // width. Width 100 and height 150 give 115; width 50 and height 200 give 155.
    const int32_t e =
        static_cast<int32_t>(ch < 2 * cw ? (7 * cw + 3 * ch) / 10 : (3 * cw + 7 * ch) / 10);
    for (int32_t i = s; i < last; ++i) {
      const int32_t k = w.Trace(i).section;
      if (i != w.Section(k).lastTrace) continue;
      int32_t found;
      int32_t next = FindSorted(decidedCuts, i, &found, decidedCuts.Head());
      // An undecided boundary is scored just when the next decided cut lies in one of the two
      // sections it separates. With no decided cut behind it, it is passed over.
      if (!found) {
        if (next >= decidedCuts.Tail()) continue;
        int32_t sec = w.Trace(*decidedCuts.At(next)).section;
        if (sec != k && sec != k + 1) continue;
      }
      int32_t v = LineJoinScore(i, e);
      // 85 implies 55, so a sure join is also entered as a possible one. MergePassLine depends on
      // this, as it walks possibleJoins and looks up sureJoins.
      if (v >= 85) SetInsert(sureJoins, i);
      if (v >= 55) SetInsert(possibleJoins, i);
    }
    return;
  }
  // Free mode reaches one section further back than line mode, if there is one.
  s = std::min(s, w.Section(std::max(w.sections.Head(), k0 - 2)).lastTrace);
  for (int32_t i = s; i < last; ++i) {
    const int32_t k = w.Trace(i).section;
    if (i != w.Section(k).lastTrace || !w.IsSection(k + 1)) continue;
    // This call is not a pure query: it also rewrites the stored cut and rival scores of boundary
    // i if cutList has it.
    int32_t v = FreeMergeScore(w.Section(k).firstTrace, i, w.Section(k + 1).lastTrace);
    if (v > 34) SetInsert(possibleJoins, i);
    if (v > 74) SetInsert(sureJoins, i);
  }
}

// Rates how well section k and the next one, parted after trace a, make one character. C stands
// for a weak cut, and P, V and D for different ways the boxes can fit together; the best of these
// three scales C. A missing trace or neighbour gives 0.
int32_t CharSegmenter::LineJoinScore(int32_t a, int32_t E) const {
  const InkWorkspace& w = ws();
  if (!w.IsTrace(a)) return 0;
  const int32_t k = w.Trace(a).section;
  if (!w.IsSection(k) || !w.IsSection(k + 1)) return 0;
  const BBox& S1 = w.Section(k).box;
  const BBox& S2 = w.Section(k + 1).box;
  const BBox U = w.SectionsBox(k, k + 1);
  const int64_t d = CutScoreAt(k), r = RivalScoreAt(k);
  const int64_t mW = std::min(S1.width, S2.width), MW = std::max(S1.width, S2.width);
  const int64_t mH = std::min(S1.height, S2.height);
  // ov is positive when the boxes overlap sideways, and gap is the white space between them, at
  // least 1 so it can divide. Widths 40 and 30 in a union of 60 give ov 10 and gap 1; in a union
  // of 80 they give ov -10 and gap 10.
  const int64_t ov = int64_t{S1.width} + S2.width - U.width;
  const int64_t gap = std::max<int64_t>(1, int64_t{U.width} - S1.width - S2.width);
  const int64_t ch = charHeight, e = E;

  const int64_t t = Clamp100(3000 / std::max<int64_t>(1, d));
  const int64_t u = Clamp100(r * 100 / 30);
  const int64_t wk = Clamp100(3000 / std::max<int64_t>(1, d - r));
  const int64_t A =
      Or(Clamp100(SafeDiv(100 * e, 4 * mW, 100)), Clamp100(SafeDiv(100 * ch, 4 * mH, 100)));
  // u and wk combine so that either one near 100 is enough; t and A then scale the result. With d
  // = 60 and r = 15, t is 50, u is 50 and wk is 66, so the combination is 83 and C is 41 before A.
  int64_t C = ((100 - u) * wk / 100 + u) * t / 100 * A / 100;

  int64_t D = Clamp100(SafeDiv(100 * ch, 3 * mH, 100));
  D = std::min<int64_t>(D, SafeDiv(MW * D, U.width, static_cast<int32_t>(D)));
  D = std::min<int64_t>(
      D, SafeDiv(4 * D * std::max<int64_t>(0, ov), std::min(2 * MW, e), static_cast<int32_t>(D)));
  const int64_t I = std::max(std::min<int64_t>(S2.width, w.Trace(a).box.width >> 2), e >> 3);
  int64_t K = Clamp100(SafeDiv(100 * e, 3 * mW, 100));
  K = std::min(K, I * K / gap);
  // Comparing top plus bottom measures twice the distance of the centres, so L is full once the
  // centres lie half the smaller height apart.
  int64_t L = Clamp100(
      SafeDiv(std::llabs(int64_t{S1.top} + S1.bottom - S2.top - S2.bottom) * 100, mH, 100));
  L = std::min<int64_t>(L, SafeDiv(L * ch, 2 * mH, static_cast<int32_t>(L)));
  const int64_t O = Clamp100(SafeDiv(std::max<int64_t>(0, ov) * 800, std::min(2 * mW, e), 100));

  int64_t P = ((100 - L) * O / 100 + L) * K / 100;
  // A small nonzero D holds P down to 2 * D, though never below the share of P that A grants. V
  // gets the same treatment further down.
  if (D > 0 && D < 40) P = std::max(std::min(P, 2 * D), A * P / 100);
  const int64_t Q = Clamp100(std::max(std::min<int64_t>(S2.height, ch), e) * 100 /
                             std::max<int64_t>(1, 4 * (mW - ov)));
  int64_t V = Q * K / 100;
  if (D > 0 && D < 40) V = std::max(std::min(V, 2 * D), A * V / 100);
  // When both P and V reach 90, C gains up to 30 but at most doubles: 20 becomes 40, 50 becomes
  // 80, and 90 stops at 100.
  if (std::min(P, V) > 89) C = std::min({int64_t{100}, C + 30, 2 * C});
  int64_t s = C * std::max({P, V, D}) / 100;
  // If just one trace follows the boundary, the score drops by 15 but not below half: 60 becomes
  // 45, 20 becomes 10.
  if (a + 1 == w.traces.LastIndex()) s = std::max(s - 15, s >> 1);
  // After a pen lift the score is final here; the rest applies to parts of one stroke.
  if (!PenDownAfter(a)) return SafeDiv(s, 1, 0);

  // One stroke cut at a ligature: the two parts join more easily.
  C = Or(C, A * std::max(Q >> 1, Q - 15) / 100);
  const int64_t a1 =
      Or(Clamp100(SafeDiv(std::min(2 * e, std::max<int64_t>(3 * int64_t{U.height}, ch)) * 100,
                          3 * int64_t{U.width}, 100)),
         A * (O >> 1) / 100);
  const int64_t c0 = C * a1 / 100;
  // c1 stays full until 3 * b exceeds charHeight, so a first part reaching far below the line
  // centre lowers the score.
  const int64_t b = int64_t{S1.bottom} + S1.height - lineCenterY;
  const int64_t c1 = Clamp100(100 * ch / std::max<int64_t>(1, 3 * b));
  const int64_t az = a1 *
                     std::min<int64_t>(c1, SafeDiv(int64_t{S1.width} * c1, 4 * int64_t{S1.height},
                                                   static_cast<int32_t>(c1))) /
                     100;
  int64_t d1 = Clamp100(SafeDiv(100 * int64_t{charWidth}, 4 * mW, 100));
  // With a narrower second part, the start of the next trace counts: beginning at the very top of
  // the second box takes d1 to 0, and a lower start leaves more of it.
  if (S2.width < S1.width) {
    d1 = std::min<int64_t>(d1, SafeDiv(d1 * ch, 2 * int64_t{S2.height}, static_cast<int32_t>(d1)));
    int64_t y = w.Point(w.Trace(a + 1).firstPoint).y;
    d1 = std::min<int64_t>(d1, SafeDiv((y - S2.top) * d1, S2.height, static_cast<int32_t>(d1)));
  } else {
    d1 = std::min<int64_t>(d1, SafeDiv(d1 * ch, 3 * int64_t{S1.height}, static_cast<int32_t>(d1)));
  }
  const int64_t g = std::max(c0, a1 * d1 / 100);
  return SafeDiv((100 - g) * az / 100 + g, 1, 0);
}

// Scores the sections from first to a against those from a + 1 to last as one character, so either
// side may span several sections. On the way it refreshes the stored scores of the boundary after
// a. Invalid traces, or sides within one section, give 0 and store nothing.
int32_t CharSegmenter::FreeMergeScore(int32_t first, int32_t a, int32_t last) {
  const InkWorkspace& w = ws();
  if (!w.IsTrace(first) || !w.IsTrace(a) || !w.IsTrace(last) || a >= last) return 0;
  const int32_t s1 = w.Trace(first).section, s2 = w.Trace(a).section, s3 = w.Trace(last).section;
  if (s3 <= s2) return 0;
  const BBox B1 = w.SectionsBox(s1, s2);
  const BBox B2 = w.SectionsBox(s2 + 1, s3);
  const BBox U = w.SectionsBox(s1, s3);
  int32_t size_w, size_h;
  JoinSize(&size_w, &size_h);
  const int64_t cw = size_w, ch = size_h;
  const int64_t uw = U.width, uh = U.height;

  // The expected size is halfway between the join size and what is written. For cw = 100, a union
  // of 80 and a widest part of 40, the ink averages 60 and ew becomes 80.
  const int64_t ew = (cw + ((uw + std::max(B1.width, B2.width)) >> 1)) >> 1;
  const int64_t eh = (ch + ((uh + std::max(B1.height, B2.height)) >> 1)) >> 1;
  const int64_t gx = std::llabs(int64_t{B1.left} + B1.right - B2.left - B2.right);
  const int64_t gy = std::llabs(int64_t{B1.top} + B1.bottom - B2.top - B2.bottom);
  const int64_t hx = Clamp100(SafeDiv(100 * gx, std::max(cw, uw), 100));
  const int64_t hy = Clamp100(SafeDiv(100 * gy, std::max(ch, uh), 100));

  int32_t l0, l1, l2, r0, r1, r2, u0, u1, u2;
  InkDensity(w, s1, s2, size_w, size_h, &l0, &l1, &l2);
  InkDensity(w, s2 + 1, s3, size_w, size_h, &r0, &r1, &r2);
  InkDensity(w, s1, s3, size_w, size_h, &u0, &u1, &u2);

  int64_t s =
      FreeSplitScore(B1, B2, U, static_cast<int32_t>(ew), static_cast<int32_t>(eh),
                     std::max(u1, std::max(r1, l1) >> 1), std::max(u2, std::max(r2, l2) >> 1));
  // A higher stored cut score pulls s halfway up: 20 against 60 becomes 40. As the result is
  // stored again below, repeated calls for one boundary build on each other.
  if (s < CutScoreAt(s2)) s = (s + CutScoreAt(s2)) >> 1;

  // How much ink the parts hold for their size.
  auto amount = [&](int64_t uv, int64_t lv, int64_t rv) {
    // The denser part counts no further than the thinner one plus half the denser: 80 and 20 give
    // 60. The final value also falls when the smaller of l0 and r0 is less than a third of the
    // larger.
    int64_t f = std::min(std::max(lv, rv), std::min(lv, rv) + (std::max(lv, rv) >> 1));
    int64_t y = (uv + 60) * 100 / std::max<int64_t>(1, 120 - f);
    int64_t lo = std::min(l0, r0), hi = std::max(l0, r0);
    return std::min(
        {int64_t{200}, y, int64_t{SafeDiv(4 * lo * y, hi + lo, static_cast<int32_t>(y))}});
  };
  const int64_t x1 = amount(u1, l1, r1), x2 = amount(u2, l2, r2);
  int64_t d;
  // The axis on which the centres lie clearly further apart decides; if neither leads, the smaller
  // amount is taken and scaled by both distances. The choices of q and o below follow the same
  // test.
  if (hx >= Lead(hy)) {
    d = x1;
  } else if (hy >= Lead(hx)) {
    d = x2;
  } else {
    d = std::min(x1, x2) * std::max(uw, uh) / std::max<int64_t>(1, (hy * uw + hx * uh) / 100);
  }
  d = std::min<int64_t>(d, 200);

  const int64_t j = FreeJoinShape(B1, B2, U, first, a, last);
  {
    int32_t found;
    int32_t i = FindCut(cutList, w.Section(s2).lastTrace, &found, cutList.Head());
    if (found) {
      // The stored cut score moves a quarter of the way to a stronger join shape, so 40 against 80
      // is kept as 50. The local s stays as it was for the remaining steps.
      cutList.At(i)->value = SafeDiv(s < j ? s + ((j - s) >> 2) : s, 1, 0);
      rivalList.At(i)->value = SafeDiv(j, 1, 0);
    }
  }

  // How well each part fits the expected size along an axis.
  auto fit = [](int64_t x_ext, int64_t y_ext, int64_t u_ext, int64_t density, int64_t expect) {
    // Sparse ink makes a part count as larger, from three times its extent at density 100 to four
    // times at 0. With extents 30 and 30, a union of 70, density 50 and 100 expected, w3 is 105,
    // sum is 140 and the fit is 71.
    int64_t w3 = 3 * x_ext + (100 - density) * x_ext / 100;
    int64_t sum = std::max(y_ext, u_ext - x_ext) + std::max(expect, 2 * (u_ext - x_ext));
    return Clamp100(SafeDiv(expect * 100, std::max(w3, sum), 100));
  };
  int64_t h1 = Dom(fit(B1.width, B2.width, uw, l1, ew), fit(B2.width, B1.width, uw, r1, ew));
  const int64_t a8 =
      Clamp100(SafeDiv((100 - std::min<int64_t>(u1, 60)) * uw * 2,
                       std::max(eh, std::min<int64_t>(int64_t{B1.height} + B2.height, uh)), 100));
  // a8 sets how much the fit matters: at 0 the value is 100 whatever h1 was, at 100 it is h1
  // itself. h1 = 40 with a8 = 50 gives 70.
  h1 = h1 * a8 / 100 - a8 + 100;
  int64_t vf = Dom(fit(B1.height, B2.height, uh, l2, eh), fit(B2.height, B1.height, uh, r2, eh));
  const int64_t a9 =
      Clamp100(SafeDiv((100 - std::min<int64_t>(u2, 60)) * uh * 2,
                       std::max(ew, std::min<int64_t>(int64_t{B1.width} + B2.width, uw)), 100));
  vf = vf * a9 / 100 - a9 + 100;
  int64_t q = hx >= Lead(hy) ? h1 : hy >= Lead(hx) ? vf : std::min(h1, vf);

  int32_t ox, oy;
  OverlapShares(w, first, a, a + 1, last, size_w, size_h, &ox, &oy);
  int64_t o = hx >= Lead(hy) ? ox : hy >= Lead(hx) ? oy : (int64_t{ox} + oy) >> 1;
  // A poor fit q leaves 60 percent of the overlap share, and from q = 50 it counts in full.
  int64_t J = o * std::min<int64_t>(100, std::max<int64_t>(60, 2 * q)) / 100;
  J = std::min(J, 16 * std::max(uw, uh) * J / std::max(ch, cw));

  // n is full while s is at most 60 and leads j by no more than 20. s = 100 and j = 20 give 3000 /
  // 90 = 33.
  const int64_t n = Clamp100(3000 / std::max({s >> 1, int64_t{30}, s - j + 10}));
  const int64_t m = std::min<int64_t>(0, s - j);
  const int64_t b9 = Clamp100(SafeDiv(j * 100, std::max(100 - q, m + 60), 100));
  const int64_t b10 = Clamp100(std::min(q, 60 - m) * 100 / std::max<int64_t>(1, s));
  int64_t k = n * Or(b9, b10) / 100;
  int64_t z = Or(Clamp100(SafeDiv(ew * 100, uw + std::min(B1.width, B2.width), 100)),
                 Clamp100(SafeDiv(eh * 100, uh + std::min(B1.height, B2.height), 100)));
  if (s > 9) {
    z = std::max(z, std::max<int64_t>(0, j - s) * 100 / std::max<int64_t>(s, 30));
    k = k * z / 100;
  }
  const int64_t g1 = Clamp100(SafeDiv(gx * 100, 8 * int64_t{std::min(B1.width, B2.width)}, 100));
  const int64_t g2 = Clamp100(SafeDiv(gy * 100, 8 * int64_t{std::min(B1.height, B2.height)}, 100));
  const int64_t M = 100 - std::min(g1, g2);
  q = std::min(q, q * std::max(M, (J >> 1) + 2 * J) / 100);
  // A good fit cannot carry the result alone: with k = 0, q becomes 0 too.
  q = std::min(q, 3 * k);
  int64_t result = (6 * q + 4 * k + 6 * J) / 10;
  const int64_t h = d < 202 ? d >> 1 : 100;
  // Too little ink for the size lowers the result, and from d = 90 upwards nothing is taken off. A
  // result of 80 with d = 60 becomes 80 * 55 / 70 = 62.
  result = result * 55 / std::max<int64_t>(55, 100 - h);
  return SafeDiv(result, 1, 0);
}

// Moves the learned size towards the union of the two boxes. It has to run before they are merged,
// and box1 must be the earlier section, as the step is derived from how much the union adds to it.
void CharSegmenter::UpdateCharSize(const BBox& box1, const BBox& box2) {
  const BBox U = EdgeUnion(box1, box2);
  auto toward = [](int64_t size, int64_t u, int64_t ext1, int64_t ext2) {
    // m is the distance to the union and x half of what the union adds to the first box. Size 100,
    // union 140 and parts 60 and 70 give m = 40, x = 40 and a factor of 57 percent, so the size
    // grows by 22 to 122.
    int64_t m = std::llabs(u - size);
    int64_t x = u - ((ext1 + u) >> 1);
    int64_t t = m < x ? (x + m) >> 1 : x;
    int64_t step = t * Clamp100(SafeDiv(m * 100, std::max(ext1, ext2), 100)) / 100;
    // A size above what was written comes down to it, never past it.
    return size <= u ? size + step : size - std::min(step, m);
  };
  charWidth = SafeDiv(toward(charWidth, U.width, box1.width, box2.width), 1, charWidth);
  charHeight = SafeDiv(toward(charHeight, U.height, box1.height, box2.height), 1, charHeight);
}

// Line and free mode walk possibleJoins, so JoinMarking has to come first for them; area mode
// reads the boundaries in cutList.
void CharSegmenter::MergePass() {
  if (mode == SEG_LINE) {
    MergePassLine();
  } else if (mode == SEG_AREA) {
    MergePassArea();
  } else if (mode == SEG_FREE) {
    MergePassFree();
  }
}

// Looks the section up afresh, because merges earlier in the pass have renumbered the sections. On
// -1, for a trace that is gone or has no section behind it, the output is left unset.
int32_t CharSegmenter::JoinAt(int32_t i, int32_t* section) const {
  const InkWorkspace& w = ws();
  const int32_t n = *possibleJoins.At(i);
  if (!w.IsTrace(n) || !w.IsSection(w.Trace(n).section + 1)) return -1;
  *section = w.Trace(n).section;
  return n;
}

// Returns the next candidate when it ends the section right after this pair, so that both joins
// compete for the middle section; otherwise -1.
int32_t CharSegmenter::JoinAfter(int32_t i, int32_t section) const {
  const InkWorkspace& w = ws();
  if (i + 1 >= possibleJoins.Tail()) return -1;
  const int32_t n2 = *possibleJoins.At(i + 1);
  return w.IsTrace(n2) && w.Trace(n2).section == section + 1 ? n2 : -1;
}

// Where two candidates share the middle section o + 1, one of three things happens: skip leaves it
// to the later join, flag takes this join and passes over the later one, and neither lets all
// three sections run together.
void CharSegmenter::MergePassLine() {
  InkWorkspace& w = ws();
  auto width_of = [&w](int32_t s1, int32_t s2) { return w.SectionsWidth(s1, s2); };
  for (int32_t i = possibleJoins.Head(); i < possibleJoins.Tail(); ++i) {
    int32_t o;
    const int32_t n = JoinAt(i, &o);
    if (n < 0) continue;
    int flag = 0;
    bool skip = false;
    const int32_t n2 = JoinAfter(i, o);
    if (n2 >= 0) {
      const bool sure1 = Contains(sureJoins, n), sure2 = Contains(sureJoins, n2);
      if (sure1 && !sure2) {
        flag = 1;
      } else {
        const bool down1 = PenDownAfter(n), down2 = PenDownAfter(n2);
        const bool has_o2 = w.IsSection(o + 2);
        // The later boundary lies inside one stroke and this one at a pen lift, so the later join
        // goes first.
        if (!down1 && down2) {
          skip = true;
        } else if (down1 && down2) {
          // Both boundaries lie inside a stroke: the narrower pair wins, and equal widths keep
          // this join.
          if (has_o2 && width_of(o + 1, o + 2) < width_of(o, o + 1)) {
            skip = true;
          } else if (!sure2) {
            flag = 1;
          }
        } else if (!down1 && !down2) {
          const int32_t last_sec = w.sections.LastIndex();
          bool narrow_after = false;
          if (has_o2) {
            const int32_t end2 = w.Section(o + 2).lastTrace;
            // The later pair is measured as it stands if its last section is the final one or ends
            // in a pen lift. If the stroke runs on, its next trace is measured with it.
            if ((o + 2 == last_sec || !PenDownAfter(end2)) &&
                width_of(o + 1, o + 2) < width_of(o, o + 1)) {
              narrow_after = true;
            } else if (o + 2 < last_sec && PenDownAfter(end2) &&
                       w.TracesWidth(w.Section(o + 1).firstTrace, end2 + 1) < width_of(o, o + 1)) {
              narrow_after = true;
            }
          }
          if (narrow_after) {
            skip = true;
          } else {
            // The later join stays open just when it is sure and section o + 2, if present, is
            // narrower than o + 1.
            flag = !sure2 || (has_o2 && w.Section(o + 2).box.width >= w.Section(o + 1).box.width)
                       ? 1
                       : 0;
          }
        } else {
          flag = 1;
        }
      }
    }
    if (skip) continue;
    MergePair(o, n);
    if (flag == 1) ++i;
  }
  OverCutMerge();
}

// A tiny falling stroke cut off beside a tall one (the left stroke of 八 written apart) is put
// back to the stroke before it.
void CharSegmenter::OverCutMerge() {
  InkWorkspace& w = ws();
  if (w.sections.Count() < 2) return;
  int64_t sum = 0;
  for (int32_t s = w.sections.Head(); s < w.sections.Tail(); ++s) sum += w.Section(s).box.height;
  const int64_t avg_h = sum / w.sections.Count();
  // The first and last sections are left out, as the test needs a neighbour on both sides. After a
  // merge m stays put, because the next section has moved into its number.
  for (int32_t m = w.sections.Head() + 1; m < w.sections.LastIndex();) {
    const InkSection& sec = w.Section(m);
    const BBox& prev = w.Section(m - 1).box;
    const int32_t r = sec.firstTrace;
    // The section must be a single trace, lower than a quarter of the average height, with its
    // longer side under a quarter of the previous section's longer side.
    bool merge =
        sec.box.height < (avg_h >> 2) &&
        4 * int64_t{std::max(sec.box.width, sec.box.height)} < std::max(prev.width, prev.height) &&
        sec.firstTrace == sec.lastTrace && InRange(ChordOf(w, r), 8, 10) &&
        r < w.traces.LastIndex() && r > w.traces.Head();
    if (merge) {
      const BBox& R = w.Trace(r).box;
      const BBox& P = w.Trace(r - 1).box;
      const BBox& N = w.Trace(r + 1).box;
      // The trace before must be thin and upright, and the small stroke must lie closer to it than
      // to the trace after.
      merge = 2 * int64_t{R.width} < P.height && 4 * int64_t{P.width} < P.height &&
              int64_t{R.left} - P.right < int64_t{N.left} - R.right;
    }
    if (!merge) {
      ++m;
      continue;
    }
    char line[160];
    // The message is written before the merge, because sec refers to a section that the merge
    // changes.
    std::snprintf(line, sizeof line,
                  "merge scetion %d ,tr[%d , %d] to priSection (analyse chichar eight over cut)\n",
                  m, sec.firstTrace, sec.lastTrace);
    platform::OutputDebugString(line);
    MergePair(m - 1, r - 1);
  }
}

// Scores the extra spans first, then goes through the boundaries from the last back to stableCut,
// keeping or merging each one it does not pass over. Walking backwards keeps the entries still to
// come at their indices when one is removed.
void CharSegmenter::MergePassArea() {
  InkWorkspace& w = ws();
  auto& spans = w.extraSpans;
  // The last span from before the mark is scored again if it reaches into the section where the
  // new traces begin.
  if (w.IsTrace(w.traces.Mark()) && spans.Mark() > spans.Head() && spans.Mark() <= spans.Tail()) {
    const int32_t from = w.Section(w.Trace(w.traces.Mark()).section).firstTrace;
    if (spans.At(spans.Mark() - 1)->lastTrace >= from) ScoreExtraSpan(spans.Mark() - 1);
  }
  for (int32_t i = std::max(spans.Mark(), spans.Head()); i < spans.Tail(); ++i) ScoreExtraSpan(i);

  for (int32_t m = cutList.LastIndex();
       m >= std::max(cutList.Head(), stableCut) && m < cutList.Tail();) {
    const int32_t n = cutList.At(m)->key;
    if (!w.IsTrace(n) || !w.IsTrace(n + 1)) {
      --m;
      continue;
    }
    const int32_t o = w.Trace(n).section;
    const int32_t last_sec = w.sections.LastIndex();
    const int32_t early = w.Section(std::max(w.sections.Head(), w.sections.Mark() - 1)).firstTrace;
    // Boundaries well before the new ink, with at least three sections behind them, keep their
    // state.
    if (n < early && o < last_sec - 2) {
      --m;
      continue;
    }
    const int32_t e = w.Section(o + 1).lastTrace;
    const bool n_decided = Contains(decidedCuts, n), e_decided = Contains(decidedCuts, e);
    int32_t s = (n_decided && e_decided) || (!n_decided && e_decided && e + 1 < w.traces.Mark())
                    ? AreaCutScore(n, -1, -1)
                    : CutScoreAt(m);
    // The boundary stays if it matches its rival or scores above 40. Below 80 the new score is
    // averaged with the stored one, 60 and 40 giving 50, and the rival is capped at that average.
    if (s >= RivalScoreAt(m) || s > 40) {
      if (s < 80) {
        int32_t v = (cutList.At(m)->value + s) / 2;
        cutList.At(m)->value = v;
        rivalList.At(m)->value = std::min(rivalList.At(m)->value, v);
      } else {
        cutList.At(m)->value = s;
      }
    } else {
      MergePair(o, n);
      // Stepping by two also passes over the boundary in front of the section that has just grown,
      // so it is not joined again at once.
      m -= 2;
      continue;
    }
    // A small straight stroke standing alone after the boundary belongs to the character
    // before it when the boundary after it is the stronger one.
    if (o + 1 < last_sec && w.Section(o + 1).firstTrace == n + 1 &&
        w.Section(o + 1).lastTrace == n + 1 && m + 1 < cutList.Tail() &&
        cutList.At(m + 1)->key == n + 1) {
      const BBox& T = w.Trace(n + 1).box;
      const InkPoint& p0 = w.Point(w.Trace(n + 1).firstPoint);
      const InkPoint& p1 = w.Point(w.Trace(n + 1).lastPoint);
      int32_t f, g;
      PieceSearch(w, n + 1, n + 1, &f, &g, 0);
      // Straight means the box is at most one unit larger than the distance between the end points
      // on either axis; the stroke must also be under half as wide as the section before it.
      bool straight = (f == -1 || g - f < 2) && 2 * int64_t{T.width} < w.Section(o).box.width &&
                      T.width < std::abs(p1.x - p0.x) + 2 && T.height < std::abs(p1.y - p0.y) + 2;
      if (straight && AreaCutScore(n, -1, -1) < AreaCutScore(n + 1, -1, -1) &&
          !HookShape(T, ChordOf(w, n + 1))) {
        MergePair(o, n);
        m -= 2;
        continue;
      }
    }
    --m;
  }
}

// Like the line pass, settles which of two adjoining joins gets the middle section, but by cut
// scores and distances, and adapts the character size with each merge.
void CharSegmenter::MergePassFree() {
  InkWorkspace& w = ws();
  // Along the axis the two sections are set apart on, how far apart they are.
  auto apart = [&w](int32_t s1, int32_t s2) {
    const BBox& a = w.Section(s1).box;
    const BBox& b = w.Section(s2).box;
    const BBox u = w.SectionsBox(s1, s2);
    // Both gaps are negative when the boxes overlap on both axes; the larger one is returned.
    int64_t gap_h = int64_t{u.height} - a.height - b.height;
    int64_t gap_w = int64_t{u.width} - a.width - b.width;
    return gap_h < gap_w ? gap_w : gap_h;
  };
  for (int32_t i = possibleJoins.Head(); i < possibleJoins.Tail(); ++i) {
    int32_t o;
    const int32_t n = JoinAt(i, &o);
    if (n < 0) continue;
    int flag = 0;
    if (JoinAfter(i, o) >= 0 && !Contains(sureJoins, n) && w.IsSection(o + 2)) {
      int32_t v = FreeMergeScore(w.Section(o).firstTrace, n, w.Section(o + 2).lastTrace);
      // Above 44 the three sections fit together, so this join is made and the later one stays
      // open. Otherwise the boundary weaker by more than 10 is joined, and closer scores are
      // settled by distance.
      if (v <= 44) {
        if (CutScoreAt(o + 1) + 10 < CutScoreAt(o)) continue;
        if (CutScoreAt(o) + 10 < CutScoreAt(o + 1)) {
          flag = 1;
        } else {
          if (apart(o + 1, o + 2) < apart(o, o + 1)) continue;
          flag = 1;
        }
      }
    }
    // Scores and boxes are read before MergePair, which removes the boundary entry and replaces
    // the two sections.
    const int32_t s = CutScoreAt(o), r = RivalScoreAt(o);
    UpdateCharSize(w.Section(o).box, w.Section(o + 1).box);
    MergePair(o, n);
    // The join becomes sure if s is below both r and 40, or if s is at most 35 and r at least 30.
    // s = 30 with r = 35 qualifies; s = 38 with r = 36 does not.
    if (!((s > 35 || r < 30) && s >= std::min(r, 40))) SetInsert(sureJoins, n);
    if (flag == 1) ++i;
  }
}

}  // namespace penlore
