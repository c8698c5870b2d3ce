/*
 * Drives playback through the shared Tonekit engine and turns its callbacks into script events for
 * the page. A play command binds the engine's events to a TSndPlaySession in its constructor, and
 * Execute then gives the session the page's hook and starts playback. Callbacks hold the session
 * by shared pointer and reach the command only through an owner pointer that the destructor
 * clears. PlayNotifyEnabled is shared by the play, resume and length commands.
 */
#include "uCmdSnd.h"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include "platform/text.h"
#include "uCommUtil.h"
#include "uJsonUtil.h"
#include "uLogger.h"
#include "uWorkerThreads.h"

namespace taskverbs {

std::atomic<bool> PlayNotifyEnabled{true};

std::mutex& SndPlayLock() {
  static std::mutex* lock = KeptUntilUnload(new std::mutex);  // outlives every playback thread
  return *lock;
}

namespace {

std::u16string Decimal(long long v) { return platform::Utf8ToUtf16(std::to_string(v)); }

// True only for an existing regular file; an empty path or a folder gives false.
bool FileExists(const std::u16string& path) {
  struct stat st {};
  return !path.empty() && stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::u16string SlashesToBackslashes(std::u16string s) {
  for (char16_t& c : s)
    if (c == u'/') c = u'\\';
  return s;
}

const std::vector<TVariant> kStopNotice{int64_t{7}, int64_t{0}};

}  // namespace

// For play_end without data the text is {\"evt\":\"play_end\",\"data\":\"\"}, backslashes
// included.
std::u16string SndEventText(const std::u16string& Evt, const std::u16string& Data) {
  return ReplaceAllText(VariantsToJson({u"evt", u"data"}, {Evt, Data}), u"\"", u"\\\"");
}

// What a playback reports to: the page's hook and the counters of the command that started
// it, kept alive by the engine's events for as long as the playback can notify.
class TSndPlaySession {
 public:
  explicit TSndPlaySession(TCmdSndPlay* owner) : FOwner(owner) {}

  void SetHook(TInvokeScriptEvent hook) {
    std::lock_guard<std::mutex> lock(FMu);
    FHook = std::move(hook);
  }
  // Once this returns, no callback can reach the command through the session.
  void Detach() {
    std::lock_guard<std::mutex> lock(FMu);
    FOwner = nullptr;
  }
  // Marks the command done, if the host still has it.
  void ClearOwnerInCmd() {
    // Held during the write as well, so a concurrent Detach, and with it the command's destructor,
    // waits until the flag is set.
    std::lock_guard<std::mutex> lock(FMu);
    if (FOwner) FOwner->FIsInCmd = false;
  }
  void Raise(const std::u16string& Evt, const std::u16string& Data = u"") {
    TInvokeScriptEvent hook;
    {
      std::lock_guard<std::mutex> lock(FMu);
      // The hook is copied under the lock and called outside it, because FMu is not recursive and
      // a hook that led back into this session would deadlock.
      hook = FHook;
    }
    if (hook) hook(u"onClientInvoked", SndEventText(Evt, Data));
  }

  void OnPlayBegin(int /*FileLen*/) { Raise(u"play_start"); }
  void OnSndEnergy(int /*Time*/, int Energy) {
    // Counted even while notices are off, so the reported time keeps pace. Each report stands for
    // 0.1 s: the third one with energy 42 sends "0.3 42".
    const int n = ++count;
    if (!PlayNotifyEnabled) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.15g", n * 0.1);
    Raise(u"playing", platform::Utf8ToUtf16(seconds) + u" " + Decimal(Energy));
  }
  void OnPlayEnd() {
    if (!Stopped) Raise(u"play_end");
    ClearOwnerInCmd();
  }

  std::atomic<int> count{0};
  std::atomic<bool> Stopped{false};

