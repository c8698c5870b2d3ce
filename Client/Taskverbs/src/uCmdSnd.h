#pragma once
// Sound commands: play (whole file or a range), pause, resume, stop and audio length, with
// playback reported to the page as script events.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "taskverbs/CmdInterface.h"
#include "uServiceManager.h"

namespace taskverbs {

// "playing" events only while set: set by play and resume, cleared by the audio length.
extern std::atomic<bool> PlayNotifyEnabled;
// Held around each start of playback.
std::mutex& SndPlayLock();

// The text of a sound event: {"evt":Evt,"data":Data} with every quote preceded by "\".
std::u16string SndEventText(const std::u16string& Evt, const std::u16string& Data);

class TCmdComm : public TCmdBase {
 public:
  // {"flag":true|false,"errorCode":..,"errorMsg":..,"data":..}
  static std::u16string GetResult(bool flag, const std::u16string& errorCode,
                                  const std::u16string& errorMsg, const std::u16string& data);

 protected:
  TCmdComm(const char* AClassName, const std::u16string& CmdArgs);
  TEngineBase& Engine() const { return *FServMngr->EngineMgr()->EngineTonekit(); }
  void RaiseSndEvent(const std::u16string& Evt, const std::u16string& Data = u"");
  TServiceManager* FServMngr;
};

class TSndPlaySession;

// "taskverbs_sndplay", "taskverbs_sndplayrange": the argument is the file, or the file,
// start and end joined by "|". Execute starts playback and returns ""; "play_start",
// "playing" and "play_end" follow from the playback. The playback reports to a session
// that outlives the command, so the host may free the command while it plays.
class TCmdSndPlay : public TCmdComm {
  TASKVERBS_CMD_CLASS(TCmdSndPlay)
 public:
  explicit TCmdSndPlay(const std::u16string& CmdArgs);
  ~TCmdSndPlay() override;
  std::u16string Execute() override;
  void ForceEnd() override;

  const std::u16string& PlayFile() const { return FPlayFile; }
  bool PlayRangeForm() const { return IsPlayRange; }
  int RangeStart() const { return StartPos; }
  int RangeEnd() const { return EndPos; }

 protected:
  void DoStop() override;

 private:
  friend class TSndPlaySession;
  std::shared_ptr<TSndPlaySession> FSession;
  bool IsPlayRange = false;
  int StartPos = 0;
  int EndPos = 0;
  std::u16string FPlayFile;
  std::u16string FCallBackData;
  int FileLen = 0;
};

// "taskverbs_sndpause": pauses playback and raises "play_pause".
class TCmdSndPause : public TCmdComm {
  TASKVERBS_CMD_CLASS(TCmdSndPause)
 public:
  explicit TCmdSndPause(const std::u16string& CmdArgs) : TCmdComm("TCmdSndPause", CmdArgs) {}
  std::u16string Execute() override;
};

// "taskverbs_sndresume": resumes playback and raises "play_resume".
class TCmdSndResume : public TCmdComm {
  TASKVERBS_CMD_CLASS(TCmdSndResume)
 public:
  explicit TCmdSndResume(const std::u16string& CmdArgs) : TCmdComm("TCmdSndResume", CmdArgs) {}
  std::u16string Execute() override;
};

// "taskverbs_sndstop": stops playback.
class TCmdSndPlayStop : public TCmdComm {
  TASKVERBS_CMD_CLASS(TCmdSndPlayStop)
 public:
  explicit TCmdSndPlayStop(const std::u16string& CmdArgs)
      : TCmdComm("TCmdSndPlayStop", CmdArgs), FCallBackData(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string FCallBackData;
};

// "taskverbs_sndaudiolen": the file's length in decimal (ms), or -1.
class TCmdSndAudioLen : public TCmdComm {
  TASKVERBS_CMD_CLASS(TCmdSndAudioLen)
 public:
  explicit TCmdSndAudioLen(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string fileName;
};

}  // namespace taskverbs
