/*
 * Owns the classifier and the language models, and routes loading, settings, prediction and
 * learning to them by kind. Create or Load has to succeed in building both parts before the other
 * calls have something to work on. The parts are built and dropped as a pair, so a present
 * classifier implies present language models.
 */
#include "HwrEngine.h"

#include <algorithm>
#include <new>

namespace penlore {

HwrEngine::HwrEngine() = default;

HwrEngine::~HwrEngine() { DestroyParts(); }

bool HwrEngine::BuildParts() {
  // Parts that already exist are kept. A failed allocation gives null instead of throwing, and
  // then both parts are dropped.
  if (!classifier_) classifier_.reset(new (std::nothrow) CharClassifier());
  if (classifier_ && !languageModels_) languageModels_.reset(new (std::nothrow) LMSet());
  if (classifier_ && languageModels_) return true;
  DestroyParts();
  return false;
}

void HwrEngine::DestroyParts() {
  classifier_.reset();
  languageModels_.reset();
}

int HwrEngine::Create(const void* hwr, int hwrSize, void* workBuf, int workSize) {
  // Replaces any earlier classifier, and its loaded model with it, while existing language models
  // stay.
  classifier_.reset(new (std::nothrow) CharClassifier(workBuf, workSize));
  if (!classifier_ || !BuildParts()) {
    DestroyParts();
    return 0;
  }
  // A model the classifier refuses fails the load: nothing could recognise with it.
  if (hwr && !classifier_->LoadModel(hwr, hwrSize)) return 0;
  return 1;
}

int HwrEngine::Load(int kind, const void* data, int size) {
  if (!BuildParts()) return 0;
  // Without data the call only makes sure that the parts exist.
  if (!data) return 1;
  if (kind == 1) return classifier_->LoadModel(data, size) ? 1 : 0;
  if (kind == 2) {
    if (!languageModels_->Load(data, size)) return 0;
    // Selects model 0, so a new set does not depend on an earlier choice.
    languageModels_->SetCurrent(0);
  }
  return 1;
}

int HwrEngine::LoadUserData(int kind, void* buffer, int size) {
  if (!classifier_) return 0;
  if (kind == 1) return classifier_->AttachUserData(buffer, size);
  if (kind == 2) return languageModels_->LoadUserWords(buffer, size);
  return 1;
}

int HwrEngine::SetParam(int kind, const HwrParamValue* value) {
  if (!classifier_ || !value) return 0;
  const int32_t v = value->v[0];
  switch (kind) {
    case 0: {
      // Bits 24 to 27 choose the setting and the other bits are its value: 0x03000005 sets the
      // candidate count to 5.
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
      // A value out of range is ignored but still reported as handled.
      if (v >= 0 && v <= 3) segmentMode_ = v;
      return 1;
    case 2:
      writingArea_ = *value;
      return 1;
    case 3: {
      // Mode 4 has no model of its own and leaves the current one in place; mode 5 selects model
      // 4.
      static constexpr int kModelOfMode[] = {0, 2, 3, 5, -1, 4};
      if (v >= 0 && v <= 5 && kModelOfMode[v] >= 0) languageModels_->SetCurrent(kModelOfMode[v]);
      return 1;
    }
    default:
      return 0;
  }
}

int HwrEngine::Predict(const uint16_t* context, int n, uint16_t* out, int* count) {
  // On entry *count is the room in out, on return the number of results. Having nothing to predict
  // from is a success with zero results.
  if (!context || n <= 0 || *count <= 0 || !languageModels_ || !languageModels_->HasCurrent()) {
    *count = 0;
    return 1;
  }
  *count = std::max(0, languageModels_->Predict(out, *count));
  return 1;
}

int HwrEngine::LearnWord(const uint16_t* word, int n) {
  return languageModels_ ? languageModels_->LearnWord(word, n) : 0;
}

int HwrEngine::LearnChar(const HwrPoint* points, int n, uint16_t code) {
  // Any result other than 1 from the classifier is reported as failure.
  return classifier_ && classifier_->Learn(points, n, code) == 1 ? 1 : 0;
}

}  // namespace penlore
