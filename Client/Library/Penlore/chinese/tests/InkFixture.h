#pragma once
// Small inks for the workspace tests: strokes given as point lists, traces boxed the way the
// segmenter boxes them, sections laid over the traces.
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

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

}  // namespace penlore
