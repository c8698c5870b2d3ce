/*
 * Creates, starts and frees the one shared sound service. g_service_mu keeps creation and removal
 * from overlapping, and FInitMu inside the object keeps its start to a single run.
 */
#include "uServiceManager.h"

namespace taskverbs {

TServiceManager* GServiceManager = nullptr;

namespace {
std::mutex g_service_mu;

// Unloading frees the service while the module's code is still there.
struct TServiceFinalizer {
  ~TServiceFinalizer() { ServiceManagerShutdown(); }
} g_service_finalizer;
}  // namespace

TServiceManager::TServiceManager()
    : FEngineMgr(std::make_unique<TEngineManager>()),
      FInvHelper(std::make_unique<TInvokeHelper>()) {}

TServiceManager::~TServiceManager() = default;

bool TServiceManager::Init() {
  std::lock_guard<std::mutex> lock(FInitMu);
  if (FInited) return true;
  FInvHelper->Init();
  const bool started = StartEngine();
  if (!started) FInitErrList.push_back(u"启动kernel失败！");
  // Set even when the engine did not start, so a later Init returns true without another try; the
  // error list keeps the failure.
  FInited = true;
  return started;
}

bool TServiceManager::StartEngine() {
  // SetEngineMgr can have left this pointer empty.
  if (!FEngineMgr) FEngineMgr = std::make_unique<TEngineManager>();
  return FEngineMgr->EngineTonekit()->Start();
}

TServiceManager* ServiceManagerStartup() {
  std::lock_guard<std::mutex> lock(g_service_mu);
  if (!GServiceManager) {
    GServiceManager = new TServiceManager;
    // The result is not passed on: callers get the service even when its engine failed to start.
    GServiceManager->Init();
  }
  return GServiceManager;
}

void ServiceManagerShutdown() {
  std::lock_guard<std::mutex> lock(g_service_mu);
  // Deleting a null pointer does nothing, so a repeated shutdown has no effect.
  delete GServiceManager;
  GServiceManager = nullptr;
}

}  // namespace taskverbs
