// The model blob walk: every top-level section goes to the classifier, to the language models
// or is passed over. Lengths are checked against the blob before anything is handed on.
#include <new>

#include "Session.h"
#include "penlore/ModelSection.h"

namespace penlore {
namespace {

enum class Route { kClassifier, kLanguageModels, kSkipped };

// Where one section goes. data points into the caller's blob without a copy, and is null with size
// 0 for a skipped section.
struct Handed {
  Route route;
  const uint8_t* data;
  int64_t size;
  int64_t next;  // where the walk goes on
};

// Payload routes drop the section header, the others keep it because they start at pos. With size
// 1000 and a section from 200 to 500, chn hands on 300 bytes and the walk resumes at 500, while
// gmm hands on all 800 remaining bytes and sets next to 1000, which ends the walk.
Handed Classify(const uint8_t* blob, int64_t size, int64_t pos, const SectionView& s) {
  const Handed payload{Route::kClassifier, s.payload, s.length, s.end};
  const Handed rest{Route::kClassifier, blob + pos, size - pos, size};
  const Handed whole{Route::kLanguageModels, blob + pos, s.end - pos, s.end};
  if (TagIs(s, "hwr")) return payload;
  for (const char* tag : {"gmm", "hmm", "geo", "qik"})
    if (TagIs(s, tag)) return rest;
  if (TagIs(s, "lms")) return {Route::kLanguageModels, s.payload, s.length, s.end};
  for (const char* tag : {"chn", "nam", "tim", "tel"})
    if (TagIs(s, tag)) return whole;
  if (TagIs(s, "csv")) return {Route::kSkipped, nullptr, 0, s.end};
  for (const char* tag : {"wts", "tbl", "dct"})
    if (TagIs(s, tag)) return {Route::kSkipped, nullptr, 0, s.end};
  // An unknown tag is no error: everything from here to the blob's end goes to the language models
  // as one piece.
  return {Route::kLanguageModels, rest.data, rest.size, rest.next};
}

int LoadClassifier(Session& session, const Handed& h, void* workBuffer, int workSize) {
  ApiState& s = session.state;
  // A second classifier, in this blob or a later one, gives -2, and LoadBlob then drops the engine
  // with whatever was loaded before.
  if (s.hwrState != 0) return -2;
  if (!session.Engine()->Create(h.data, static_cast<int>(h.size), workBuffer, workSize)) return -1;
  s.hwrState = kLoaded;
  session.SendParam(0, kDefaultRecogType | kRecogTypeTag);
  session.SendParam(0, kDefaultSubFlags | kRecogFlagsTag);
  session.SendParam(0, kDefaultCandCount | kCandCountTag);
  session.SendParam(1, 0);
  return 0;
}

int LoadLanguageModels(Session& session, const Handed& h) {
  ApiState& s = session.state;
  // Kept apart from hwrState, so the two sides can come in separate LoadBlob calls and in either
  // order.
  if (s.lmState != 0) return -2;
  if (!session.Engine()->Load(2, h.data, static_cast<int>(h.size))) return -1;
  s.lmState = kLoaded;
  session.SendParam(3, 0);
  return 0;
}

int Walk(Session& session, const uint8_t* blob, int64_t size, void* workBuffer, int workSize) {
  int64_t pos = 0;
  while (pos < size) {
    SectionView section;
    if (!ReadSection(blob, size, pos, &section)) return -1;
    const Handed h = Classify(blob, size, pos, section);
    int rc = 0;
    if (h.route == Route::kClassifier)
      rc = LoadClassifier(session, h, workBuffer, workSize);
    else if (h.route == Route::kLanguageModels)
      rc = LoadLanguageModels(session, h);
    if (rc != 0) return rc;
    pos = h.next;
  }
  return 0;
}

}  // namespace

int Session::LoadBlob(const void* blob, int size, void* workBuffer, int workSize) {
  if (!blob || size < 1) return -3;
  ApiState& s = state;
  HwrParams& p = params;
  // Defaults return only while no classifier is loaded; adding language models later keeps the
  // parameters already set.
  if (s.hwrState == 0) p.SetDefaults();
  s.params = &p;
  if (!p.engine) p.engine.reset(new (std::nothrow) HwrEngine());
  if (!p.engine) return -1;
  int rc;
  try {
    rc = Walk(*this, static_cast<const uint8_t*>(blob), size, workBuffer, workSize);
  } catch (const std::bad_alloc&) {
    rc = -1;
  }
  // A failed load leaves no engine; both sides went with it.
  if (rc != 0) DropEngine();
  return rc;
}

}  // namespace penlore