 private:
  std::mutex FMu;
  TCmdSndPlay* FOwner;
  TInvokeScriptEvent FHook;
};

// ---- TCmdComm ----

TCmdComm::TCmdComm(const char* AClassName, const std::u16string& CmdArgs)
    : TCmdBase(AClassName, CmdArgs), FServMngr(ServiceManagerStartup()) {}

std::u16string TCmdComm::GetResult(bool flag, const std::u16string& errorCode,
                                   const std::u16string& errorMsg, const std::u16string& data) {
  return VariantsToJson({u"flag", u"errorCode", u"errorMsg", u"data"},
                        {flag, errorCode, errorMsg, data});
}

void TCmdComm::RaiseSndEvent(const std::u16string& Evt, const std::u16string& Data) {
  InvokeScript(u"onClientInvoked", SndEventText(Evt, Data));
}

// ---- TCmdSndPlay ----

TCmdSndPlay::TCmdSndPlay(const std::u16string& CmdArgs) : TCmdComm("TCmdSndPlay", CmdArgs) {
  FPlayFile = SlashesToBackslashes(CmdArgs);
  if (FPlayFile.find(u'|') != std::u16string::npos) {
    IsPlayRange = true;
    const TStringList parts = SplitText(FPlayFile, u"|");
    // "C:/a.mp3|1000|5000" becomes file "C:\a.mp3", start 1000 and end 5000. With any other number
    // of parts the whole text stays in FPlayFile and both positions stay 0.
    if (parts.size() == 3) {
      FPlayFile = parts[0];
      StartPos = StrToInt(parts[1]);
      EndPos = StrToInt(parts[2]);
    }
  }
  FSession = std::make_shared<TSndPlaySession>(this);
  TEngineBase& engine = Engine();
  engine.ResetEngineEvent();
  // The handlers capture this copy and not the command, which keeps the session alive for as long
  // as the engine holds them.
  std::shared_ptr<TSndPlaySession> s = FSession;
  engine.SetOnPlayBegin([s](int len) { s->OnPlayBegin(len); });
  engine.SetOnSndEnergy([s](int time, int energy) { s->OnSndEnergy(time, energy); });
  engine.SetOnPlayAffaireEnd([s] { s->OnPlayEnd(); });
}

TCmdSndPlay::~TCmdSndPlay() { FSession->Detach(); }

std::u16string TCmdSndPlay::Execute() {
  TCmdBase::Execute();
  TDoneGuard done(FIsInCmd);
  if (!FileExists(FPlayFile)) return u"";
  // Set before playback starts, since Raise drops an event when there is no hook.
  FSession->SetHook(FInvokeScriptEvent);
  PlayNotifyEnabled = true;
  std::lock_guard<std::mutex> lock(SndPlayLock());
  if (IsPlayRange)
    Engine().PlayRange(FPlayFile, StartPos, EndPos, FileLen);
  else
    Engine().Play(FPlayFile, FileLen);
  return u"";
}

void TCmdSndPlay::DoStop() {
  // Set first, so that a playback end arriving during the stop no longer raises "play_end".
  FSession->Stopped = true;
  TEngineBase& engine = Engine();
  engine.ResetEngineEvent();
  std::shared_ptr<TSndPlaySession> s = FSession;
  TServiceManager* service = FServMngr;
  // Runs on Tonekit's thread, which the stopping thread may be waiting for: the notice is
  // posted, not sent.
  engine.RebindPlayEnd([s, service] {
    service->InvHelper().NotifyUIASync(kStopNotice);
    s->ClearOwnerInCmd();
  });
  // When PlayStop returns true, the stop notice is left to the handler bound above; otherwise it
  // is sent from here.
  if (engine.PlayStop())
    FIsNeedForceEnd = true;
  else
    FServMngr->InvHelper().NotifyUISync(kStopNotice);
  FIsInCmd = false;
}

void TCmdSndPlay::ForceEnd() {
  TCmdBase::ForceEnd();
  // Without both flags, only the base class's ForceEnd has run.
  if (FIsNeedForceEnd && FIsInCmd) {
    Engine().ResetEngineEvent();
    FServMngr->InvHelper().NotifyUISync(kStopNotice);
    FIsInCmd = false;
  }
}

// ---- pause, resume, stop, length ----

std::u16string TCmdSndPause::Execute() {
  TDoneGuard done(FIsInCmd);
  Engine().Pause();
  RaiseSndEvent(u"play_pause");
  return u"";
}

std::u16string TCmdSndResume::Execute() {
  TDoneGuard done(FIsInCmd);
  // An audio length query may have switched the "playing" events off since playback began.
  PlayNotifyEnabled = true;
  Engine().Resume();
  RaiseSndEvent(u"play_resume");
  return u"";
}

std::u16string TCmdSndPlayStop::Execute() {
  TCmdBase::Execute();
  TDoneGuard done(FIsInCmd);
  // Unlike DoStop, this leaves the session's Stopped flag alone, so a playback end reported
  // afterwards still raises "play_end".
  Engine().PlayStop();
  return u"";
}

TCmdSndAudioLen::TCmdSndAudioLen(const std::u16string& CmdArgs)
    : TCmdComm("TCmdSndAudioLen", CmdArgs), fileName(SlashesToBackslashes(CmdArgs)) {}

std::u16string TCmdSndAudioLen::Execute() {
  TCmdBase::Execute();
  TDoneGuard done(FIsInCmd);
  // Stays off after this returns, until the next play or resume turns it on again.
  PlayNotifyEnabled = false;
  return Decimal(Engine().GetAudioLen(fileName));
}

}  // namespace taskverbs
