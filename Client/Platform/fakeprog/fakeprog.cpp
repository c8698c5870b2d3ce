// fakeprog: stands in for outside programs in tests. Tests copy it under the names of the
// programs the suite starts ("nw", "PZdum", ...) and read back how it was started.
//
// Environment:
//   FAKEPROG_RECORD   file to append one record to (no record when unset)
//   FAKEPROG_ENV      comma-separated names of environment variables to record
//   FAKEPROG_SLEEP_MS pause before exiting, in milliseconds
//   FAKEPROG_EXIT     exit code (default 0; -1 exits with status 255, Windows' -1)
//   FAKEPROG_IGNORE_TERM  when "1", SIGTERM is ignored (tests of the SIGKILL fallback)
//
// Record format: one field per line, appended with a single write() under flock so records
// of programs running side by side never interleave:
//   begin
//   argc=N
//   argv[0]=...          (one line per argument, in order)
//   cwd=...
//   exe=...              (/proc/self/exe, which copy ran)
//   pid=...
//   env:NAME=value       (a requested variable that is set, possibly to "")
//   noenv:NAME           (a requested variable that is not set)
//   end
// Values escape '\' as "\\", newline as "\n" and carriage return as "\r", so every field
// is one line. fakeprog_record.h parses it.
//
// It links nothing but the C and C++ runtimes, so a copy runs from any folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') {
      out += "\\\\";
    } else if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\r') {
      out += "\\r";
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

std::string Record(int argc, char** argv) {
  std::string r = "begin\n";
  r += "argc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) r += "argv[" + std::to_string(i) + "]=" + Escape(argv[i]) + "\n";
  char buffer[PATH_MAX];
  r += "cwd=" + Escape(getcwd(buffer, sizeof buffer) ? buffer : "") + "\n";
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  buffer[n > 0 ? n : 0] = '\0';
  r += "exe=" + Escape(buffer) + "\n";
  r += "pid=" + std::to_string(getpid()) + "\n";
  const char* names = std::getenv("FAKEPROG_ENV");
  std::string list = names ? names : "";
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t comma = list.find(',', start);
    std::string name =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) {
      const char* value = std::getenv(name.c_str());
      if (value) {
        r += "env:" + name + "=" + Escape(value) + "\n";
      } else {
        r += "noenv:" + name + "\n";
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  r += "end\n";
  return r;
}

void Append(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  flock(fd, LOCK_UN);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const char* ignore_term = std::getenv("FAKEPROG_IGNORE_TERM");
  if (ignore_term && std::string(ignore_term) == "1") signal(SIGTERM, SIG_IGN);

  const char* record = std::getenv("FAKEPROG_RECORD");
  if (record && *record) Append(record, Record(argc, argv));

  const char* sleep_ms = std::getenv("FAKEPROG_SLEEP_MS");
  if (sleep_ms && *sleep_ms) {
    long ms = std::strtol(sleep_ms, nullptr, 10);
    if (ms > 0) {
      timespec ts{ms / 1000, (ms % 1000) * 1000000L};
      while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
      }
    }
  }

  const char* exit_code = std::getenv("FAKEPROG_EXIT");
  return exit_code && *exit_code ? static_cast<int>(std::strtol(exit_code, nullptr, 10)) & 0xFF : 0;
}
