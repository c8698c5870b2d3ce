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

extern char** environ;

namespace platform {

// ---------------------------------------------------------------------------------------
// Command lines
// ---------------------------------------------------------------------------------------
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Position just after the program name (first word) by CommandLineToArgvW's rule: a quoted
// name ends at the next quote whatever follows, an unquoted one at the next blank.
size_t SkipProgramName(const std::string& s, std::string* name) {
  size_t i = 0;
  if (!s.empty() && s[0] == '"') {
    i = 1;
    size_t close = s.find('"', 1);
    size_t end = close == std::string::npos ? s.size() : close;
    if (name) *name = s.substr(1, end - 1);
    return close == std::string::npos ? s.size() : close + 1;
  }
  while (i < s.size() && !IsBlank(s[i])) ++i;
  if (name) *name = s.substr(0, i);
  return i;
}

}  // namespace

// The rules of shell32's CommandLineToArgvW (as Wine documents and tests them):
// - the first word is the program name: quoted, it runs to the next quote with no escapes;
//   unquoted, to the next blank; a command line that starts with a blank has an empty name;
// - then words are separated by blanks (space, tab) outside quotes;
// - 2n backslashes before a quote give n backslashes and the quote toggles quoting;
//   2n+1 give n backslashes and a literal quote; backslashes elsewhere are literal;
// - inside quotes, "" gives a literal quote and ends the quoted part (the pre-2008 rule
//   CommandLineToArgvW keeps): a run of quotes counts in threes.
// Unlike Windows, an empty command line gives no words (Windows answers the program path).
std::vector<std::string> CommandLineToArgv(const std::string& command_line) {
  std::vector<std::string> args;
  const std::string& s = command_line;
  if (s.empty()) return args;
  std::string name;
  size_t i = SkipProgramName(s, &name);
  args.push_back(name);
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i >= s.size()) return args;

  std::string current;
  int quote_count = 0;  // the Wine "qcount": 0 outside quotes, 1 inside
  int backslashes = 0;
  while (i < s.size()) {
    char c = s[i];
    if (IsBlank(c) && quote_count == 0) {
      args.push_back(current);
      current.clear();
      backslashes = 0;
      while (i < s.size() && IsBlank(s[i])) ++i;
      if (i >= s.size()) return args;  // trailing blanks open no new word
      continue;
    }
    if (c == '\\') {
      current.push_back(c);
      ++backslashes;
      ++i;
      continue;
    }
    if (c == '"') {
      if (backslashes % 2 == 0) {
        current.resize(current.size() - backslashes / 2);
        ++quote_count;
      } else {
        current.resize(current.size() - backslashes / 2 - 1);
        current.push_back('"');
      }
      ++i;
      backslashes = 0;
      while (i < s.size() && s[i] == '"') {
        if (++quote_count == 3) {
          current.push_back('"');
          quote_count = 0;
        }
        ++i;
      }
      if (quote_count == 2) quote_count = 0;
      continue;
    }
    current.push_back(c);
    backslashes = 0;
    ++i;
  }
  args.push_back(current);
  return args;
}

std::string ArgvToCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (k > 0) out.push_back(' ');
    if (k == 0) {
      // The program name has no escapes: quote it when it holds a blank, is empty or starts
      // with a quote. A name with both a blank and a quote cannot be written; its quotes go.
      bool blank = arg.find_first_of(" \t") != std::string::npos;
      if (!arg.empty() && !blank && arg[0] != '"') {
        out += arg;
      } else {
        std::string clean;
        for (char c : arg)
          if (c != '"') clean.push_back(c);
        out += '"' + clean + '"';
      }
      continue;
    }
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      out += arg;
      continue;
    }
    out.push_back('"');
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        out.append(backslashes * 2 + 1, '\\');
        out.push_back('"');
      } else {
        out.append(backslashes, '\\');
        out.push_back(c);
      }
      backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
  }
  return out;
}

std::string CommandLineTail(const std::string& command_line) {
  size_t i = SkipProgramName(command_line, nullptr);
  while (i < command_line.size() && IsBlank(command_line[i])) ++i;
  return command_line.substr(i);
}

