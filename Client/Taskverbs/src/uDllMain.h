#pragma once
// What happens when the host loads and unloads the module.
#include <string>

namespace taskverbs {

enum TDllReason {
  DLL_PROCESS_DETACH = 0,
  DLL_PROCESS_ATTACH = 1,
  DLL_THREAD_ATTACH = 2,
  DLL_THREAD_DETACH = 3
};

// Attach: opens the module log from "KelmBook.ini" in the host program's folder (section
// "logger_taskverbs"). Detach: closes it and puts the module's own application object back.
// `host_dir` is the host program's folder (the running program's when empty).
void UnitDllProc(int Reason, const std::string& host_dir = std::string());

}  // namespace taskverbs
