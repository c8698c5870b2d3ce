// Starting processes: the program resolved as CreateProcess would, spawned with its
// arguments, folder and environment, and waited for; ShellExecute.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "process_internal.h"

extern char** environ;

namespace platform {

namespace {

// GetLastError's numbers for a start that failed, beside the registry's 2 and 5.
constexpr long ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr long ERROR_BAD_EXE_FORMAT = 193;
constexpr long ERROR_DIRECTORY = 267;

long WindowsErrorOfSpawn(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
    case ELIBBAD:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

std::string CurrentDir() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// access alone is not enough: X_OK also succeeds on a folder that may be entered, so the file must
// be a regular one first.
bool IsExecutableFile(const std::string& path) {
  return FileExists(path) && access(path.c_str(), X_OK) == 0;
}

std::string SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream stream(dirs);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
    // An empty entry between two colons means the current folder, so the path returned here can be
    // relative; CreateProcess makes it absolute.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

// Windows' own programs the suite starts by bare name ("regsvr32", "hh.exe", "iexplore.exe")
// are stand-ins in the suite's "system" folder beside this library (VANTREL_SYSTEM_DIR names
// another, for tests). Looked up before PATH, so a Linux program of the same name never
// answers in their place.
std::string SystemProgram(const std::string& native_name) {
  const char* over = std::getenv("VANTREL_SYSTEM_DIR");
  static const char anchor = 0;
  // The anchor's address leads ModuleDir to the library holding this code. The folder is worked
  // out once, while VANTREL_SYSTEM_DIR is read again at each call.
  static const std::string suite_system = JoinPath(ModuleDir(&anchor), "system");
  const std::string dir = over && *over ? std::string(over) : suite_system;
  const std::string candidate = JoinPath(dir, native_name);
  return IsExecutableFile(candidate) ? candidate : std::string();
}

// The file to execute for `program`: mapped through NativeName; a relative name is taken
// from `base_dir`; a bare name not found there is a system stand-in or searched on PATH, as
// CreateProcess does with a command line. Empty when nothing fits (`error` and
// `windows_error` say why).
std::string ResolveProgram(const std::string& program, const std::string& base_dir,
                           std::string* error, long* windows_error) {
  if (program.empty()) {
    *error = "no program given";
    *windows_error = ERROR_FILE_NOT_FOUND;
    return std::string();
  }
  std::string native = NativeName(program);
  std::vector<std::string> candidates;
  auto add = [&](const std::string& name) {
    std::string path = name[0] == '/' ? name : JoinPath(base_dir, name);
    if (std::find(candidates.begin(), candidates.end(), path) == candidates.end())
      candidates.push_back(path);
  };
  // The mapped name is tried before the plain one: "bin\Tool.exe" gives bin/Tool under base_dir
  // first, then bin/Tool.exe.
  add(native);
  std::string plain = JoinPath("", program);  // unmapped, for files really named "X.exe"
  if (plain != native) add(plain);
  for (const std::string& candidate : candidates) {
    if (IsExecutableFile(candidate)) return candidate;
  }
  if (native.find('/') == std::string::npos) {
    std::string found = SystemProgram(native);
    if (found.empty()) found = SearchPath(native);
    if (!found.empty()) return found;
  }
  const std::string& first = candidates.front();
  if (FileExists(first)) {
    *error = first + ": not executable";
    *windows_error = ERROR_ACCESS_DENIED;
  } else if (DirectoryExists(first)) {
    *error = first + ": is a folder";
    *windows_error = ERROR_ACCESS_DENIED;
  } else {
    *error = first + ": not found";
    *windows_error = ERROR_FILE_NOT_FOUND;
  }
  return std::string();
}

// Copies this process's environment, leaving out the names that additions sets. With both entries
// present, getenv in the child would find the inherited value first and the addition would have no
// effect.
std::vector<std::string> BuildEnvironment(const std::map<std::string, std::string>& additions) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (additions.count(name)) continue;
    env.push_back(entry);
  }
  for (const auto& add : additions) env.push_back(add.first + "=" + add.second);
  return env;
}

}  // namespace

