#pragma once
// The point and box types every interface of the engine passes around.
#include <cstdint>

namespace penlore {

// A point of the flat interfaces; (-1, -1) is a pen-up marker that closes a stroke.
struct HwrPoint {
  int16_t x;
  int16_t y;
};

inline bool IsPenUp(const HwrPoint& p) { return p.x == -1 && p.y == -1; }
inline constexpr HwrPoint kPenUp{-1, -1};

// A point of the ink workspace; bit 0 of flags set means pen down.
struct InkPoint {
  int32_t x;
  int32_t y;
  int32_t flags;
};

struct BBox {
  int32_t top;
  int32_t bottom;
  int32_t left;
  int32_t right;
  int32_t width;
  int32_t height;
};

}  // namespace penlore
