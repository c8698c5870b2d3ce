#include "HwrEngine.h"

#include <algorithm>
#include <new>
#include <vector>

namespace penlore {
namespace {

constexpr int32_t kIterationMark = 0x3005;

template <typename T, typename... Args>
bool Build(std::unique_ptr<T>& slot, Args&&... args) {
  if (!slot) slot.reset(new (std::nothrow) T(std::forward<Args>(args)...));
  return slot != nullptr;
}

}  // namespace

bool IsWritingArea(const HwrParamValue& area) {
  const int32_t left = area.v[0], top = area.v[1], right = area.v[2], bottom = area.v[3];
  for (const int32_t edge : area.v)
    if (edge < -kMaxAreaCoordinate || edge > kMaxAreaCoordinate) return false;
  return left < right && top < bottom;
}

HwrEngine::HwrEngine() = default;

HwrEngine::~HwrEngine() {
  ink_.reset();
  segmenter_.reset();
  classifier_.reset();
  lattice_.reset();
  search_.reset();
  languageModels_.reset();
  backoff_.reset();
  DropKeptSets();
}

bool HwrEngine::BuildParts() {
  bool ok = Build(classifier_) && Build(ink_) && Build(segmenter_, ink_.get()) &&
            Build(lattice_, ink_.get(), segmenter_.get(), classifier_.get()) &&
            Build(languageModels_) && Build(backoff_) &&
            Build(search_, ink_.get(), lattice_.get(), languageModels_.get(), backoff_.get());
  ok = ok && search_->Usable();
  if (!ok) DestroyParts();
  return ok;
}

void HwrEngine::DestroyParts() {
  classifier_.reset();
  ink_.reset();
  segmenter_.reset();
  lattice_.reset();
  search_.reset();
  languageModels_.reset();
  backoff_.reset();
}

void HwrEngine::DropKeptSets() {
  for (auto& set : kept_) set.reset();
  keptCount_ = 0;
}

int HwrEngine::Create(const void* hwr, int hwrSize, void* workBuf, int workSize) {
  classifier_.reset(new (std::nothrow) CharClassifier(workBuf, workSize));
  if (!classifier_) {
    DestroyParts();
    return 0;
  }
  if (lattice_) lattice_->SetClassifier(classifier_.get());
  if (!BuildParts()) return 0;
  // A model the classifier refuses fails the load: nothing could recognise with it.
  if (hwr && !classifier_->LoadModel(hwr, hwrSize)) return 0;
  return 1;
}

int HwrEngine::Load(int kind, const void* data, int size) {
  if (!BuildParts()) return 0;
  if (!data) return 1;
  if (kind == 1) return classifier_->LoadModel(data, size) ? 1 : 0;
  if (kind == 2) {
    // A refused model fails the load (the blob load then answers -1).
    if (!languageModels_->Load(data, size)) return 0;
    languageModels_->SetCurrent(0);
  }
  return 1;
}

int HwrEngine::LoadUserData(int kind, void* buffer, int size) {
  if (!classifier_ || !languageModels_) return 0;
  if (kind == 1) return classifier_->AttachUserData(buffer, size);
  if (kind == 2) return languageModels_->LoadUserWords(buffer, size);
  return 1;
}

int HwrEngine::SetParam(int kind, const HwrParamValue* value) {
  if (!search_ || !value) return 0;
  const int32_t v = value->v[0];
  switch (kind) {
    case 0: {
      const int32_t tag = v & 0x0F000000, plain = v & static_cast<int32_t>(0xF0FFFFFF);
      if (tag == 0x01000000)
        classifier_->SetRecogType(plain);
      else if (tag == 0x02000000)
        classifier_->SetRecogFlags(plain);
      else if (tag == 0x03000000)
        classifier_->SetCandCount(plain);
      else
        return 0;
      return 1;
    }
    case 1:
      if (v >= 0 && v <= 3) {
        segmenter_->SetMode(v);
        // Geometry scores exist only for a line (the lattice computes them in line mode), so
        // the other modes switch them off. Line mode switches them back on: a mode 0 set at
        // load would otherwise keep them off for good, and it is the place of a part in the
        // line (a half as tall as the line, or narrow beside it) that keeps a left-right
        // character such as 很 whole instead of reading its halves as two characters.
        search_->SetUseGeoScores(v == SEG_LINE ? 1 : 0);
      }
      return 1;
    case 2:
      if (!IsWritingArea(*value)) return 0;
      writingArea_ = *value;
      ink_->SetWritingArea(v, value->v[1], value->v[2], value->v[3]);
      segmenter_->SetWritingArea(v, value->v[1], value->v[2], value->v[3]);
      return 1;
    case 3: {
      static constexpr int kModelOfMode[] = {0, 2, 3, 5, -1, 4};
      if (v >= 0 && v <= 5 && kModelOfMode[v] >= 0) languageModels_->SetCurrent(kModelOfMode[v]);
      return 1;
    }
    default:
      return 0;
  }
}

int HwrEngine::AddPoints(const InkPoint* pts, int n) {
  if (!search_ || !pts || n < 1) return 0;
  int start = 0;
  for (int i = 0; i < n; ++i) {
    if (pts[i].flags != 0 && i != n - 1) continue;
    if (!segmenter_->AddStroke(pts + start, i - start + 1)) return 0;
    lattice_->Update();
    search_->RemoveStale();
    lattice_->Commit();
    start = i + 1;
  }
  return 1;
}

bool HwrEngine::AllTracesTaken() const {
  return !ink_ || ink_->traces.LastIndex() == ink_->traces.SelLast();
}

void HwrEngine::Rebuild(const SentenceResultSet& fresh, SentenceResultSet* kept) {
  kept->count = fresh.count;
  for (int r = 0; r < fresh.count; ++r) {
    const SentenceResult& from = fresh.results[r];
    SentenceResult& to = kept->results[r];
    to.score = from.score;
    int n = 0;
    for (int k = 0; k < from.count && n < SentenceResult::kMaxCands; ++k) {
      SentenceCand c = from.cands[k];
      if (c.code < 0) {
        // A word: one character per letter, each over the word's ink.
        const char* text = MultiCharText(static_cast<uint32_t>(c.code));
        for (const char* t = text; t && *t && n < SentenceResult::kMaxCands; ++t) {
          c.code = static_cast<unsigned char>(*t);
          to.cands[n++] = c;
        }
        continue;
      }
      if (c.code == kIterationMark && k > 0) {
        // Repeats the character before it; a word before it repeats its last letter.
        const int32_t before = from.cands[k - 1].code;
        c.code = before >= 0 || n == 0 ? before : to.cands[n - 1].code;
      }
      to.cands[n++] = c;
    }
    to.count = n;
  }
}

int HwrEngine::Update(int /*kind*/, int /*value*/, int flag) {
  if (!search_) return 0;
  if (search_->Advance(flag) != 0) return 1;
  if (keptCount_ == 0) {
    kept_[0].reset(new (std::nothrow) SentenceResultSet());
    if (!kept_[0]) return 0;
    keptCount_ = 1;
  }
  SentenceResultSet* kept = kept_[keptCount_ - 1].get();
  kept->Clear();
  std::unique_ptr<SentenceResultSet> fresh(new (std::nothrow) SentenceResultSet());
  if (!fresh) return 0;
  search_->Collect(fresh.get());
  if (fresh->count == 0) {
    DropKeptSets();
    return 1;
  }
  Rebuild(*fresh, kept);
  return 1;
}

SentenceResultSet* HwrEngine::GetResultSet() const {
  return keptCount_ > 0 ? kept_[keptCount_ - 1].get() : nullptr;
}

int HwrEngine::GetResult(int start, int n, int which, uint16_t* codes, int32_t* lastTraces,
                         int* count) {
  const int room = count ? *count : 0;
  int written = 0, position = 0, answer = 0;
  for (int s = 0; s < keptCount_; ++s) {
    const SentenceResultSet* set = kept_[s].get();
    if (!set || set->count < 1) continue;
    if (set->count > which) answer = 1;
    const SentenceResult& r =
        set->results[which >= 0 && which < set->count ? which : set->count - 1];
    for (int k = 0; k < r.count; ++k, ++position) {
      if (position < start || (n != -1 && position >= start + n) || written >= room) continue;
      if (codes) codes[written] = static_cast<uint16_t>(r.cands[k].code);
      if (lastTraces) lastTraces[written] = r.cands[k].lastTrace;
      ++written;
    }
  }
  if (count) *count = written;
  return answer;
}

int HwrEngine::Predict(const uint16_t* context, int n, uint16_t* out, int* count) {
  if (!count) return 1;
  if (!context || !out || n <= 0 || *count <= 0 || !languageModels_ ||
      !languageModels_->HasCurrent()) {
    *count = 0;
    return 1;
  }
  std::vector<int> scores;
  try {
    scores.resize(static_cast<std::size_t>(*count));
  } catch (const std::bad_alloc&) {
    *count = 0;
    return 0;
  }
  int k = 0;
  // Each shorter context (dropping the oldest character) fills what room the longer left.
  // Characters before the longest context the models read change nothing but the time, which
  // would grow with the square of the context's length.
  for (int from = std::max(0, n - chinese::LMSet::kLongestContext); from < n && k < *count;
       ++from) {
    uint32_t state = 0;
    for (int i = from; i < n; ++i) languageModels_->Score(&state, context[i]);
    const int found = languageModels_->Predict(&state, out + k, scores.data(), *count - k);
    if (found > 0) k += std::min(found, *count - k);
  }
  int kept = 0;
  for (int i = 0; i < k; ++i) {
    if (std::find(out, out + kept, out[i]) == out + kept) out[kept++] = out[i];
  }
  *count = kept;
  return 1;
}

int HwrEngine::LearnWord(const uint16_t* word, int n) {
  return languageModels_ && word ? languageModels_->LearnWord(word, n) : 0;
}

int HwrEngine::LearnChar(const HwrPoint* points, int n, uint16_t code) {
  return classifier_ && classifier_->Learn(points, n, code) == 1 ? 1 : 0;
}

int HwrEngine::Reset() {
  if (ink_) ink_->Reset();
  if (segmenter_) segmenter_->Reset();
  if (lattice_) lattice_->Reset();
  if (search_) search_->Reset();
  DropKeptSets();
  return 1;
}

}  // namespace penlore
