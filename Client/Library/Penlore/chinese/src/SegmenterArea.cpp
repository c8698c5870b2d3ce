// Area and free mode: the cut scores of a boundary, and the join scores a candidate is verified
// against. In an area, characters are written over one another, so a new character shows as
// the pen moving back up and left; in free mode the two sides' sizes are compared with the
// character size learned so far.
#include <algorithm>
#include <cstdlib>

#include "SegmenterMath.h"
#include "penlore/SafeDiv.h"
#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkMeasureNames.h"

namespace penlore {

using namespace seglist;

namespace {

int64_t CentreY(const BBox& b) { return (int64_t{b.top} + b.bottom) >> 1; }

}  // namespace

// Turns a sum of crossings into a join score that falls quickly at first and slowly later: 0 gives
// 55, 20 gives 35, 50 gives 20 and 200 gives 8. Large sums give negative scores, from 496 on. The
// pieces do not meet exactly: 51 gives 21, one more than 50.
int32_t CharSegmenter::CrossJoinOfSum(int64_t s) {
  int64_t c;
  if (s <= 20) {
    c = s - 10;
  } else if (s <= 50) {
    c = s >> 1;
  } else if (s <= 100) {
    c = ((s - 20) >> 3) + 21;
  } else if (s <= 200) {
    c = ((s - 40) >> 4) + 27;
  } else {
    c = ((s - 80) >> 5) + 33;
  }
  return SafeDiv(45 - c, 1, 0);
}

// Adds up the crossing values of every pair with one trace on each side of the boundary after a.
// With an empty side the sum is 0 and the score 55.
int32_t CharSegmenter::CrossJoin(int32_t first, int32_t last, int32_t a) const {
  int64_t s = 0;
  for (int32_t j = first; j <= a; ++j) {
    for (int32_t k = a + 1; k <= last; ++k) s += CrossAt(j, k);
  }
  return CrossJoinOfSum(s);
}

// Scores the boundary after trace a as the start of a new character, from how far the pen went
// back up and left and how the two boxes fill the area. The arch and tail penalties lower the
// score, and an opening hook raises it. A boundary without a trace on both sides scores 0.
int32_t CharSegmenter::AreaCutScore(int32_t a, int32_t spanB, int32_t spanC) {
  InkWorkspace& w = ws();
  if (!w.IsTrace(a) || !w.IsTrace(a + 1)) return 0;
  const auto& spans = w.extraSpans;
  // An index outside the list means no span, and its kind is then 0. The kind tests below
  // therefore also prove that At(spanB) may be read.
  auto valid = [&spans](int32_t i) { return i >= spans.Head() && i < spans.Tail(); };
  const int32_t kindB = valid(spanB) ? spans.At(spanB)->extraID : 0;
  const bool isB11 = kindB == 11, isB12 = kindB == 12, isB13 = kindB == 13;
  const bool isC13 = valid(spanC) && spans.At(spanC)->extraID == 13;
  const bool anySpan = isB11 || isB12 || isB13 || isC13;

  // The two sides: from the start of the character before the boundary (before span B when it
  // is a left-hand kind) to the end of the character after it.
  const InkSection& sec = w.Section(w.Trace(a).section);
  int32_t ref = -1;  // the trace before span B
  int32_t left_start = sec.firstTrace;
  if ((isB11 || isB12) && w.IsTrace(spans.At(spanB)->firstTrace - 1)) {
    ref = spans.At(spanB)->firstTrace - 1;
    left_start = w.Section(w.Trace(ref).section).firstTrace;
  }
  left_start = std::min(left_start, a);
  int32_t right_end = sec.lastTrace;
  // In a section of traces 3 to 7, a = 5 has 6 and 7 on its right; a = 7 takes the section of
  // trace 8 instead.
  if (a == right_end) right_end = w.Section(w.Trace(a + 1).section).lastTrace;
  const BBox L = w.TracesBox(left_start, a);
  const BBox R = w.TracesBox(a + 1, right_end);

  // The stretched boxes are for the fill alone; the tests below go on using L and R.
  BBox lf = L, rf = R;
  if (isB13) lf.bottom += L.width / 3;
  if (isC13) rf.top -= R.width >> 1;
  const int64_t fill = AreaFill(lf, rf);

  const InkPoint& end_a = w.Point(w.Trace(a).lastPoint);
  const InkPoint& start_n = w.Point(w.Trace(a + 1).firstPoint);
  // Positive when the next trace starts left of and above the end of a, as y grows downwards.
  int64_t mx = int64_t{end_a.x} - start_n.x;
  int64_t my = int64_t{end_a.y} - start_n.y;
  const int64_t l_max = std::max(L.width, L.height);
  const BBox& Ta = w.Trace(a).box;

  // An arch: the pen leaves high above the character it just ended.
  int64_t pen1 = 0;
  // With an area of 300 by 300, the pen must rise by more than 100 and move left by less than 30.
  if (areaHeight < 3 * my && l_max < 2 * my && 10 * mx < areaWidth && (!anySpan || isB11)) {
    pen1 = ArchPenalty(a, L, R, CentreX2(w, left_start, a), CentreX2(w, a + 1, right_end),
                       static_cast<int32_t>(mx), static_cast<int32_t>(my));
  }

  // A tail: a steep stroke after a flat one, followed by ink that belongs below it.
  int64_t pen2 = 0;
  const int32_t dir_a = ChordOf(w, a);
  // The test on the list head must come before ChordOf reads trace a - 1.
  if (InRange(dir_a, 10, 12) && Ta.height >= 4 * int64_t{Ta.width} + 4 &&
      ((mx < (l_max >> 3) && (L.height >> 1) < my) ||
       (my > 0 && mx > 0 && (l_max >> 1) < mx + my)) &&
      (!anySpan || isB12) && a > w.traces.Head() && 6 * my < 5 * int64_t{Ta.height} &&
      InRange(ChordOf(w, a - 1), 3, 6) && a < right_end) {
    int32_t f, g;
    PieceSearch(w, a + 1, a + 1, &f, &g, 0);
    // Without a following piece the penalty stays at 10, or 50 with the last test below. With
    // everything met it reaches 140 and takes 70 percent of the score.
    pen2 = 10;
    if (f != -1) {
      const TracePiece& p = w.Piece(f);
      int32_t dir_p = PieceChord(w, p);
      pen2 = InRange(dir_p, 12, 16) ? 40 : InRange(dir_p, 5, 7) ? 30 : 10;
      const BBox& Tp = w.Trace(a - 1).box;
      // The piece starts below the middle of the trace before a.
      if ((Tp.height >> 1) + Tp.top < p.box.top) pen2 += 40;
      int64_t x = int64_t{p.box.left} + (p.box.width >> 1);
      // The piece is centred in the left three quarters of the left side and begins below its
      // middle.
      if (x > L.left && x < L.left + ((3 * int64_t{L.width}) >> 2) &&
          (L.height >> 1) + int64_t{L.top} < w.Point(p.firstPoint).y) {
        pen2 += 20;
      }
    }
    if (w.Trace(a + 1).box.height < Ta.height && isB12) pen2 += 40;
  }

  // A hook that opens the character: its size says how sure the cut after it is.
  int64_t adj = 0;
  // The eighths leave some slack: the next trace may start slightly right of or below the end of
  // a.
  if ((L.height >> 3) + my > 0 && (L.width >> 3) + mx > 0 && a < right_end && (!anySpan || isB13)) {
    int32_t f, g;
    PieceSearch(w, a, a, &f, &g, 0);
    bool hook =
        f != -1 && g - f < 3 && my > 0 && 3 * int64_t{Ta.width} >= L.width && HookShape(Ta, dir_a);
    // The hook must be the left side's one trace, and a piece must follow it, since that piece is
    // read next.
    if (hook && a == left_start && g + 1 < w.pieces.Tail()) {
      const TracePiece& next = w.Piece(g + 1);
      int32_t dir_next = PieceChord(w, next);
      if (next.box.bottom < CentreY(Ta) || dir_next > 14 || dir_next < 10) {
        int64_t by_size = std::max<int64_t>(0, int64_t{Ta.width} * my / 100);
        // The hook's width times the rise: 120 wide and 80 up gives 96. The first trace is capped
        // at 100; a later one is also limited by the gap before it. The result is stored negative,
        // and a lower adj means a surer cut.
        int64_t v = a == w.traces.Head()
                        ? std::min<int64_t>(100, int64_t{Ta.width} * my / 100)
                        : std::min(std::max<int64_t>(0, int64_t{TraceGapDX(w, a - 1)} *
                                                            TraceGapDY(w, a - 1) / 100),
                                   by_size);
        adj = -v;
        const BBox& Tn = w.Trace(a + 1).box;
        if (Tn.bottom < Ta.top) {
          // The next trace lies wholly above the hook, so this sum is below -100 and strengthens
          // the cut.
          adj += Tn.top - CentreY(Ta) - 100;
          // A next trace that is itself a hook, or is tiny, says less, so half is taken back: -300
          // becomes -150.
          bool small = 2 * Tn.height < Ta.width && 2 * Tn.width < Ta.width;
          if (HookShape(Tn, ChordOf(w, a + 1)) || small) adj -= adj >> 1;
        }
        // A hook explains the high jump that looked like an arch, so it replaces that penalty
        // instead of competing with it.
        if (adj != 0 && pen1 != 0) {
          pen1 = 0;
          adj -= 30;
        }
      }
    }
  }

  // How far the pen moved back up and left, with the centres of the two sides.
  int32_t left_end = a;
  // With these kinds the jump is measured from the trace before the span, and trace a is left out
  // of the left centre when the side has others.
  if ((isB11 || isB12) && ref != -1) {
    const InkPoint& r = w.Point(w.Trace(ref).lastPoint);
    mx = int64_t{r.x} - start_n.x;
    my = int64_t{r.y} - start_n.y;
    left_end = std::max(left_start, a - 1);
  }
  int64_t cxL = CentreX2(w, left_start, left_end), cyL = CentreY2(w, left_start, left_end);
  int64_t cxR = CentreX2(w, a + 1, right_end), cyR = CentreY2(w, a + 1, right_end);
  // Shifts the centres, and the rise further down, in the same direction as the stretched boxes
  // above.
  if (isB13) cyL += L.width >> 2;
  if (isC13) cyR -= R.width >> 2;
  // The offset of the centres counts when the left side lies further right or lower, and it is
  // capped so that it cannot swamp the pen movement.
  mx += std::min<int64_t>(std::max<int64_t>(0, cxL - cxR), std::max(L.width, R.width));
  my += std::min<int64_t>(std::max<int64_t>(0, cyL - cyR), std::min(L.height >> 1, R.height >> 1));
  if (isB13) my += L.width >> 2;
  if (isC13) my += R.width >> 2;

  // The movement as a percentage of a size that is 70 percent learned and 30 percent measured.
  // Learned 200 with sides of 100 and 140 gives 176, so a move of 88 gives 50.
  int64_t hx = std::min(
      100, SafeDiv(100 * std::max<int64_t>(0, mx),
                   (7 * int64_t{areaWidth} + 3 * ((int64_t{L.width} + R.width) >> 1)) / 10, 100));
  int64_t hy = std::min(
      100,
      SafeDiv(100 * std::max<int64_t>(0, my),
              (7 * int64_t{areaHeight} + 3 * ((int64_t{L.height} + R.height) >> 1)) / 10, 100));
  // Either direction can carry the score and both together raise it: 50 and 40 give 70, and a fill
  // of 80 makes that 56.
  int64_t score = ((100 - hx) * hy / 100 + hx) * fill / 100;
  if (isB12 && Contains(sureJoins, a)) score >>= 1;
  // A penalty of 100 takes half the score, and 200 or more takes all of it.
  if (pen1 != 0) score = std::max<int64_t>(0, score - score * pen1 / 200);
  if (pen2 != 0) score = std::max<int64_t>(0, score - score * pen2 / 200);
  // The hook raises the score in proportion: 40 with an adj of -50 becomes 80. A score of 0 stays
  // 0.
  if (adj < 0) score = std::min<int64_t>(100, std::max<int64_t>(0, 2 * -adj * score / 100 + score));
  return SafeDiv(score, 1, 0);
}

// Returns 0 when the shape is no arch, otherwise a penalty of at least 100, which costs the cut
// half its score or more.
int32_t CharSegmenter::ArchPenalty(int32_t a, const BBox& L, const BBox& R, int32_t cxL,
                                   int32_t cxR, int32_t mx, int32_t my) const {
  const InkWorkspace& w = ws();
  // The right side must be centred clearly further right, start no further left than the middle of
  // the left side, and reach at least as far right. The centres are in doubled units, hence the
  // factor on R.left.
  if (3 * (int64_t{cxR} - cxL) < L.width || a >= w.traces.LastIndex() ||
      2 * int64_t{R.left} < cxL || R.right < L.right) {
    return 0;
  }
  int32_t f, g;
  PieceSearch(w, a, a, &f, &g, 0);
  if (f != -1 && f == g && g == w.pieces.LastIndex()) return 0;
  // Adds the sideways move to the rise, rescaled by the box's proportions; a move to the right
  // reduces the sum.
  int64_t k = my + int64_t{L.height} * mx / std::max(1, L.width);
  int64_t p = std::max<int64_t>(100, 60 * k / std::max(1, L.height));
  if (R.left < L.right) {
    // Where the boxes overlap across, the penalty grows with the distance of R from the left
    // centre. With that centre at 20, L.left at 0 and R.left at 70, the factor is 2.
    int64_t q = std::max<int64_t>(0, int64_t{R.left} - (cxL >> 1)) /
                std::max<int64_t>(1, (cxL >> 1) - int64_t{L.left});
    p *= q > 0 ? q : 1;
  }
  return SafeDiv(p, 1, 0);
}

// Scores a boundary in free mode by first settling which traces belong to each side, then
// comparing the two boxes with the expected character size.
int32_t CharSegmenter::FreeCutScore(int32_t a, const SectionSizes& z) {
  InkWorkspace& w = ws();
  if (!w.IsTrace(a) || !w.IsTrace(a + 1)) return 0;
  int32_t size = std::max(z.avgSize, z.charSize);
  int32_t sTr, eTr;
  FreeContext(w, a, size, &sTr, &eTr);
  // Strong candidates before a bound its left side (those after it bound nothing here).
  bool moved = false;
  for (int32_t i = freeCandidates.Head(); i < freeCandidates.Tail(); ++i) {
    const IntPair& c = *freeCandidates.At(i);
    // Ending the loop here relies on the candidates being ordered from strong to weak.
    if (c.value < 35) break;
    // The left start can only move forward, so the nearest strong candidate wins in whatever order
    // they come: keys 3 and 5 before a = 7 give a start of 6.
    if (c.key < a && c.key + 1 >= sTr) {
      sTr = c.key + 1;
      moved = true;
    }
  }
  int32_t found;
  // Takes in one more trace when it is surely joined to the left side and no cut has been made
  // between them.
  if (!moved && sTr > w.traces.Head() && Contains(sureJoins, sTr - 1)) {
    FindKey(cutList, sTr - 1, &found);
    if (!found) --sTr;
  }
  moved = false;
  // Runs from the highest key down and stops at a, which needs the cuts in ascending order. With
  // cuts at 9 and 12 after a = 7, the right side ends at 9.
  for (int32_t i = cutList.LastIndex(); i >= cutList.Head() && cutList.At(i)->key > a; --i) {
    if (cutList.At(i)->key < eTr) {
      eTr = cutList.At(i)->key;
      moved = true;
    }
  }
  if (!moved && eTr < w.traces.LastIndex() && Contains(sureJoins, eTr + 1)) {
    FindKey(cutList, eTr, &found);
    if (!found) ++eTr;
  }
  // Whatever the bounds above gave, a stays on the left and a + 1 on the right, so neither side is
  // empty.
  sTr = std::min(sTr, a);
  eTr = std::max(eTr, a + 1);
  const BBox L = w.TracesBox(sTr, a);
  const BBox R = w.TracesBox(a + 1, eTr);
  // The two values of -1 switch off the reductions for extras.
  return FreeSplitScore(L, R, EdgeUnion(L, R), (z.widthEst + z.avgWidth) >> 1,
                        (z.heightEst + z.avgHeight) >> 1, -1, -1);
}

// Returns a split score of up to 100, high when the sides lie apart by about a character's size in
// at least one direction.
int32_t CharSegmenter::FreeSplitScore(const BBox& L, const BBox& R, const BBox& U, int32_t ew_in,
                                      int32_t eh_in, int32_t extraA, int32_t extraB) const {
  // The expected size leans toward the larger side, and toward the learned size once known.
  auto expect = [](int64_t e, int64_t m, int64_t learned) {
    // Moves halfway to the measured size if that is larger, or smaller than two thirds of the
    // expected one: 90 against 120 gives 105. A learned size of -1 means none is known yet.
    if (e < m || 3 * m < 2 * e) e = (e + m) >> 1;
    if (learned != -1 && (e < learned || 3 * learned < 2 * e)) e = (e + learned) >> 1;
    return e;
  };
  const int64_t mw = std::max(L.width, R.width), mh = std::max(L.height, R.height);
  const int64_t ew = expect(ew_in, mw, charWidth);
  const int64_t eh = expect(eh_in, mh, charHeight);
  const int64_t m3 = std::max(ew, eh);
  int64_t E = (ew + m3) >> 1;
  // Two sides that together are narrower than a character lower the expectation: E = 100 with
  // widths of 30 and 30 gives 88.
  if (int64_t{L.width} + R.width < E) E = (7 * E + 3 * (int64_t{L.width} + R.width)) / 10;
  int64_t F = (eh + m3) >> 1;
  if (int64_t{L.height} + R.height < F) F = (7 * F + 3 * (int64_t{L.height} + R.height)) / 10;

  // Per axis: how far apart the centres are against the expected size, and how little each
  // side reaches over the other.
  auto axis = [](int64_t g, int64_t u, int64_t m, int64_t l_ext, int64_t r_ext, int64_t e) {
    // Two touching sides of 50 with an expected 100 have g = 50 and u = 100, so p is 66, n stays
    // at 100 and the result is 66. Two sides lying exactly over each other have g = 0 and give 0.
    int64_t i = u >> 1;
    int64_t j = std::min(i, u - m);
    int64_t k = std::min(g, u - std::min(l_ext, r_ext));
    int64_t p = std::min(100, SafeDiv((g + j) * 100, e + k, 100));
    int64_t x = std::max({g, u - r_ext, i});
    int64_t n = std::min(100, SafeDiv(x * 100, l_ext, 100));
    int64_t y = std::max({u - l_ext, g, i});
    n = std::min<int64_t>(n, SafeDiv(n * y, r_ext, static_cast<int32_t>(n)));
    return std::min<int64_t>(100, p * n / 100);
  };
  const int64_t G = std::llabs((int64_t{L.left} + L.right - R.left - R.right) >> 1);
  const int64_t H = std::llabs((int64_t{L.top} + L.bottom - R.top - R.bottom) >> 1);
  const int64_t sh = axis(G, U.width, mw, L.width, R.width, E);
  const int64_t sv = axis(H, U.height, mh, L.height, R.height, F);
  int64_t s;
  // Directions of similar strength support each other: 40 and 50 give 70. If one is at least twice
  // the other, it counts alone.
  if (sh < 2 * sv && sv < 2 * sh) {
    s = sh + (100 - sh) * sv / 100;
    if (extraA >= 0 && extraB >= 0) {
      // Taking the minimum means that small extras cannot raise the score.
      s = std::min(s, (100 - ((int64_t{extraA} + extraB - 40) >> 2)) * s / 100);
    }
  } else if (sh >= 2 * sv) {
    s = sh;
    if (extraA >= 0) s = std::min(s, (100 - ((int64_t{extraA} - 20) >> 1)) * s / 100);
  } else {
    s = sv;
    if (extraB >= 0) s = std::min(s, (100 - ((int64_t{extraB} - 20) >> 1)) * s / 100);
  }
  return SafeDiv(s, 1, 0);
}

// Scores the traces from first to last as one character across the boundary after a. Both bounds
// are widened where needed so that each side has a trace.
int32_t CharSegmenter::FreeJoinScore(int32_t first, int32_t last, int32_t a) const {
  const InkWorkspace& w = ws();
  if (!w.IsTrace(a) || !w.IsTrace(a + 1) || !w.IsTrace(first) || !w.IsTrace(last)) return 0;
  last = std::max(last, a + 1);
  first = std::min(first, a);
  const BBox L = w.TracesBox(first, a);
  const BBox R = w.TracesBox(a + 1, last);
  return FreeJoinShape(L, R, EdgeUnion(L, R), first, a, last);
}

void CharSegmenter::JoinSize(int32_t* width, int32_t* height) const {
  // A writing is a row or a column of characters, or one of them: across it, it is one
  // character wide. The sections are no measure: before a size is known they are the pieces
  // the joins are to put back together.
  const InkWorkspace& w = ws();
  const BBox all =
      w.traces.Count() > 0 ? w.TracesBox(w.traces.Head(), w.traces.LastIndex()) : BBox{};
  // A row of 900 by 120 gives 120. The floor of 1 keeps the size positive for empty writing, and
  // then also while the learned size is still -1.
  const int32_t written = std::max(1, std::min(all.width, all.height));
  *width = std::max(charWidth, written);
  *height = std::max(charHeight, written);
}

// Works out a join score for the sides standing next to each other and one for them stacked, then
// picks by the direction in which their centres differ.
int32_t CharSegmenter::FreeJoinShape(const BBox& L, const BBox& R, const BBox& U, int32_t first,
                                     int32_t a, int32_t last) const {
  const InkWorkspace& w = ws();
  int32_t ox, oy, sx, sy, size_w, size_h;
  JoinSize(&size_w, &size_h);
  CentreOffsets(w, L, R, a, &ox, &oy);
  OverlapShares(w, first, a, a + 1, last, size_w, size_h, &sx, &sy);
  const int64_t uw = U.width, uh = U.height, cw = size_w, ch = size_h;
  // The character size is at least 1, so this catches a union without height measured against a
  // size of 1.
  if (uh + ch <= 1) return 0;
  // The centre offset as a percentage of the mean of union and character width: 60 with widths of
  // 140 and 100 gives 50.
  const int64_t hm = std::min(100, SafeDiv(int64_t{ox} * 100, (uw + cw) >> 1, 100));
  const int64_t vm = std::min(100, SafeDiv(int64_t{oy} * 100, (uh + ch) >> 1, 100));
  const int64_t min_w = std::min(L.width, R.width), max_w = std::max(L.width, R.width);
  const int64_t min_h = std::min(L.height, R.height), max_h = std::max(L.height, R.height);
  const int64_t both = std::max(min_w + cw, min_h + ch);

  // Side by side.
  int64_t a1 = std::min(100, SafeDiv(std::min(2 * cw, uh + ch) * 100, 4 * uw - max_w, 100));
  // Lowers the score when the sides are not level. The centre sums are doubled, so centres 20
  // apart with a size and larger height of 100 leave 80 percent.
  a1 = std::min<int64_t>(
      a1,
      (100 - std::min(100, SafeDiv(std::llabs(int64_t{L.top} + L.bottom - R.top - R.bottom) * 100,
                                   ch + max_h, 100))) *
          a1 / 100);
  // Compares each side's height with the width the other leaves free, and takes the mean. The
  // floor of 1 avoids a zero divisor when one side fills the union.
  int64_t b1 =
      (std::min(100, SafeDiv(int64_t{L.height} * 100, std::max<int64_t>(1, uw - R.width), 100)) +
       std::min(100, SafeDiv(int64_t{R.height} * 100, std::max<int64_t>(1, uw - L.width), 100))) >>
      1;
  // A gap between the sides weakens the overlap share: widths of 50 and 40 in a union of 100 turn
  // 60 into 50. The minimum keeps overlapping boxes from raising it.
  int64_t c1 = std::min<int64_t>(sx, int64_t{sx} * max_w / std::max<int64_t>(1, uw - min_w));
  c1 = std::min<int64_t>(
      c1, SafeDiv(c1 * std::max(min_w, std::min(ch, 2 * (int64_t{L.height} + R.height - uh))), both,
                  static_cast<int32_t>(c1)));
  // The overlap part fills up what a1 leaves open: a1 = 40, b1 = 80 and c1 = 50 give 64.
  int64_t sh = a1 + (100 - a1) * (b1 * c1 / 100) / 100;
  // A result too wide for its height loses again: with uw = 200 and the other three at 100, 64
  // becomes 42.
  sh = std::min<int64_t>(sh, SafeDiv((uh + ch) * sh, uw + cw, static_cast<int32_t>(sh)));

  // Stacked.
  int64_t a2 = std::min(100, SafeDiv(std::min(2 * ch, uw + cw) * 100, 4 * uh - max_h, 100));
  // The same steps as above with the axes exchanged, so a change to one half usually needs its
  // counterpart here.
  a2 = std::min<int64_t>(
      a2,
      (100 - std::min(100, SafeDiv(std::llabs(int64_t{L.left} + L.right - R.left - R.right) * 100,
                                   cw + max_w, 100))) *
          a2 / 100);
  // Not a plain mirror: the two shares go through Or here, where the other half takes their mean.
  int64_t b2 =
      Or(std::min(100, SafeDiv(int64_t{L.width} * 100, std::max<int64_t>(1, uh - R.height), 100)),
         std::min(100, SafeDiv(int64_t{R.width} * 100, std::max<int64_t>(1, uh - L.height), 100)));
  int64_t c2 = std::min<int64_t>(sy, int64_t{sy} * max_h / std::max<int64_t>(1, uh - min_h));
  c2 = std::min<int64_t>(
      c2, SafeDiv(c2 * std::max(min_h, std::min(cw, 2 * (int64_t{L.width} + R.width - uw))), both,
                  static_cast<int32_t>(c2)));
  int64_t sv = a2 + (100 - a2) * (b2 * c2 / 100) / 100;
  sv = std::min<int64_t>(sv, SafeDiv((uw + cw) * sv, uh + ch, static_cast<int32_t>(sv)));

  // The direction that clearly leads decides. When neither does, the lower score is used, so both
  // arrangements must support the join.
  if (hm >= Lead(vm)) return SafeDiv(sh, 1, 0);
  if (Lead(hm) <= vm) return SafeDiv(sv, 1, 0);
  return SafeDiv(std::min(sh, sv), 1, 0);
}

}  // namespace penlore
