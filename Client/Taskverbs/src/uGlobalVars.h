#pragma once
// Module-wide state: the application object the commands use and the folders they work in.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// Below the host program's folder: the module's tools, logs, downloads and temporary files.
extern const char* const PluginBinDir;  // "plugins/62/bin/"

// The application object in use: the module's own until the host hands over its own with
// SetApplicationHandle, and the module's own again after unloading.
TApplication* Application();
void SetApplication(TApplication* app);
// The module's own application object: no main form; its main thread is the thread that
// loaded the module.
TApplication* ModuleApplication();

// Whether the calling thread is the application's main thread.
bool IsMainThread();

// The host program's folder with a trailing '/', and that folder followed by PluginBinDir.
std::string HostDir();
std::string HostBinDir();

}  // namespace taskverbs
