// TCmdBase: the base of every command class.
#include "taskverbs/CmdInterface.h"
#include "uCommUtil.h"
#include "uLogger.h"
#include "uScriptEvent.h"

namespace taskverbs {

// The value is stored before the notification, so a waiter woken by it already reads false.
// Setting true notifies nobody.
TInCmdFlag& TInCmdFlag::operator=(bool value) {
  value_.store(value);
  if (!value) NotifyCmdStateChanged();
  return *this;
}

// The command counts as running from construction on, not from Execute, so a wait begun between
// the two does not end early.
TCmdBase::TCmdBase(const char* AClassName, const std::u16string& /*CmdArgs*/)
    : FClassName(AClassName) {
  LoggerVerbose("cmd: %s begin", FClassName);
  FStoped = false;
  FIsInCmd = true;
  FIsNeedForceEnd = false;
  FIsStopDirect = false;
  FErrType = cet_None;
  FCmdType = 2;
}

// The state fields keep their declared defaults here, yet the destructor still logs an end line.
TCmdBase::TCmdBase(const char* AClassName, TNoBaseCreate) : FClassName(AClassName) {}

TCmdBase::~TCmdBase() {
  ClearEvents();
  LoggerVerbose("cmd: %s end", FClassName);
}

// FInvokeScriptEvent and FOnFindCmd are not among the handlers dropped here.
void TCmdBase::ClearEvents() {
  FOnCmdListEnd = nullptr;
  FOnAddDenyCmd = nullptr;
  FOnClearDenycmd = nullptr;
  FOnCmdErr = nullptr;
}

bool TCmdBase::GetIsInCmd() { return FIsInCmd; }

std::u16string TCmdBase::Execute() {
  FIsInCmd = true;
  return u"";
}

void TCmdBase::ForceEnd() { LoggerInfo("cmd: %s 强制终止 begin", FClassName); }

void TCmdBase::DoStop() {}

void TCmdBase::DoSkip() {}

void TCmdBase::Stop(bool IsDirect) {
  // This early test spares a repeated call the log line; the exchange below decides which of two
  // racing threads goes on to DoStop. FIsStopDirect is set before DoStop so that an override can
  // read it.
  if (FStoped) return;
  try {
    LoggerInfo("cmd: %s 中止 begin", FClassName);
    if (FStoped.exchange(true)) return;  // another thread stopped it meanwhile
    FIsStopDirect = IsDirect;
    DoStop();
  } catch (const std::exception& e) {
    LoggerError("cmd: %s stop err: %s", FClassName, e.what());
  } catch (...) {
    LoggerError("cmd: %s stop err: %s", FClassName, "unknown");
  }
}

// No flag guards this method as in Stop, so each call runs DoSkip again.
void TCmdBase::Skip() {
  LoggerInfo("cmd: %s 跳过 begin", FClassName);
  try {
    DoSkip();
  } catch (const std::exception& e) {
    LoggerError("cmd: %s Skip err: %s", FClassName, e.what());
  } catch (...) {
    LoggerError("cmd: %s Skip err: %s", FClassName, "unknown");
  }
  LoggerInfo("cmd: %s 跳过 end", FClassName);
}

void TCmdBase::MainThreadWaitFor() {
  // The predicate turns true once FIsInCmd is false, so the command has to clear that flag for the
  // wait to end this way.
  SyncDelay(nullptr, -1, [this](void*, int) { return !FIsInCmd; });
}

// Without a handler the call is dropped silently, and events from both RaiseScriptEvent overloads
// are lost with it.
void TCmdBase::InvokeScript(const std::u16string& CmdName, const std::u16string& CmdArgs) {
  if (FInvokeScriptEvent) FInvokeScriptEvent(CmdName, CmdArgs);
}

TCmdBase* TCmdBase::FindCmd(const std::u16string& ARegionName, const std::u16string& ACmdName,
                            const std::u16string& ACmdArgs) {
  return FOnFindCmd ? FOnFindCmd(ARegionName, ACmdName, ACmdArgs) : nullptr;
}

void TCmdBase::RaiseScriptEvent(const std::u16string& Evt) {
  InvokeScript(kScriptEventFunction, EncodeScriptEvent(Evt));
}

void TCmdBase::RaiseScriptEvent(const std::u16string& Evt, const std::u16string& Data) {
  InvokeScript(kScriptEventFunction, EncodeScriptEvent(Evt, Data));
}

}  // namespace taskverbs
