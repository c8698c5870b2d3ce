#include "UpdatePrograms.h"

#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace gantrel {
namespace trayupdate {

const char kNudgeboxProgram[] = "Nudgebox.exe";
const char kVerscoutProgram[] = "Verscout.exe";
const char kUpdaterProgram[] = "upgrade\\Renewo_new.exe";

namespace {

bool RunForAnswer(const std::string& tray_folder, const char* program,
                  const std::vector<std::string>& args, int* accepted) {
  platform::StartOptions options;
  options.current_dir = tray_folder;
  options.hidden = true;
  platform::ProcessHandle handle;
  if (!platform::CreateProcess(platform::JoinPath(tray_folder, program), args, options, &handle))
    return false;
  int exit_code = 0;
  if (platform::WaitForProcess(handle, platform::INFINITE, &exit_code) != platform::WAIT_OBJECT_0)
    return false;
  if (accepted) *accepted = exit_code == 0 ? 1 : 0;
  return true;
}

}  // namespace

bool RunNudgebox(const std::string& tray_folder, bool enforced, int* accepted) {
  std::vector<std::string> args;
  if (enforced) args.push_back("force");
  return RunForAnswer(tray_folder, kNudgeboxProgram, args, accepted);
}

bool RunVerscout(const std::string& tray_folder, int* accepted) {
  return RunForAnswer(tray_folder, kVerscoutProgram, {}, accepted);
}

bool StartUpdater(const std::string& tray_folder) {
  platform::StartOptions options;
  options.current_dir = tray_folder;
  options.hidden = true;
  platform::ProcessHandle handle;
  return platform::CreateProcess(platform::JoinPath(tray_folder, kUpdaterProgram), {}, options,
                                 &handle);
}

}  // namespace trayupdate
}  // namespace gantrel
