/*
 * Builds the path and arguments of each helper program and runs it in one of three ways. Plain
 * starts go through Launch and drop the handle, front ends and book programs go through StartKept,
 * which records them in g_started, and programs whose end matters go through RunAndWait, which
 * blocks the caller. EndStartedPrograms empties that record and ends what still runs. It sees only
 * what was recorded before it took the list, so callers must stop starting kept programs first.
 */
#include "ProcessLaunch.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "TrayEnv.h"
#include "TrayLog.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace gantrel {

const char kMsgCenterProgram[] = "tools\\PZmcServer.exe";
const char kPZdumProgram[] = "tools\\PZdum.exe";
const char kPagegrabProgram[] = "tools\\Pagegrab.exe";
const char kBrowserProgram[] = "nw.exe";
const char kUpdaterProgram[] = "upgrade\\Renewo_new.exe";
const char kVerscoutProgram[] = "Verscout.exe";
const char kNudgeboxProgram[] = "Nudgebox.exe";

namespace {

std::string InTrayFolder(const std::string& name) { return platform::JoinPath(TrayFolder(), name); }

LaunchSpec Plain(const char* program) { return LaunchSpec{InTrayFolder(program), {}}; }

bool Launch(const LaunchSpec& spec, platform::ProcessHandle* handle) {
  platform::StartOptions options;
  options.current_dir = TrayFolder();
  options.hidden = true;
  return platform::CreateProcess(spec.program, spec.args, options, handle);
}

struct Started {
  // Not owned, so it must outlive the entry; both callers pass string literals.
  const char* what;
  platform::ProcessHandle handle;
};

// The front ends and book programs started, kept for the tray's end; started from the GUI
// and connection threads.
platform::Mutex g_started_mutex;
std::vector<Started> g_started GUARDED_BY(g_started_mutex);

bool StartKept(const char* what, const LaunchSpec& spec) {
  // Held from the pruning to the push_back, so EndStartedPrograms cannot take the list between a
  // launch and its recording and miss that program.
  platform::MutexLock lock(g_started_mutex);
  // Those that ended are forgotten, so a long run gathers none.
  g_started.erase(std::remove_if(g_started.begin(), g_started.end(),
                                 [](const Started& program) {
                                   // A zero timeout makes this a poll: WAIT_TIMEOUT means still
                                   // running and keeps the entry, and every other result drops it.
                                   return platform::WaitForProcess(program.handle, 0) !=
                                          platform::WAIT_TIMEOUT;
                                 }),
                  g_started.end());
  // Not recorded in g_started, so EndStartedPrograms does not wait for it or end it.
  StartPZdum();
  platform::ProcessHandle handle;
  if (!Launch(spec, &handle)) return false;
  g_started.push_back({what, handle});
  return true;
}

// Run and wait in the tray's own current folder; the exit code, or false when not started
// or not ended within `timeout_ms` (then the program is ended).
bool RunAndWait(const LaunchSpec& spec, uint32_t timeout_ms, int* exit_code) {
  platform::StartOptions options;
  options.hidden = true;
  platform::ProcessHandle handle;
  std::string error;
  if (!platform::CreateProcess(spec.program, spec.args, options, &handle, &error)) return false;
  int code = 0;
  uint32_t wait = platform::WaitForProcess(handle, timeout_ms, &code);
  if (wait == platform::WAIT_TIMEOUT) {
    FILE_LOG(logWARNING) << platform::BaseName(spec.program) << " did not end in time, ending it";
    platform::TerminateProcess(handle.pid);
    platform::WaitForProcess(handle, 2000);
    return false;
  }
  // On every false return exit_code stays as the caller set it.
  if (wait != platform::WAIT_OBJECT_0) return false;
  if (exit_code) *exit_code = code;
  return true;
}

bool RunForAnswer(const LaunchSpec& spec, int* accepted) {
  int code = -1;
  // Without a time limit the calling thread is blocked for as long as the program runs.
  if (!RunAndWait(spec, platform::INFINITE, &code)) return false;
  // Exit code 0 gives accepted 1 and true, and exit code 3 gives accepted 0 and false. A failed
  // start also returns false but leaves accepted untouched, so a caller that must tell the two
  // apart has to preset it.
  if (accepted) *accepted = code == 0 ? 1 : 0;
  return code == 0;
}

}  // namespace

