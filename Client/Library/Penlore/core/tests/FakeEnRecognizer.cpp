// A scripted English recognizer linked in place of the real one: it records every call.
#include "FakeEnRecognizer.h"

#include "penlore/english/EnRecognizer.h"

namespace penlore::testing {

// The function-local static is built on first use, so fakes and tests share one list whatever the
// initialisation order. Entries stay until a test clears them.
std::vector<EnCall>& EnCalls() {
  static std::vector<EnCall> calls;
  return calls;
}

}  // namespace penlore::testing

namespace penlore::english {

using testing::EnCalls;

namespace {
// Building a string from a null pointer is undefined, so null becomes a visible marker.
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

// Records -1 for null ink, which stays distinct from empty ink at 0. The candidate list is left
// untouched although the answer is 1.
int EnRecognizer::RecognizeInk(const Ink* ink, WORD_CAND_LIST*) {
  EnCalls().push_back({"RecognizeInk", {std::to_string(ink ? ink->count : -1)}});
  return 1;
}

EnInk* EnRecognizer::GetInk() { return nullptr; }

}  // namespace penlore::english
