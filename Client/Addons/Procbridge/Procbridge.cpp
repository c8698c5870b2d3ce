// Procbridge: the front end's native module for starting programs and stopping processes.
// The module keeps no state between calls; both functions run on the script thread.
#include <node_api.h>

#include <cstdio>
#include <string>
#include <vector>

#include "node_addon_kit.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

// The front end reads these lines on the runtime's standard output; each is flushed at once so
// they arrive in order with whatever the runtime itself prints.
void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void PrintNumber(long number) {
  std::printf("%d", static_cast<int>(number));
  std::fflush(stdout);
}

// The first argument as text; a missing one is undefined and reads "undefined".
bool FirstArgument(napi_env env, napi_callback_info info, std::string* text) {
  size_t argc = 1;
  napi_value argv[1];
  // Arguments the script left out arrive as undefined.
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return false;
  return node_addon_kit::ScriptText(env, argv[0], text);
}

napi_value Boolean(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}

// shellExecute(commandLine): starts the program the command line names, with the runtime's
// environment and folder, and does not wait for it. The platform reaps the child when it ends.
napi_value ShellExecute(napi_env env, napi_callback_info info) {
  std::string command_line;
  if (!FirstArgument(env, info, &command_line)) return nullptr;
  platform::ProcessHandle handle;
  long windows_error = 0;
  bool started = platform::CreateProcessFromCommandLine("", command_line, platform::StartOptions(),
                                                        &handle, nullptr, &windows_error);
  if (!started) PrintNumber(windows_error);
  return Boolean(env, started);
}

// killProcess(imageName): ends, without grace, the first of the user's processes whose image
// carries exactly that name ("X.exe" names the program X; case counts). Answers nothing.
napi_value KillProcess(napi_env env, napi_callback_info info) {
  std::string image_name;
  if (!FirstArgument(env, info, &image_name)) return nullptr;
  std::vector<platform::ProcessEntry> processes = platform::ListProcesses();
  // The list always holds this process; empty means /proc could not be read.
  if (processes.empty()) {
    Print("查找进程失败\n");
    return node_addon_kit::Undefined(env);
  }
  std::string wanted = platform::NativeName(image_name);
  if (wanted.empty()) return node_addon_kit::Undefined(env);
  for (const platform::ProcessEntry& process : processes) {
    if (process.image_name != wanted) continue;
    Print("查找的进程存在\n");
    constexpr long kAccessDenied = 5;
    if (!platform::TerminateProcessAtOnce(process.pid)) PrintNumber(kAccessDenied);
    break;
  }
  return node_addon_kit::Undefined(env);
}

napi_value RegisterProcbridge(napi_env env, napi_value exports) {
  return node_addon_kit::ExportFunctions(
      env, exports, {{"shellExecute", ShellExecute}, {"killProcess", KillProcess}});
}

}  // namespace

NAPI_MODULE(Procbridge, RegisterProcbridge)
