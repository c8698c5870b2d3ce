/*
 * Routes character scoring and prediction to the current one of several language models, with a
 * user dictionary beside them. Load walks tagged sections and binds models to slots, while
 * LoadUserWords fills the user slot separately. Score remembers the last code, which Predict
 * passes to the user dictionary, so scoring has to precede prediction for the user words to follow
 * the right character.
 */
#include "penlore/chinese/LMSet.h"

#include <algorithm>
#include <new>

#include "penlore/ModelSection.h"
#include "penlore/SafeDiv.h"

namespace penlore {
namespace chinese {

// The slot changes only after a successful load, so a failure keeps the older model. VLCLM points
// into data, so those bytes must outlive the model.
int LMSet::Bind(int slot, const uint8_t* data, int32_t size) {
  std::unique_ptr<VLCLM> model(new (std::nothrow) VLCLM());
  if (!model || model->Load(data, size) != 1) return 0;
  models_[slot] = std::move(model);  // a repeated tag replaces (and frees) the older model
  return 1;
}

int LMSet::Load(const void* data, int size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  current_ = 0;
  if (!bytes || size < 1) return 0;
  auto startsWith = [&](int64_t pos, const char* tag) {
    return pos + 3 <= size && bytes[pos] == tag[0] && bytes[pos + 1] == tag[1] &&
           bytes[pos + 2] == tag[2];
  };
  int64_t pos = 0;
  while (pos < size) {
    const bool main = startsWith(pos, "chn"), names = startsWith(pos, "nam");
    if (!main && !names && !startsWith(pos, "tim") && !startsWith(pos, "tel")) {
      // An untagged model: everything left, its first bytes included.
      return Bind(kMainSlot, bytes + pos, static_cast<int32_t>(size - pos));
    }
    SectionView s;
    if (!ReadSection(bytes, size, pos, &s)) return 0;
    // Sections tagged "tim" and "tel" are stepped over without a model.
    if ((main || names) && !Bind(main ? kMainSlot : kNameSlot, s.payload, s.length)) return 0;
    pos = s.end;
  }
  return 1;
}

int LMSet::LoadUserWords(const void* buf, int size) {
  models_[kUserSlot].reset();
  std::unique_ptr<UserDict> dict(new (std::nothrow) UserDict());
  if (!dict) return 0;
  const int result = dict->Load(buf, size);  // null: no learned table
  // The dictionary is stored even when its load fails; only the return value tells.
  models_[kUserSlot] = std::move(dict);
  return result;
}

int LMSet::Score(uint32_t* state, uint16_t code) {
  LMInt* model = models_[current_].get();
  if (!model) return 0;
  lastCode_ = code;
  // Wide, so that no model's score and weight can overflow the product.
  return SafeDiv(int64_t{model->NextScore(state, code)} * model->GetWeight(), 1, 0);
}

int LMSet::Predict(uint32_t* state, uint16_t* codes, int* scores, int max) {
  LMInt* model = models_[current_].get();
  if (!model) return -1;
  if (max <= 0) return 0;
  // The user dictionary writes no scores; its codes carry 0 rather than stale values.
  std::fill(scores, scores + max, 0);
  int n = 0;
  if (LMInt* user = models_[kUserSlot].get()) {
    n = user->Predict(lastCode_, codes, scores, static_cast<uint32_t>(max));
    // A count out of range is dropped, and the current model then fills the arrays from the start.
    if (n < 0 || n > max) n = 0;
  }
  if (n < max) {
    const int more = model->Predict(*state, codes + n, scores + n, static_cast<uint32_t>(max - n));
    if (more > 0 && more <= max - n) n += more;
  }
  // Removes duplicates in place, which works because kept never passes i. The first copy wins, so
  // user words stay in front: A, B followed by B, C becomes A, B, C.
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    bool seen = false;
    for (int j = 0; j < kept && !seen; ++j) seen = codes[j] == codes[i];
    if (seen) continue;
    codes[kept] = codes[i];
    scores[kept] = scores[i];
    ++kept;
  }
  return kept;
}

// The cast relies on the user slot holding nothing but a UserDict, as LoadUserWords sets it.
int LMSet::LearnWord(const uint16_t* codes, int count) {
  auto* user = static_cast<UserDict*>(models_[kUserSlot].get());
  return user ? user->LearnWord(codes, count) : 0;
}

}  // namespace chinese
}  // namespace penlore
