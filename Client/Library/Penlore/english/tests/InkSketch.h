#pragma once
// Sketched ink for the English recognizer's tests: strokes given as polylines (y grows upward),
// sampled at a chosen spacing, with pen-ups between strokes, an optional shear and offset.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "penlore/english/EnInk.h"

namespace penlore::english::testing {

struct P {
  double x, y;
};
using Polyline = std::vector<P>;

class InkSketch {
 public:
  explicit InkSketch(double spacing = 3) : spacing_(spacing) {}

  // One stroke through the corners, a point every `spacing` units along it and at the end.
  InkSketch& Stroke(const Polyline& corners) {
    strokes_.push_back(corners);
    return *this;
  }
  // x += k * y (a right-leaning writing for k > 0), applied before the offset.
  InkSketch& Shear(double k) {
    shear_ = k;
    return *this;
  }
  InkSketch& Offset(double dx, double dy) {
    dx_ = dx;
    dy_ = dy;
    return *this;
  }
  // Pen-up points written before the first stroke.
  InkSketch& LeadingPenUps(int n) {
    leading_ = n;
    return *this;
  }

  // The points as the engine passes them: pen-down points with flags 1, each stroke closed by a
  // pen-up point (-1, -1) with flags 0.
  std::vector<InkPoint> Points() const {
    std::vector<InkPoint> out(static_cast<size_t>(leading_), InkPoint{-1, -1, 0});
    for (const Polyline& s : strokes_) {
      for (const P& p : Sample(s)) {
        const double x = p.x + shear_ * p.y + dx_, y = p.y + dy_;
        out.push_back(InkPoint{static_cast<int32_t>(std::lround(x)),
                               static_cast<int32_t>(std::lround(y)), 1});
      }
      out.push_back(InkPoint{-1, -1, 0});
    }
    return out;
  }

 private:
  Polyline Sample(const Polyline& s) const {
    Polyline out;
    if (s.empty()) return out;
    out.push_back(s.front());
    double carry = 0;
    for (size_t i = 1; i < s.size(); ++i) {
      const double dx = s[i].x - s[i - 1].x, dy = s[i].y - s[i - 1].y;
      const double len = std::hypot(dx, dy);
      double d = spacing_ - carry;
      for (; d < len; d += spacing_)
        out.push_back(P{s[i - 1].x + dx * d / len, s[i - 1].y + dy * d / len});
      carry = len - (d - spacing_);
    }
    if (s.size() > 1) out.push_back(s.back());
    return out;
  }

  double spacing_;
  double shear_ = 0, dx_ = 0, dy_ = 0;
  int leading_ = 0;
  std::vector<Polyline> strokes_;
};

inline constexpr double kPi = 3.14159265358979323846;

// An elliptic arc from startDeg, turning sweepDeg (counter-clockwise when positive).
inline Polyline Arc(double cx, double cy, double rx, double ry, double startDeg, double sweepDeg,
                    int corners = 48) {
  Polyline out;
  for (int i = 0; i <= corners; ++i) {
    const double a = (startDeg + sweepDeg * i / corners) * kPi / 180;
    out.push_back(P{cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return out;
}

// A cursive run of `humps` arches ("nnn" without ascenders) standing on y = base: each rise and
// each fall is one y-run of the given height and half the pitch wide. The strokes are upright:
// halfway up and halfway down the pen moves straight up or down, and the ink turns least there.
inline Polyline Humps(double x0, double base, double height, double pitch, int humps) {
  Polyline out;
  const int perHump = 32;
  for (int i = 0; i <= humps * perHump; ++i) {
    const double t = static_cast<double>(i) / perHump;
    out.push_back(P{x0 + pitch * (t + std::sin(4 * kPi * t) / (4 * kPi)),
                    base + height * (1 - std::cos(2 * kPi * t)) / 2});
  }
  return out;
}

// The whole sketch in one batch, as the word recognizer feeds it.
inline int ProcessAll(EnInk& ink, std::vector<InkPoint> pts, bool final = true) {
  int n = static_cast<int>(pts.size());
  return ink.Process(pts.data(), &n, final);
}

inline std::unique_ptr<EnInk> NewInk() { return std::make_unique<EnInk>(); }

// A word of three arches followed by a letter drawn as `strokes`, all in one batch.
inline std::unique_ptr<EnInk> WordWith(const std::vector<Polyline>& strokes) {
  InkSketch sketch;
  sketch.Stroke(Humps(0, 0, 60, 40, 3));
  for (const Polyline& s : strokes) sketch.Stroke(s);
  auto ink = NewInk();
  EXPECT_EQ(ProcessAll(*ink, sketch.Points()), 0);
  return ink;
}

}  // namespace penlore::english::testing
