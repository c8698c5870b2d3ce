#pragma once
// The bus's one clock: local wall time as a Windows file time. Record deadlines live in it,
// and tests take it over through the platform's test clock.
#include <cstdint>

namespace sendling {

constexpr int64_t kFileTimeUnitsPerSecond = 10000000;  // 100 ns units
constexpr int64_t kHalfSecond = kFileTimeUnitsPerSecond / 2;

// Now, read as local time and converted to a file time (100 ns units since 1601-01-01).
int64_t LocalFileTimeNow();

}  // namespace sendling
