#pragma once
// Processes: start without a shell, wait, list by image name, end.
// Program names may be given as the Windows build spells them ("tools\\Pagegrab.exe");
// they are mapped through NativeName.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

// Splits a command line by the CommandLineToArgvW rules (quotes, 2n / 2n+1 backslashes,
// "" inside quotes). The first word follows the program-name rule (no backslash escapes).
// An empty command line gives no words (Windows would answer the program's own path).
std::vector<std::string> CommandLineToArgv(const std::string& command_line);

// Builds a command line that CommandLineToArgv splits back into `args` exactly.
std::string ArgvToCommandLine(const std::vector<std::string>& args);

// The text after the program name and the blanks that follow it, as GetCommandLine's tail.
std::string CommandLineTail(const std::string& command_line);

struct StartOptions {
  std::string current_dir;                 // empty: inherit
  bool hidden = false;                     // SW_HIDE / CREATE_NO_WINDOW: accepted, no effect here
  std::map<std::string, std::string> env;  // added to (or replacing in) the inherited environment
  int stdout_fd = -1;  // the child's standard output (this descriptor, duplicated); -1 inherits
  int stderr_fd = -1;  // the same for its standard error
};

constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
constexpr uint32_t INFINITE = 0xFFFFFFFF;

// A started child. Copyable; the child is reaped by Wait or, if nobody waits, by the
// platform's reaper so no zombie is left behind.
struct ProcessHandle {
  int pid = 0;
  bool valid() const { return pid > 0; }
};

// Starts `program` (a path, mapped through NativeName; a relative one is taken from
// options.current_dir, else the current directory; a bare name not found there is one of the
// suite's stand-ins for Windows' own programs in the "system" folder beside the platform
// library (VANTREL_SYSTEM_DIR in tests), else searched on PATH, as CreateProcess does) with `args`
// (argv[1..]). The child gets argv[0] = the program's Linux spelling, default signal handling, and
// no descriptors but 0, 1 and 2. Returns false and fills `error` when it cannot be started (not
// found, not executable), and `windows_error` (optional) with the number GetLastError would give:
// 2 not found, 5 access denied (no execute right, a folder), 193 not a program, 267 the
// working folder is missing.
bool CreateProcess(const std::string& program, const std::vector<std::string>& args,
                   const StartOptions& options, ProcessHandle* handle, std::string* error = nullptr,
                   long* windows_error = nullptr);

// Same, with a Windows-style command line split by CommandLineToArgv (its first word is
// ignored in favour of `program` when `program` is not empty).
bool CreateProcessFromCommandLine(const std::string& program, const std::string& command_line,
                                  const StartOptions& options, ProcessHandle* handle,
                                  std::string* error = nullptr, long* windows_error = nullptr);

// Waits up to `timeout_ms` (INFINITE allowed). Returns WAIT_OBJECT_0 with the exit code
// (exit status 255 is -1; a signal death is -1 too), WAIT_TIMEOUT or WAIT_FAILED.
// Any pid may be waited for; the exit code of a process this layer did not start is not
// ours to collect and reads 0 (such a child of other code is never reaped here).
uint32_t WaitForProcess(const ProcessHandle& handle, uint32_t timeout_ms, int* exit_code = nullptr);

// Starts and waits; returns the exit code, or -1 when the start failed (error filled).
int RunAndWait(const std::string& program, const std::vector<std::string>& args,
               const StartOptions& options, uint32_t timeout_ms = INFINITE,
               std::string* error = nullptr);

struct ProcessEntry {
  int pid = 0;
  int parent_pid = 0;
  std::string image_name;  // basename of /proc/PID/exe (as Toolhelp's szExeFile)
  std::string image_path;
};

// The current user's processes.
std::vector<ProcessEntry> ListProcesses();

// Pids of the user's processes whose image name equals `name` case-insensitively;
// `name` may carry ".exe" and a folder, both ignored ("PZmcServer.exe" finds PZmcServer).
std::vector<int> FindProcessesByName(const std::string& name);
bool IsProcessRunning(const std::string& name);
bool IsProcessAlive(int pid);

// Ends a process (SIGTERM, then SIGKILL after `wait_ms`); true when it is gone.
bool TerminateProcess(int pid, uint32_t wait_ms = 2000);
// Ends a process without grace, as Windows' TerminateProcess does: SIGKILL at once, then waits
// until it is gone. False when the signal cannot be sent (not ours to end, already gone).
bool TerminateProcessAtOnce(int pid);
// Ends every user process with that image name, except the calling process; returns how many ended.
int TerminateProcessesByName(const std::string& name, uint32_t wait_ms = 2000);

int GetCurrentProcessId();
int GetCurrentThreadId();  // the kernel thread id

// ShellExecute "open": a program is started, a folder or URL or document is handed to
// xdg-open (a missing opener is an error). Returns > 32 on success as ShellExecute does,
// else SE_ERR_FNF (2), SE_ERR_ACCESSDENIED (5) or SE_ERR_NOASSOC (31). `parameters` is a
// command-line tail; `directory` the program's folder. VANTREL_SHELL_OPENER names another
// opener (tests point it at fakeprog). Verbs other than "", "open", "runas" and "explore"
// answer SE_ERR_NOASSOC.
intptr_t ShellExecute(const std::string& operation, const std::string& file,
                      const std::string& parameters, const std::string& directory, bool hidden);

}  // namespace platform
