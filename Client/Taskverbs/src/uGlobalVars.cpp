#include "uGlobalVars.h"

#include <atomic>

#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace taskverbs {

const char* const PluginBinDir = "plugins/62/bin/";

namespace {

// What the module has when no host application was handed over: the running program, no
// forms, and the message loop of the thread that loaded the module.
class TModuleApplication : public TApplication {
 public:
  TModuleApplication()
      : main_thread_(static_cast<platform::DWORD>(platform::GetCurrentThreadId())) {}
  std::string ExeName() const override { return platform::ExePath(); }
  TForm* MainForm() const override { return nullptr; }
  platform::HWND Handle() const override { return nullptr; }
  void ProcessMessages() override {
    if (!platform::ProcessPendingMessages()) terminated_ = true;
  }
  bool Terminated() const override { return terminated_; }
  platform::DWORD MainThreadID() const override { return main_thread_; }

 private:
  platform::DWORD main_thread_;
  std::atomic<bool> terminated_{false};
};

TModuleApplication& OwnApplication() {
  static TModuleApplication app;
  return app;
}

std::atomic<TApplication*> g_application{nullptr};

}  // namespace

TApplication* ModuleApplication() { return &OwnApplication(); }

TApplication* Application() {
  TApplication* app = g_application.load();
  return app ? app : ModuleApplication();
}

void SetApplication(TApplication* app) { g_application.store(app); }

bool IsMainThread() {
  return static_cast<platform::DWORD>(platform::GetCurrentThreadId()) ==
         Application()->MainThreadID();
}

std::string HostDir() {
  std::string dir = platform::DirName(Application()->ExeName());
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string HostBinDir() { return HostDir() + PluginBinDir; }

}  // namespace taskverbs

namespace taskverbs {
namespace {
// The module's own application object belongs to the thread that loads the module.
TApplication* const kOwnApplicationAtLoad = ModuleApplication();
}  // namespace
}  // namespace taskverbs
