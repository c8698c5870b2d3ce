#pragma once
// What the scripted English recognizer was asked, for tests linked against it.
#include <cstdint>
#include <string>
#include <vector>

namespace penlore::testing {

struct EnCall {
  std::string name;
  std::vector<std::string> args;
};
std::vector<EnCall>& EnCalls();

// What RecognizeInk answers: per call the next list of words (the last list again once they
// run out), each with its word boundaries last word first.
struct EnWord {
  std::string text;
  std::vector<int32_t> boundaries;
};
struct EnScript {
  std::vector<std::vector<EnWord>> answers;
  size_t next = 0;
  std::vector<std::vector<int32_t>> inks;  // x, y, pen flag of every point handed over
  std::vector<int32_t> segmentPoints;      // first point of each segment
};
EnScript& EnScripted();

}  // namespace penlore::testing
