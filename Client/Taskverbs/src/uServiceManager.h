#pragma once
// The module-wide sound service: the engine manager, a main-thread invoker and the start-up
// errors.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "InvokeHelper.h"
#include "uEngineManager.h"

namespace taskverbs {

enum TServiceType { st_None, st_WS, st_WCF };

class TServiceManager {
 public:
  TServiceManager();
  ~TServiceManager();
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  // Starts the engine once; a second call changes nothing. On failure "启动kernel失败！" goes
  // to InitErrList.
  bool Init();
  bool StartEngine();
  std::u16string GetSoundFile(const std::u16string& ASndFile) { return ASndFile; }
  void UploadSoundDelay(int /*Identity*/, const std::u16string& /*FileName*/) {}

  TEngineManager* EngineMgr() const { return FEngineMgr.get(); }
  void SetEngineMgr(std::unique_ptr<TEngineManager> m) { FEngineMgr = std::move(m); }
  TInvokeHelper& InvHelper() { return *FInvHelper; }
  const std::vector<std::u16string>& InitErrList() const { return FInitErrList; }
  TServiceType ServType() const { return FServType; }
  bool Inited() const { return FInited; }

 private:
  std::mutex FInitMu;
  std::unique_ptr<TEngineManager> FEngineMgr;
  std::unique_ptr<TInvokeHelper> FInvHelper;
  std::vector<std::u16string> FInitErrList;
  TServiceType FServType = st_None;
  bool FInited = false;
};

// The module's sound service. Created and started by ServiceManagerStartup (on the thread
// that will serve its invokers, the host's main thread), freed by ServiceManagerShutdown.
// The sound commands call ServiceManagerStartup themselves, so the service is there even if
// nothing started it at load.
extern TServiceManager* GServiceManager;
TServiceManager* ServiceManagerStartup();
void ServiceManagerShutdown();

}  // namespace taskverbs
