#pragma once
// The contract between the e-book reader host and the command module (libTaskverbs.so).
//
// Host and module are built by the same compiler and C++ runtime and share one heap, so
// texts (std::u16string, UTF-16 like the host's own strings), hooks (std::function) and
// exceptions cross this boundary as they are: the host frees command objects the module
// allocated, and the module's registration may throw into the host.
//
// The host loads the module at run time and reaches it only through the two exports below
// and through virtual calls on the objects it gets, so every operation the host calls on a
// command is virtual (or inline here).
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/window.h"

namespace taskverbs {

// ---- The host's application object -------------------------------------------------------

// The host's main form.
class TForm {
 public:
  virtual ~TForm() = default;
  virtual platform::HWND Handle() const = 0;  // its window
  virtual void Hide() = 0;
  virtual void Show() = 0;
};

// What the commands use of the host's application: its program, main form and message loop.
class TApplication {
 public:
  virtual ~TApplication() = default;
  virtual std::string ExeName() const = 0;    // full path of the host program (UTF-8)
  virtual TForm* MainForm() const = 0;        // nullptr when there is none
  virtual platform::HWND Handle() const = 0;  // owner window for shell calls; may be null
  virtual void ProcessMessages() = 0;         // handles what waits in the main thread's queue
  virtual bool Terminated() const = 0;        // the application is ending (WM_QUIT seen)
  virtual platform::DWORD MainThreadID() const = 0;  // kernel thread id of the main thread
};

// ---- Hooks the host sets on a command ----------------------------------------------------

enum TCmdErrType { cet_None, cet_RecErr };

class TCmdBase;

// "Assigned" means the std::function is not empty.
using TInvokeScriptEvent =
    std::function<std::u16string(const std::u16string& CmdName, const std::u16string& CmdArgs)>;
using TAddDenyCmdEvent = std::function<void(const std::u16string& CmdName)>;
using TClearDenyCmdEvent = std::function<void()>;
using TCmdListEndEvent = std::function<void(bool ASucFlag)>;
using TCmdErrEvent = std::function<void(TCmdErrType ErrType)>;
using TFindCmdEvent =
    std::function<TCmdBase*(const std::u16string& ARegionName, const std::u16string& ACmdName,
                            const std::u16string& ACmdArgs)>;

// ---- Command classes ---------------------------------------------------------------------

// A class reference: the class name and its virtual constructor. The host creates one
// object per call with Create and deletes it when done.
struct TCmdClass {
  const char* ClassName;
  TCmdBase* (*Create)(const std::u16string& CmdArgs);
};
using TCmdClassType = const TCmdClass*;

// "still at work" flag of a command. Commands clear it from any thread; clearing it wakes a
// main thread that waits for the command (MainThreadWaitFor).
class TInCmdFlag {
 public:
  TInCmdFlag& operator=(bool value);  // defined in the module
  operator bool() const { return value_.load(); }

 private:
  std::atomic<bool> value_{false};
};

class TCmdBase {
 public:
  TCmdBase(const TCmdBase&) = delete;
  TCmdBase& operator=(const TCmdBase&) = delete;
  virtual ~TCmdBase();  // clears the events, logs "cmd: %s end"

  const char* ClassName() const { return FClassName; }

  // Host hooks (properties).
  const TAddDenyCmdEvent& OnAddDenyCmd() const { return FOnAddDenyCmd; }
  void SetOnAddDenyCmd(TAddDenyCmdEvent e) { FOnAddDenyCmd = std::move(e); }
  const TClearDenyCmdEvent& OnClearDenyCmd() const { return FOnClearDenycmd; }
  void SetOnClearDenyCmd(TClearDenyCmdEvent e) { FOnClearDenycmd = std::move(e); }
  const TCmdListEndEvent& OnCmdListEnd() const { return FOnCmdListEnd; }
  void SetOnCmdListEnd(TCmdListEndEvent e) { FOnCmdListEnd = std::move(e); }
  const TFindCmdEvent& OnFindCmd() const { return FOnFindCmd; }
  void SetOnFindCmd(TFindCmdEvent e) { FOnFindCmd = std::move(e); }
  const TCmdErrEvent& OnCmdErr() const { return FOnCmdErr; }
  void SetOnCmdErr(TCmdErrEvent e) { FOnCmdErr = std::move(e); }
  const TInvokeScriptEvent& OnInvokeScriptEvent() const { return FInvokeScriptEvent; }
  void SetOnInvokeScriptEvent(TInvokeScriptEvent e) { FInvokeScriptEvent = std::move(e); }

  bool Stoped() const { return FStoped; }
  bool IsInCmd() { return GetIsInCmd(); }
  bool IsNeedForceEnd() const { return FIsNeedForceEnd; }
  void SetIsNeedForceEnd(bool v) { FIsNeedForceEnd = v; }
  bool IsStopDirect() const { return FIsStopDirect; }
  TCmdErrType ErrType() const { return FErrType; }
  unsigned char CmdType() const { return FCmdType; }