// Resolves the program, builds its argument and environment arrays and spawns it without waiting.
// error, windows_error and handle may each be null; otherwise they are reset at the start, so
// after a failure handle->pid is 0.
bool CreateProcess(const std::string& program, const std::vector<std::string>& args,
                   const StartOptions& options, ProcessHandle* handle, std::string* error,
                   long* windows_error) {
  std::string local_error;
  std::string& err = error ? *error : local_error;
  long local_code = 0;
  long& code = windows_error ? *windows_error : local_code;
  err.clear();
  code = 0;
  if (handle) handle->pid = 0;

  std::string work_dir =
      options.current_dir.empty() ? std::string() : NativeName(options.current_dir);
  if (!work_dir.empty() && !DirectoryExists(work_dir)) {
    err = work_dir + ": folder not found";
    code = ERROR_DIRECTORY;
    return false;
  }
  std::string base_dir = work_dir.empty() ? CurrentDir() : work_dir;
  if (!base_dir.empty() && base_dir[0] != '/') base_dir = JoinPath(CurrentDir(), base_dir);
  std::string path = ResolveProgram(program, base_dir, &err, &code);
  if (path.empty()) return false;
  // The child changes to work_dir before it executes the file, so a relative path, such as one
  // found through a relative PATH entry, would be looked up from the wrong folder.
  if (path[0] != '/') path = JoinPath(CurrentDir(), path);

  // argv[0] is the program as the caller named it, in its Linux spelling.
  std::vector<std::string> argv_strings;
  argv_strings.push_back(NativeName(program));
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_strings, which must stay unchanged until posix_spawn returns;
  // the same holds for envp and env_strings.
  for (auto& a : argv_strings) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_strings = BuildEnvironment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order they are added: the copies onto 1 and 2 must come
  // before descriptors from 3 up are closed, or their sources would be gone.
  if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
  if (options.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, 2);
  // Started programs inherit only stdin/out/err, whatever descriptors other code left open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Children start with default signal handling and an empty mask, whatever this process set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The default signals and the mask set above take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    err = path + ": " + std::strerror(rc);
    code = WindowsErrorOfSpawn(rc);
    return false;
  }
  // Done even when the caller passed no handle; WaitForProcess picks its way of waiting by asking
  // KnownChild about the pid.
  internal::AddChild(pid);
  if (handle) handle->pid = pid;
  return true;
}

// With an explicit program the first word of the command line is still dropped as the program's
// name: program "a.exe" with "a.exe /x 1" passes "/x" and "1". Without one, that first word is
// what gets started.
bool CreateProcessFromCommandLine(const std::string& program, const std::string& command_line,
                                  const StartOptions& options, ProcessHandle* handle,
                                  std::string* error, long* windows_error) {
  std::vector<std::string> words = CommandLineToArgv(command_line);
  std::string name = program;
  if (name.empty()) {
    if (words.empty() || words[0].empty()) {
      if (error) *error = "no program in the command line";
      if (windows_error) *windows_error = ERROR_FILE_NOT_FOUND;
      if (handle) handle->pid = 0;
      return false;
    }
    name = words[0];
  }
  std::vector<std::string> args;
  if (words.size() > 1) args.assign(words.begin() + 1, words.end());
  return CreateProcess(name, args, options, handle, error, windows_error);
}

uint32_t WaitForProcess(const ProcessHandle& handle, uint32_t timeout_ms, int* exit_code) {
  if (!handle.valid()) return WAIT_FAILED;
  // The kernel lets a process collect the exit statuses of its own children only, so other
  // processes are waited for another way.
  if (internal::KnownChild(handle.pid))
    return internal::WaitChild(handle.pid, timeout_ms, exit_code);
  return internal::WaitForeign(handle.pid, timeout_ms, exit_code);
}

