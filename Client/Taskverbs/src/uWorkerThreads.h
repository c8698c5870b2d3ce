#pragma once
// Threads that commands leave running after they return (log-ins, network checks, package
// extraction). The module keeps every one and joins them all before its code is unloaded:
// a thread still running then would return into unmapped code.
#include <functional>

namespace taskverbs {

// Runs `work` on a thread of its own; false, with `work` not run, once the module stops.
// Exceptions thrown by `work` are logged with `what` in front.
bool StartWorkerThread(const char* what, std::function<void()> work);

// True once the module is stopping: workers begin nothing new and raise no more events.
bool WorkerThreadsStopping();

// Stops taking new workers, asks the running ones to stop and joins them (their network
// and tool waits are bounded). Called at unload, before anything they use goes away.
void StopWorkerThreads();

// For objects the module's threads use, made on first use: `object` is deleted at unload
// once every thread is joined, where a function-local static would already be destroyed.
template <typename T>
T* KeptUntilUnload(T* object) {
  FreeAtUnload([object] { delete object; });
  return object;
}
void FreeAtUnload(std::function<void()> free);

// Runs what FreeAtUnload was given, newest first. The last step of unloading.
void FreeModuleObjects();

}  // namespace taskverbs