// ---------------------------------------------------------------------------------------
// The registry of started children and their reaper
// ---------------------------------------------------------------------------------------
//
// Every child this layer starts is registered, and one background thread reaps exactly those
// pids (waitpid on each pid, never waitpid(-1)), so children of other code (Poco, system())
// are left alone and no child of ours stays a zombie when nobody waits for it. The thread
// sleeps in poll() on a pidfd per child (Linux >= 5.3) plus an eventfd that announces new
// children; on kernels without pidfds it falls back to checking every 20 ms. Waiters never
// call waitpid themselves: they wait for the reaper to record the exit code, so a pid is
// never reaped twice or reaped after it was reused. No SIGCHLD handler is installed.
namespace {

int PidfdOpen(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 255 ? -1 : code;
  }
  return -1;  // a signal death
}

struct Child {
  int pidfd = -1;
  bool exited = false;
  int exit_code = 0;
  uint64_t order = 0;  // for pruning old exit records
};

class Children {
 public:
  static Children& Get() {
    // Never destroyed: waiters may still come while static objects go away.
    static Children* instance = (made_ = true, new Children());
    return *instance;
  }
  static bool Made() { return made_; }

  // Called right after a successful spawn, while the child cannot have been reaped yet.
  void Add(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    StartReaperLocked();
    Child child;
    child.pidfd = PidfdOpen(pid);
    if (child.pidfd >= 0) fcntl(child.pidfd, F_SETFD, FD_CLOEXEC);
    child.order = ++counter_;
    auto it = children_.find(pid);
    if (it != children_.end() && it->second.pidfd >= 0) close(it->second.pidfd);
    children_[pid] = child;
    PruneLocked();
    Wake();
  }

  // Signals a registered child through its pidfd, so a pid that was reaped and reused by a
  // stranger is never hit. False when `pid` is not ours; `gone` tells that it already ended.
  bool Signal(int pid, int sig, bool* gone) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end()) return false;
    *gone = it->second.exited;
    if (it->second.exited) return true;
#ifdef SYS_pidfd_send_signal
    if (it->second.pidfd >= 0) {
      if (syscall(SYS_pidfd_send_signal, it->second.pidfd, sig, nullptr, 0) != 0 && errno == ESRCH)
        *gone = true;
      return true;
    }
