// Pieces of the new traces and the cutting of strokes at ligatures.
#include <algorithm>

#include "SegmenterMath.h"
#include "penlore/SafeDiv.h"
#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkMeasures.h"

namespace penlore {
namespace {

constexpr BBox kNoBox{-1, -1, -1, -1, 0, 0};

// Grows to the right and towards smaller y, so a difference of two values measures progress along
// the rising diagonal.
int64_t Diag(const InkPoint& p) { return int64_t{p.x} - p.y; }

}  // namespace

// The order matters: pieces are found first, their boxes come next, the trace boxes in line mode
// are put together from those, and the cut points need the boxes before and after a piece.
// MarkTail makes the pieces found here the new ones that the later loops visit.
void CharSegmenter::BuildPieces() {
  InkWorkspace& w = ws();
  w.pieces.MarkTail();
  for (int32_t t = w.traces.Mark(); t <= w.traces.LastIndex(); ++t) DetectPieces(t);
  BoxPieces();
  BoxTraces();
  if (mode == SEG_LINE) {
    for (int32_t k = w.pieces.Mark(); k < w.pieces.Tail(); ++k) FindCutPoints(*w.pieces.At(k));
    return;
  }
  // No cutting takes place in these modes, so the pieces state that they have no cut points and
  // both strength maxima go back to 0. In line mode maxCutStrength carries on from earlier calls.
  for (int32_t k = w.pieces.Mark(); k < w.pieces.Tail(); ++k) {
    TracePiece& p = *w.pieces.At(k);
    p.cutStart = p.cutEnd = -1;
    p.cutStrength = 0;
    p.cutLikelihood = 0;
  }
  w.maxCutStrength = 0;
  w.passCutStrength = 0;
}

// Line mode: the rising runs of the trace, each from its start or a valley to its peak.
// Area and free mode: parts of the trace between turns, each at least a share of the size.
// Detection stops at a full piece ring.
void CharSegmenter::DetectPieces(int32_t t) {
  InkWorkspace& w = ws();
  const int32_t first = w.Trace(t).firstPoint;
  const int32_t last = w.Trace(t).lastPoint;
  auto append = [&](int32_t from, int32_t to) {
    TracePiece p;
    p.trace = t;
    p.firstPoint = from;
    p.lastPoint = to;
    return w.pieces.Push(p);
  };
  if (mode == SEG_LINE) {
    // FindHook supplies the peak to end the run at and the turn where the next begins; -1 means
    // there is none. A trace can therefore end up without any piece.
    for (int32_t s = first;;) {
      int32_t peak;
      int32_t turn = FindHook(w, t, s, &peak);
      if (peak != -1 && !append(s, peak)) return;
      if (turn == -1) return;
      s = turn;
    }
  }
  int32_t x = PointPairSpan(w, first, last);
  int32_t e;
  if (mode == SEG_AREA) {
    int32_t a = std::min(areaWidth, areaHeight);
    // The least span is a quarter of the trace's span, capped by the area's smaller side, but at
    // least a sixteenth of that side. A side of 160 and a span of 80 give max(10, 20) = 20.
    e = std::max(a >> 4, std::min(x, a) >> 2);
  } else {
    int32_t c = std::min(charHeight, charWidth);
    e = std::max(c >> 2, std::min(x, c) >> 1);
  }
  for (int32_t s = first;;) {
    // Corners are passed over until the piece spans e. The last piece may stay shorter because the
    // trace ends, and neighbouring pieces share their border point.
    int32_t q = CornerAfter(w, t, s);
    while (PointPairSpan(w, s, q) < e && q < last) q = CornerAfter(w, t, q);
    if (!append(s, q) || q >= last) return;
    s = q;
  }
}

void CharSegmenter::BoxPieces() {
  InkWorkspace& w = ws();
  auto& pieces = w.pieces;
  for (int32_t k = pieces.Mark(); k < pieces.Tail(); ++k) {
    TracePiece& p = *pieces.At(k);
    p.box = w.PointsBox(p.firstPoint, p.lastPoint);
    if (mode != SEG_LINE) p.boxBefore = p.boxAfter = kNoBox;
  }
  if (mode != SEG_LINE || pieces.Tail() == pieces.Mark()) return;
  // Forwards: what lies before each piece on its trace; the gaps between pieces are kept for
  // the walk back.
  size_t gaps = 0;
  for (int32_t k = pieces.Mark(); k < pieces.Tail(); ++k) {
    TracePiece& p = *pieces.At(k);
    const TracePiece* prev = k > pieces.Mark() ? pieces.At(k - 1) : nullptr;
    // gapBoxes_ has a fixed size; once it is full, the box before is measured from the points
    // instead.
    if (prev != nullptr && prev->trace == p.trace && gaps < gapBoxes_.size()) {
      BBox gap = w.PointsBox(prev->lastPoint, p.firstPoint);
      // The previous piece already knows all the ink before it, so adding its box and the gap is
      // enough and the trace is not scanned again from its start.
      p.boxBefore = EdgeUnion(EdgeUnion(gap, prev->box), prev->boxBefore);
      gapBoxes_[gaps++] = gap;
    } else {
      p.boxBefore = w.PointsBox(w.Trace(p.trace).firstPoint, p.firstPoint);
    }
  }
  for (int32_t k = pieces.LastIndex(); k >= pieces.Mark(); --k) {
    TracePiece& p = *pieces.At(k);
    const TracePiece* next = k < pieces.LastIndex() ? pieces.At(k + 1) : nullptr;
    if (next != nullptr && next->trace == p.trace && gaps > 0) {
      // The gaps come back in reverse order, last stored first, which matches the walk from the
      // last piece to the first.
      p.boxAfter = EdgeUnion(EdgeUnion(gapBoxes_[--gaps], next->box), next->boxAfter);
    } else {
      p.boxAfter = w.PointsBox(p.lastPoint, w.Trace(p.trace).lastPoint);
    }
  }
}

void CharSegmenter::BoxTraces() {
  InkWorkspace& w = ws();
  auto& pieces = w.pieces;
  auto points_box = [&](int32_t t) {
    w.traces.At(t)->box = w.PointsBox(w.Trace(t).firstPoint, w.Trace(t).lastPoint);
  };
  // Every new trace is measured from its points first, because one without pieces gets no box from
  // the loop below.
  for (int32_t t = w.traces.Mark(); t <= w.traces.LastIndex(); ++t) points_box(t);
  for (int32_t k = pieces.Mark(); k < pieces.Tail(); ++k) {
    const TracePiece& p = *pieces.At(k);
    if (!w.IsTrace(p.trace)) continue;
    BBox& tb = w.traces.At(p.trace)->box;
    bool first_on_trace = k == pieces.Mark() || pieces.At(k - 1)->trace != p.trace;
    bool last_on_trace = k == pieces.LastIndex() || pieces.At(k + 1)->trace != p.trace;
    if (mode == SEG_LINE) {
      // The last piece with the ink before and after it covers the whole trace, so one union will
      // do. In the other modes the box is built up piece by piece, starting afresh at the first.
      if (last_on_trace) tb = EdgeUnion(EdgeUnion(p.boxBefore, p.box), p.boxAfter);
    } else {
      tb = EdgeUnion(first_on_trace ? p.box : tb, p.box);
    }
  }
}

// Looks for the stretch of a rising piece that merely connects the ink before it to the ink after
// it. On return both cut points are set, or just cutStart, or neither; CutLikelihood gives 0
// unless both are there. It relies on boxBefore and boxAfter being filled.
void CharSegmenter::FindCutPoints(TracePiece& piece) {
  InkWorkspace& w = ws();
  const int32_t t = piece.trace;
  const int32_t s = piece.firstPoint;
  const int32_t p = piece.lastPoint;
  const int32_t F = w.Trace(t).firstPoint;
  piece.cutStart = piece.cutEnd = -1;
  piece.cutStrength = 0;
  // 1. Where the rest of the piece clears the ink before it: the points a..p all lie right of
  // boxBefore. The left edge of i..p only grows with i, so the qualifying i form a suffix.
  int32_t a = -1;
  int32_t min_x = w.Point(p).x;
  for (int32_t i = p; i >= s; --i) {
    min_x = std::min(min_x, w.Point(i).x);
    if (min_x < piece.boxBefore.right) break;
    a = i;
  }
  if (a == -1) return;
  // 2. Where the piece from its start reaches the ink after it.
  int32_t b = -1;
  int32_t max_x = w.Point(s).x;
  for (int32_t i = s; i <= p; ++i) {
    max_x = std::max(max_x, w.Point(i).x);
    // The running right edge includes the points before a, but b may not lie before a. The + 1
    // lets ink that merely touches count as reached.
    if (i >= a && max_x + 1 >= piece.boxAfter.left) {
      b = i;
      break;
    }
  }
  // The piece never reaches the ink after it, so there is no connection to take out; strength
  // stays 0.
  if (b == -1) {
    piece.cutStart = a;
    return;
  }
  // 3. The shape of the connection a..b.
  BBox k_box = w.PointsBox(a, b);
  int32_t w0 = w.PointsBox(s, a).width;
  int32_t q = CornerBefore(w, t, b);
  int32_t da = DirectionCode(w, a, q);
  int32_t n = CornerAfter(w, t, a);
  int32_t dn = DirectionCode(w, a, n);
  // With ink of its own before a, the piece may keep a short start: a moves halfway to the next
  // corner, no further than b, or up to the last corner before b. For a = 10, a corner at 20 and b
  // = 16, the new a is 13.
  if (a > s + 1) {
    int32_t v = std::min(charWidth, piece.boxBefore.height);
    if (v >= 3 * w0 && k_box.width >= w0 && InRange(dn, 5, 6)) {
      a = (a + std::min(CornerAfter(w, t, a), b)) >> 1;
    } else if (4 * k_box.width >= 3 * w0 && InRange(da, 7, 9)) {
      a = std::max(a, CornerBefore(w, t, b));
    }
  } else {
    int32_t h2 = k_box.height >> 1;
    int32_t below = k_box.bottom - lineCenterY;
    if (InRange(dn, 5, 6) && below < -std::min(charHeight >> 2, h2)) {
      int32_t turn = CornerAfter(w, t, a);
      // The piece begins the trace and has no corner before b, so both points stay as found and
      // the strength remains 0.
      if (s == F && turn >= b) {
        piece.cutStart = a;
        piece.cutEnd = b;
        return;
      }
      a = std::min(b, std::max(turn, (a + b) >> 1));
    } else if (below > std::min(charHeight / 3, h2) && InRange(dn, 1, 4)) {
      a = std::min(q, (a + b) >> 1);
    } else {
      a = std::min(b, CornerAfter(w, t, a));
    }
  }
  // 6. A short hook after b moves the end back into the connection.
  int32_t wab = w.PointsBox(a, b).width;
  int32_t tail = CornerAfter(w, t, b);
  int32_t w1 = w.PointsBox(b, tail).width;
  int32_t db = DirectionCode(w, b, tail);
  // This mirrors the step at the start: b moves halfway back to the last corner before it, but not
  // past a.
  if (std::min(piece.boxBefore.height, charWidth) >= 3 * w1 && wab >= w1 && InRange(db, 5, 6)) {
    b = (b + std::max(a, CornerBefore(w, t, b))) >> 1;
  }
  piece.cutStart = a;
  piece.cutEnd = b;
  int64_t ds = Diag(w.Point(s));
  int64_t rise = Diag(w.Point(p)) - ds;
  int64_t shorter = std::min(Diag(w.Point(a)) - ds, Diag(w.Point(p)) - Diag(w.Point(b)));
  // The strength is the rise of the whole piece less half the shorter end that is kept. With
  // diagonal values 0, 30, 50 and 90 for s, a, b and p, the rise is 90, the ends are 30 and 40,
  // and the strength is 75.
  piece.cutStrength = SafeDiv(rise - (shorter >> 1), 1, 0);
  w.maxCutStrength = std::max(w.maxCutStrength, piece.cutStrength);
}

// Weighs and cuts the new pieces in order. The order counts, since CutLikelihood raises
// passCutStrength as it goes and a cut sets it back to 0. BuildPieces must have run first.
void CharSegmenter::CutPass() {
  InkWorkspace& w = ws();
  w.passCutStrength = 0;
  w.ligatureCuts.MarkTail();
  if (mode != SEG_LINE) return;
  for (int32_t k = w.pieces.Mark(); k < w.pieces.Tail(); ++k) {
    TracePiece& p = *w.pieces.At(k);
    p.cutLikelihood = CutLikelihood(p);
    int64_t l = p.cutLikelihood;
    // From 50 the piece is cut outright. Between 40 and 49 it also needs enough strength, two
    // fifths of the character width or half its height. With maxima of 100 and 50, a strength of
    // 50 is enough.
    bool cut =
        l >= 50 ||
        (l >= 40 && (3 * int64_t{p.cutStrength} >= int64_t{w.maxCutStrength} + w.passCutStrength ||
                     5 * int64_t{p.box.width} >= 2 * int64_t{charWidth} ||
                     2 * int64_t{p.box.height} >= charHeight));
    if (cut) CutPiece(k);
  }
}

// Starts from 100, and each test can just lower it. Missing cut points give 0, but the piece's
// strength has been counted into passCutStrength by then.
int32_t CharSegmenter::CutLikelihood(TracePiece& piece) {
  InkWorkspace& w = ws();
  w.passCutStrength = std::max(w.passCutStrength, piece.cutStrength);
  if (piece.cutStart == -1 || piece.cutEnd == -1) return 0;
  const BBox& P = piece.box;
  const BBox& B = piece.boxBefore;
  const BBox& A = piece.boxAfter;
  const int32_t t = piece.trace;
  // Half the overlap with the ink before is taken off as a share of the piece's width: an overlap
  // of 20 on a width of 40 leaves 75.
  int64_t r =
      100 - std::min(100, SafeDiv((std::max<int64_t>(0, int64_t{B.right} - P.left) >> 1) * 100,
                                  P.width, 100));
  r -= std::min<int64_t>(
      r, SafeDiv(r * (std::max<int64_t>(0, int64_t{P.right} - A.left) >> 1), P.width, 0));
  r -= std::min<int64_t>(
      r, SafeDiv(r * (std::max<int64_t>(0, int64_t{A.bottom} - P.bottom) >> 1), A.height, 0));
  if (r == 0) return 0;
  int32_t d = DirectionCode(w, piece.firstPoint, piece.lastPoint);
  // Codes below 7 cost nothing, 7 leaves two sixths and 8 one sixth, 9 to 21 rule the cut out, and
  // from 22 the share rises again from one sixth.
  if (InRange(d, 7, 8)) {
    r = (9 - d) * r / 6;
  } else if (InRange(d, 9, 21)) {
    r = 0;
  } else if (d >= 22) {
    r = (d - 21) * r / 6;
  }
  int32_t e = DirectionCode(w, piece.lastPoint, CornerAfter(w, t, piece.lastPoint));
  if (e >= 17 && 2 * int64_t{A.bottom} < int64_t{P.top} + P.bottom &&
      2 * int64_t{piece.cutStrength} < w.maxCutStrength) {
    r = (e - 17) * r / 6;
  }
  if (r == 0) return 0;
  int64_t ch = charHeight, cw = charWidth;
  // The yardstick mixes the pass maximum and the overall one 6:4 and is capped by a similar mix of
  // the character size. Maxima of 50 and 100 give 70, so a strength of 35 halves r.
  int64_t n = std::min<int64_t>(
      std::max<int64_t>(1, (6 * int64_t{w.passCutStrength} + 4 * int64_t{w.maxCutStrength}) / 10),
      (6 * std::min(ch, cw) + 4 * std::max(ch, cw)) / 10);
  r = std::min<int64_t>(r, SafeDiv(r * piece.cutStrength, n, static_cast<int32_t>(r)));
  const BBox& T = w.Trace(t).box;
  r = std::min<int64_t>(r, SafeDiv(3 * int64_t{T.width} * r, 2 * cw, static_cast<int32_t>(r)));
  if (r <= 0) return 0;
  BBox E = w.PointsBox(w.Trace(t).firstPoint, piece.cutStart);
  // The ink kept before the cut lowers r just when it is both under half the character height and
  // under a third of its width.
  r = std::min<int64_t>(r,
                        std::max(SafeDiv(2 * int64_t{E.height} * r, ch, static_cast<int32_t>(r)),
                                 SafeDiv(3 * int64_t{E.width} * r, cw, static_cast<int32_t>(r))));
  if (r <= 0) return 0;
  BBox N = w.PointsBox(piece.cutEnd, w.Trace(t).lastPoint);
  int32_t g = DirectionCode(w, piece.cutEnd, w.Trace(t).lastPoint);
  if (g == 0 || g == 1) {
    return static_cast<int32_t>(
        std::min<int64_t>(r, SafeDiv(4 * int64_t{N.width} * r, cw, static_cast<int32_t>(r))));
  }
  int64_t s = std::min<int64_t>(
      r, std::max(SafeDiv(2 * int64_t{N.height} * r, ch, static_cast<int32_t>(r)),
                  SafeDiv(4 * int64_t{N.width} * r, cw, static_cast<int32_t>(r))));
  // If the centre of the ink behind the cut lies further below the line centre than that ink is
  // high, it is also compared with twice the piece's own size.
  if (N.height >= ((int64_t{N.top} + N.bottom) >> 1) - lineCenterY) return static_cast<int32_t>(s);
  return static_cast<int32_t>(
      std::min({s, int64_t{SafeDiv(s * N.width, 2 * int64_t{P.width}, static_cast<int32_t>(s))},
                int64_t{SafeDiv(s * N.height, 2 * int64_t{P.height}, static_cast<int32_t>(s))}}));
}

// Splits the piece's trace between its cut points and drops the connecting ink. Nothing is cut
// without both cut points or without room for the new trace and its cut record.
void CharSegmenter::CutPiece(int32_t k) {
  InkWorkspace& w = ws();
  // A copy keeps the cut points and trace number at hand while the split changes the workspace.
  TracePiece p = *w.pieces.At(k);
  if (p.cutStart == -1 || p.cutEnd == -1) return;
  if (w.traces.Full() || w.ligatureCuts.Full()) return;
  // Both ends are read before the split, as afterwards the trace ends at cutStart and the next one
  // begins at cutEnd.
  int32_t last = w.Trace(p.trace).lastPoint;
  int32_t first = w.Trace(p.trace).firstPoint;
  if (!w.SplitTrace(p.cutStart, p.cutEnd, p.trace)) return;
  w.ligatureCuts.Push(LigatureCut{p.cutStart, p.cutEnd});
  w.traces.At(p.trace)->box = w.PointsBox(first, p.cutStart);
  w.traces.At(p.trace + 1)->box = w.PointsBox(p.cutEnd, last);
  // The pieces that follow are measured against a fresh pass maximum.
  w.passCutStrength = 0;
  // The new trace takes the next number. Later pieces of the same trace lie on its second half and
  // those of later traces have moved up, so adding one is right for both.
  for (int32_t n = k + 1; n < w.pieces.Tail(); ++n) ++w.pieces.At(n)->trace;
}

}  // namespace penlore
