#include "penlore/english/EnRestroke.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace penlore::english {
namespace {

// Ends this close, as a share of the ink's height (at least 2 pad pixels), meet; headings are
// measured over the same distance.
constexpr double kMeeting = 0.06;
// A stroke whose ends are closer than this share of its width or height is a loop.
constexpr double kClosed = 0.2;
// A lead-in rises at least this much for each unit it moves right, is shorter than this share
// of the writing's height and starts in this lower share of it.
constexpr double kLeadSteep = 0.5, kLeadLength = 0.6, kLeadLow = 0.5;
// A stroke is cut where its heading turns by more than about 70 degrees (the cosine).
constexpr double kCorner = 0.3;

using Stroke = std::vector<EnPoint>;

double Apart(const EnPoint& a, const EnPoint& b) {
  return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
}

struct Heading {
  double x = 0, y = 0;
};

double Dot(const Heading& a, const Heading& b) { return a.x * b.x + a.y * b.y; }

// The unit direction from s[from] to the first point at least `reach` away towards s[to], or
// to s[to] itself unless `full`; none when there is no such point.
Heading Towards(const Stroke& s, size_t from, size_t to, double reach, bool full = false) {
  const EnPoint& a = s[from];
  size_t k = from;
  while (k != to && Apart(a, s[k]) < reach) k = k < to ? k + 1 : k - 1;
  const double d = Apart(a, s[k]);
  if (d <= 0 || (full && d < reach)) return {};
  return Heading{(s[k].x - a.x) / d, (s[k].y - a.y) / d};
}

// How a stroke leaves its first (or last) point.
Heading Leaving(const Stroke& s, bool fromFirst, double reach) {
  return fromFirst ? Towards(s, 0, s.size() - 1, reach) : Towards(s, s.size() - 1, 0, reach);
}

// The strokes cut at their sharp corners; the pieces share the corner point.
std::vector<Stroke> CutAtCorners(std::vector<Stroke> strokes, double reach) {
  std::vector<Stroke> out;
  for (Stroke& s : strokes) {
    size_t from = 0;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      // Both sides of a corner reach `reach`: no cut falls near either end of a piece.
      const Heading back = Towards(s, i, from, reach, true);
      const Heading on = Towards(s, i, s.size() - 1, reach, true);
      if (back.x == 0 && back.y == 0) continue;
      if (on.x == 0 && on.y == 0) break;
      if (-Dot(back, on) >= kCorner) continue;
      out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(from),
                       s.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      from = i;
    }
    out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(from), s.end());
  }
  return out;
}

// Twice the area the stroke closed on itself encloses; positive anticlockwise (y up).
double TwiceArea(const Stroke& s) {
  double area = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    const EnPoint& p = s[k];
    const EnPoint& q = s[(k + 1) % s.size()];
    area += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  return area;
}

// Whether the stroke ends near where it started, for its size.
bool Closed(const Stroke& s) {
  int64_t left = INT64_MAX, right = INT64_MIN, low = INT64_MAX, high = INT64_MIN;
  for (const EnPoint& p : s) {
    left = std::min<int64_t>(left, p.x), right = std::max<int64_t>(right, p.x);
    low = std::min<int64_t>(low, p.y), high = std::max<int64_t>(high, p.y);
  }
  const double extent = static_cast<double>(std::max(right - left, high - low));
  return extent > 0 && Apart(s.front(), s.back()) < kClosed * extent;
}

}  // namespace