#endif
    if (kill(pid, sig) != 0 && errno == ESRCH) *gone = true;
    return true;
  }

  bool Known(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return children_.count(pid) != 0;
  }

  // WAIT_OBJECT_0 / WAIT_TIMEOUT for a registered child; WAIT_FAILED when unknown.
  uint32_t Wait(int pid, uint32_t timeout_ms, int* exit_code) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto done = [&] {
      auto it = children_.find(pid);
      return it == children_.end() || it->second.exited;
    };
    if (children_.find(pid) == children_.end()) return WAIT_FAILED;
    if (stopped_) return WaitWithoutReaper(lock, pid, timeout_ms, exit_code);
    if (timeout_ms == INFINITE) {
      changed_.wait(lock, done);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done)) {
      return WAIT_TIMEOUT;
    }
    auto it = children_.find(pid);
    if (it == children_.end()) return WAIT_FAILED;
    if (exit_code) *exit_code = it->second.exit_code;
    return WAIT_OBJECT_0;
  }

  // Ends and joins the reaper: this library is being unloaded or the process is ending.
  // Children started or waited for afterwards are reaped by their waiters.
  void StopReaper() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // A forked child holds a copy of this object but not the thread.
    if (!reaper_.joinable() || reaper_owner_ != getpid()) return;
    Wake();
    lock.unlock();
    reaper_.join();
  }

 private:
  Children() = default;

  void StartReaperLocked() {
    if (started_ || stopped_) return;
    started_ = true;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reaper_owner_ = getpid();
    reaper_ = std::thread([this] { Run(); });
  }

  uint32_t WaitWithoutReaper(std::unique_lock<std::mutex>& lock, int pid, uint32_t timeout_ms,
                             int* exit_code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto it = children_.find(pid);
      if (it == children_.end()) return WAIT_FAILED;
      if (it->second.exited) {
        if (exit_code) *exit_code = it->second.exit_code;
        return WAIT_OBJECT_0;
      }
      if (timeout_ms != INFINITE && std::chrono::steady_clock::now() >= deadline)
        return WAIT_TIMEOUT;
      lock.unlock();
      ReapSome({pid});
      lock.lock();
      auto after = children_.find(pid);
      if (after != children_.end() && !after->second.exited)
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  void Wake() {
    if (wake_fd_ >= 0) {
      uint64_t one = 1;
      ssize_t ignored = write(wake_fd_, &one, sizeof one);
      (void)ignored;
    }
  }

  // Keeps the exit codes of the most recent children only; running ones always stay.
  void PruneLocked() {
    constexpr size_t kMaxExited = 1024;
    size_t exited = 0;
    for (auto& entry : children_)
      if (entry.second.exited) ++exited;
    while (exited > kMaxExited) {
      auto oldest = children_.end();
      for (auto it = children_.begin(); it != children_.end(); ++it)
        if (it->second.exited &&
            (oldest == children_.end() || it->second.order < oldest->second.order))
          oldest = it;
      if (oldest == children_.end()) break;
      children_.erase(oldest);
      --exited;
    }
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<int> pids;
    for (;;) {
      bool need_polling = false;
      fds.clear();
      pids.clear();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        fds.push_back({wake_fd_, POLLIN, 0});
        for (auto& entry : children_) {
          if (entry.second.exited) continue;
          if (entry.second.pidfd >= 0) {
            fds.push_back({entry.second.pidfd, POLLIN, 0});
          } else {
            need_polling = true;
          }
          pids.push_back(entry.first);
        }
      }
      int timeout = need_polling || wake_fd_ < 0 ? 20 : -1;
      int r = poll(fds.data(), fds.size(), timeout);
      if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (wake_fd_ >= 0 && (fds[0].revents & POLLIN)) {
        uint64_t value;
        ssize_t ignored = read(wake_fd_, &value, sizeof value);
        (void)ignored;
      }
      ReapSome(pids);
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
    }
  }

  void ReapSome(const std::vector<int>& pids) {
    bool any = false;
    for (int pid : pids) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == 0) continue;
      int code;
      if (r == pid) {
        code = ExitCodeFromStatus(status);
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        code = -1;  // ECHILD: someone else reaped it; its code is lost
      }
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = children_.find(pid);
      if (it == children_.end() || it->second.exited) continue;
      it->second.exited = true;
      it->second.exit_code = code;
      if (it->second.pidfd >= 0) {
        close(it->second.pidfd);
        it->second.pidfd = -1;
      }
      any = true;
    }
    if (any) {
      std::lock_guard<std::mutex> lock(mutex_);
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<int, Child> children_;
  uint64_t counter_ = 0;
  static inline std::atomic<bool> made_{false};
  bool started_ = false;
  bool stopped_ = false;
  int wake_fd_ = -1;
  std::thread reaper_;
  pid_t reaper_owner_ = 0;
};

// The registry outlives everything (waiters may run during static teardown), but its thread
// is joined when this library's statics go: at unload or at the process's exit.
struct ReaperJoin {
  ~ReaperJoin() {
    if (Children::Made()) Children::Get().StopReaper();
  }
} g_reaper_join;

// ---------------------------------------------------------------------------------------
// Processes that are not our children
// ---------------------------------------------------------------------------------------

// 'Z' (zombie), 'X' (dead), or another state letter; 0 when the process is gone.
char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return 0;
  return line[paren + 2];
}

