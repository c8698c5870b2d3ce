#include "uEngineBase.h"

namespace taskverbs {

TEngineBase::TEngineBase() : FEngineInvoker(std::make_unique<TInvokeHelper>()) {}

TEngineBase::~TEngineBase() = default;

void TEngineBase::ResetEngineEvent() {
  std::lock_guard<std::mutex> lock(FEventMu);
  FBound.PlayAffaireEnd = nullptr;  // a running playback keeps reporting to its own
}

TSndEnergyEvent TEngineBase::OnSndEnergy() const {
  std::lock_guard<std::mutex> lock(FEventMu);
  return FBound.SndEnergy;
}

void TEngineBase::SetOnSndEnergy(TSndEnergyEvent e) {
  std::lock_guard<std::mutex> lock(FEventMu);
  FBound.SndEnergy = std::move(e);
}

TPlayBeginEvent TEngineBase::OnPlayBegin() const {
  std::lock_guard<std::mutex> lock(FEventMu);
  return FBound.PlayBegin;
}

void TEngineBase::SetOnPlayBegin(TPlayBeginEvent e) {
  std::lock_guard<std::mutex> lock(FEventMu);
  FBound.PlayBegin = std::move(e);
}

TPlayAffairEndEvent TEngineBase::OnPlayAffaireEnd() const {
  std::lock_guard<std::mutex> lock(FEventMu);
  return FBound.PlayAffaireEnd;
}

void TEngineBase::SetOnPlayAffaireEnd(TPlayAffairEndEvent e) {
  std::lock_guard<std::mutex> lock(FEventMu);
  FBound.PlayAffaireEnd = std::move(e);
}

void TEngineBase::RebindPlayEnd(TPlayAffairEndEvent e) {
  std::lock_guard<std::mutex> lock(FEventMu);
  FBound.PlayAffaireEnd = e;
  FPlaying.PlayAffaireEnd = std::move(e);
}

void TEngineBase::BeginPlaybackEvents() {
  std::lock_guard<std::mutex> lock(FEventMu);
  FPlaying = FBound;
}

TSndEnergyEvent TEngineBase::PlayingSndEnergy() const {
  std::lock_guard<std::mutex> lock(FEventMu);
  return FPlaying.SndEnergy;
}

TPlayBeginEvent TEngineBase::PlayingPlayBegin() const {
  std::lock_guard<std::mutex> lock(FEventMu);
  return FPlaying.PlayBegin;
}

TPlayAffairEndEvent TEngineBase::PlayingPlayAffaireEnd() const {
  std::lock_guard<std::mutex> lock(FEventMu);
  return FPlaying.PlayAffaireEnd;
}

}  // namespace taskverbs
