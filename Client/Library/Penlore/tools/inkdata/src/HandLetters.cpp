/*
 * Turns tables of control points into the glyphs of a handwritten font, and separately roughens
 * finished word ink the way a pad and a hand do. For the font, each table entry is parsed into
 * strokes of control points, the points are shifted at random, and every stroke is drawn as curves
 * that break at its corners; the result replaces the printed glyph in a copy of the caller's font.
 * For the ink, a set of distortion strengths is drawn first and then applied to one word in place.
 * Both draw from the caller's generator, so the order and number of draws are part of the result.
 */
#include "penlore/tools/HandLetters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace penlore::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Applies to x and to the width alike, so a capital keeps its side room: 'M' is 11 wide in the
// table and gets lround(15.4) = 15.
constexpr double kCapitalWidth = 1.4;

// Control points "x,y" in the Hershey frame; a trailing '*' makes a corner (the pen turns
// there instead of curving through), ';' starts the next stroke. Small letters enter at
// (0, 5) and leave at (width, 5) rising, or at the x-height for the top exits, so that the
// word drawer joins them where a hand would.
struct HandGlyph {
  char c;
  // Becomes the right bearing. A joining small letter's exit stroke has to end at this x, or it
  // won't meet the next letter's entry at x 0.
  int width;
  const char* strokes;
};

