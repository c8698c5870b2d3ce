// Boundary candidates inside a section and their verification against the join score of the
// two parts they would create; the line-mode cut and join scores.
#include <algorithm>
#include <cstdlib>

#include "SegmenterMath.h"
#include "penlore/SafeDiv.h"
#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkMeasures.h"

namespace penlore {

using namespace seglist;

namespace {

// Decides where a section of ink traces is cut into characters. ExamineSection first lets
// CandidateCuts score the inner boundaries, where boundary k lies between traces k and k + 1, and
// then lets VerifyCandidates weigh each surviving cut score against a join score for the two
// parts. Accepted boundaries go into cutList and rivalList, which share one index per boundary, so
// the two must be edited together. The member mode picks the score functions, thresholds and
// candidate list for both passes, so it must not change between them.
int32_t BoxW(const BBox& b) { return b.right - b.left + 1; }
// Edges are inclusive: a box whose top equals its bottom is 1 high, not 0.
int32_t BoxH(const BBox& b) { return b.bottom - b.top + 1; }

// Removes k from a candidate list when it is there.
void DropCandidate(PairBuffer& list, int32_t k) {
  int32_t found;
  int32_t i = FindKey(list, k, &found);
  if (found) RemoveAt(list, i);
}

// Inserts ahead of the first lower score, so the list runs from strongest to weakest. The early
// exits on 70 in CutScore and on 40 in VerifyCandidates depend on that order.
void AddCandidate(PairBuffer& list, int32_t k, int32_t score) {
  InsertAt(list, FindFirstBelow(list, score), k, score);
}

}  // namespace

int CharSegmenter::ExamineSectionLine(int32_t section, int32_t charSize, int32_t widthEst,
                                      int32_t heightEst, int32_t avgSize, int32_t avgWidth,
                                      int32_t avgHeight) {
  return ExamineSection(section,
                        SectionSizes{charSize, widthEst, heightEst, avgSize, avgWidth, avgHeight});
}

// Passes no sizes because neither AreaCutScore nor CrossJoin receives them. The entry point does
// not set the mode; ExamineSection goes by the member.
int CharSegmenter::ExamineSectionArea(int32_t section) {
  return ExamineSection(section, SectionSizes{});
}

int CharSegmenter::ExamineSectionFree(int32_t section, int32_t charSize, int32_t widthEst,
                                      int32_t heightEst, int32_t avgSize, int32_t avgWidth,
                                      int32_t avgHeight) {
  return ExamineSection(section,
                        SectionSizes{charSize, widthEst, heightEst, avgSize, avgWidth, avgHeight});
}

// Returns 1 when the section was split or firstChangedTrace no longer stands at the last trace,
// and 0 when there was nothing to examine or nothing moved.
int CharSegmenter::ExamineSection(int32_t section, const SectionSizes& z) {
  InkWorkspace& w = ws();
  if (!w.IsSection(section)) return 0;
  int32_t h = w.Section(section).firstTrace;
  int32_t l = w.Section(section).lastTrace;
  // A section of a single trace has no inner boundary.
  if (h >= l) return 0;
  CandidateCuts(h, l, z);
  VerifyCandidates(h, l, z);
  bool unchanged = w.Section(section).lastTrace == l && firstChangedTrace == w.traces.LastIndex();
  return unchanged ? 0 : 1;
}

PairBuffer& CharSegmenter::Candidates() {
  if (mode == SEG_AREA) return areaCandidates;
  if (mode == SEG_FREE) return freeCandidates;
  return lineCandidates;
}

// The mode's cut score of the boundary after k; accepted holds its cutList value when the
// boundary is already accepted.
int32_t CharSegmenter::ScanScore(int32_t k, const int32_t* accepted, const SectionSizes& z) {
  if (mode == SEG_AREA) return AreaCutScore(k, -1, -1);
  if (mode == SEG_FREE) {
    // An accepted boundary keeps 30 percent of its old value, which damps jumps between passes: a
    // new score of 50 against an accepted 90 gives (350 + 270) / 10 = 62.
    int32_t s = FreeCutScore(k, z);
    return accepted != nullptr
               ? static_cast<int32_t>((7 * int64_t{s} + 3 * int64_t{*accepted}) / 10)
               : s;
  }
  return CutScore(k, z.charSize);
}

void CharSegmenter::CandidateCuts(int32_t h, int32_t l, const SectionSizes& z) {
  InkWorkspace& w = ws();
  PairBuffer& candidates = Candidates();
  // A candidate must score above the mode's floor; a boundary that does not is a sure join.
  const int32_t floor = mode == SEG_AREA ? 12 : mode == SEG_FREE ? 20 : 0;
  // Accepted boundaries inside the section are scored again; a lost one is withdrawn.
  for (int32_t i = std::max(stableCut + 1, cutList.Head()); i < cutList.Tail();) {
    int32_t k = cutList.At(i)->key;
    if (k < h) {
      ++i;
      continue;
    }
    // cutList ascends by trace, so nothing later can lie inside. Boundary l itself is the
    // section's end, not an inner one.
    if (k >= l) break;
    DropCandidate(candidates, k);
    int32_t value = cutList.At(i)->value;
    int32_t s = ScanScore(k, &value, z);
    // The comparison is strict: in an area a score of 12 is a join and 13 stays a candidate.
    if (s > floor) {
      AddCandidate(candidates, k, s);
      ++i;
      continue;
    }
    // Entering sureJoins also keeps the second loop below from scoring this boundary again.
    SetInsert(sureJoins, k);
    firstChangedTrace = std::min(firstChangedTrace, k);
    // Both lists lose the same index, and i stays put because the next entry moves into its place.
    RemoveAt(cutList, i);
    RemoveAt(rivalList, i);
    SetInsert(decidedCuts, k);
  }
  // Fresh boundaries: from just after the last accepted one, at most six traces back from the
  // section's end, and never before the new stroke; never before the section either.
  int32_t start = h;
  int32_t found;
  // Index of the last accepted boundary before l. If there is none, the scan starts at h.
  int32_t below = FindCut(cutList, l, &found, cutList.Head()) - 1;
  if (below >= cutList.Head()) {
    int32_t key = cutList.At(below)->key;
    // With l = 20, an accepted boundary at 10 and Mark() at 18 this gives min(17, max(14, 11)) =
    // 14; with Mark() at 12 it gives 11.
    start = std::min(w.traces.Mark() - 1, std::max(l - 6, key + 1));
  }
  for (int32_t a = std::max(start, h); a < l; ++a) {
    if (a == w.Section(w.Trace(a).section).lastTrace || Contains(sureJoins, a)) continue;
    // Candidates outlive a call, so the old entry has to go first or the boundary would be listed
    // twice.
    DropCandidate(candidates, a);
    int32_t s = ScanScore(a, nullptr, z);
    if (s > floor) {
      AddCandidate(candidates, a, s);
    } else {
      SetInsert(sureJoins, a);
    }
  }
}

// Builds two estimates, sc1 from the size and placement of the parts and u from the gap between
// them, and merges them. The result can pass 100. Scoring also has side effects: it records
// boundaries in extraSpans and may lower the accepted value of boundary a - 1.
int32_t CharSegmenter::CutScore(int32_t a, int32_t charSize) {
  InkWorkspace& w = ws();
  if (!w.IsTrace(a) || !w.IsTrace(a + 1)) return 0;
  int32_t sTr, eTr, relia1, relia2;
  bool ok = FindCharEnd(w, a, charSize, &sTr, &eTr, &relia1, &relia2);
  // Strong candidates before a bound its left part.
  for (int32_t i = lineCandidates.Head(); i < lineCandidates.Tail(); ++i) {
    const IntPair& c = *lineCandidates.At(i);
    if (c.value < 70) break;
    // The left part starts after the latest strong candidate before a: with candidates 5 and 8 and
    // a = 10, sTr is at least 9.
    if (c.key < a) sTr = std::max(sTr, c.key + 1);
  }
  if (ok) RecordBoundary(a, relia2);
  // Recorded before eTr is widened below, so that the end FindCharEnd gave is what gets stored.
  RecordBoundary(eTr, relia1);
  // Together with the next line this leaves at least one trace on each side, as the boxes below
  // require.
  eTr = std::max(eTr, a + 1);
  sTr = std::min(sTr, a);

  const BBox L = w.TracesBox(sTr, a);
  const BBox R = w.TracesBox(a + 1, eTr);
  const BBox& Ba = w.Trace(a).box;
  const BBox& Bn = w.Trace(a + 1).box;
  const BBox& S = w.Section(w.Trace(a).section).box;
  const InkPoint& P1 = w.Point(w.Trace(a + 1).firstPoint);
  const InkPoint& Pe = w.Point(w.Trace(a).lastPoint);
  const InkPoint& P0 = w.Point(w.Trace(a).firstPoint);
  const BBox U = w.TracesBox(sTr, eTr);
  const int64_t uw = BoxW(U), uh = BoxH(U);
  const int64_t lw = BoxW(L), lh = BoxH(L), rw = BoxW(R), rh = BoxH(R);
  const int64_t h2 = int64_t{std::max(Ba.bottom, Bn.bottom)} - std::min(Ba.top, Bn.top);

  // Expected size.
  int64_t ew = (7 * int64_t{charSize} + 3 * int64_t{charWidth}) / 10 + 1;
  // A much larger running width pulls the expectation up: charSize 40 and charWidth 200 give 89,
  // and since 200 >= 178 the result becomes (623 + 600) / 10 + 1 = 123.
  if (charWidth >= 2 * ew) ew = (7 * ew + 3 * int64_t{charWidth}) / 10 + 1;
  int64_t eh = (7 * int64_t{charSize} + 3 * int64_t{charHeight}) / 10 + 1;
  if (charHeight >= 2 * eh) eh = (7 * eh + 3 * int64_t{charHeight}) / 10 + 1;

  // Size factor: the parts are character-sized.
  int64_t z = std::max(std::min(100, SafeDiv((7 * lw + 3 * rw) * 100, 10 * ew, 100)),
                       std::min(100, SafeDiv((7 * lh + 3 * rh) * 100, 10 * eh, 100)));
  // Gap factor: the right part lies right of the left one, level with it.
  int64_t g = std::min(
      100,
      SafeDiv(100 * std::max<int64_t>(0, int64_t{R.left} + R.right - L.left - L.right), uw, 100));
  // The edge sums differ by twice the distance of the centres, hence 2 * uh. With g = 80, centres
  // 30 apart and uh = 120, the loss is 80 * 60 / 240 = 20.
  if (g > 0) {
    g -= std::min<int64_t>(
        g, SafeDiv(g * std::llabs(int64_t{L.top} + L.bottom - R.top - R.bottom), 2 * uh, 0));
  }
  // p1 shrinks as the next trace starts nearer the left part's left edge, and g - p2 shrinks as it
  // reaches back under the left part. The stricter of the two counts.
  if (g > 0) {
    int64_t p1 = std::min<int64_t>(g, SafeDiv(g * std::max<int64_t>(0, int64_t{Bn.left} - L.left),
                                              lw, static_cast<int32_t>(g)));
    int64_t p2 = std::min<int64_t>(
        g, SafeDiv(g * std::max<int64_t>(0, int64_t{L.right} - Bn.left), Bn.width, 0));
    g = std::min(p1, g - p2);
  }
  if (g > 0) {
    int64_t v =
        std::min<int64_t>(g, SafeDiv(g * std::max<int64_t>(0, 2 * (int64_t{L.bottom} + P1.y)), lh,
                                     static_cast<int32_t>(g)));
    // What the left part's test took away can be won back in proportion to the right part's, so g
    // ends between v and its former value.
    if (v != g) {
      g = v + std::min<int64_t>(
                  g - v, SafeDiv((g - v) * std::max<int64_t>(0, 2 * (int64_t{R.bottom} + P1.y)), rh,
                                 static_cast<int32_t>(g - v)));
    }
  }
  g = std::max<int64_t>(g, 0);
  int64_t sc1 = z * g / 100;

  // The gap between the parts, and how far the pen travels right into the next one.
  int64_t gap =
      uw - lw - rw + std::max<int64_t>(0, int64_t{R.left} - ((int64_t{Pe.x} + L.right) >> 1));
  int64_t d0 = std::max<int64_t>(0, ((int64_t{R.left} + P1.x) >> 1) - P0.x);
  // Join factor: how much of that travel belongs to the gap.
  int64_t m0 = std::min(Ba.width, Bn.width);
  // For m0 = 20 a gap of 5 gives 75, and a gap of 20 or more gives 0.
  int64_t q = SafeDiv(100 * std::max<int64_t>(0, m0 - gap), m0, 100);
  // Only ever lowers q, and once q is 0 it stays 0. Callers multiply q into num themselves, so num
  // / den is already the scaled value.
  auto cap = [&q](int64_t num, int64_t den) {
    if (q != 0) q = std::min<int64_t>(q, SafeDiv(num, den, static_cast<int32_t>(q)));
  };
  cap(q * std::max<int64_t>(0, 2 * (int64_t{Ba.bottom} - lineCenterY)),
      std::min<int64_t>(eh, Ba.height));
  // Lowers q when the pen leaves trace a within the left quarter of the left part.
  cap(4 * (int64_t{Pe.x} - L.left) * q, L.width);
  int64_t r2 = std::min(L.width, R.width);
  cap(q * std::max<int64_t>(0, r2 + R.left + Pe.x - 2 * int64_t{Ba.right}), r2);
  // Splits off a share x of q, larger the taller a is for its width, and rescales it by how much
  // of the left part's height a covers: in full at equal height, not at all at half the height or
  // less.
  if (q != 0) {
    int64_t wm = std::min(Ba.height, L.width);
    int64_t x =
        std::min<int64_t>(q, SafeDiv(q * wm, 2 * int64_t{Ba.width}, static_cast<int32_t>(q)));
    q = (q - x) + SafeDiv(x * std::max<int64_t>(0, 2 * int64_t{Ba.height} - L.height), Ba.height,
                          static_cast<int32_t>(x));
  }
  int64_t db = int64_t{Ba.bottom} - Bn.bottom > 0 ? int64_t{Ba.bottom} - Bn.bottom : 1;
  cap(q * std::max<int64_t>(0, std::llabs(int64_t{Pe.y}) - Bn.bottom), db);
  // Lowers q for a next trace whose width plus height is under an eighth of the expected sum; the
  // cap after it does so when both traces together are lower than half the expected height.
  cap(8 * (int64_t{Bn.width} + Bn.height) * q, ew + eh);
  cap(2 * h2 * q, eh);
  // A gap of 10 with a travel of 40 and q = 50 gives 30; against an expected width of 60, c2 is
  // then 50.
  int64_t g2 = gap + d0 * q / 100;
  int64_t c2 = std::min(100, SafeDiv(100 * std::max<int64_t>(0, g2), ew, 100));

  // Height factor: ink above the line's centre makes small parts likelier characters.
  int64_t c3 = 100;
  if (c2 > 0) {
    int64_t t = std::min(
        100, SafeDiv(100 * std::max<int64_t>(0, lineCenterY - ((int64_t{S.top} + S.bottom) >> 1)),
                     eh, 100));
    if (t > 0) {
      int64_t x1 = std::min<int64_t>(t, SafeDiv(t * std::max(lw, rw), ew, static_cast<int32_t>(t)));
      int64_t x2 = std::min<int64_t>(t, SafeDiv(t * std::max(lh, rh), eh, static_cast<int32_t>(t)));
      // Takes off t and gives back what the larger part earns by its size: with t = 40, parts of
      // half the expected size leave 80 and full-sized ones leave 100.
      c3 = 100 + std::max(x1, x2) - t;
    }
    // The share y, set by the gap relative to the section's width, is kept whatever the right
    // part's size; only the remainder is reduced when that part is small.
    int64_t y = std::min<int64_t>(
        c3, SafeDiv(c3 * std::max<int64_t>(0, gap), S.width, static_cast<int32_t>(c3)));
    c3 = y +
         std::min<int64_t>(c3 - y, SafeDiv((c3 - y) * 4 * (int64_t{R.width} + R.height),
                                           std::min<int64_t>(int64_t{L.width} + S.height, ew + eh),
                                           static_cast<int32_t>(c3 - y)));
  }
  // Trace a + 1 continues the stroke of a after a ligature cut.
  if (w.Trace(a).lastPoint + 1 < w.points.Tail() && IsPenDown(w.Point(w.Trace(a).lastPoint + 1))) {
    // With the smaller part 20 wide, no gap and ew = 80, the factor is 40 / 80, so c3 is at most
    // halved; a gap of 20 or more raises it to 60 / 80.
    int64_t mw = std::min(lw, rw);
    c3 = std::min<int64_t>(c3, SafeDiv((std::min(mw, std::max<int64_t>(0, gap)) + 2 * mw) * c3, ew,
                                       static_cast<int32_t>(c3)));
  }
  int64_t u = 150 * c2 * c3 / 10000;
  int64_t score = 0;
  if (g != 0 || c3 != 0) {
    // A weighted mean of both estimates, held to the larger one. For sc1 = 48, g = 60, u = 75 and
    // c3 = 100 the mean is about 77, so the score is 75.
    score = std::min(std::max(sc1, u), int64_t{SafeDiv((sc1 + u) * 100, g + c3, 0)});
  }

  // Neighbour rule: a steep trace right after a strong boundary leans to the next character.
  if (a > w.traces.Head()) {
    int32_t found;
    int32_t i = FindCut(cutList, a - 1, &found, cutList.Head());
    const BBox& Bp = w.Trace(a - 1).box;
    int32_t chord_a = ChordOf(w, a);
    int32_t chord_p = ChordOf(w, a - 1);
    if (found && cutList.At(i)->value > 49 && InRange(chord_a, 5, 9) && Bp.height >= Ba.height &&
        (InRange(chord_p, 5, 9) || InRange(chord_p, 12, 14))) {
      int64_t j = int64_t{std::max(Bp.bottom, Ba.bottom)} - std::min(Bp.top, Ba.top);
      // Traces a - 1 and a together must be low and wider than high, and the next trace must begin
      // above a by more than a's own height.
      if (j < (charSize >> 1) && j < int64_t{Ba.right} - Bp.left &&
          int64_t{Ba.height} < int64_t{Ba.top} - Bn.top && cutList.At(i)->value > 20) {
        // Changes the accepted entry itself, so scoring a again takes off another 20 until the
        // value is below 50: 85, 65, 45.
        cutList.At(i)->value -= 20;
        score += 30;
      }
    }
  }
  return SafeDiv(score, 1, 0);
}

// Works from the strongest candidate down. The list is not limited to the examined section; each
// candidate is judged within the section that holds its trace at that moment.
void CharSegmenter::VerifyCandidates(int32_t /*h*/, int32_t l, const SectionSizes& z) {
  InkWorkspace& w = ws();
  PairBuffer& candidates = Candidates();
  bool settled = false;  // a sure boundary fixed firstChangedTrace for this call
  for (int32_t n = candidates.Head(); n < candidates.Tail(); ++n) {
    const int32_t k = candidates.At(n)->key;
    const int32_t m = candidates.At(n)->value;
    if (!w.IsTrace(k)) continue;
    // Looked up anew for each candidate, because a split by a stronger one may have moved this
    // trace to another section.
    const int32_t s = w.Trace(k).section;
    if (!w.IsSection(s)) continue;
    const InkSection& sec = w.Section(s);
    int32_t o;
    if (mode == SEG_AREA) {
      o = CrossJoin(sec.firstTrace, sec.lastTrace, k);
    } else if (mode == SEG_FREE) {
      // The right side reaches to the next strong candidate beyond k, or the section's end.
      int32_t d = sec.lastTrace;
      for (int32_t i = n + 1; i < candidates.Tail() && candidates.At(i)->value >= 40; ++i) {
        // Takes the strongest remaining candidate beyond k, which need not be the nearest one.
        if (candidates.At(i)->key > k) {
          d = candidates.At(i)->key;
          break;
        }
      }
      int32_t end_found;
      int32_t e = FindCut(cutList, sec.lastTrace, &end_found, cutList.Head());
      if (end_found && CutScoreAt(e) >= 80) d = std::min(d, sec.lastTrace);
      o = FreeJoinScore(sec.firstTrace, d, k);
    } else {
      o = JoinScore(s, k, z.charSize, z.widthEst, z.heightEst, z.avgSize, z.avgWidth, z.avgHeight);
    }
    int32_t found;
    int32_t i = FindCut(cutList, k, &found, cutList.Head());
    // A tie goes to the cut.
    if (m < o) {
      if (found) {
        RemoveAt(cutList, i);
        RemoveAt(rivalList, i);
        firstChangedTrace = std::min(firstChangedTrace, k);
        SetInsert(decidedCuts, k);
      }
      // In an area a lost candidate ends the weaker ones too: they would cut the same ink.
      if (mode == SEG_AREA && n != candidates.Head()) break;
      // In an area, losing the strongest candidate does not stop the pass; the next one still gets
      // its turn.
      continue;
    }
    if (found) {
      cutList.At(i)->value = m;
      rivalList.At(i)->value = o;
    } else {
      // Only a newly accepted strongest candidate raises cutScale, and to no less than 120: m =
      // 105 gives 120, m = 140 gives 140, unless it was higher already.
      if (n == candidates.Head() && mode == SEG_LINE) cutScale = std::max({120, m, cutScale});
      // When the key is absent, i is its insertion point, which keeps cutList ascending and
      // rivalList aligned with it.
      InsertAt(cutList, i, k, m);
      InsertAt(rivalList, i, k, o);
      SetInsert(decidedCuts, k);
    }
    if (k == w.Section(s).lastTrace) continue;
    w.SplitSection(k);
    // Later cuts are still made after a sure one, but they no longer reset firstChangedTrace here;
    // a withdrawn boundary can still lower it.
    if (settled) continue;
    bool sure = mode == SEG_AREA   ? m >= 80
                : mode == SEG_FREE ? m >= 90 && o < 50
                                   : m > 100 && o < 20;
    if (sure) {
      int32_t f = std::min(firstChangedTrace, k) + 1;
      // The extra 1 survives only at the very end: with the last trace at 20, k = 10 stays 10,
      // while k = 19 becomes 20.
      if (f < w.traces.LastIndex()) --f;
      firstChangedTrace = std::max(f, l - 8);
      settled = true;
    } else {
      // Limits how far back the change reaches: l = 15 and k = 4 give 9.
      firstChangedTrace = std::max(l - 6, std::min(firstChangedTrace, k));
    }
  }
}

// Rates keeping the section whole, as the rival of the cut after a. It blends the expected size
// from estimates, averages and running values, then leaves the rating to JoinShape.
int32_t CharSegmenter::JoinScore(int32_t section, int32_t a, int32_t /*charSize*/, int32_t widthEst,
                                 int32_t heightEst, int32_t /*avgSize*/, int32_t avgWidth,
                                 int32_t avgHeight) const {
  const InkWorkspace& w = ws();
  // Leans to the larger value: 40 and 60 give (420 + 120) / 10 = 54.
  auto blend = [](int64_t x, int64_t y) { return (7 * std::max(x, y) + 3 * std::min(x, y)) / 10; };
  int64_t ew = (7 * blend(widthEst, avgWidth) + 3 * int64_t{charWidth}) / 10;
  int64_t eh = (7 * blend(heightEst, avgHeight) + 3 * int64_t{charHeight}) / 10;
  int32_t f = w.Section(section).firstTrace;
  int32_t e = w.Section(section).lastTrace;
  BBox b1 = w.TracesBox(f, a);
  BBox b2 = w.TracesBox(a + 1, e);
  // A neighbour cut off the same stroke at a ligature counts with a small part.
  if (f > w.traces.Head() && IsPenDown(w.Point(w.Trace(f).firstPoint - 1)) &&
      5 * int64_t{b1.width} < 2 * (ew + eh)) {
    b1 = EdgeUnion(b1, w.Trace(f - 1).box);
  }
  // The index test comes first, since only then is there a next trace whose stroke this one could
  // share.
  if (e < w.traces.LastIndex() && IsPenDown(w.Point(w.Trace(e).lastPoint + 1)) &&
      5 * int64_t{b2.width} < 2 * (ew + eh)) {
    b2 = EdgeUnion(b2, w.Trace(e + 1).box);
  }
  return JoinShape(b1, b2, SafeDiv(ew, 1, 0));
}

// Favours a join when the union is narrow against the expected width and the shapes are tall. With
// expectedWidth 60, a union 80 wide and 60 high, and box1 40 wide and 60 high ending left of
// box2's right edge, v = 50, wv = 100 and b = 50, which gives 25.
int32_t CharSegmenter::JoinShape(const BBox& box1, const BBox& box2, int32_t expectedWidth) {
  int64_t uw = int64_t{std::max(box1.right, box2.right)} - std::min(box1.left, box2.left) + 1;
  int64_t uh = int64_t{std::max(box1.bottom, box2.bottom)} - std::min(box1.top, box2.top) + 1;
  int64_t v = std::min(100, SafeDiv(200 * int64_t{expectedWidth}, 3 * uw, 100));
  int64_t wv = std::min(100, SafeDiv(200 * int64_t{box1.height}, 3 * int64_t{box1.width}, 100));
  // The second box can only fill what the first left short of 100, so wv + a never exceeds 100.
  int64_t a =
      std::min<int64_t>(100 - wv, SafeDiv(2 * (100 - wv) * box2.height, 3 * int64_t{box2.width},
                                          static_cast<int32_t>(100 - wv)));
  int64_t b = std::min(100, SafeDiv(200 * uh, 3 * uw, 100));
  int64_t c = std::min<int64_t>(
      100 - b,
      SafeDiv((100 - b) * std::max<int64_t>(0, int64_t{box1.right} - box2.right), box1.width, 0));
  return static_cast<int32_t>(std::max<int64_t>(1, v * ((wv + a) * (b + c) / 100) / 100));
}

// Files t in extraSpans as a one-trace span, ordered by lastTrace and without duplicates. The mark
// is left at the new entry, or at the tail when t was already there.
void CharSegmenter::RecordBoundary(int32_t t, int32_t relia) {
  InkWorkspace& w = ws();
  if (!w.IsTrace(t) || !w.IsSection(w.Trace(t).section)) return;
  // The end of a section is a boundary already.
  if (t == w.Section(w.Trace(t).section).lastTrace) return;
  auto& spans = w.extraSpans;
  // The insertion below shifts entries into the slot at the tail, so one must be free.
  if (spans.Full()) return;
  const ExtraSpan span{t, t, 1, relia};
  if (spans.Empty()) {
    spans.MarkTail();
    spans.Push(span);
    return;
  }
  for (int32_t i = spans.LastIndex(); i >= spans.Head(); --i) {
    int32_t end = spans.At(i)->lastTrace;
    // A known boundary keeps its first relia value.
    if (end == t) {
      spans.MarkTail();
      return;
    }
    if (end < t) {
      // Copies from the back so that no entry is overwritten before it has moved.
      for (int32_t n = spans.Tail(); n > i + 1; --n) *spans.At(n) = *spans.At(n - 1);
      *spans.At(i + 1) = span;
      spans.SetTail(spans.Tail() + 1);
      spans.SetMark(i + 1);
      return;
    }
  }
}

}  // namespace penlore
