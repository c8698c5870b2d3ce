#pragma once
// Points, sizes and rectangles with the Windows layout, shared by pictures and windows.
#include <cstdint>

namespace platform {

using LONG = int32_t;

struct POINT {
  LONG x = 0, y = 0;
};
struct SIZE {
  LONG cx = 0, cy = 0;
};
struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
  LONG width() const { return right - left; }
  LONG height() const { return bottom - top; }
  bool Contains(LONG x, LONG y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const RECT& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

}  // namespace platform