bool GoneOrZombie(int pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  char state = ProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Waits for any process to end (become a zombie or disappear). Its exit code is not ours
// to collect: `exit_code` gets 0.
uint32_t WaitForeign(int pid, uint32_t timeout_ms, int* exit_code) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0 && errno == ESRCH) {
    if (exit_code) *exit_code = 0;
    return WAIT_OBJECT_0;
  }
  if (pidfd >= 0) {
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    for (;;) {
      int timeout = -1;
      if (timeout_ms != INFINITE) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      pollfd fd{pidfd, POLLIN, 0};
      int r = poll(&fd, 1, timeout);
      if (r > 0) break;
      if (r == 0) {
        close(pidfd);
        return WAIT_TIMEOUT;
      }
      if (errno != EINTR) {
        close(pidfd);
        return WAIT_FAILED;
      }
    }
    close(pidfd);
    if (exit_code) *exit_code = 0;
    return WAIT_OBJECT_0;
  }
  for (;;) {
    if (GoneOrZombie(pid)) {
      if (exit_code) *exit_code = 0;
      return WAIT_OBJECT_0;
    }
    if (timeout_ms != INFINITE && Clock::now() >= deadline) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---------------------------------------------------------------------------------------
// Starting
// ---------------------------------------------------------------------------------------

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

bool IsExecutableFile(const std::string& path) {
  return FileExists(path) && access(path.c_str(), X_OK) == 0;
}

std::string SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream stream(dirs);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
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
  if (path[0] != '/') path = JoinPath(CurrentDir(), path);

  // argv[0] is the program as the caller named it, in its Linux spelling.
  std::vector<std::string> argv_strings;
  argv_strings.push_back(NativeName(program));
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_strings = BuildEnvironment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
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
  Children::Get().Add(pid);
  if (handle) handle->pid = pid;
  return true;
}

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
  Children& children = Children::Get();
  if (children.Known(handle.pid)) return children.Wait(handle.pid, timeout_ms, exit_code);
  return WaitForeign(handle.pid, timeout_ms, exit_code);
}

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
// The process list
// ---------------------------------------------------------------------------------------
namespace {

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  *out = buffer.str();
  return true;
}

// Real uid and parent pid from /proc/PID/status; false when the process is gone or a zombie.
bool ReadStatus(int pid, uid_t* uid, int* ppid) {
  std::string text;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/status", &text)) return false;
  std::istringstream lines(text);
  std::string line;
  bool have_uid = false;
  while (std::getline(lines, line)) {
    if (line.compare(0, 6, "State:") == 0) {
      if (line.find('Z') != std::string::npos || line.find("X (dead)") != std::string::npos)
        return false;
    } else if (line.compare(0, 5, "PPid:") == 0) {
      *ppid = std::atoi(line.c_str() + 5);
    } else if (line.compare(0, 4, "Uid:") == 0) {
      *uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
      have_uid = true;
    }
  }
  return have_uid;
}

std::string StripExe(const std::string& name) {
  if (name.size() > 4 && EqualsIgnoreCase(name.substr(name.size() - 4), ".exe"))
    return name.substr(0, name.size() - 4);
  return name;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  DIR* dir = opendir("/proc");
  if (!dir) return list;
  uid_t me = getuid();
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    uid_t uid = 0;
    int ppid = 0;
    if (!ReadStatus(static_cast<int>(pid), &uid, &ppid) || uid != me) continue;
    ProcessEntry process;
    process.pid = static_cast<int>(pid);
    process.parent_pid = ppid;
    std::string base = "/proc/" + std::to_string(pid);
    char link[4096];
    ssize_t n = readlink((base + "/exe").c_str(), link, sizeof link - 1);
    if (n > 0) {
      process.image_path.assign(link, static_cast<size_t>(n));
      const std::string deleted = " (deleted)";
      if (process.image_path.size() > deleted.size() &&
          process.image_path.compare(process.image_path.size() - deleted.size(), deleted.size(),
                                     deleted) == 0)
        process.image_path.resize(process.image_path.size() - deleted.size());
      process.image_name = BaseName(process.image_path);
    } else {
      std::string comm;
      if (!ReadFile(base + "/comm", &comm)) continue;
      while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
      process.image_name = comm;
    }
    list.push_back(process);
  }
  closedir(dir);
  std::sort(list.begin(), list.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return list;
}

std::vector<int> FindProcessesByName(const std::string& name) {
  std::vector<int> pids;
  std::string wanted = StripExe(BaseName(name));
  if (wanted.empty()) return pids;
  for (const ProcessEntry& process : ListProcesses()) {
    std::string image = StripExe(process.image_name);
    bool match = EqualsIgnoreCase(image, wanted);
    // Without a readable exe the name comes from comm, which the kernel cuts to 15 bytes.
    if (!match && process.image_path.empty() && process.image_name.size() == 15 &&
        wanted.size() > 15)
      match = EqualsIgnoreCase(process.image_name, wanted.substr(0, 15));
    if (match) pids.push_back(process.pid);
  }
  return pids;
}

bool IsProcessRunning(const std::string& name) { return !FindProcessesByName(name).empty(); }

bool IsProcessAlive(int pid) {
  if (pid <= 0) return false;
  return !GoneOrZombie(pid);
}

