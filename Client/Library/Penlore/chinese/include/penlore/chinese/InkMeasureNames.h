#pragma once
// The segmenter's own names for the ink measures, so its passes read as they were designed.
// Each name is the measure itself, not a second implementation.
//
//   segmenter name        measure                 segmenter name        measure
//   Step                  TraceGapMax             PieceSearch           FindFeatArcs
//   AvgSize/Width/Height  RobustTrace...          InkDensity            GroupArcCoverage
//   CentreX2, CentreY2    GroupCenterX2/Y2        OverlapShares         ShadowOverlap
//   SizeEstimate          EstimateCharSize        ScriptMeasures        SegmentRunStats
//   WidthEstimate         EstimateCharWidth       FreeContext           TraceContext
//   HeightEstimate        EstimateCharHeight      BoundaryReliability   FindCharEnd
//   NextTurn, PrevTurn    CornerAfter/Before      FindRisingRun         FindHook (its start
//   Extent                PointPairSpan                                 is the peak)
//   TraceOverlap          TraceArcCrossing        CentreOffsets         JoinOffsets
//
// The workspace's TracesWidth, SectionsWidth and SectionsBox are the span and box shorthands
// of the measures; its TraceRangeBox is their box of the points of a trace range.
#include "penlore/chinese/InkMeasures.h"

namespace penlore {

inline constexpr auto& Step = TraceGapMax;
inline constexpr auto& AvgSize = RobustTraceSize;
inline constexpr auto& AvgWidth = RobustTraceWidth;
inline constexpr auto& AvgHeight = RobustTraceHeight;
inline constexpr auto& CentreX2 = GroupCenterX2;
inline constexpr auto& CentreY2 = GroupCenterY2;
inline constexpr auto& SizeEstimate = EstimateCharSize;
inline constexpr auto& WidthEstimate = EstimateCharWidth;
inline constexpr auto& HeightEstimate = EstimateCharHeight;
inline constexpr auto& NextTurn = CornerAfter;
inline constexpr auto& PrevTurn = CornerBefore;
inline constexpr auto& Extent = PointPairSpan;
inline constexpr auto& FindRisingRun = FindHook;
inline constexpr auto& PieceSearch = FindFeatArcs;
inline constexpr auto& InkDensity = GroupArcCoverage;
inline constexpr auto& ScriptMeasures = SegmentRunStats;
inline constexpr auto& TraceOverlap = TraceArcCrossing;
inline constexpr auto& FreeContext = TraceContext;

// The character width and height the segmenter passes are not part of the measure.
inline void OverlapShares(const InkWorkspace& ws, int32_t a, int32_t b, int32_t c, int32_t d,
                          int32_t /*charWidth*/, int32_t /*charHeight*/, int32_t* sx, int32_t* sy) {
  ShadowOverlap(ws, a, b, c, d, sx, sy);
}

inline void CentreOffsets(const InkWorkspace& ws, const BBox& L, const BBox& R, int32_t t,
                          int32_t* ox, int32_t* oy) {
  JoinOffsets(ws, L, R, BBox{}, t, ox, oy);
}

// Answers 1 when the boundary right after trace a is reliable.
inline int BoundaryReliability(const InkWorkspace& ws, int32_t a, int32_t size, int32_t* sTr,
                               int32_t* eTr, int32_t* reliaI, int32_t* reliaII) {
  return FindCharEnd(ws, a, size, sTr, eTr, reliaI, reliaII) ? 1 : 0;
}

}  // namespace penlore
