#pragma once
// Small point and text utilities shared by the recognizers.
#include <cstddef>
#include <cstdint>

#include "penlore/HwrPoint.h"

namespace penlore {

struct ZoneTables;

// Removes consecutive duplicate points in place and updates *n.
void DedupPoints(HwrPoint* points, int* n);
// 0 when the first n bytes of a and b are equal, else 1.
int NameCmpN(const char* a, const char* b, int n);

struct HwrBox {
  int16_t minX, minY, maxX, maxY;
};
// The box of the points other than (-1, -1); all zero when there is none.
HwrBox HwrPointsBox(const HwrPoint* points, int n);

void* MemFill(void* buffer, int value, size_t n);
// Texts ended by NUL or line feed.
int LineLength(const char* text);
int LineCompare(const char* a, const char* b);
int LineCopy(char* dest, const char* src);

// Moves the real points so that the box starts at (0, 0); returns n.
int HwrPointsShift(HwrPoint* points, int n);
// Scales the real points into w x h.
void HwrPointsScale(HwrPoint* points, int n, int w, int h);
// Fits the real points into a 64 x 64 frame keeping the aspect ratio: the longer side spans
// 0-63, the shorter gets the length AspectLengths()[ratio] and is centred.
void HwrPointsFit64(HwrPoint* points, int n);

// Direction code of the unit step (dx, dy): (1,0) 0, (1,1) 1, (0,1) 2, (-1,1) 3, (-1,0) 4,
// (-1,-1) 5, (0,-1) 6, (1,-1) 7, (0,0) 8. Only the signs count.
int StepDirection(int dx, int dy);
// Adds the direction of the step (x1, y1) -> (x2, y2) at the cell of (x1, y1) of a 64 x 64
// frame: for each of the cell's zone-table entries values[8 * zone + d] += weight.
void ZoneDirStep(int16_t* values, const ZoneTables& tables, int x1, int y1, int x2, int y2);
// As ZoneDirStep, at the cells of both ends.
void ZoneDirPair(int16_t* values, const ZoneTables& tables, int x1, int y1, int x2, int y2);
// v < 0 -> 0; v >= 1024 -> 362 (the entry of 512); else round(16 * sqrt(v)).
void SqrtCompress(int16_t* values, int n);

// Calls step(x, y, x', y') for every unit step of the 8-connected line from (x1, y1) to (x2, y2).
template <typename Step>
void BresenhamSteps(int x1, int y1, int x2, int y2, Step&& step) {
  int dx = x2 > x1 ? x2 - x1 : x1 - x2;
  int dy = y2 > y1 ? y2 - y1 : y1 - y2;
  int sx = x1 < x2 ? 1 : -1;
  int sy = y1 < y2 ? 1 : -1;
  int err = dx - dy;
  int x = x1, y = y1;
  while (x != x2 || y != y2) {
    int nx = x, ny = y;
    int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      nx += sx;
    }
    if (e2 < dx) {
      err += dx;
      ny += sy;
    }
    step(x, y, nx, ny);
    x = nx;
    y = ny;
  }
}

}  // namespace penlore
