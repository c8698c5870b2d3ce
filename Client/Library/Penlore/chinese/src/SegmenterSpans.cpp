// Spans beside the sections: runs of line-mode ink that look like English or cursive script,
// and in an area the traces that start one of three special character shapes (kind 12 is the
// shape of 寸) with the boundaries around them re-scored.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "SegmenterMath.h"
#include "penlore/SafeDiv.h"
#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkMeasureNames.h"

namespace penlore {

using namespace seglist;

namespace {

int64_t CentreX(const BBox& b) { return (int64_t{b.left} + b.right) >> 1; }
int64_t CentreY(const BBox& b) { return (int64_t{b.top} + b.bottom) >> 1; }

}  // namespace

// Rates traces first to last on two scales: cursive from the width of their box and the number of
// pieces, English from an estimate that starts at k and loses m. Both outputs are 0 when either
// index is not a trace or the range is reversed.
void CharSegmenter::ScriptLikelihood(int32_t first, int32_t last, int32_t* likeCursive,
                                     int32_t* likeEnScript) const {
  const InkWorkspace& w = ws();
  *likeCursive = *likeEnScript = 0;
  if (!w.IsTrace(first) || !w.IsTrace(last) || last < first) return;
  const BBox B = w.TraceRangeBox(first, last);
  int32_t has_diac, ave_w, num_pieces, piece_sum_h, max_sum_trs;
  ScriptMeasures(w, charWidth, first, last, &has_diac, &ave_w, &num_pieces, &piece_sum_h,
                 &max_sum_trs);
  const int64_t cw = charWidth;
  // A box four character widths wide scores 100 and one two widths wide 50; for n, six pieces
  // score 100 and three 50.
  const int64_t wide = std::min(100, SafeDiv(int64_t{B.width} * 100, 4 * cw, 100));
  const int64_t n = std::min<int64_t>(100, int64_t{num_pieces} * 100 / 6);
  *likeCursive = static_cast<int32_t>(Or(wide, n));

  // Few traces per character, narrow units and little ink off the writing band: a word.
  const int64_t k = std::min<int64_t>(100, std::max(0, 5 - std::max(0, max_sum_trs - 2)) * 100 / 5);
  const int64_t g = std::max(int64_t{num_pieces} * cw + ave_w - B.width, int64_t{max_sum_trs} * cw);
  int64_t area = (int64_t{B.width} * B.height) >> 1;
  if (area <= 1) area = 1;
  const int64_t p = std::min<int64_t>(100, int64_t{piece_sum_h} * 100 * g / area);
  int64_t m = std::min<int64_t>(SafeDiv(k * ave_w, cw, static_cast<int32_t>(k)),
                                SafeDiv(k * ave_w * num_pieces, B.width, static_cast<int32_t>(k)));
  // p from 0 to 100 makes the divisor 125 down to 25, so m is scaled from 0.8 up to 4. With k 100
  // and m 50, p 0 gives 40 and v 60, while p 100 gives 200 and v 0.
  m = m * 100 / std::max<int64_t>(1, 125 - p);
  const int64_t v = k - std::min(k, m);
  const int64_t d = has_diac == 1 ? v >> 1 : 0;
  *likeEnScript = static_cast<int32_t>(Or(v, d));
}

// Finds anew the script spans from the marked section on. It steps back to where the pen last
// lifted between sections, drops the spans reaching that trace, then cuts the rest into pen-joined
// runs of whole sections and keeps those scoring at least 60 on both scales.
void CharSegmenter::ScriptRuns() {
  InkWorkspace& w = ws();
  if (w.sections.Empty() || w.traces.Empty()) return;
  auto& runs = w.scriptSpans;
  int32_t a = std::clamp(w.sections.Mark(), w.sections.Head(), w.sections.LastIndex());
  int32_t s = w.Section(a).firstTrace;
  // Back over a stroke that continues from before (cut at a ligature) and its section.
  while (s > w.traces.Head()) {
    const bool lifted = !PenDownAfter(s - 1);
    // Both are needed: a lift inside a section does not end the walk, nor does a section edge
    // crossed with the pen down.
    if (lifted && w.Trace(s - 1).section < w.Trace(s).section) break;
    --s;
  }
  a = w.Trace(s).section;
  // Runs from the re-examined start on are found again; runs wholly before it stay.
  int32_t keep = runs.Tail();
  while (keep > runs.Head() && runs.At(keep - 1)->lastTrace >= s) --keep;
  runs.SetTail(keep);
  runs.MarkTail();
  const int32_t last = w.traces.LastIndex();
  for (;;) {
    int32_t e = w.Section(a).lastTrace;
    while (e < last && PenDownAfter(e)) {
      ++e;
      // Crossing into another section takes the whole of it: with sections 0 to 2 and 3 to 5 and
      // the pen down after 2, e goes 2, 3, 5.
      if (w.Trace(e).section != a) e = w.Section(w.Trace(e).section).lastTrace;
    }
    int32_t c, n;
    ScriptLikelihood(s, e, &c, &n);
    if (c >= 60 && n >= 60 && !runs.Full()) runs.Push(ScriptSpan{s, e, c, n});
    if (e >= last) break;
    s = e + 1;
    a = w.Trace(s).section;
  }
}

// Classifies possible start traces in rising order and keeps extraSpans sorted and free of overlap
// by comparing each start with the last span alone. Afterwards the list's mark stands at the
// earliest span pushed or looked at again, or at the tail if there was none.
void CharSegmenter::ExtraSpanPass() {
  InkWorkspace& w = ws();
  auto& spans = w.extraSpans;
  if (w.traces.Count() <= 1 || !w.IsTrace(w.traces.Mark())) {
    spans.MarkTail();
    return;
  }
  const int32_t s = w.Section(w.Trace(w.traces.Mark()).section).firstTrace;
  // The traces that may start a span: the region's first, and those after likely boundaries.
  IntRing starts;
  auto add_start = [&starts](int32_t t) {
    if (starts.Full()) return;
    int32_t i = starts.Tail();
    for (; i > starts.Head() && *starts.At(i - 1) > t; --i) *starts.At(i) = *starts.At(i - 1);
    *starts.At(i) = t;
    starts.SetTail(starts.Tail() + 1);
  };
  add_start(s);
  for (int32_t i = areaCandidates.Head(); i < areaCandidates.Tail(); ++i) {
    const IntPair& c = *areaCandidates.At(i);
    if (c.value >= 20 && c.key >= s && w.IsTrace(c.key + 1)) add_start(c.key + 1);
  }
  const int32_t m = spans.MarkTail();
  for (int32_t n = starts.Head(); n < starts.Tail(); ++n) {
    const int32_t t = *starts.At(n);
    int32_t kind = 0, index = -1, last = t, relia = 0, first = t;
    bool check = true;
    if (!spans.Empty()) {
      const ExtraSpan& x = *spans.Back();
      int32_t f = x.firstTrace;
      // In a kind 12 span the second trace stands for the first, so a span 4 to 4 met at start 5
      // is grown from 4 instead of starting another at 5.
      if (x.extraID == 12 && t == f + 1) f = t;
      if (f < t) {
        check = x.lastTrace < t;
      } else if (f > t) {
        check = false;
      } else {
        index = spans.LastIndex();
        kind = x.extraID;
        last = x.lastTrace;
        relia = x.relia;
        first = x.firstTrace;
        if (last + 1 < w.traces.Mark()) check = false;
      }
    }
    if (check) {
      // A known span is grown from its own first trace, so it never reaches past two traces
      // after it.
      ClassifyExtra(first, &last, &relia, &kind);
      if (kind > 0) {
        if (index == -1) {
          spans.Push(ExtraSpan{t, last, kind, relia});
        } else {
          ExtraSpan& x = *spans.At(index);
          if (x.lastTrace < last) {
            x.lastTrace = last;
            x.relia = relia;
          }
          if (index < m) spans.SetMark(index);
        }
      }
    }
    if (spans.Tail() < spans.Mark()) spans.MarkTail();
  }
}

// extraID goes in and comes out. A known 12 is only grown, a known 11 or 13 is left alone, and 0
// tries shapes 11, 12 and 13 in that order, the first match deciding. Nothing found leaves kind 0
// with last at t.
void CharSegmenter::ClassifyExtra(int32_t t, int32_t* last, int32_t* relia,
                                  int32_t* extraID) const {
  if (*extraID == 12) {
    Shape12(t, last, relia, 0);
    return;
  }
  if (*extraID != 0) return;  // kinds 11 and 13 keep their first extent
  *last = t;
  if (Shape11(t)) {
    *extraID = 11;
    *relia = 0;
  } else if (Shape12(t, last, relia, 1)) {
    *extraID = 12;
  } else if (Shape13(t)) {
    *extraID = 13;
    *relia = 0;
  } else {
    *extraID = 0;
    *relia = 0;
  }
}

// Scores how far trace t starts right of the ink before it and ends above that ink's bottom. For
// ink from 0 to 40 both ways, each side 40, and a trace with left 32, right 40, top 0 and bottom
// 10, s is 80, then 80 * 30 / 40 = 60.
int CharSegmenter::Shape11(int32_t t) const {
  const InkWorkspace& w = ws();
  if (!w.IsTrace(t) || t <= w.traces.Head()) return 0;
  const BBox L = w.TraceRangeBox(w.Section(w.Trace(t - 1).section).firstTrace, t - 1);
  const BBox& T = w.Trace(t).box;
  // The trace starts right of the ink before it and ends above its bottom: a right-hand part
  // hung beside the character.
  int64_t x =
      std::max<int64_t>(0, std::max(0, T.left - L.left) - (std::max(0, T.left - L.right) >> 1));
  int64_t s =
      std::min(100, SafeDiv(x * 100, std::max<int64_t>(L.width, int64_t{T.right} - L.left), 100));
  int64_t y =
      std::max<int64_t>(0, std::max(0, L.bottom - T.bottom) - (std::max(0, L.top - T.bottom) >> 1));
  s = std::min<int64_t>(s, SafeDiv(s * y, std::max<int64_t>(L.height, int64_t{L.bottom} - T.top),
                                   static_cast<int32_t>(s)));
  // A trace with none after it, or with the next one far enough right, is less sure: 85 still
  // passes at 50, 84 fails at 49.
  if (s > 49 && (t == w.traces.LastIndex() ||
                 int64_t{L.left} + L.right + (L.width >> 1) < CentreX2(w, t + 1, t + 1))) {
    s = std::max<int64_t>(0, s - 35);
  }
  return s > 49 ? 1 : 0;
}

// Tests for kind 12 with detect set, else grows a span found earlier past *last. Either way the
// span may take at most two traces after t and must stay in t's section; a result of 0 leaves
// *last and *relia as they were.
int CharSegmenter::Shape12(int32_t t, int32_t* last, int32_t* relia, int detect) const {
  const InkWorkspace& w = ws();
  if (!w.IsTrace(t) || t <= w.traces.Head()) return 0;
  const int32_t b = t - 1;
  const BBox L = w.TraceRangeBox(w.Section(w.Trace(b).section).firstTrace, b);
  const BBox& T = w.Trace(t).box;
  const InkPoint& end_b = w.Point(w.Trace(b).lastPoint);
  const InkPoint& start_t = w.Point(w.Trace(t).firstPoint);
  const int64_t mx = int64_t{end_b.x} - start_t.x, my = int64_t{end_b.y} - start_t.y;
  const int32_t grow_to = std::min(t + 2, w.Section(w.Trace(t).section).lastTrace);
  const int64_t ah = areaHeight, aw = areaWidth;

  // How well trace i continues the span against the ink before it.
  auto against_left = [&](int64_t e, const BBox& Tn) {
    e = std::min<int64_t>(e, SafeDiv(2 * std::max<int64_t>(0, int64_t{L.bottom} - Tn.top) * e,
                                     std::max(Tn.height, L.height), static_cast<int32_t>(e)));
    e = std::min<int64_t>(e, SafeDiv(2 * std::max<int64_t>(0, int64_t{Tn.bottom} - L.top) * e,
                                     std::min(L.height, Tn.height), static_cast<int32_t>(e)));
    e = std::min<int64_t>(e, SafeDiv(e * L.height, Tn.height, static_cast<int32_t>(e)));
    e = std::min<int64_t>(e, SafeDiv(e * L.width, std::max(L.right - Tn.left, Tn.right - L.left),
                                     static_cast<int32_t>(e)));
    return e;
  };
  auto off_centre = [](int64_t lo, int64_t hi, int64_t a_lo, int64_t a_hi, int64_t size) {
    // Sums of two edges are doubled centres, so 100 already means centres half of size apart; in
    // an area 60 high, 15 off gives 50.
    return std::min(100, SafeDiv(std::llabs(lo + hi - a_lo - a_hi) * 100, size, 100));
  };

  if (!detect) {
    const BBox U = w.TraceRangeBox(t, std::max(t, *last));
    bool grown = false;
    for (int32_t i = *last + 1; i <= grow_to; ++i) {
      const BBox& Tn = w.Trace(i).box;
      int64_t v = (100 - off_centre(std::min(U.top, Tn.top), std::max(U.bottom, Tn.bottom), areaTop,
                                    areaBottom, ah)) *
                  (100 - (off_centre(std::min(U.left, Tn.left), std::max(U.right, Tn.right),
                                     areaLeft, areaRight, aw) >>
                          1)) /
                  100;
      v = against_left(v, Tn);
      // Capped at 60, v passes only at exactly 60, which favours a trace lower than the span. With
      // U from 0 to 10, height 10, and v 45, a trace from 20 to 30 gives 45 * 50 / 30 = 75 and
      // passes; one level with U gives 45 and fails.
      v = std::min<int64_t>(
          std::min<int64_t>(60, 2 * v),
          SafeDiv(
              v * std::max<int64_t>(0, int64_t{Tn.top} + Tn.bottom + U.height - U.top - U.bottom),
              int64_t{std::max(Tn.bottom, U.bottom)} - std::min(U.top, Tn.top),
              static_cast<int32_t>(v)));
      if (v < 60) break;
      *last = i;
      grown = true;
    }
    return grown ? 1 : 0;
  }

  const int64_t cv = off_centre(T.top, T.bottom, areaTop, areaBottom, ah);
  const int64_t chz = off_centre(T.left, T.right, areaLeft, areaRight, aw);
  const int64_t G = 100 - (chz >> 1);
  int64_t r = (100 - cv) * G / 100;
  r = std::min<int64_t>(
      r, SafeDiv(r * std::max<int64_t>(0, 2 * (int64_t{L.bottom} - T.top) - T.height),
                 std::max(T.height, L.height), static_cast<int32_t>(r)));
  r = std::min<int64_t>(
      r, SafeDiv(r * std::max<int64_t>(0, 2 * (int64_t{T.bottom} - L.top) - T.height),
                 std::min(L.height, T.height), static_cast<int32_t>(r)));
  r = std::min<int64_t>(r, SafeDiv(r * L.height, T.height, static_cast<int32_t>(r)));
  r = std::min<int64_t>(r, SafeDiv(r * L.width, std::max(L.right - T.left, T.right - L.left),
                                   static_cast<int32_t>(r)));

  // A long jump back of the pen, over a quarter of the ink's longer side, asks for support from
  // the strokes before. r is at most 100 here, so a bonus of 0 or 10 takes off 50 or 45 and leaves
  // it under 60; only the hook path can pass.
  if (r > 23 && std::max(L.width, L.height) < 4 * (mx + my)) {
    int64_t bonus = 0;
    const int32_t A = t - 2;
    bool hook = false;
    int32_t dir_a = -1;
    if (w.IsTrace(A)) {
      const BBox& Ba = w.Trace(A).box;
      const BBox& Bb = w.Trace(b).box;
      dir_a = ChordOf(w, A);
      hook = (InRange(dir_a, 11, 14) && Ba.height >= 3 * int64_t{Ba.width} &&
              CentreX(Ba) < T.left && start_t.x < Bb.right) ||
             (InRange(dir_a, 4, 6) && Ba.width >= 3 * int64_t{Ba.height} && CentreY(Ba) < T.top &&
              start_t.y < Bb.top);
    }
    if (start_t.x < L.left || start_t.y < L.top) {
      r >>= 1;
    } else if (hook) {
      const BBox N = w.TraceRangeBox(A, t);
      const BBox B = w.TraceRangeBox(A, b);
      const int64_t tb = int64_t{T.width} * T.height, bb = int64_t{B.width} * B.height;
      // T must be small and add little to the box: with B at 1600 and T at 160, the joint box N
      // may cover at most 1822.
      if (G > 60 && 3 * tb + 3 < bb && (bb - tb) * 100 >= 79 * int64_t{N.width} * N.height) {
        bonus += Shape12Detail(A, b, B, dir_a);
      }
    }
    if (bonus > 79) r += bonus >> 1;
    if (bonus < 30) r -= (100 - bonus) >> 1;
  }
  // Returning first keeps the caller's values. relia may pass 100, as 80 with a bonus of 90 gives
  // 125; ScoreExtraSpan asks for 100 before it merges.
  if (r <= 59) return 0;
  *relia = SafeDiv(r, 1, 0);
  for (int32_t i = *last + 1; i <= grow_to; ++i) {
    const BBox& Tn = w.Trace(i).box;
    int64_t e = 100 - off_centre(Tn.top, Tn.bottom, areaTop, areaBottom, ah);
    e = against_left(e, Tn);
    if (e < 60) break;
    *last = i;
  }
  return 1;
}

// Starts at 10 and adds 20 for a turn that suits dirA, 40 for pieces close to the box edge and 40
// for a clear lower middle. When b has fewer than two pieces, the start values of D, T and clean
// give 50, which leaves r alone.
int32_t CharSegmenter::Shape12Detail(int32_t A, int32_t b, const BBox& B, int32_t dirA) const {
  const InkWorkspace& w = ws();
  const int64_t h = B.height, wd = B.width;
  // Of the inner box only its bottom and sides matter: ink below it in the middle is not 寸.
  const int64_t in_bottom = B.bottom - h / 3;
  const int64_t in_left = B.left + (InRange(dirA, 4, 6) ? (wd >> 1) : 2 * wd / 5);
  const int64_t in_right = B.right - 2 * wd / 5;
  int64_t D = -1, T = 0;
  bool clean = true;
  int32_t bf, bl;
  PieceSearch(w, b, b, &bf, &bl, 0);
  if (bf != -1 && bl > bf) {
    int32_t af, al;
    PieceSearch(w, A, A, &af, &al, 0);
    const int32_t from = af != -1 ? af : bf;
    const int32_t to = std::min(bf + 2, bl);
    for (int32_t k = from; k <= to; ++k) {
      const TracePiece& p = w.Piece(k);
      const int64_t cx = CentreX(p.box), cy = CentreY(p.box);
      D += std::min({cx - B.left, int64_t{B.right} - cx, cy - B.top, int64_t{B.bottom} - cy});
      if (k == from) continue;
      for (int32_t q = p.firstPoint; clean && q <= p.lastPoint; ++q) {
        const InkPoint& pt = w.Point(q);
        if (pt.x > in_left && pt.x < in_right && pt.y > in_bottom) clean = false;
      }
    }
    const int64_t d1 = PieceChord(w, w.Piece(bf + 1)) - PieceChord(w, w.Piece(bf));
    T = d1;
    if (bf + 2 <= bl) {
      const int64_t d2 = PieceChord(w, w.Piece(bf + 2)) - PieceChord(w, w.Piece(bf + 1));
      // Turns add up only when both go the same way: 3 and 3 make 6, past the limit of 4, while 3
      // and -3 leave 3.
      if (d1 * d2 >= 1) T = d1 + d2;
    }
  }
  int32_t result = 10;
  if ((InRange(dirA, 11, 14) && T > 4) || (InRange(dirA, 4, 6) && T < -4)) result += 20;
  if (D > 0 && D < (std::max(h, wd) >> 1)) result += 40;
  if (clean) result += 40;
  return result;
}

// Looks for a flat, wide trace centred in the height of the area, then corrects the score by its
// neighbours. In an area 60 high a trace 3 high and centred starts at 95; 9 off centre it starts
// at 65.
int CharSegmenter::Shape13(int32_t t) const {
  const InkWorkspace& w = ws();
  if (!w.IsTrace(t)) return 0;
  const BBox& T = w.Trace(t).box;
  const int32_t last = w.traces.LastIndex();
  int64_t s =
      100 - std::min(100, SafeDiv((int64_t{T.height} +
                                   std::llabs(int64_t{T.top} + T.bottom - areaTop - areaBottom)) *
                                      100,
                                  areaHeight, 100));
  s = std::min<int64_t>(
      s, SafeDiv(s * T.width, std::max<int64_t>(4 * int64_t{T.height}, areaWidth / 3),
                 static_cast<int32_t>(s)));
  if (s >= 50 && t + 1 == last) {
    const InkPoint& p0 = w.Point(w.Trace(t + 1).firstPoint);
    const InkPoint& p1 = w.Point(w.Trace(t + 1).lastPoint);
    s -= p0.y < T.top && p1.y > T.bottom ? 40 : 20;
  }
  if (s >= 50) {
    if (t + 1 == last && T.bottom < w.Trace(t + 1).box.top) s -= 20;
    if (t > w.traces.Head() && w.Trace(t - 1).box.bottom < T.top) s -= 20;
  }
  if (s >= 50 && t + 1 < last) {
    const BBox& N = w.Trace(t + 1).box;
    int32_t nf, nl;
    PieceSearch(w, t + 1, t + 1, &nf, &nl, 0);
    const int32_t dir_n = ChordOf(w, t + 1);
    if (N.top < T.top && N.bottom > T.bottom && InRange(dir_n, 11, 12) &&
        2 * int64_t{N.width} < N.height && int64_t{T.top} - N.top < int64_t{N.bottom} - T.top &&
        (nf == -1 || nl - nf < 3)) {
      const BBox& F = w.Trace(t + 2).box;
      const bool follows = nl != -1 && nl + 1 < w.pieces.Tail();
      const int32_t e = follows ? PieceChord(w, w.Piece(nl + 1)) : 0;
      const bool placed =
          CentreX(N) < F.left && CentreX(T) < F.right && N.right < F.left + (F.width >> 2) &&
          ((int64_t{F.right} - N.left) >> 1) < F.width &&
          std::llabs(int64_t{F.top} - N.top) + std::llabs(int64_t{F.bottom} - N.bottom) <
              (F.width >> 1);
      const bool shaped = (follows && e < 8 && ((3 * int64_t{T.right}) >> 2) < F.right) ||
                          (T.bottom < F.bottom && N.height < 4 * int64_t{F.width});
      // The loss of 35 sinks a score up to 84; from 85 the shape still holds.
      s += placed && shaped ? 10 : -35;
    }
  }
  return s >= 50 ? 1 : 0;
}

// Re-scores the cuts at the ends of a span that does not fill a section by itself; a span that
// does is left alone, apart from a single sure kind 12, which joins the section before.
void CharSegmenter::ScoreExtraSpan(int32_t index) {
  InkWorkspace& w = ws();
  auto& spans = w.extraSpans;
  if (index < spans.Head() || index >= spans.Tail()) return;
  const ExtraSpan span = *spans.At(index);
  if (!w.IsTrace(span.firstTrace) || !w.IsTrace(span.lastTrace)) return;
  const int32_t f = span.firstTrace, n = span.lastTrace;
  const int32_t k = w.Trace(f).section;
  const bool one_section = w.Section(k).firstTrace == f && w.Section(k).lastTrace == n;
  if (!one_section) {
    // Only kind 13 has its leading cut scored again; the trailing cut is scored for every kind.
    if (f > w.Section(k).firstTrace && span.extraID == 13) {
      const int32_t t = f - 1;
      const int32_t p =
          index - 1 >= spans.Head() && spans.At(index - 1)->lastTrace == t ? index - 1 : -1;
      const int32_t v = AreaCutScore(t, p, index);
      const InkSection& sec = w.Section(w.Trace(t).section);
      const int32_t j = CrossJoin(sec.firstTrace, sec.lastTrace, t);
      if (v >= j) SetBoundary(t, v, j);
    }
    const InkSection& sec = w.Section(w.Trace(n).section);
    if (n < sec.lastTrace) {
      const int32_t q =
          index + 1 < spans.Tail() && spans.At(index + 1)->firstTrace == n + 1 ? index + 1 : -1;
      const int32_t v = AreaCutScore(n, index, q);
      const int32_t j = CrossJoin(sec.firstTrace, sec.lastTrace, n);
      if (v >= j) SetBoundary(n, v, j);
    }
    return;
  }
  // A sure 寸 standing alone belongs to the character before it.
  if (span.extraID == 12 && span.relia >= 100 && f == n && k > w.sections.Head() &&
      w.IsTrace(f - 1)) {
    // f - 1 moves from the decided cuts to the sure joins and loses its boundary, so the lists
    // agree with the merged sections.
    SetErase(decidedCuts, f - 1);
    RemoveBoundary(f - 1);
    SetInsert(sureJoins, f - 1);
    w.MergeSections(k - 1, k);
  }
}

}  // namespace penlore