std::string& StartArgument() {
  // No lock guards this string, so it has to be set before another thread may call StartFrontEnd.
  static std::string argument;
  return argument;
}

LaunchSpec MsgCenterCommandLine() { return Plain(kMsgCenterProgram); }
LaunchSpec PZdumCommandLine() { return Plain(kPZdumProgram); }

LaunchSpec FrontEndCommandLine(const std::string& start_argument) {
  LaunchSpec spec = Plain(kBrowserProgram);
  // The front end and the book program share one executable; this folder argument is what tells
  // them apart.
  spec.args.push_back(InTrayFolder("main"));
  if (!start_argument.empty()) spec.args.push_back(start_argument);
  return spec;
}

LaunchSpec BookProgramCommandLine() {
  LaunchSpec spec = Plain(kBrowserProgram);
  spec.args.push_back(InTrayFolder("plugins\\62"));
  return spec;
}

LaunchSpec UpdaterCommandLine() { return Plain(kUpdaterProgram); }
LaunchSpec PagegrabCommandLine() { return Plain(kPagegrabProgram); }
LaunchSpec VerscoutCommandLine() { return Plain(kVerscoutProgram); }

LaunchSpec NudgeboxCommandLine(bool enforced) {
  LaunchSpec spec = Plain(kNudgeboxProgram);
  if (enforced) spec.args.push_back("force");
  return spec;
}

bool LaunchProcess(const LaunchSpec& spec) {
  platform::ProcessHandle handle;
  return Launch(spec, &handle);
}

bool StartMsgCenterServer() { return LaunchProcess(MsgCenterCommandLine()); }
bool StartPZdum() { return LaunchProcess(PZdumCommandLine()); }

bool StartFrontEnd() { return StartKept("front end", FrontEndCommandLine(StartArgument())); }

bool StartBookProgram() { return StartKept("book program", BookProgramCommandLine()); }

bool StartUpdater() { return LaunchProcess(UpdaterCommandLine()); }

bool RunPagegrab() {
  int code = 0;
  const bool ended = RunAndWait(PagegrabCommandLine(), Timings().pagegrab_wait_ms, &code);
  if (ended && code != 0) {
    FILE_LOG(logWARNING) << "page capture failed, exit code " << code;
  }
  return ended;
}

bool RunVerscout(int* accepted) { return RunForAnswer(VerscoutCommandLine(), accepted); }

bool RunNudgebox(bool enforced, int* accepted) {
  return RunForAnswer(NudgeboxCommandLine(enforced), accepted);
}

bool IsProcessRunning(const std::string& program_file_name) {
  return platform::IsProcessRunning(program_file_name);
}

void EndStartedPrograms() {
  std::vector<Started> started;
  {
    // The lock covers only the swap, so the long waits below do not block a thread in StartKept.
    platform::MutexLock lock(g_started_mutex);
    started.swap(g_started);
  }
  using Clock = std::chrono::steady_clock;
  const uint32_t wait_ms = Timings().started_end_wait_ms;
  // One deadline is shared by all programs: with 5000 ms, if the first ends after 3000, the second
  // has 2000 left.
  const auto end_by = Clock::now() + std::chrono::milliseconds(wait_ms);
  for (const Started& program : started) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_by - Clock::now());
    // Past the deadline the difference is negative and would turn into a huge unsigned wait;
    // clamped to 0 it becomes a poll.
    const auto left_ms = static_cast<uint32_t>(std::max<int64_t>(0, left.count()));
    if (platform::WaitForProcess(program.handle, left_ms) != platform::WAIT_TIMEOUT) continue;
    FILE_LOG(logWARNING) << "the " << program.what << " (pid " << program.handle.pid
                         << ") still runs " << wait_ms << " ms after exit: ending it";
    // This wait is not shared: each program still running gets the full wait_ms again, one after
    // another.
    if (!platform::TerminateProcess(program.handle.pid, wait_ms)) {
      FILE_LOG(logERROR) << "the " << program.what << " (pid " << program.handle.pid
                         << ") does not end";
    }
  }
}

}  // namespace gantrel
