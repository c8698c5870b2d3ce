#pragma once
// The sound engine over the maker's sound library Tonekit, and the carrier of Tonekit's
// notifications into it.
#include <functional>
#include <string>

#include "uEngineBase.h"

namespace taskverbs {

// Tonekit's notification keys.
constexpr int kTonekitSndEnergy = 0x4202;
constexpr int kTonekitPlayBegin = 0x4212;
constexpr int kTonekitPlayEnd = 0x4214;

// Carries a notification to the engine. At most one in the module, created by the first
// successful TEngineTonekit::Start and freed by the engine.
class TTonekitMsg {
 public:
  using TTonekitMsgEvent = std::function<void(int Key, const char16_t* Value, void* PUserData)>;
  TTonekitMsgEvent OnTonekitMsg() const;
  void SetOnTonekitMsg(TTonekitMsgEvent e);

 private:
  mutable std::mutex FMu;
  TTonekitMsgEvent FOnTonekitMsg;
};

class TEngineTonekit : public TEngineBase {
 public:
  TEngineTonekit() = default;
  ~TEngineTonekit() override;

  bool Start() override;
  void Stop() override;
  int GetAudioLen(const std::u16string& fileName) override;
  void Play(const std::u16string& AFileName, int& FileLen) override;
  int PlayRange(const std::u16string& fileName, int startPos, int endPos, int& FileLen) override;
  void SyncPlay(const std::u16string& AFileName) override;
  bool PlayStop() override;
  void Pause() override;
  void Resume() override;
  void RecordBegin(const std::u16string& RecJson) override;
  bool RecordStop() override;
  void AutoTestDev(const std::u16string& fileName) override;
  int SetVolume(const std::u16string& Key, const std::u16string& Value) override;

  // The engine's handler of Tonekit's notifications (on Tonekit's thread); `UserData` is
  // the token of the playback the message comes from.
  void GetKernelRecallMessage(int Key, const std::u16string& Value, void* UserData);

  // The range request of PlayRange: {"range_play":"1","beginpos":b,"endpos":e}, both ratios
  // pos * 10 / FileLen with two decimals.
  static std::u16string RangeRequest(int startPos, int endPos, int FileLen);

 private:
  // Tonekit reports a new playback's messages as soon as it starts: the old playback is
  // ended (its end going to its own events) before the new one takes the bound events. The
  // playback's token goes to Tonekit as its user data.
  void StartPlayback(const std::u16string& AFileName, int& FileLen);
  std::u16string FLastRecJson;
  bool FStarted = false;
};

}  // namespace taskverbs
