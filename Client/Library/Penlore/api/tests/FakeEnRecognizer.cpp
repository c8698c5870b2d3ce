// A scripted English recognizer linked in place of the real one: it records every call.
#include "FakeEnRecognizer.h"

#include <algorithm>

#include "penlore/english/EnRecognizer.h"

namespace penlore::testing {

// The list is a function-local static, made on first use and shared by the whole process. Nothing
// in this file empties it, so the calls of an earlier test stay in it until a test clears them.
std::vector<EnCall>& EnCalls() {
  static std::vector<EnCall> calls;
  return calls;
}

EnScript& EnScripted() {
  static EnScript script;
  return script;
}

}  // namespace penlore::testing

namespace penlore::english {

using testing::EnCalls;
using testing::EnScripted;

namespace {
// A std::string may not be built from a null pointer, so a null argument is recorded as a word of
// its own.
std::string Text(const char* s) { return s ? s : "<null>"; }
}  // namespace

EnRecognizer::EnRecognizer() = default;
EnRecognizer::~EnRecognizer() = default;

int EnRecognizer::InitBuiltin(const char* data, const char* table, const char* dict) {
  EnCalls().push_back({"InitBuiltin", {Text(data), Text(table), Text(dict)}});
  return 1;
}

int EnRecognizer::Reset(int what) {
  EnCalls().push_back({"Reset", {std::to_string(what)}});
  return 1;
}

int EnRecognizer::SetRecogUnit(int which, int unit) {
  EnCalls().push_back({"SetRecogUnit", {std::to_string(which), std::to_string(unit)}});
  return 1;
}

int EnRecognizer::SetOption(int option, int on) {
  EnCalls().push_back({"SetOption", {std::to_string(option), std::to_string(on)}});
  return 1;
}

int EnRecognizer::RecognizeInk(const Ink* ink, WORD_CAND_LIST* out) {
  // A count of -1 records a null ink and keeps it apart from an ink of 0 points.
  EnCalls().push_back({"RecognizeInk", {std::to_string(ink ? ink->count : -1)}});
  testing::EnScript& script = EnScripted();
  std::vector<int32_t> seen;
  for (int32_t i = 0; ink && i < ink->count; ++i) {
    seen.insert(seen.end(), {ink->points[i].x, ink->points[i].y, ink->points[i].penDown});
  }
  script.inks.push_back(seen);
  if (!out || script.answers.empty()) return 1;
  // With two answers, successive calls take lists 0, 1, 1, 1: next keeps counting while the index
  // stops at size() - 1. An empty script has already returned above, so that subtraction cannot
  // wrap.
  const auto& words = script.answers[std::min(script.next++, script.answers.size() - 1)];
  for (const testing::EnWord& w : words) {
    char* text = new char[w.text.size() + 1];
    std::copy(w.text.begin(), w.text.end(), text);
    text[w.text.size()] = 0;
    if (out->Add(text, 1.0f) != 0) break;  // the list took the text either way
    out->Segments()[static_cast<size_t>(out->Count() - 1)] = w.boundaries;
  }
  return 1;
}

EnInk* EnRecognizer::GetInk() { return nullptr; }

int SegmentFirstPoint(EnRecognizer&, int segment) {
  // A segment without a scripted point answers -1, which ResultPoint passes on as its own -1.
  const auto& points = EnScripted().segmentPoints;
  return segment >= 0 && segment < static_cast<int>(points.size()) ? points[segment] : -1;
}

}  // namespace penlore::english