const HandGlyph kHand[] = {
    {'a', 9, "0,5 3,2.5 6,0.5 3.5,0 1,2 0.5,6 2,9 4.5,7.5 6.5,0* 6.5,7 7.5,9 9,5"},
    {'b', 8, "0,5 3,-4 3.5,-10 2.5,-12 1,-10 1,-2 1,8 3,9 6,7.5 6.5,3 5,1 3,2* 5.5,1.5 8,1"},
    {'c', 7, "0,5 3,2 6,0.5 5.5,0 2.5,0.5 0.5,4 1.5,8.5 4,9 7,5"},
    {'d', 9, "0,5 3,2.5 6,0.5 3.5,0 1,2 0.5,6 2,9 4.5,7.5 7,-12* 6.5,7 7.5,9 9,5"},
    {'e', 7, "0,5 4,4.5 6,2 5,0 3,0.5 1,4 1.5,8 4,9 7,5"},
    {'f', 7, "0,5 3,-2 5,-10 4,-12 2.5,-10 2.5,0 2.5,19 1.5,20 1,18 3,11 5,8 7,5"},
    {'g', 8,
     "0,5 3,2.5 6,0.5 3.5,0 1,2 0.5,6 2,9 4.5,7.5 6.5,0* 6.5,18 5,20.5 2.5,20 3,15 6,10 8,5"},
    {'h', 9, "0,5 3,-4 3.5,-10 2.5,-12 1,-10 1,9* 2,4 4.5,0.5 6,1 6.5,4 6.5,8 7.5,9 9,5"},
    {'i', 6, "0,5 2,3 3,0.5* 3,7 4,9 6,5; 3,-4 3.4,-4.3"},
    {'j', 6, "0,5 2,3 3,0.5* 3,18 2,20.5 0.5,19 1.5,15 4,10 6,5; 3,-4 3.4,-4.3"},
    {'k', 8, "0,5 3,-4 3.5,-10 2.5,-12 1,-10 1,9* 2,4 5,0.5 6.5,1.5 5,4 2,4.5* 5,6 6.5,9 8,5"},
    {'l', 5, "0,5 3,-4 3.5,-10 2.5,-12 1,-10 1,7 2,9 5,5"},
    {'m', 12, "0,5 1.5,3 2,0.5* 2,9* 3,3 4.5,0.5 6,2 6,9* 7,3 8.5,0.5 10,2 10,8 11,9 12,5"},
    {'n', 9, "0,5 1.5,3 2,0.5* 2,9* 3,3 4.5,0.5 6,2 6,8 7,9 9,5"},
    {'o', 8, "0,5 3,2 5,0.5* 2.5,0.5 0.5,4 2,9 5,8 6.5,4 5,0.5* 7,1 8,1"},
    {'p', 9, "0,5 2,2 2.5,0* 2.5,20* 2.5,4 5,0.5 7,2 6.5,7 3,9* 6,8 9,5"},
    {'q', 9, "0,5 3,2.5 6,0.5 3.5,0 1,2 0.5,6 2,9 4.5,7.5 6.5,0* 6.5,20 5.5,19.5 6.5,14 9,7"},
    {'r', 8, "0,5 2,2 3,-0.5* 4.5,1.5 6,1* 5.5,5 6,9 8,5"},
    {'s', 7, "0,5 3,2 4,-0.5* 6,4 5,8 2.5,9 1,8* 4,9 7,5"},
    {'t', 6, "0,5 2,2 3,-6* 3,7 4,9 6,5; 0.5,0 6,-0.3"},
    {'u', 10, "0,5 1.5,3 2,0.5* 1.5,6 3,9 5,8 6.5,5 7,0.5* 7,7 8,9 10,5"},
    {'v', 8, "0,5 1.5,3 2,0.5* 2,4 4,9* 6,4 6.5,1 6,0* 8,1"},
    {'w', 11, "0,5 1.5,3 2,0.5* 1.5,6 3,9 5,7 5.5,3* 6,7 7.5,9 9,7 9.5,1.5 9,0.5* 11,1"},
    {'x', 9, "0,5 2,1.5 3.5,0.5 5,2 6,6 7.5,9 9,5; 6.5,0.5 2.5,9"},
    {'y', 10, "0,5 1.5,3 2,0.5* 1.5,6 3,9 5,8 6.5,5 7,0.5* 7,18 5.5,20.5 4,19.5 5,15 8,10 10,5"},
    {'z', 8, "0,5 2,1 6,0.5* 1,9* 6,9 8,7"},
    {'A', 10, "0,9 4.5,-12* 9,9; 2,2 7,2"},
    {'B', 9, "1,-12 1,9; 1,-12 5,-12 7.5,-9.5 6,-2 1,-1.5* 6.5,-1 8.5,3 6.5,8 1,9"},
    {'C', 9, "8.5,-9 6,-12 3,-11.5 0.5,-6 0.5,3 3,9 6,8.5 8.5,6"},
    {'D', 10, "1,-12 1,9; 1,-12 5,-11.5 8.5,-6 8.5,3 5,8.5 1,9"},
    {'E', 9, "8,-12 1,-12* 1,9* 8,9; 1,-1.5 6,-1.5"},
    {'F', 8, "8,-12 1,-12* 1,9; 1,-1.5 6,-1.5"},
    {'G', 10, "8.5,-9 6,-12 3,-11.5 0.5,-6 0.5,3 3,9 6,8.5 8.5,4 8.5,0* 5,0"},
    {'H', 10, "1,-12 1,9; 8,-12 8,9; 1,-1.5 8,-1.5"},
    {'I', 8, "4,-12 4,9; 1,-12 7,-12; 1,9 7,9"},
    {'J', 9, "7,-12 7,5 5,9 2,9 0,6"},
    {'K', 9, "1,-12 1,9; 8,-12 1,1* 8,9"},
    {'L', 9, "1,-12 1,9* 8,9"},
    {'M', 11, "1,9 1.5,-12* 5.5,5* 9.5,-12* 10,9"},
    {'N', 9, "1,9 1,-12* 8,9* 8,-12"},
    {'O', 10, "5,-12 1.5,-9 0.5,-2 2,6 5,9 8,6 9.5,-2 8.5,-9 5,-12 3.5,-11"},
    {'P', 9, "1,-12 1,9; 1,-12 6,-12 8.5,-9 8,-3 5,-1 1,-1"},
    {'Q', 10, "5,-12 1.5,-9 0.5,-2 2,6 5,9 8,6 9.5,-2 8.5,-9 5,-12 3.5,-11; 5.5,3 9,10"},
    {'R', 9, "1,-12 1,9; 1,-12 6,-12 8.5,-9 8,-3 5,-1 1,-1* 8,9"},
    {'S', 9, "8,-10 5,-12 2,-11 1,-7 3,-3 7,0 8,4 6,8.5 3,9 0.5,6"},
    {'T', 9, "0,-12 9,-12; 4.5,-12 4.5,9"},
    {'U', 10, "0.5,-12 0.5,4 3,9 6,9 8.5,4 8.5,-12"},
    {'V', 9, "0,-12 4.5,9* 9,-12"},
    {'W', 12, "0,-12 3,9* 6,-5* 9,9* 12,-12"},
    {'X', 9, "0,-12 9,9; 9,-12 0,9"},
    {'Y', 9, "0,-12 4.5,-1* 9,-12; 4.5,-1 4.5,9"},
    {'Z', 9, "0,-12 9,-12* 0,9* 9,9"},
};

