#pragma once
// Data the build generated and linked into the library (penlore_embed in CMake).
#include <cstddef>
#include <cstdint>
#include <cstring>

#define PENLORE_EMBEDDED(name)                                                          \
  extern "C" __attribute__((visibility("hidden"))) const uint8_t penlore_data_##name[]; \
  extern "C" __attribute__((visibility("hidden"))) const uint8_t penlore_data_##name##_end[];

namespace penlore {

// A table of little-endian uint16 values.
struct Units {
  const uint8_t* bytes;
  size_t count;
  uint16_t operator[](size_t i) const {
    return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
};

inline Units UnitsOf(const uint8_t* begin, const uint8_t* end) {
  return {begin, static_cast<size_t>(end - begin) / 2};
}

}  // namespace penlore
