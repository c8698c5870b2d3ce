#pragma once
// A small ink fixture for the engine's tests, drawn from the packaged stroke data with seeds
// that training never uses.
#include <string>

namespace penlore::tools {

// The fixture file's text: one ink per line, "<kind> <text> <x,y points, -1,-1 ending each
// stroke>", kinds "clean", "jittered" (single characters) and "line" (a short written line).
std::string InkFixtureText(const std::string& strokeFolder);

}  // namespace penlore::tools