bool RestrokeInk(const EnPoint* points, int count, bool atCorners, std::vector<EnPoint>* out) {
  out->clear();
  std::vector<Stroke> strokes(1);
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (int i = 0; i < count; ++i) {
    const EnPoint& p = points[i];
    if (!p.penDown) {
      if (!strokes.back().empty()) strokes.emplace_back();
      continue;
    }
    strokes.back().push_back(p);
    low = std::min<int64_t>(low, p.y);
    high = std::max<int64_t>(high, p.y);
  }
  if (strokes.back().empty()) strokes.pop_back();
  if (strokes.size() < 2) return false;
  const double meeting = std::max(2.0, kMeeting * static_cast<double>(high - low));
  if (atCorners) strokes = CutAtCorners(std::move(strokes), meeting);
  // Pieces join where the pen turns (1 - the cosine of its turn) by less than this: any turn,
  // or less than a right angle after cutting at corners.
  const double widest = atCorners ? 1 : 3;

  // Each stroke in writing order grows at either end by an unjoined piece that meets it; at a
  // meeting of several the pen goes on the straightest way.
  std::vector<bool> used(strokes.size(), false);
  std::vector<Stroke> chains;
  bool joined = false;
  for (size_t i = 0; i < strokes.size(); ++i) {
    if (used[i]) continue;
    used[i] = true;
    Stroke chain = std::move(strokes[i]);
    for (;;) {
      double best = 1e300;
      size_t at = strokes.size();
      int how = 0;  // 0: after the chain, 1: after it turned round, 2: before, 3: before turned
      const Heading tail = Leaving(chain, false, meeting), head = Leaving(chain, true, meeting);
      for (size_t j = 0; j < strokes.size(); ++j) {
        if (used[j]) continue;
        const Stroke& s = strokes[j];
        const Heading first = Leaving(s, true, meeting), last = Leaving(s, false, meeting);
        // Each way on: the gap and the turn of the pen, 0 straight on to 2 straight back (the
        // headings point away from the meeting).
        const double gap[4] = {Apart(chain.back(), s.front()), Apart(chain.back(), s.back()),
                               Apart(chain.front(), s.back()), Apart(chain.front(), s.front())};
        const double turn[4] = {1 + Dot(tail, first), 1 + Dot(tail, last), 1 + Dot(head, last),
                                1 + Dot(head, first)};
        for (int k = 0; k < 4; ++k) {
          const double cost = gap[k] / meeting + turn[k];
          if (gap[k] <= meeting && turn[k] < widest && cost < best) best = cost, at = j, how = k;
        }
      }
      if (at == strokes.size()) break;
      used[at] = true;
      joined = true;
      Stroke piece = std::move(strokes[at]);
      if (how == 1 || how == 3) std::reverse(piece.begin(), piece.end());
      // Pieces cut at a corner share its point, which the stroke passes once.
      auto same = [](const EnPoint& a, const EnPoint& b) { return a.x == b.x && a.y == b.y; };
      if (how <= 1) {
        const size_t skip = same(chain.back(), piece.front()) ? 1 : 0;
        chain.insert(chain.end(), piece.begin() + static_cast<std::ptrdiff_t>(skip), piece.end());
      } else {
        if (same(piece.back(), chain.front())) piece.pop_back();
        piece.insert(piece.end(), chain.begin(), chain.end());
        chain = std::move(piece);
      }
    }
    chains.push_back(std::move(chain));
  }
  if (!joined) return false;

  for (Stroke& c : chains) {
    if (Closed(c)) {
      // A bowl or loop runs anticlockwise, as hands write o, a, d, g and q.
      if (TwiceArea(c) < 0) std::reverse(c.begin(), c.end());
    } else {
      // y grows upward: a stroke ending above its start, or left of it when it runs mostly
      // across, is turned round.
      const int64_t dx = int64_t{c.back().x} - c.front().x;
      const int64_t dy = int64_t{c.back().y} - c.front().y;
      if (std::llabs(dy) > std::llabs(dx) ? dy > 0 : dx < 0) std::reverse(c.begin(), c.end());
    }
    out->insert(out->end(), c.begin(), c.end());
    out->push_back(EnPoint{-1, 1, 0});
  }
  return true;
}

bool TrimLeadIn(const EnPoint* points, int count, std::vector<EnPoint>* out) {
  out->clear();
  int first = 0;
  while (first < count && !points[first].penDown) ++first;
  int end = first;
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (int i = first; i < count; ++i) {
    if (!points[i].penDown) continue;
    if (end == i) ++end;  // the first stroke runs on while its points do
    low = std::min<int64_t>(low, points[i].y);
    high = std::max<int64_t>(high, points[i].y);
  }
  if (end - first < 3) return false;
  const double height = static_cast<double>(high - low);
  const Stroke stroke(points + first, points + end);
  const std::vector<Stroke> pieces = CutAtCorners({stroke}, std::max(2.0, kMeeting * height));
  if (pieces.size() < 2) return false;
  const Stroke& lead = pieces.front();
  const double dx = lead.back().x - lead.front().x, dy = lead.back().y - lead.front().y;
  if (!(dx > 0 && dy > kLeadSteep * dx && Apart(lead.front(), lead.back()) < kLeadLength * height &&
        static_cast<double>(lead.front().y - low) < kLeadLow * height))
    return false;
  out->assign(points, points + first);
  out->insert(out->end(), points + first + static_cast<int>(lead.size()) - 1, points + count);
  return true;
}

}  // namespace penlore::english
