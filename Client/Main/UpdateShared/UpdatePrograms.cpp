#include "UpdatePrograms.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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
// A longer line of a program's standard error is passed on in pieces of this size.
constexpr size_t kLineLimit = 4096;

// The lines a program writes to a pipe, passed on as they come: read without waiting, so a
// program that writes nothing or a flood holds up nobody.
class LineRelay {
 public:
  explicit LineRelay(LevelLog lines) : lines_(std::move(lines)) {
    if (lines_ && ::pipe2(fds_, O_CLOEXEC) == 0) {
      ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    } else {
      fds_[0] = fds_[1] = -1;
    }
  }
  ~LineRelay() {
    Drain();
    if (!pending_.empty()) Pass(pending_);
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  int write_end() const { return fds_[1]; }
  // Once the program holds its copy, only the program keeps the pipe open: its end is the
  // pipe's end.
  void Started() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void Drain() {
    if (fds_[0] < 0) return;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fds_[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == '\n') {
          Pass(pending_);
          pending_.clear();
        } else {
          pending_.push_back(buffer[i]);
          if (pending_.size() == kLineLimit) {
            Pass(pending_);
            pending_.clear();
          }
        }
      }
    }
  }

 private:
  // "- <time> LEVEL: text" as the program's logger writes it.
  void Pass(const std::string& line) {
    static const char* const kNames[] = {" ERROR: ", " WARNING: ", " INFO: ", " DEBUG: "};
    size_t first = std::string::npos;
    int level = 1;
    size_t skip = 0;
    if (line.rfind("- ", 0) == 0) {
      for (int i = 0; i < 4; ++i) {
        const size_t at = line.find(kNames[i]);
        if (at < first) {
          first = at;
          level = i;
          skip = std::char_traits<char>::length(kNames[i]);
        }
      }
    }
    lines_(level, first == std::string::npos ? line : line.substr(first + skip));
  }

  LevelLog lines_;
  int fds_[2] = {-1, -1};
  std::string pending_;
};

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
                  const ProgramLog& log, int* accepted, const LevelLog& lines = {}) {
  LineRelay relay(lines);
  platform::StartOptions options;
  options.current_dir = tray_folder;
  options.hidden = true;
  options.stderr_fd = relay.write_end();
  platform::ProcessHandle handle;
  if (!platform::CreateProcess(platform::JoinPath(tray_folder, program), args, options, &handle))
    return false;
  relay.Started();
  const bool poll = stop || lines;
  int exit_code = 0;
  for (;;) {
    if (stop && stop()) {
      EndInOrder(handle, program, log);
      return false;  // an answer the person did not give
    }
    const uint32_t woke =
        platform::WaitForProcess(handle, poll ? kStopPollMs : platform::INFINITE, &exit_code);
    relay.Drain();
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
                 const ProgramLog& log, const LevelLog& lines) {
  return RunForAnswer(tray_folder, kVerscoutProgram, {}, stop, log, accepted, lines);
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