// The same hand's plain forms: ascenders as straight stems the entry stroke runs up to (no
// loops), and the r and y of printing, the r's arm leading on to the next letter. Many hands
// join their letters this way.
const HandGlyph kPlain[] = {
    {'b', 8, "0,5 1.5,-3 2.5,-12* 2.5,9* 2.5,4 4.5,1 6.5,2 7,5 5.5,8.5 3,8.5* 5.5,7 8,5"},
    {'h', 9, "0,5 1.5,-3 2.5,-12* 2.5,9* 3,3 4.5,0.5 6,1 6.5,4 6.5,8 7.5,9 9,5"},
    {'k', 9, "0,5 1.5,-3 2.5,-12* 2.5,9* 3,4 5.5,0.5 7,1.5 5.5,4 2.5,4.5* 5.5,6 7,9 9,5"},
    {'l', 5, "0,5 1.5,-3 3,-12* 3,9* 5,5"},
    {'r', 7, "0,5 1.5,3 2,0.5* 2,9* 2.5,4 4,1.5 6,1 7,2"},
    {'y', 10, "0,5 1.5,3 2,0.5* 3,9; 9.5,0.5 5.5,9 3,19"},
};

// One parsed control point; corner tells DrawStroke to end the smooth run here and start another.
struct Control {
  Point2 p;
  bool corner;
};

// Splits on white space, so a point may hold no blank between x and y. For 'i', "3,0.5*" gives a
// corner at (3, 0.5), and "6,5;" gives the last point of the first stroke, after which "3,-4
// 3.4,-4.3" becomes the dot.
std::vector<std::vector<Control>> ParseStrokes(const char* text) {
  std::vector<std::vector<Control>> out(1);
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    if (item == ";") {
      out.emplace_back();
      continue;
    }
    const bool endsStroke = item.back() == ';';
    // The ';' comes off before the '*' is looked for, so a corner that also ends a stroke must be
    // written "x,y*;".
    if (endsStroke) item.pop_back();
    const bool corner = !item.empty() && item.back() == '*';
    if (corner) item.pop_back();
    // Each token needs its comma: without one, npos + 1 wraps to 0 and the same number is read for
    // both x and y.
    const size_t comma = item.find(',');
    out.back().push_back(
        {{std::atof(item.substr(0, comma).c_str()), std::atof(item.substr(comma + 1).c_str())},
         corner});
    if (endsStroke) out.emplace_back();
  }
  // A text that ends in ';', or an empty one, leaves an open stroke without points; it is dropped
  // here.
  if (out.back().empty()) out.pop_back();
  return out;
}

