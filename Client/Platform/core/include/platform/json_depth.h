#pragma once
// Every JSON text from outside a program is checked with this before any library parses it:
// the parsers the suite uses (RapidJSON's default mode, JsonCpp, Boost.PropertyTree) recurse
// once per nesting level, so a few hundred kilobytes of "[[[[" would overflow the stack.
// Real messages nest a handful of levels; anything deeper is refused as a parse error.
#include <cstddef>
#include <string_view>

namespace platform {

constexpr std::size_t kJsonMaxDepth = 256;

// True when no object or array in `text` nests deeper than `max_depth`. Brackets inside
// strings (escapes included) do not count. Malformed text passes when shallow: reporting
// it is the parser's job.
bool JsonNestingWithin(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

}  // namespace platform
