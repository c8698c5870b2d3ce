#pragma once
// Geometric measures over the ink workspace that the character segmenter decides boundaries
// with: pen-travel gaps, overlaps of trace groups, robust sizes, direction codes and corners,
// piece coverage and crossings, and how far the context of a trace reaches. Pure functions;
// none changes the workspace or allocates.
//
// Indices are ring indices of the workspace: t, i, j, k, l traces; a, b, s sections; p, q
// points. The pieces of a trace (TracePiece) are its arcs; a piece's strength is its
// cutLikelihood. Arithmetic is 32-bit integer with truncating division and flooring shifts;
// products that ink coordinates could overflow are formed in 64 bits, and a zero divisor gives
// the neutral value of SafeDiv.
#include <cstdint>

#include "penlore/chinese/InkWorkspace.h"

namespace penlore {

// Pen travel from the last point of trace i to the first point of trace i + 1.
int32_t TraceGapDX(const InkWorkspace& ws, int32_t i);
int32_t TraceGapDY(const InkWorkspace& ws, int32_t i);
int32_t TraceGapMax(const InkWorkspace& ws, int32_t i);

// Twice the size-weighted centre of traces i..j.
int32_t GroupCenterX2(const InkWorkspace& ws, int32_t i, int32_t j);
int32_t GroupCenterY2(const InkWorkspace& ws, int32_t i, int32_t j);

// Overlap of the trace groups i..j and k..l; negative for a gap.
int32_t GroupOverlapX(const InkWorkspace& ws, int32_t i, int32_t j, int32_t k, int32_t l);
int32_t GroupOverlapY(const InkWorkspace& ws, int32_t i, int32_t j, int32_t k, int32_t l);

// Outlier-damped mean of max(width, height), width or height of the single traces i..j.
int32_t RobustTraceSize(const InkWorkspace& ws, int32_t i, int32_t j);
int32_t RobustTraceWidth(const InkWorkspace& ws, int32_t i, int32_t j);
int32_t RobustTraceHeight(const InkWorkspace& ws, int32_t i, int32_t j);

// Character size, width or height estimated over sections a..b.
int32_t EstimateCharSize(const InkWorkspace& ws, int32_t a, int32_t b);
int32_t EstimateCharWidth(const InkWorkspace& ws, int32_t a, int32_t b);
int32_t EstimateCharHeight(const InkWorkspace& ws, int32_t a, int32_t b);

// Direction of the step p -> q in 24 sectors of 15 degrees, 0 straight up, growing clockwise.
int32_t DirectionCode(const InkWorkspace& ws, int32_t p, int32_t q);
// The same for two points.
int32_t DirectionCodeOf(const InkPoint& p, const InkPoint& q);
// Circular distance of two direction codes, 0..12.
int32_t DirectionDistance(int32_t c1, int32_t c2);
// max(w, h) + min(w, h) / 2 of the box of points p and q, both sides counted + 1.
int32_t PointPairSpan(const InkWorkspace& ws, int32_t p, int32_t q);

// Walking inside trace t from point p, the first point where the direction turns by 4
// sectors or more, or the trace's end.
int32_t CornerBefore(const InkWorkspace& ws, int32_t t, int32_t p);
int32_t CornerAfter(const InkWorkspace& ws, int32_t t, int32_t p);

// From point p of trace t: the valley where a falling run turns up again after a rising one
// (-1 when the trace ends first); *start is the peak that ends the first rising run when a
// falling run follows it, else -1.
int32_t FindHook(const InkWorkspace& ws, int32_t t, int32_t p, int32_t* start);

// Lowest and highest piece that lies inside the points of traces i..j (strict: not touching
// their ends), searched around the piece ring's mark; -1, -1 when none.
void FindFeatArcs(const InkWorkspace& ws, int32_t i, int32_t j, int32_t* first, int32_t* last,
                  int strict);

// A leftward jump between two traces inside the wide section s: the trace before it, or -1.
int32_t FindBackJump(const InkWorkspace& ws, int32_t refSize, int32_t s, int32_t* found);

// Over the sections of traces i..j: whether the last one has a back jump, the average width,
// the unit count, the vertical-margin balance and the traces of the last one up to its jump.
void SegmentRunStats(const InkWorkspace& ws, int32_t refSize, int32_t i, int32_t j, int32_t* found,
                     int32_t* avgWidth, int32_t* units, int32_t* margin, int32_t* lastCount);

// How much the pieces of traces i and j cross each other.
int32_t TraceArcCrossing(const InkWorkspace& ws, int32_t i, int32_t j);
// Crossing length of two pieces inside their common box.
int32_t ArcPairCrossing(const InkWorkspace& ws, const TracePiece& a, const TracePiece& b,
                        const BBox& common);

// Percentages of how the extent of sections a..b compares with that of their pieces; 100 when
// they carry no pieces.
void GroupArcCoverage(const InkWorkspace& ws, int32_t a, int32_t b, int32_t refW, int32_t refH,
                      int32_t* all, int32_t* x, int32_t* y);

// Offsets between boxes A and B measured through the end and the start of trace t (C unused).
void JoinOffsets(const InkWorkspace& ws, const BBox& A, const BBox& B, const BBox& C, int32_t t,
                 int32_t* dx, int32_t* dy);

// Percentages (not capped) of how much the pieces of the groups i..j and k..l cover the band
// where the groups' boxes overlap.
void ShadowOverlap(const InkWorkspace& ws, int32_t i, int32_t j, int32_t k, int32_t l, int32_t* x,
                   int32_t* y);

// The traces around trace t, inside its section, that belong with it.
void TraceContext(const InkWorkspace& ws, int32_t t, int32_t refSize, int32_t* first,
                  int32_t* last);

// Where the character holding trace t ends; true when the break right after t scores above
// 54. The scores combine as p + (100 - p) * r / 100, so they stay percentages.
bool FindCharEnd(const InkWorkspace& ws, int32_t t, int32_t refSize, int32_t* first, int32_t* last,
                 int32_t* startScore, int32_t* endScore);

}  // namespace penlore