// A Catmull-Rom curve through the points of one smooth run, eight pieces per span.
void CurveThrough(const std::vector<Point2>& run, Polyline* out) {
  const size_t n = run.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    // The curve passes through p1 and p2, with p0 and p3 only setting its direction there. At the
    // ends of a run the missing neighbour is the end point itself, so a run of two points stays a
    // straight line.
    const Point2 p0 = run[i == 0 ? 0 : i - 1], p1 = run[i], p2 = run[i + 1];
    const Point2 p3 = run[i + 2 < n ? i + 2 : n - 1];
    // A span's point at t = 0 is the previous span's last point, so it is added only when the
    // stroke is still empty. This holds across corners too, as the next run starts on the corner:
    // a stroke of m control points gives 8 * (m - 1) + 1 points, 41 for the six of the 'i' stem.
    for (int k = out->empty() ? 0 : 1; k <= 8; ++k) {
      const double t = k / 8.0, t2 = t * t, t3 = t2 * t;
      auto at = [&](double a, double b, double c, double d) {
        return 0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2 +
                      (-a + 3 * b - 3 * c + d) * t3);
      };
      out->push_back({at(p0.x, p1.x, p2.x, p3.x), at(p0.y, p1.y, p2.y, p3.y)});
    }
  }
  // A run of one point has no span to draw; it arises from a stroke with a single control point,
  // which would otherwise vanish.
  if (n == 1) out->push_back(run[0]);
}

Polyline DrawStroke(const std::vector<Control>& controls) {
  Polyline out;
  std::vector<Point2> run;
  for (size_t i = 0; i < controls.size(); ++i) {
    run.push_back(controls[i].p);
    // A corner on the first or last control point has no effect, since there is no curve on one
    // side of it to break.
    if (controls[i].corner && i + 1 < controls.size() && run.size() > 1) {
      CurveThrough(run, &out);
      // The corner opens the next run as well, which keeps the stroke connected while neither
      // side's curve bends towards the other's points.
      run.assign(1, controls[i].p);
    }
  }
  CurveThrough(run, &out);
  return out;
}

}  // namespace

// Starts from a full copy of the printed font, so whatever the table lacks stays as it was. Two
// normal numbers are drawn per control point, even when wobble is 0; a plain form with another
// number of points therefore shifts all later draws.
HersheyFont HandLetterFont(const HersheyFont& printed, Rng& rng, double wobble, bool plain) {
  HersheyFont font = printed;
  font.name = "hand";
  for (const HandGlyph& letter : kHand) {
    const HandGlyph* form = &letter;
    for (const HandGlyph& p : kPlain)
      if (plain && p.c == letter.c) form = &p;
    const HandGlyph& h = *form;
    const int index = h.c - 32;
    // Letters past the end of a short printed font are skipped before drawing any number, and the
    // font never grows. The index counts from the space: 'a' is 97 - 32 = 65.
    if (index < 0 || index >= static_cast<int>(font.glyphs.size())) continue;
    // Capitals are written wider than the table draws them.
    const double wide = h.c >= 'A' && h.c <= 'Z' ? kCapitalWidth : 1.0;
    HersheyGlyph g;
    g.left = 0;
    g.right = static_cast<int>(std::lround(h.width * wide));
    for (std::vector<Control>& stroke : ParseStrokes(h.strokes)) {
      for (Control& c : stroke) {
        // The wobble is added after widening, so its deviation is the same in x and y for capitals
        // too. It moves control points, not the finished curve, which keeps the line smooth.
        c.p.x = c.p.x * wide + rng.Normal() * wobble;
        c.p.y += rng.Normal() * wobble;
      }
      g.strokes.push_back(DrawStroke(stroke));
      // One extra per stroke covers the pen-ups between strokes and the bearing pair: the 'i'
      // counts 41 + 1 + 9 + 1 = 52.
      g.vertices += static_cast<int>(g.strokes.back().size()) + 1;
    }
    font.glyphs[static_cast<size_t>(index)] = std::move(g);
  }
  return font;
}

InkDistortion DrawInkDistortion(Rng& rng) {
  InkDistortion d;
  d.rotation = rng.Uniform(-8, 8) * kPi / 180;
  d.shear = rng.Uniform(-0.25, 0.25);
  d.scaleX = rng.Uniform(0.8, 1.25);
  d.scaleY = rng.Uniform(0.8, 1.25);
  // One number decides the noise, so dense and sparse never occur together: 35% of words get dense
  // noise, 25% sparse and 40% neither. Sample loss and unevenness are decided independently of it.
  const double kind = rng.Uniform();
  if (kind < 0.35)
    d.noise = rng.Uniform(0.3, 1.5);
  else if (kind < 0.6)
    d.sparseNoise = rng.Uniform(1, 3);
  if (rng.Uniform() < 0.4) d.drop = rng.Uniform(0.05, 0.3);
  if (rng.Uniform() < 0.4) d.uneven = rng.Uniform(0.1, 0.45);
  return d;
}

