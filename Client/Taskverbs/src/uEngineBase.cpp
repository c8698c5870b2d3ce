/*
 * Keeps the event handlers of sound playback under one mutex, in two places: the set the commands
 * bind, and a copy of it for each playback that has not ended. BeginPlaybackEvents makes the copy
 * and returns its token, the notifications look handlers up by that token, and the end message or
 * DropPlaybackEvents removes the copy. Lookups return handlers by value, so they are called
 * without the lock and may bind events or start a playback themselves.
 */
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
  // If the latest playback has already ended, its token is no longer found and only the bound set
  // changes.
  auto running = FPlaying.find(FLastToken);
  if (running != FPlaying.end()) running->second.PlayAffaireEnd = std::move(e);
}

TEngineBase::TPlaybackToken TEngineBase::BeginPlaybackEvents() {
  std::lock_guard<std::mutex> lock(FEventMu);
  if (++FLastToken == 0) ++FLastToken;  // 0 is the token of no playback
  // A copy, so binding other events later does not redirect this playback.
  FPlaying[FLastToken] = FBound;
  return FLastToken;
}

void TEngineBase::DropPlaybackEvents(TPlaybackToken token) {
  std::lock_guard<std::mutex> lock(FEventMu);
  FPlaying.erase(token);
}

TSndEnergyEvent TEngineBase::PlayingSndEnergy(TPlaybackToken token) const {
  std::lock_guard<std::mutex> lock(FEventMu);
  auto it = FPlaying.find(token);
  return it == FPlaying.end() ? nullptr : it->second.SndEnergy;
}

TPlayBeginEvent TEngineBase::PlayingPlayBegin(TPlaybackToken token) const {
  std::lock_guard<std::mutex> lock(FEventMu);
  auto it = FPlaying.find(token);
  return it == FPlaying.end() ? nullptr : it->second.PlayBegin;
}

TPlayAffairEndEvent TEngineBase::TakePlayingPlayAffaireEnd(TPlaybackToken token) {
  std::lock_guard<std::mutex> lock(FEventMu);
  auto it = FPlaying.find(token);
  if (it == FPlaying.end()) return nullptr;
  // Moved out and erased under one lock, so a repeated end message for the same token finds
  // nothing and the handler is handed out at most once.
  TPlayAffairEndEvent end = std::move(it->second.PlayAffaireEnd);
  FPlaying.erase(it);
  return end;
}

}  // namespace taskverbs
