#include "penlore/english/EnRestroke.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace penlore::english {
namespace {

// Ends this close, as a share of the ink's height (at least 2 pad pixels), meet.
constexpr double kMeeting = 0.06;

using Stroke = std::vector<EnPoint>;

double Apart(const EnPoint& a, const EnPoint& b) {
  return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
}

// The unit direction in which a stroke leaves its first (or last) point, over about `reach`.
struct Heading {
  double x = 0, y = 0;
  Heading Reversed() const { return {-x, -y}; }
};

Heading Leaving(const Stroke& s, bool fromFirst, double reach) {
  const size_t n = s.size();
  const EnPoint& a = fromFirst ? s.front() : s.back();
  for (size_t k = 1; k < n; ++k) {
    const EnPoint& b = fromFirst ? s[k] : s[n - 1 - k];
    const double d = Apart(a, b);
    if (d >= reach || k + 1 == n)
      return d > 0 ? Heading{(b.x - a.x) / d, (b.y - a.y) / d} : Heading{};
  }
  return {};
}

double Dot(const Heading& a, const Heading& b) { return a.x * b.x + a.y * b.y; }

}  // namespace

bool RestrokeInk(const EnPoint* points, int count, std::vector<EnPoint>* out) {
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

  // Each stroke in writing order grows at either end by the unjoined stroke whose end is
  // nearest, while one meets it.
  std::vector<bool> used(strokes.size(), false);
  std::vector<Stroke> chains;
  bool joined = false;
  for (size_t i = 0; i < strokes.size(); ++i) {
    if (used[i]) continue;
    used[i] = true;
    Stroke chain = std::move(strokes[i]);
    for (;;) {
      // At a meeting of several pieces the pen goes on the straightest way.
      double best = 1e300;
      size_t at = strokes.size();
      int how = 0;  // 0: after the chain, 1: after it turned round, 2: before, 3: before turned
      const Heading out = Leaving(chain, false, meeting), in = Leaving(chain, true, meeting);
      for (size_t j = 0; j < strokes.size(); ++j) {
        if (used[j]) continue;
        const Stroke& s = strokes[j];
        const Heading sf = Leaving(s, true, meeting), sb = Leaving(s, false, meeting);
        // Each way on: the gap, and how far the pen turns (0 straight on, 2 back).
        const double cost[4] = {
            Apart(chain.back(), s.front()) / meeting + 1 - Dot(out, sf.Reversed()),
            Apart(chain.back(), s.back()) / meeting + 1 - Dot(out, sb.Reversed()),
            Apart(chain.front(), s.back()) / meeting + 1 - Dot(in, sb.Reversed()),
            Apart(chain.front(), s.front()) / meeting + 1 - Dot(in, sf.Reversed())};
        const double gaps[4] = {Apart(chain.back(), s.front()), Apart(chain.back(), s.back()),
                                Apart(chain.front(), s.back()), Apart(chain.front(), s.front())};
        for (int k = 0; k < 4; ++k)
          if (gaps[k] <= meeting && cost[k] < best) best = cost[k], at = j, how = k;
      }
      if (at == strokes.size()) break;
      used[at] = true;
      joined = true;
      Stroke piece = std::move(strokes[at]);
      if (how == 1 || how == 3) std::reverse(piece.begin(), piece.end());
      if (how <= 1) {
        chain.insert(chain.end(), piece.begin(), piece.end());
      } else {
        piece.insert(piece.end(), chain.begin(), chain.end());
        chain = std::move(piece);
      }
    }
    chains.push_back(std::move(chain));
  }
  if (!joined) return false;

  for (Stroke& c : chains) {
    // y grows upward: a stroke ending above its start, or left of it when it runs mostly
    // across, is turned round.
    const int64_t dx = int64_t{c.back().x} - c.front().x, dy = int64_t{c.back().y} - c.front().y;
    if (std::llabs(dy) > std::llabs(dx) ? dy > 0 : dx < 0) std::reverse(c.begin(), c.end());
    out->insert(out->end(), c.begin(), c.end());
    out->push_back(EnPoint{-1, 1, 0});
  }
  return true;
}

}  // namespace penlore::english