// Works in two passes: the first finds the centre, the second moves the samples in doubles, which
// are rounded once at the end. xs and ys run parallel to out, entry for entry.
void DistortWord(WordInk* ink, const InkDistortion& d, Rng& rng) {
  double cx = 0, cy = 0, n = 0, minX = 1e18, minY = 1e18;
  for (const LabelledPoint& p : ink->points) {
    // Stroke ends hold (-1, -1), which would pull the centre towards the pad's corner.
    if (p.label < 0) continue;
    cx += p.x, cy += p.y, n += 1;
  }
  // Ink without a written point is left as it is; there is no centre to divide out.
  if (n == 0) return;
  cx /= n, cy /= n;
  const double c = std::cos(d.rotation), s = std::sin(d.rotation);
  std::vector<LabelledPoint> out;
  std::vector<double> xs, ys;
  out.reserve(ink->points.size());
  size_t strokeStart = 0;
  for (size_t i = 0; i < ink->points.size(); ++i) {
    const LabelledPoint& p = ink->points[i];
    if (p.label < 0) {
      out.push_back(p);
      // Filler that keeps the arrays in step with out; the last loop skips it.
      xs.push_back(-1), ys.push_back(-1);
      strokeStart = out.size();
      continue;
    }
    // Uneven sampling: a sample slides towards its neighbour along the stroke.
    double x = p.x, y = p.y;
    if (d.uneven > 0 && i + 1 < ink->points.size() && ink->points[i + 1].label >= 0) {
      // The slide only goes forward and covers at most 0.9 of the way: from x 10 towards 20 with t
      // = 0.6 the sample lands on 16. The neighbour is read from the original points, so slides
      // don't add up.
      const double t = std::abs(rng.Normal()) * d.uneven;
      x += (ink->points[i + 1].x - x) * std::min(t, 0.9);
      y += (ink->points[i + 1].y - y) * std::min(t, 0.9);
    }
    // Samples are lost, but never the first or last of a stroke.
    const bool last = i + 1 >= ink->points.size() || ink->points[i + 1].label < 0;
    if (d.drop > 0 && out.size() > strokeStart && !last && rng.Uniform() < d.drop) continue;
    // Scaling comes first, then rotation about the centre. The shear uses the height before
    // rotation; y points down, so with shear 0.25 a point 20 above the centre moves 5 to the
    // right.
    const double u = (x - cx) * d.scaleX, v = (y - cy) * d.scaleY;
    double rx = u * c - v * s + d.shear * -v, ry = u * s + v * c;
    rx += rng.Normal() * d.noise;
    ry += rng.Normal() * d.noise;
    // One sample in eight on average gets the larger sparse deviation.
    if (d.sparseNoise > 0 && rng.Uniform() < 0.125) {
      rx += rng.Normal() * d.sparseNoise;
      ry += rng.Normal() * d.sparseNoise;
    }
    out.push_back(p);
    xs.push_back(rx + cx), ys.push_back(ry + cy);
    minX = std::min(minX, rx + cx), minY = std::min(minY, ry + cy);
  }
  // Back into the pad's frame, the word's corner where it was.
  const double dx = minX < 20 ? 20 - minX : 0, dy = minY < 20 ? 20 - minY : 0;
  // The shift only goes right or down: a leftmost x of 12 gives dx = 8, one of 35 gives 0. No
  // written point ends below 20, so none can look like a stroke end.
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].label < 0) continue;
    out[i].x = static_cast<int32_t>(std::lround(xs[i] + dx));
    out[i].y = static_cast<int32_t>(std::lround(ys[i] + dy));
  }
  // Replaced only now, because the loop above still reads neighbours from the old points.
  ink->points = std::move(out);
}

}  // namespace penlore::tools
