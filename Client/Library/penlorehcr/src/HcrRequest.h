#pragma once
// The recognition request: engine settings and ink points from JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PenloreApi.h"

namespace penlorehcr {

constexpr uint32_t kChineseWriting = 0x80000100;

struct HcrRequest {
  int manner = 0;    // engine mode, parameter 2
  int mode = 0;      // sub-flags, parameter 1
  uint32_t lan = 0;  // recognition type, parameter 0
  std::vector<InkPoint> points;
};

// Nothing for text that is not a JSON object, a member of the wrong kind (a text for a
// number, a negative lan, data that is not an array, an element that is not a pair of
// integers). Missing members read as 0 and no points; coordinates are cut to 16 bits.
std::optional<HcrRequest> ParseHcrRequest(const std::string& json);

}  // namespace penlorehcr