  virtual void ClearEvents();
  virtual bool GetIsInCmd();
  virtual std::u16string Execute();
  virtual void ForceEnd();

  // Commands change DoStop and DoSkip, not these; they are virtual so that a host which
  // loads the module at run time reaches them.
  virtual void Stop(bool IsDirect);
  virtual void Skip();
  virtual void MainThreadWaitFor();
  virtual void InvokeScript(const std::u16string& CmdName, const std::u16string& CmdArgs);
  virtual TCmdBase* FindCmd(const std::u16string& ARegionName, const std::u16string& ACmdName,
                            const std::u16string& ACmdArgs);

 protected:
  // The base constructor: logs "cmd: %s begin" and marks the command at work.
  TCmdBase(const char* AClassName, const std::u16string& CmdArgs);
  // For the few commands whose constructor does not call the base one: no begin line, and
  // FIsInCmd starts false.
  struct TNoBaseCreate {};
  TCmdBase(const char* AClassName, TNoBaseCreate);

  virtual void DoStop();
  virtual void DoSkip();

  // Clears FIsInCmd when it goes out of scope: the "finally" of an Execute.
  struct TDoneGuard {
    explicit TDoneGuard(TInCmdFlag& flag) : flag_(flag) {}
    ~TDoneGuard() { flag_ = false; }
    TInCmdFlag& flag_;
  };

  // Script events {"evt": Evt[, "data": Data]} through OnInvokeScriptEvent as
  // "onClientInvoked"; dropped when no hook is set.
  void RaiseScriptEvent(const std::u16string& Evt);
  void RaiseScriptEvent(const std::u16string& Evt, const std::u16string& Data);

  TAddDenyCmdEvent FOnAddDenyCmd;
  TClearDenyCmdEvent FOnClearDenycmd;
  TCmdListEndEvent FOnCmdListEnd;
  unsigned char FCmdType = 0;
  TFindCmdEvent FOnFindCmd;
  std::atomic<bool> FStoped{false};
  TInCmdFlag FIsInCmd;
  std::atomic<bool> FIsNeedForceEnd{false};
  std::atomic<bool> FIsStopDirect{false};
  TCmdErrType FErrType = cet_None;
  TCmdErrEvent FOnCmdErr;
  TInvokeScriptEvent FInvokeScriptEvent;

 private:
  const char* FClassName;
};

// Declares the class reference of a command class `C` (whose constructor takes the argument
// text): C::Class() is what the command table registers.
#define TASKVERBS_CMD_CLASS(C)                                                              \
 public:                                                                                    \
  static TCmdBase* CreateInstance(const std::u16string& CmdArgs) { return new C(CmdArgs); } \
  static ::taskverbs::TCmdClassType Class() {                                               \
    static const ::taskverbs::TCmdClass kClass{#C, &C::CreateInstance};                     \
    return &kClass;                                                                         \
  }                                                                                         \
                                                                                            \
 private:

// ---- The host's command dictionary -------------------------------------------------------

// Owned by the host; the module only adds to it. The key comparison is the dictionary's own.
class TCmdDictionary {
 public:
  virtual ~TCmdDictionary() = default;
  virtual bool ContainsKey(const std::u16string& Name) const = 0;
  virtual void Add(const std::u16string& Name, TCmdClassType Class) = 0;
};

// A ready-made dictionary with exact (case-sensitive) keys that remembers the adding order.
class TCmdHashDictionary : public TCmdDictionary {
 public:
  bool ContainsKey(const std::u16string& Name) const override { return map_.count(Name) != 0; }
  void Add(const std::u16string& Name, TCmdClassType Class) override {
    if (!map_.emplace(Name, Class).second) throw std::invalid_argument("Duplicates not allowed");
    order_.push_back(Name);
  }
  TCmdClassType Find(const std::u16string& Name) const {
    auto it = map_.find(Name);
    return it == map_.end() ? nullptr : it->second;
  }
  const std::vector<std::u16string>& Names() const { return order_; }
  size_t Count() const { return map_.size(); }

 private:
  std::unordered_map<std::u16string, TCmdClassType> map_;
  std::vector<std::u16string> order_;
};

// ---- The module's exports ----------------------------------------------------------------

// SetApplicationHandle(AApplication): the commands use the host's application object from
// now on (until the module is unloaded). The host keeps the object alive meanwhile.
using TSetApplicationHandle = void (*)(TApplication* AApplication);
// RegisterModuleCmd(ACmdDict): adds the module's commands, in table order. Throws
// std::runtime_error "cmd: %s already added!" for a name the dictionary already holds; the
// rows before it stay added.
using TRegisterModuleCmd = void (*)(TCmdDictionary* ACmdDict);

inline constexpr const char* kSetApplicationHandleExport = "SetApplicationHandle";
inline constexpr const char* kRegisterModuleCmdExport = "RegisterModuleCmd";
inline constexpr const char* kModuleFileName = "Taskverbs.dll";  // libTaskverbs.so here

}  // namespace taskverbs
