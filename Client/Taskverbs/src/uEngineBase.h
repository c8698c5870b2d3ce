#pragma once
// What a sound engine offers the sound commands, and the events it reports playback with.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "InvokeHelper.h"

namespace taskverbs {

using TSndEnergyEvent = std::function<void(int Time, int Energy)>;
using TPlayBeginEvent = std::function<void(int FileLen)>;
using TPlayAffairEndEvent = std::function<void()>;

class TEngineBase {
 public:
  TEngineBase();
  virtual ~TEngineBase();
  TEngineBase(const TEngineBase&) = delete;
  TEngineBase& operator=(const TEngineBase&) = delete;

  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual int GetAudioLen(const std::u16string& fileName) = 0;
  virtual void Play(const std::u16string& AFileName, int& FileLen) = 0;
  virtual int PlayRange(const std::u16string& fileName, int startPos, int endPos, int& FileLen) = 0;
  virtual void SyncPlay(const std::u16string& AFileName) = 0;
  virtual bool PlayStop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void RecordBegin(const std::u16string& RecJson) = 0;
  virtual bool RecordStop() = 0;
  virtual void AutoTestDev(const std::u16string& fileName) = 0;
  // Clears the bound end event (the other two stay bound); a running playback keeps the
  // events it started with.
  virtual void ResetEngineEvent();
  virtual int SetVolume(const std::u16string& Key, const std::u16string& Value) = 0;

  // The events commands bind. They are handed between the command threads and the
  // notification thread under a lock, so a notification never sees a half-written one.
  TSndEnergyEvent OnSndEnergy() const;
  void SetOnSndEnergy(TSndEnergyEvent e);
  TPlayBeginEvent OnPlayBegin() const;
  void SetOnPlayBegin(TPlayBeginEvent e);
  TPlayAffairEndEvent OnPlayAffaireEnd() const;
  void SetOnPlayAffaireEnd(TPlayAffairEndEvent e);

  // Notifications belong to the playback they come from: a playback reports to the events
  // that were bound when it started, not to those of a command created since.
  // The end event of the running playback (and of the bound set), for a stop that waits
  // for its completion.
  void RebindPlayEnd(TPlayAffairEndEvent e);

  // Which playback a notification comes from: the engine hands each playback a token of its
  // own, and Tonekit passes it back with every message of that playback.
  using TPlaybackToken = uintptr_t;

  TInvokeHelper& EngineInvoker() { return *FEngineInvoker; }

 protected:
  // A playback starts: it reports to the events bound now, under the token returned.
  TPlaybackToken BeginPlaybackEvents();
  // A playback that never started sends nothing more: its events go.
  void DropPlaybackEvents(TPlaybackToken token);
  // What the playback of `token` reports to; nothing for a token of no playback. A playback
  // cut off from inside one of its own notifications still sends its last messages after
  // the next one started, so several may report at once, each to its own events.
  TSndEnergyEvent PlayingSndEnergy(TPlaybackToken token) const;
  TPlayBeginEvent PlayingPlayBegin(TPlaybackToken token) const;
  // The end is a playback's last message: its events go with it.
  TPlayAffairEndEvent TakePlayingPlayAffaireEnd(TPlaybackToken token);

  std::unique_ptr<TInvokeHelper> FEngineInvoker;

 private:
  struct TEvents {
    TSndEnergyEvent SndEnergy;
    TPlayBeginEvent PlayBegin;
    TPlayAffairEndEvent PlayAffaireEnd;
  };
  mutable std::mutex FEventMu;
  TEvents FBound;
  std::map<TPlaybackToken, TEvents> FPlaying;  // the playbacks that have not ended
  TPlaybackToken FLastToken = 0;               // the latest playback's
};

}  // namespace taskverbs
