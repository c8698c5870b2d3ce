/*
 * Opens the module log on process attach and closes it on detach, where the application object is
 * reset as well. The log has to be open before the first LoggerInfo, and the leave message must
 * come before LoggerClose.
 */
#include "uDllMain.h"

#include "platform/paths.h"
#include "uGlobalVars.h"
#include "uLogger.h"

namespace taskverbs {

void UnitDllProc(int Reason, const std::string& host_dir) {
  switch (Reason) {
    case DLL_PROCESS_ATTACH: {
      const std::string dir = host_dir.empty() ? platform::ExeDir() : host_dir;
      const std::string ini = platform::JoinPath(dir, "KelmBook.ini");
      LoggerOpen(ini, true, "logger_taskverbs", nullptr);
      LoggerInfo("taskverbs Dll Enter, KelmBook.ini pathL %s", ini.c_str());
      break;
    }
    case DLL_PROCESS_DETACH:
      LoggerInfo("Dll Leave.");
      LoggerClose();
      SetApplication(nullptr);
      break;
    default:
      break;  // threads need nothing: the C++ runtime is thread-safe throughout
  }
}

}  // namespace taskverbs
