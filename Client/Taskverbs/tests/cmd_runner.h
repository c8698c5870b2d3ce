#pragma once
// Runs a command as the host does: create from its class reference, hook the script events,
// execute, and check that the command says it is done.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "scoped_env.h"
#include "taskverbs/CmdInterface.h"
#include "uGlobalVars.h"

namespace tvtest {

inline std::string RunCmd(taskverbs::TCmdClassType cls, const std::string& args,
                          const taskverbs::TInvokeScriptEvent& hook = {}) {
  std::unique_ptr<taskverbs::TCmdBase> cmd(cls->Create(platform::Utf8ToUtf16(args)));
  if (hook) cmd->SetOnInvokeScriptEvent(hook);
  const std::u16string result = cmd->Execute();
  EXPECT_FALSE(cmd->IsInCmd()) << cls->ClassName << " left FIsInCmd set";
  return platform::Utf16ToUtf8(result);
}

// The same with an argument of UTF-16 code units joined by `sep` (a code list).
inline std::string CodeList(const std::string& text, char sep = '|') {
  std::u16string t = platform::Utf8ToUtf16(text);
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i) out += sep;
    out += std::to_string(static_cast<unsigned>(t[i]));
  }
  return out;
}

// The script events a command raised, as the host's hook received them (thread-safe: worker
// threads raise events too).
class Events {
 public:
  taskverbs::TInvokeScriptEvent Hook() {
    auto state = state_;
    return [state](const std::u16string& fn, const std::u16string& text) {
      std::lock_guard<std::mutex> lock(state->mu);
      state->events.push_back((fn == u"onClientInvoked" ? "" : "?") + platform::Utf16ToUtf8(text));
      return std::u16string();
    };
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->events;
  }
  // Waits (bounded, so a lost event fails the test instead of hanging it) for `n` events.
  std::vector<std::string> WaitFor(size_t n) const {
    for (int i = 0; i < 3000 && Get().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Get();
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A host without a main form whose program lives in `host_dir`, so the module's files go
// below <host_dir>/plugins/62/bin/; the module's application while the object lives.
class CmdHost : public taskverbs::TApplication {
 public:
  explicit CmdHost(const std::string& host_dir)
      : dir_(host_dir), thread_(static_cast<platform::DWORD>(platform::GetCurrentThreadId())) {
    platform::CreateDirectories(bin_dir());
    taskverbs::SetApplication(this);
  }
  ~CmdHost() override { taskverbs::SetApplication(nullptr); }
  std::string ExeName() const override { return dir_ + "/KelmBook"; }
  taskverbs::TForm* MainForm() const override { return nullptr; }
  platform::HWND Handle() const override { return nullptr; }
  void ProcessMessages() override {}
  bool Terminated() const override { return false; }
  platform::DWORD MainThreadID() const override { return thread_; }
  std::string bin_dir() const { return dir_ + "/plugins/62/bin/"; }

 private:
  std::string dir_;
  platform::DWORD thread_;
};

// Sets an environment variable for the scope of the object.
using vtest::ScopedEnv;

}  // namespace tvtest
