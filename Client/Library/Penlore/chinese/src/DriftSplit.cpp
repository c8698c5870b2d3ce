// A line much taller than wide may be a column of short lines. Pen jumps that return left or
// drop to a lower row are candidate breaks; the row projection of the ink shows where rows of
// text lie; a break stands only where both agree and the whole line looks like several rows.
// Integer arithmetic on coordinates relative to the line's box.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "penlore/chinese/LineSeparation.h"

namespace penlore {
namespace {

// DriftSplit refuses any box that needs more than 2047 offsets, so points inside the box stay
// valid indices.
constexpr int kMapSize = 2048;
using GrayMap = std::array<uint16_t, kMapSize>;

// Entries saturate instead of wrapping on long ink.
void AddSpan(GrayMap& map, int from, int to, int weight) {
  if (from > to) std::swap(from, to);
  for (int i = std::max(from, 0); i <= to && i < kMapSize; ++i)
    map[i] = static_cast<uint16_t>(std::min<int>(map[i] + weight, UINT16_MAX));
}

bool Drifts(int x1, int y1, int x2, int y2) {
  // With y growing downward, a leftward move passes unless it climbs at least as far as it goes
  // left, and a rightward move passes only if it drops further than it advances. So (50,40) to
  // (20,25) passes, while (10,10) to (30,20) does not. An accepted jump thus has dy - dx >= 0.
  if (x1 >= x2 && (y2 >= y1 || y1 - y2 < x1 - x2)) return true;
  return x1 < x2 && y1 < y2 && x2 - x1 < y2 - y1;
}

struct PtBox {
  int minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
};

PtBox PointBox(const HwrPoint* pts, int from, int to) {
  PtBox b;
  for (int i = from; i <= to; ++i) {
    if (IsPenUp(pts[i])) continue;
    b.minX = std::min<int>(b.minX, pts[i].x);
    b.minY = std::min<int>(b.minY, pts[i].y);
    b.maxX = std::max<int>(b.maxX, pts[i].x);
    b.maxY = std::max<int>(b.maxY, pts[i].y);
  }
  // A range holding only pen-ups leaves the box inverted; it becomes all zero so that later width
  // and height subtractions cannot overflow.
  if (b.minX > b.maxX) b = PtBox{0, 0, 0, 0};
  return b;
}

enum class Trough { kAccept, kReplace, kDrop };

struct Profile {
  const GrayMap& y;
  int first = 0, last = 0, maxV = 0, peakBand = 0;
  Trough Check(const std::vector<int>& troughs, int t) const;
};

// Judges the ink row that a new trough at t would close off. With an earlier trough that row lies
// between the two; otherwise it is the shorter side of t, except that a t from the middle to two
// thirds down passes at once. For first 0 and last 90, t = 70 tests 70..90, t = 50 passes and t =
// 30 tests 0..30.
Trough Profile::Check(const std::vector<int>& troughs, int t) const {
  const int v = y[t];
  int start, end;
  if (!troughs.empty()) {
    start = troughs.back(), end = t;
  } else if (2 * (last - t) < t - first) {
    start = t, end = last;
  } else if (t - first >= last - t) {
    return Trough::kAccept;
  } else {
    start = first, end = t;
  }
  if (start >= end) return Trough::kAccept;
  int e = 0;
  int64_t sum = 0;
  for (int r = start; r <= end; ++r) e = std::max<int>(e, y[r]), sum += y[r];
  const int64_t mean = sum / std::max(1, end - start);
  // The row counts as text if its peak reaches half the overall peak or its mean a quarter of maxV
  // + v: with maxV 60 and v 4, a peak of 30 or a mean of 16.
  if (e >= maxV >> 1 || mean >= (maxV + v) >> 2) return Trough::kAccept;
  // The row is too weak to stand alone, so of the two troughs around it the emptier stays; with no
  // earlier trough the new one is dropped.
  const Trough r = !troughs.empty() && v < y[troughs.back()] ? Trough::kReplace : Trough::kDrop;
  // A drawn segment adds 3 to a row and a jump 1, so below 3 only jumps cross it. A long stretch
  // crossed by exactly one jump can still save the trough.
  if (v >= 3) return r;
  int run = 0;
  if (v == 1) {
    run = 1;
    for (int k = t - 1; k > first && y[k] == 1; --k) ++run;
    for (int k = t + 1; k < last && y[k] == 1; ++k) ++run;
  }
  return e < 11 || run < (peakBand >> 2) ? r : Trough::kAccept;
}

}  // namespace

// Returns the number of breaks written to out, or 0 to leave the line whole. out must hold
// kMaxDriftBreaks records and may have been written to even when the result is 0.
int DriftSplit(const HwrPoint* pts, int n, int minX, int minY, int maxX, int maxY, int areaLeft,
               int areaTop, int areaRight, int areaBottom, DriftRecord* out) {
  if (!pts || n < 2 || !out) return 0;
  const int w = maxX - minX + 1, h = maxY - minY + 1;
  if (w >= kMapSize || h >= kMapSize || w < 1 || h < 1) return 0;

  // Projections and pen jumps.
  GrayMap xg{}, yg{};
  std::vector<DriftRecord> records;
  std::vector<int> recE1;
  int start = 0;
  while (start < n && IsPenUp(pts[start])) ++start;
  if (start >= n) return 0;
  int runMaxY = pts[start].y - minY;
  for (int i = start + 1; i < n; ++i) {
    if (IsPenUp(pts[i])) continue;
    int p = i - 1;
    const bool jump = IsPenUp(pts[p]);
    if (jump) --p;
    if (p < start || IsPenUp(pts[p])) continue;
    const int x1 = pts[p].x - minX, y1 = pts[p].y - minY;
    const int x2 = pts[i].x - minX, y2 = pts[i].y - minY;
    // runMaxY does not yet include the landing point, so the record keeps the lowest row reached
    // before the jump.
    if (jump && Drifts(x1, y1, x2, y2) && static_cast<int>(records.size()) < kMaxDriftRecords) {
      records.push_back(DriftRecord{p, i, x2 - x1, y2 - y1, x1, y1, 0, runMaxY, 0, 0, 0, 0, 0});
    }
    if (x1 == x2 && y1 == y2) continue;
    const int weight = jump ? 1 : 3;
    AddSpan(xg, x1, x2, weight);
    AddSpan(yg, y1, y2, weight);
    runMaxY = std::max({runMaxY, y1, y2});
  }
  // Row profile.
  const int hp = maxY - minY, wp = maxX - minX;
  int first = -1, last = -1, maxV = 0, mostGray = 0;
  for (int r = 0; r < hp; ++r) {
    if (yg[r] == 0) continue;
    if (first < 0) first = r;
    last = r;
  }
  if (first < 0 || first >= last) return 0;
  for (int r = 0; r < hp; ++r)
    if (yg[r] > maxV) maxV = yg[r], mostGray = r;
  int minV = INT32_MAX;
  for (int r = first; r < hp; ++r) minV = std::min<int>(minV, yg[r]);
  const int preLTop = first;
  // A quarter of the way from the emptiest to the fullest row: maxV 80 and minV 4 give 23.
  const int threshold = (4 * maxV + 12 * minV) >> 4;
  while (first < last && yg[first] < threshold) ++first;
  while (last > first && yg[last] < threshold) --last;
  int band = 1;
  int64_t bandSum = yg[mostGray];
  for (int r = mostGray - 1; r > first && yg[r] > threshold; --r) ++band, bandSum += yg[r];
  for (int r = mostGray + 1; r < last && yg[r] > threshold; ++r) ++band, bandSum += yg[r];
  const int bandMean = static_cast<int>(bandSum / band);
  // The band around the fullest row is the first guess at the row height; if it is both faint and
  // thin, an eighth of the line's height serves instead.
  int refH = band;
  if (bandMean < 28 && band < (hp >> 3)) refH = hp >> 3;

  // Troughs between rows of ink.
  Profile profile{yg, first, last, maxV, band};
  std::vector<int> troughs;
  int troughStart = -1, minRow = 0, minCount = 0;
  for (int r = first + 1; r < last; ++r) {
    if (troughStart < 0) {
      if (yg[r] < threshold && yg[r - 1] >= threshold) troughStart = r, minRow = r, minCount = 1;
      continue;
    }
    if (yg[r] < threshold) {
      if (yg[r] < yg[minRow]) {
        minRow = r, minCount = 1;
      } else if (yg[r] == yg[minRow]) {
        ++minCount;
      }
      continue;
    }
    // A dip counts only if it is wider than 1/32 of the profile or falls to a single jump. The
    // trough is set in the middle of its emptiest rows: six rows from 40 give 43.
    if (r - troughStart > (last - first) >> 5 || yg[minRow] == 1) {
      const int at = minRow + minCount / 2;
      switch (profile.Check(troughs, at)) {
        case Trough::kAccept:
          troughs.push_back(at);
          break;
        case Trough::kReplace:
          troughs.back() = at;
          break;
        case Trough::kDrop:
          break;
      }
    }
    troughStart = -1;
  }
  if (!troughs.empty()) {
    int64_t sum = 0;
    for (int t : troughs) sum += t - first;
    // Averages the row height from the trough positions: first 0, last 90 and troughs at 30 and 60
    // give (90 + 30) / 2 / 2 = 30.
    refH = std::max<int>(refH, static_cast<int>(((sum + last - troughs.back()) >> 1) /
                                                static_cast<int64_t>(troughs.size())));
  }

  // Choosing breaks.
  const int count = static_cast<int>(records.size());
  if (count < 1 || count > kMaxDriftBreaks || refH == 0 || maxV == 0 || bandMean == 0) return 0;
  const int areaW = areaRight - areaLeft, areaH = areaBottom - areaTop;
  const int aspect = hp * 100 / std::max(wp, 1);
  const int reach = ((areaW + hp - preLTop) >> 4) + refH;
  auto grayAt = [&](int row) { return row >= 0 && row < kMapSize ? yg[row] : 0; };
  std::vector<int> accepted;
  for (int k = 0; k < count; ++k) {
    const DriftRecord& d = records[k];
    const int y2 = d.y1 + d.dy, below = std::max(0, y2 - d.maxY);
    const int e1 = y2 - d.dx - d.maxY;
    // Stored for rejected jumps too, since recE1 is indexed by record number.
    recE1.push_back(e1);
    const int prevMaxY = accepted.empty() ? preLTop : records[accepted.back()].maxY;
    bool take = false, atOnce = false;
    if (d.dy - d.dx > refH >> 1 &&
        (e1 >= refH >> 1 || reach < -d.dx || grayAt(d.y1 + below / 2) == 1)) {
      if (2 * refH < -d.dx) {
        take = atOnce = true;
      } else if (!troughs.empty()) {
        // The stronger the drop, the further a trough may lie from the middle of the gap: with
        // refH 40, e1 = 45 allows 20 rows, 25 allows 10 and 15 rules out a match.
        const int tol = e1 >= refH ? refH >> 1 : e1 >= refH >> 1 ? refH >> 2 : -1;
        for (int t : troughs) {
          if (tol < 0 || std::abs(t - (y2 - below / 2)) > tol) continue;
          take = accepted.empty() || aspect >= 260 || d.maxY - prevMaxY >= refH ||
                 recE1[accepted.back()] < e1;
          break;
        }
      } else {
        take = e1 > refH + (refH >> 2) && -d.dx > refH;
      }
    }
    if (!atOnce && !take && d.dy - d.dx > refH >> 4 && aspect > 260)
      take = d.maxY - prevMaxY > refH / 3 && grayAt(d.y1 + below / 2) == 1 && d.dy > refH >> 4;
    if (take) accepted.push_back(k);
  }

  // Confirming them.
  int confirmed = 0, maxDrop = INT32_MIN, maxOverlap = 0;
  for (int k : accepted) {
    DriftRecord d = records[k];
    const int y2 = d.y1 + d.dy, below = std::max(0, y2 - d.maxY);
    // a runs from the last confirmed break to this one, so ink before a rejected candidate joins
    // the next part; b is all the ink that follows.
    const PtBox a = PointBox(pts, confirmed ? out[confirmed - 1].firstAfter : 0, d.lastBefore);
    const PtBox b = PointBox(pts, d.firstAfter, n - 1);
    const int64_t aw = a.maxX - a.minX, ah = std::max(1, a.maxY - a.minY);
    const int64_t bw = b.maxX - b.minX, bh = std::max(1, b.maxY - b.minY);
    // Percentage of a's box beyond b's upper left corner: a 100 by 40 box reaching 10 rows below
    // b's top gives 25 when both start at the same left edge.
    const int overlap =
        static_cast<int>(int64_t{std::max(0, a.maxY - b.minY)} * std::max(0, a.maxX - b.minX) *
                         100 / std::max<int64_t>(1, int64_t{a.maxY - a.minY} * (a.maxX - a.minX)));
    int rowStep = y2 - below / 2 - preLTop;
    if (confirmed) rowStep -= out[confirmed - 1].rowStep;
    rowStep = std::max(rowStep, 0);
    // A narrow part above a wider one that begins close below it stays together.
    if (b.minX < a.minX && a.maxX < b.maxX && aspect < 260 && aw * 100 / ah < 160 &&
        bw * 100 / bh > 80 && bw * 100 / bh < 360 && y2 - d.maxY < refH)
      continue;
    if (rowStep < refH >> 1 || b.maxY - a.maxY < refH >> 1) continue;
    if (overlap > 30 && 2 * reach >= std::max(-d.dx, d.dy - d.dx)) continue;
    d.rowStep = rowStep;
    d.overlap = overlap;
    d.boxMinX = a.minX, d.boxMinY = a.minY, d.boxMaxX = a.maxX, d.boxMaxY = a.maxY;
    maxDrop = std::max(maxDrop, d.dy - d.dx);
    maxOverlap = std::max(maxOverlap, overlap);
    out[confirmed++] = d;
  }
  if (confirmed == 0) return 0;

  // Does the whole line look like rows of text?
  const int64_t areaWH = int64_t{areaW} * areaH, inkWH = int64_t{wp} * hp;
  bool split = maxV > 50 && bandMean > 32 && maxV + bandMean > 82;
  if (maxV > 50 && bandMean >= 32) {
    const int64_t pct = inkWH * 100 / std::max<int64_t>(areaWH, 1);
    const int w8 = (areaW + hp) >> 3;
    const int64_t drop = int64_t{maxDrop} * 8 / (areaW + hp > 7 ? w8 : 1);
    if (pct + drop + 2 * bandMean > 85 && maxOverlap < 13 &&
        (pct > 24 || bandMean > 22 || w8 < maxDrop))
      split = true;
  }
  if (aspect > 230) split = true;
  if (areaWH / std::max<int64_t>(inkWH, 1) > 40)
    split = split && std::max(w, h) / std::min(w, h) >= 2;

  // And does it hold ink across its columns?
  int colFirst = -1, colLast = -1;
  for (int c = 0; c < w; ++c) {
    // One stroke and one jump together give 4, so a column needs more than that to count.
    if (xg[c] <= 4) continue;
    if (colFirst < 0) colFirst = c;
    colLast = c;
  }
  int maxXMap = 0;
  if (colFirst >= 0) {
    int peak = -1;
    for (int c = colFirst; c <= colLast; ++c)
      if (xg[c] > 5 && (peak < 0 || xg[c] > xg[peak])) peak = c;
    if (peak >= 0) {
      // A five-column window would run past the box here, so half the peak stands in for the mean.
      if (peak < 3 || peak > w - 3) {
        maxXMap = xg[peak] / 2;
      } else {
        int sum = 0;
        for (int c = peak - 2; c <= peak + 2; ++c) sum += xg[c];
        maxXMap = sum / 5;
      }
    }
  }
  return split && maxXMap > 14 ? confirmed : 0;
}

}  // namespace penlore
