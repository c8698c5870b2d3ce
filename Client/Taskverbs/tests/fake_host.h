#pragma once
// A host application for tests that run commands in the test process: its program lives in
// a folder of the test (so the module's files go below <folder>/plugins/62/bin/), with an
// optional main form that is a real platform window.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/window.h"
#include "taskverbs/CmdInterface.h"
#include "uGlobalVars.h"

namespace tvtest {

class FakeForm : public taskverbs::TForm {
 public:
  explicit FakeForm(const std::string& class_name = "TkelmBookForm");
  ~FakeForm() override;
  platform::HWND Handle() const override { return hwnd_; }
  void Hide() override { platform::ShowWindow(hwnd_, platform::SW_HIDE); }
  void Show() override { platform::ShowWindow(hwnd_, platform::SW_SHOW); }
  // Messages its window received (message, wParam, lParam).
  struct Seen {
    platform::UINT message;
    platform::WPARAM wparam;
    platform::LPARAM lparam;
  };
  std::vector<Seen> seen() const;

 private:
  platform::HWND hwnd_ = nullptr;
  std::string class_name_;
};

class FakeApplication : public taskverbs::TApplication {
 public:
  // `exe` is the host program's full path; `with_form` creates a main form.
  FakeApplication(std::string exe, bool with_form);
  ~FakeApplication() override;
  std::string ExeName() const override { return exe_; }
  taskverbs::TForm* MainForm() const override { return form_.get(); }
  platform::HWND Handle() const override { return form_ ? form_->Handle() : nullptr; }
  void ProcessMessages() override;
  bool Terminated() const override { return terminated_; }
  platform::DWORD MainThreadID() const override { return main_thread_; }

 private:
  std::string exe_;
  std::unique_ptr<FakeForm> form_;
  platform::DWORD main_thread_;
  std::atomic<bool> terminated_{false};
};

// Installs a FakeApplication as the module's application for its lifetime.
class ScopedHost {
 public:
  ScopedHost(const std::string& host_dir, bool with_form = false);
  ~ScopedHost();
  FakeApplication& app() { return app_; }
  std::string bin_dir() const { return host_dir_ + "/plugins/62/bin/"; }

 private:
  std::string host_dir_;
  FakeApplication app_;
};

// Events a command raised, as the host's hook received them.
class EventLog {
 public:
  EventLog();
  taskverbs::TInvokeScriptEvent Hook();
  std::vector<std::string> Events() const;  // the event texts (UTF-8)
  size_t Count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tvtest
