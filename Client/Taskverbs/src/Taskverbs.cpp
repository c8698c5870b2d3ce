// The module's exports and its load and unload.
#include "taskverbs/CmdInterface.h"
#include "uCmdTable.h"
#include "uDllMain.h"
#include "uGlobalVars.h"
#include "uServiceManager.h"
#include "uWorkerThreads.h"

#define TASKVERBS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Attach when the library is loaded, detach when it is unloaded. The sound service starts at
// load, on the loading (host's main) thread, which then serves its invokers. The commands'
// worker threads are joined first at unload: they use the logger and the services.
struct ModuleLifetime {
  ModuleLifetime() {
    // Made before this object, so the worker registry outlives its destructor.
    taskverbs::WorkerThreadsStopping();
    taskverbs::UnitDllProc(taskverbs::DLL_PROCESS_ATTACH);
    taskverbs::ServiceManagerStartup();
  }
  ~ModuleLifetime() {
    taskverbs::StopWorkerThreads();
    taskverbs::ServiceManagerShutdown();
    taskverbs::UnitDllProc(taskverbs::DLL_PROCESS_DETACH);
    taskverbs::FreeModuleObjects();
  }
} g_module_lifetime;

}  // namespace

TASKVERBS_EXPORT void SetApplicationHandle(taskverbs::TApplication* AApplication) {
  taskverbs::SetApplication(AApplication);
}

// Throws std::runtime_error for a name the dictionary already holds (see CmdInterface.h).
TASKVERBS_EXPORT void RegisterModuleCmd(taskverbs::TCmdDictionary* ACmdDict) {
  if (ACmdDict) taskverbs::RegisterModuleCmd(*ACmdDict);
}