// Returns the exit code, or -1 when the start fails, the time runs out or the wait fails. A
// timeout does not stop the program here; it is left running.
int RunAndWait(const std::string& program, const std::vector<std::string>& args,
               const StartOptions& options, uint32_t timeout_ms, std::string* error) {
  ProcessHandle handle;
  if (!CreateProcess(program, args, options, &handle, error)) return -1;
  int code = -1;
  uint32_t r = WaitForProcess(handle, timeout_ms, &code);
  if (r == WAIT_OBJECT_0) return code;
  if (r == WAIT_TIMEOUT && error) *error = "timed out";
  return -1;
}

// ---------------------------------------------------------------------------------------
// ShellExecute
// ---------------------------------------------------------------------------------------
namespace {

// ShellExecute's callers take a value above 32 as success; the error values below stay under that.
constexpr intptr_t kShellOk = 42;
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;

// True when letters, digits, '+', '-' or '.' fill at least two places before the first colon:
// "mailto:x" passes, "C:\x" does not, and "dir/a:b" fails at the slash.
bool LooksLikeUrl(const std::string& file) {
  size_t colon = file.find(':');
  if (colon == std::string::npos || colon < 2) return false;  // "C:" is a drive, not a scheme
  for (size_t i = 0; i < colon; ++i) {
    char c = file[i];
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The opener of folders, URLs and documents: VANTREL_SHELL_OPENER (tests), else xdg-open.
intptr_t Open(const std::string& target, const std::string& directory) {
  const char* over = std::getenv("VANTREL_SHELL_OPENER");
  std::string opener = over && *over ? std::string(over) : SearchPath("xdg-open");
  if (opener.empty()) return SE_ERR_NOASSOC;
  StartOptions options;
  // A folder that does not exist is left out here, because CreateProcess would refuse to start the
  // opener in it.
  if (!directory.empty() && DirectoryExists(NativeName(directory))) options.current_dir = directory;
  ProcessHandle handle;
  if (!CreateProcess(opener, {target}, options, &handle)) return SE_ERR_NOASSOC;
  return kShellOk;
}

}  // namespace

intptr_t ShellExecute(const std::string& operation, const std::string& file,
                      const std::string& parameters, const std::string& directory, bool hidden) {
  std::string verb = ToLowerAscii(operation);
  // runas is accepted but starts the file just as open does, with no change of user.
  if (!verb.empty() && verb != "open" && verb != "runas" && verb != "explore")
    return SE_ERR_NOASSOC;
  if (file.empty()) return SE_ERR_FNF;
  // Tested before NativeName, which would treat the URL as a path and cut a final ".exe" from it.
  if (LooksLikeUrl(file)) return Open(file, directory);

  std::string native = NativeName(file);
  std::string base_dir = directory.empty() ? CurrentDir() : NativeName(directory);
  std::string path = native[0] == '/' ? native : JoinPath(base_dir, native);
  if (DirectoryExists(path)) return Open(path, directory);
  if (verb == "explore") return SE_ERR_FNF;

  // A name that NativeName changed counts as a program even if it is missing: "setup.exe" maps to
  // "setup" and is never handed to the opener as a document, while "report.pdf" stays as it is and
  // goes there unless it is executable.
  bool program_named = native != JoinPath("", file) || IsExecutableFile(path);
  if (program_named) {
    StartOptions options;
    options.hidden = hidden;
    if (!directory.empty()) options.current_dir = directory;
    // The parameters are a command-line tail: every word follows the argument rules.
    std::vector<std::string> args;
    if (!parameters.empty()) {
      // The "x" stands where the program's name goes, so that the first parameter is not parsed as
      // one; it is removed afterwards.
      args = CommandLineToArgv("x " + parameters);
      args.erase(args.begin());
    }
    std::string error;
    ProcessHandle handle;
    if (CreateProcess(file, args, options, &handle, &error)) return kShellOk;
    if (FileExists(path) && !IsExecutableFile(path)) return SE_ERR_ACCESSDENIED;
    if (!FileExists(path)) return SE_ERR_FNF;
    return SE_ERR_ACCESSDENIED;
  }
  if (FileExists(path)) return Open(path, directory);
  return SE_ERR_FNF;
}

}  // namespace platform
