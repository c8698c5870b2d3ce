#pragma once
// Small inks for the workspace tests: strokes given as point lists, traces boxed the way the
// segmenter boxes them, sections laid over the traces.
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkWorkspace.h"

namespace penlore {

struct Pt {
  int x, y;
};

inline std::unique_ptr<InkWorkspace> NewWorkspace() { return std::make_unique<InkWorkspace>(); }

// One stroke with its closing pen-up point; its traces get the box of their points.
inline int AddStroke(InkWorkspace& ws, std::initializer_list<Pt> pts) {
  std::vector<InkPoint> batch;
  for (const Pt& p : pts) batch.push_back(InkPoint{p.x, p.y, 1});
  batch.push_back(InkPoint{-1, -1, 0});
  if (!ws.points.AddPoints(batch.data(), static_cast<int>(batch.size()))) return 0;
  if (!ws.BuildTraces()) return 0;
  for (int t = ws.traces.Mark(); t < ws.traces.Tail(); ++t) {
    ws.traces.At(t)->box = ws.PointsBox(ws.Trace(t).firstPoint, ws.Trace(t).lastPoint);
  }
  return 1;
}

// Sections over the traces: each pair is a first and last trace.
inline void SetSections(InkWorkspace& ws, std::initializer_list<std::pair<int, int>> runs) {
  ws.sections.Clear();
  for (const auto& r : runs) {
    int s = ws.sections.Tail();
    ws.sections.Push(InkSection{r.first, r.second, {}});
    for (int t = r.first; t <= r.second; ++t) ws.traces.At(t)->section = s;
    ws.sections.At(s)->box = ws.TracesBox(r.first, r.second);
  }
}

inline void AddPiece(InkWorkspace& ws, int trace, int firstPoint, int lastPoint,
                     int likelihood = 0) {
  TracePiece p;
  p.trace = trace;
  p.firstPoint = firstPoint;
  p.lastPoint = lastPoint;
  p.box = ws.PointsBox(firstPoint, lastPoint);
  p.cutLikelihood = likelihood;
  ws.pieces.Push(p);
}

// n + 1 evenly spaced pen-down points from a to b.
inline std::vector<InkPoint> LinePoints(Pt a, Pt b, int n) {
  std::vector<InkPoint> v;
  for (int i = 0; i <= n; ++i) {
    v.push_back(InkPoint{a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n, 1});
  }
  return v;
}

// A polyline through the corners, n steps per leg.
inline std::vector<InkPoint> PathPoints(std::initializer_list<Pt> corners, int n) {
  std::vector<InkPoint> v;
  const Pt* prev = nullptr;
  for (const Pt& c : corners) {
    if (prev != nullptr) {
      std::vector<InkPoint> leg = LinePoints(*prev, c, n);
      v.insert(v.end(), v.empty() ? leg.begin() : leg.begin() + 1, leg.end());
    }
    prev = &c;
  }
  return v;
}

// A workspace and its segmenter writing on a line 60 high: centre 30, character size 41.
struct Writing {
  std::unique_ptr<InkWorkspace> ws = std::make_unique<InkWorkspace>();
  std::unique_ptr<CharSegmenter> seg = std::make_unique<CharSegmenter>(ws.get());

  explicit Writing(int mode = SEG_LINE) {
    seg->SetMode(mode);
    seg->SetWritingArea(0, 0, 1000, 60);
    seg->Reset();
  }
  int Stroke(std::vector<InkPoint> pts) {
    pts.push_back(InkPoint{-1, -1, 0});
    return seg->AddStroke(pts.data(), static_cast<int>(pts.size()));
  }
  int Stroke(Pt a, Pt b) { return Stroke(LinePoints(a, b, 8)); }
  // A cross 40 wide at x: a bar, then a post through its middle.
  void Cross(int x) {
    Stroke({x, 30}, {x + 40, 30});
    Stroke({x + 20, 10}, {x + 20, 50});
  }
  // First and last trace of each section.
  std::vector<std::pair<int, int>> Sections() const {
    std::vector<std::pair<int, int>> out;
    for (int s = ws->sections.Head(); s < ws->sections.Tail(); ++s) {
      out.emplace_back(ws->Section(s).firstTrace, ws->Section(s).lastTrace);
    }
    return out;
  }
  std::vector<int> CutKeys() const {
    std::vector<int> out;
    for (int i = seg->cutList.Head(); i < seg->cutList.Tail(); ++i) {
      out.push_back(seg->cutList.At(i)->key);
    }
    return out;
  }
};

}  // namespace penlore
