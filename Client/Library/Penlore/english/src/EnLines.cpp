#include "penlore/english/EnLines.h"

#include <algorithm>
#include <vector>

namespace penlore::english {
namespace {

struct StrokeBand {
  int start = 0;  // its first point
  int points = 0;
  int startX = 0, right = 0;
  double middle = 0;  // median y
  double band = 0;    // distance of the quartiles of y
  double height = 0;
};

double Quantile(std::vector<int>& v, double q) {
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

std::vector<StrokeBand> Strokes(const HwrPoint* pts, int first, int last) {
  std::vector<StrokeBand> out;
  std::vector<int> ys;
  for (int i = first; i <= last;) {
    if (IsPenUp(pts[i])) {
      ++i;
      continue;
    }
    StrokeBand s;
    s.start = i;
    s.startX = s.right = pts[i].x;
    ys.clear();
    for (; i <= last && !IsPenUp(pts[i]); ++i) {
      s.right = std::max<int>(s.right, pts[i].x);
      ys.push_back(pts[i].y);
    }
    s.points = static_cast<int>(ys.size());
    const auto [lo, hi] = std::minmax_element(ys.begin(), ys.end());
    s.height = *hi - *lo;
    s.band = Quantile(ys, 0.75) - Quantile(ys, 0.25);
    s.middle = Quantile(ys, 0.5);
    out.push_back(s);
  }
  return out;
}

// The x-height: the quartile band of the long strokes (joined words), else half the strokes'
// height (printed letters).
double XHeight(const std::vector<StrokeBand>& strokes) {
  std::vector<double> bands, heights;
  for (const StrokeBand& s : strokes) {
    if (s.points >= 12) bands.push_back(s.band);
    heights.push_back(s.height / 2);
  }
  return std::max(4.0, bands.empty() ? Median(heights) : Median(bands));
}

// Dots, bars and other small marks go with the line they are written on.
bool IsMark(const StrokeBand& s, double h) { return s.height < 0.5 * h; }
bool IsMain(const StrokeBand& s, double h) { return s.points >= 4 && !IsMark(s, h); }

}  // namespace

int BaselineLineStarts(const HwrPoint* pts, int first, int last, int32_t* starts, int max) {
  if (!pts || first < 0 || last < first || max <= 0) return 0;
  const std::vector<StrokeBand> strokes = Strokes(pts, first, last);
  const double h = XHeight(strokes);
  int n = 0;
  std::vector<double> middles;
  int right = 0;
  for (const StrokeBand& s : strokes) {
    const bool main = IsMain(s, h);
    if (main && !middles.empty() && s.middle - Median(middles) >= kLineStep * h &&
        s.startX < right - h && n < max) {
      starts[n++] = s.start;
      middles.clear();
      right = s.right;
    }
    if (main) middles.push_back(s.middle);
    right = std::max(right, s.right);
  }
  return n;
}

int SplitJoinedLines(const HwrPoint* pts, int count, int breakCount, int32_t* breaks, int fields,
                     int maxBreaks) {
  if (!pts || !breaks || count <= 0 || fields < 2 || breakCount < 0 || breakCount > maxBreaks)
    return breakCount;
  std::vector<int32_t> out;
  std::vector<int32_t> found(static_cast<size_t>(maxBreaks));
  int made = 0;
  for (int k = 0; k <= breakCount && made < maxBreaks; ++k) {
    const int first = k == 0 ? 0 : breaks[fields * (k - 1) + 1];
    const int last = k == breakCount ? count - 1 : breaks[fields * k];
    // The separation's own breaks after this line keep their room.
    const int room = maxBreaks - made - (breakCount - k);
    if (room > 0 && first >= 0 && first <= last && last < count) {
      const int n = BaselineLineStarts(pts, first, last, found.data(), room);
      for (int j = 0; j < n && made < maxBreaks; ++j, ++made) {
        std::vector<int32_t> record(static_cast<size_t>(fields), 0);
        record[0] = found[static_cast<size_t>(j)] - 1;  // the pen-up that ends the line above
        record[1] = found[static_cast<size_t>(j)];
        out.insert(out.end(), record.begin(), record.end());
      }
    }
    if (k < breakCount && made < maxBreaks) {
      out.insert(out.end(), breaks + fields * k, breaks + fields * (k + 1));
      ++made;
    }
  }
  // A hand that dots and crosses a line after writing it moves up and back left, like a new
  // line: a line of nothing but such marks goes with the line before it (the first, with the
  // line after).
  const std::vector<StrokeBand> strokes = Strokes(pts, 0, count - 1);
  const double h = XHeight(strokes);
  auto start = [&](int k) { return k == 0 ? 0 : out[static_cast<size_t>(fields * (k - 1) + 1)]; };
  for (int k = 0; k <= made && made > 0;) {
    const int from = start(k);
    const int to = k == made ? count : start(k + 1);
    // Short quick strokes of full height still make a line.
    const bool marksOnly = std::all_of(strokes.begin(), strokes.end(), [&](const StrokeBand& s) {
      return s.start < from || s.start >= to || IsMark(s, h);
    });
    if (!marksOnly) {
      ++k;
      continue;
    }
    const auto drop = out.begin() + static_cast<std::ptrdiff_t>(fields) * (k == 0 ? 0 : k - 1);
    out.erase(drop, drop + fields);
    --made;
    if (k > 0) --k;
  }
  std::copy(out.begin(), out.end(), breaks);
  return made;
}

}  // namespace penlore::english
