/*
 * Stamps log lines and writes them to one process-wide output, a file or the standard error
 * stream. The stream, its path and its size limit share one mutex, so switching, closing and
 * writing cannot overlap; the terminal level and the date flag are atomics outside it. Output
 * flushes each line, then checks the size and rotates a log with a known path before releasing the
 * lock.
 */
#include "TrayLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/clock.h"
#include "platform/paths.h"

namespace gantrel {

namespace {

std::mutex& StreamMutex() {
  static std::mutex mutex;
  return mutex;
}

FILE*& CurrentStream() {
  static FILE* stream = nullptr;  // nullptr: the standard error stream
  return stream;
}

// The file name of the current output when it is kept under the size limit, else empty.
std::string& CurrentPath() {
  static std::string path;
  return path;
}

constexpr int kNoTerminalLevel = -1;

std::atomic<int>& TerminalLevel() {
  static std::atomic<int> level{kNoTerminalLevel};
  return level;
}

long& SizeLimit() {
  static long limit = Output2FILE::kDefaultSizeLimit;
  return limit;
}

// Moves the full log aside and points the open stream at a new file of the same name. The
// new file takes the stream's descriptor number, so the FILE the owner holds stays valid.
void RotateLocked(FILE* stream, const std::string& path) {
  const std::string archive = path + ".1";
  int fd = -1;
  // After the rename the open stream still refers to the archive; dup3 drops that reference and
  // puts the new file under the same descriptor number.
  if (::rename(path.c_str(), archive.c_str()) == 0) fd = platform::OpenLogForAppending(path);
  if (fd >= 0) {
    ::dup3(fd, ::fileno(stream), O_CLOEXEC);
    ::close(fd);
  } else {
    // Nowhere to start a new file: begin this one again rather than grow without end.
    (void)::ftruncate(::fileno(stream), 0);
  }
}

std::atomic<bool>& StampWithDate() {
  static std::atomic<bool> with_date{false};
  return with_date;
}

}  // namespace

FILE* OpenLogFile(const std::string& path) {
  const int fd = platform::OpenLogForAppending(path);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a");
  if (!file) {
    // close may overwrite errno, which tells the caller why it got nullptr.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

void SetNowTimeWithDate(bool with_date) { StampWithDate() = with_date; }

std::string NowTime() {
  static std::once_flag first_tick_once;
  static uint32_t first_tick = 0;
  platform::SystemTime now = platform::GetLocalTime();
  char clock[200];
  int length =
      StampWithDate()
          ? std::snprintf(clock, sizeof clock, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month,
                          now.day, now.hour, now.minute, now.second)
          : std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  if (length <= 0) return "Error in NowTime()";
  // The base is fixed before the second tick is read. With a base of 5000 and a tick of 7345,
  // elapsed is 2345 and the suffix .345; unsigned subtraction also holds across a counter wrap.
  std::call_once(first_tick_once, [] { first_tick = platform::GetTickCount(); });
  uint32_t elapsed = platform::GetTickCount() - first_tick;
  char result[220];
  std::snprintf(result, sizeof result, "%s.%03ld", clock, static_cast<long>(elapsed % 1000));
  return result;
}

FILE* Output2FILE::Stream() {
  std::lock_guard<std::mutex> lock(StreamMutex());
  return CurrentStream() ? CurrentStream() : stderr;
}

void Output2FILE::SetStream(FILE* file) { SetStream(file, std::string()); }

void Output2FILE::SetStream(FILE* file, const std::string& path) {
  std::lock_guard<std::mutex> lock(StreamMutex());
  CurrentStream() = file;
  // An empty path turns off the size check in Output, so a stream set without one is not rotated.
  CurrentPath() = file ? path : std::string();
}

void Output2FILE::SetTerminalLevel(TLogLevel level) { TerminalLevel() = level; }

void Output2FILE::ResetTerminalLevel() { TerminalLevel() = kNoTerminalLevel; }

void Output2FILE::SetSizeLimit(long bytes) {
  std::lock_guard<std::mutex> lock(StreamMutex());
  SizeLimit() = bytes;
}

void Output2FILE::CloseStream(FILE* file) {
  if (!file) return;
  std::lock_guard<std::mutex> lock(StreamMutex());
  if (CurrentStream() == file) {
    CurrentStream() = nullptr;
    CurrentPath().clear();
  }
  // Closed under the lock, so no Output call is midway through it, even when it was not the
  // current output.
  std::fclose(file);
}

void Output2FILE::Output(const std::string& line, TLogLevel level) {
  std::lock_guard<std::mutex> lock(StreamMutex());
  FILE* stream = CurrentStream();
  const int terminal = TerminalLevel();
  if (!stream) {
    // At level logWARNING (1) a logINFO (2) line is dropped here; with a file set it goes to the
    // file alone, and a logERROR (0) line to both.
    if (terminal != kNoTerminalLevel && level > terminal) return;
    stream = stderr;
  } else if (terminal != kNoTerminalLevel && level <= terminal) {
    std::fprintf(stderr, "%s", line.c_str());
    std::fflush(stderr);
  }
  std::fprintf(stream, "%s", line.c_str());
  std::fflush(stream);
  // The flush makes the size include this line, so rotation falls between lines.
  struct stat info;
  if (!CurrentPath().empty() && ::fstat(::fileno(stream), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > SizeLimit())
    RotateLocked(stream, CurrentPath());
}

}  // namespace gantrel