// ---------------------------------------------------------------------------------------
// Ending
// ---------------------------------------------------------------------------------------
namespace {

// True when `pid` ended within `ms`: for our own children that means reaped by the reaper.
bool WaitGone(int pid, uint32_t ms) {
  ProcessHandle handle{pid};
  uint32_t r = WaitForProcess(handle, ms, nullptr);
  if (r == WAIT_OBJECT_0) return true;
  if (r == WAIT_FAILED) return GoneOrZombie(pid);
  return false;
}

// Sends `sig`; false when the process is already gone.
bool Signal(int pid, int sig) {
  if (pid <= 0) return false;  // 0 and negatives would address process groups
  bool gone = false;
  if (Children::Get().Signal(pid, sig, &gone)) return !gone;
  return kill(pid, sig) == 0 || errno != ESRCH;
}

// How long SIGKILL may take to show; a process in uninterruptible sleep can take a while.
constexpr uint32_t kKillWaitMs = 5000;

}  // namespace

bool TerminateProcess(int pid, uint32_t wait_ms) {
  if (pid <= 0) return false;
  if (!Signal(pid, SIGTERM)) return true;  // already gone
  if (WaitGone(pid, wait_ms)) return true;
  Signal(pid, SIGKILL);
  return WaitGone(pid, kKillWaitMs);
}

bool TerminateProcessAtOnce(int pid) {
  if (pid <= 0) return false;  // 0 and negatives would address process groups
  bool gone = false;
  if (Children::Get().Signal(pid, SIGKILL, &gone)) {
    if (gone) return false;
  } else if (kill(pid, SIGKILL) != 0) {
    return false;  // gone, or another user's
  }
  WaitGone(pid, kKillWaitMs);
  return true;
}

int TerminateProcessesByName(const std::string& name, uint32_t wait_ms) {
  int self = getpid();
  std::vector<int> pids;
  for (int pid : FindProcessesByName(name))
    if (pid != self) pids.push_back(pid);
  if (pids.empty()) return 0;
  for (int pid : pids) Signal(pid, SIGTERM);
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  int ended = 0;
  std::vector<int> stubborn;
  for (int pid : pids) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    uint32_t ms = static_cast<uint32_t>(std::max<int64_t>(0, left.count()));
    if (WaitGone(pid, ms)) {
      ++ended;
    } else {
      stubborn.push_back(pid);
    }
  }
  for (int pid : stubborn) Signal(pid, SIGKILL);
  for (int pid : stubborn)
    if (WaitGone(pid, kKillWaitMs)) ++ended;
  return ended;
}

int GetCurrentProcessId() { return static_cast<int>(getpid()); }

int GetCurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// ---------------------------------------------------------------------------------------
// ShellExecute
// ---------------------------------------------------------------------------------------
namespace {

constexpr intptr_t kShellOk = 42;
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;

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
  if (!directory.empty() && DirectoryExists(NativeName(directory))) options.current_dir = directory;
  ProcessHandle handle;
  if (!CreateProcess(opener, {target}, options, &handle)) return SE_ERR_NOASSOC;
  return kShellOk;
}

}  // namespace

intptr_t ShellExecute(const std::string& operation, const std::string& file,
                      const std::string& parameters, const std::string& directory, bool hidden) {
  std::string verb = ToLowerAscii(operation);
  if (!verb.empty() && verb != "open" && verb != "runas" && verb != "explore")
    return SE_ERR_NOASSOC;
  if (file.empty()) return SE_ERR_FNF;
  if (LooksLikeUrl(file)) return Open(file, directory);

  std::string native = NativeName(file);
  std::string base_dir = directory.empty() ? CurrentDir() : NativeName(directory);
  std::string path = native[0] == '/' ? native : JoinPath(base_dir, native);
  if (DirectoryExists(path)) return Open(path, directory);
  if (verb == "explore") return SE_ERR_FNF;

  bool program_named = native != JoinPath("", file) || IsExecutableFile(path);
  if (program_named) {
    StartOptions options;
    options.hidden = hidden;
    if (!directory.empty()) options.current_dir = directory;
    // The parameters are a command-line tail: every word follows the argument rules.
    std::vector<std::string> args;
    if (!parameters.empty()) {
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
