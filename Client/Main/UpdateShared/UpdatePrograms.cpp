#include "UpdatePrograms.h"

#include <signal.h>

#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace gantrel {
namespace trayupdate {

const char kNudgeboxProgram[] = "Nudgebox.exe";
const char kVerscoutProgram[] = "Verscout.exe";
const char kUpdaterProgram[] = "upgrade\\Renewo_new.exe";

namespace {

// How often a wait for the person's answer looks whether the caller is ending, and how long
// an asked program has to end on its own before it is killed.
constexpr uint32_t kStopPollMs = 100;
constexpr uint32_t kEndInOrderMs = 5000;

// Asked to end as a stop signal asks it (the prompt and the check take that as a refusal and
// end through their own close), killed only when it does not end in time.
void EndInOrder(const platform::ProcessHandle& handle, const char* program, const ProgramLog& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  say(std::string("ending ") + program + ": the tray is ending");
  ::kill(handle.pid, SIGTERM);  // not reaped yet, so the pid is still this child's
  if (platform::WaitForProcess(handle, kEndInOrderMs) == platform::WAIT_OBJECT_0) return;
  say(std::string(program) + " did not end in time, killed");
  platform::TerminateProcessAtOnce(handle.pid);
  platform::WaitForProcess(handle, kEndInOrderMs);
}

bool RunForAnswer(const std::string& tray_folder, const char* program,
                  const std::vector<std::string>& args, const StopAsked& stop,
                  const ProgramLog& log, int* accepted) {
  platform::StartOptions options;
  options.current_dir = tray_folder;
  options.hidden = true;
  platform::ProcessHandle handle;
  if (!platform::CreateProcess(platform::JoinPath(tray_folder, program), args, options, &handle))
    return false;
  int exit_code = 0;
  for (;;) {
    if (stop && stop()) {
      EndInOrder(handle, program, log);
      return false;  // an answer the person did not give
    }
    const uint32_t woke =
        platform::WaitForProcess(handle, stop ? kStopPollMs : platform::INFINITE, &exit_code);
    if (woke == platform::WAIT_OBJECT_0) break;
    if (woke != platform::WAIT_TIMEOUT) return false;
  }
  if (accepted) *accepted = exit_code == 0 ? 1 : 0;
  return true;
}

}  // namespace

bool RunNudgebox(const std::string& tray_folder, bool enforced, int* accepted,
                 const StopAsked& stop, const ProgramLog& log) {
  std::vector<std::string> args;
  if (enforced) args.push_back("force");
  return RunForAnswer(tray_folder, kNudgeboxProgram, args, stop, log, accepted);
}

bool RunVerscout(const std::string& tray_folder, int* accepted, const StopAsked& stop,
                 const ProgramLog& log) {
  return RunForAnswer(tray_folder, kVerscoutProgram, {}, stop, log, accepted);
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
