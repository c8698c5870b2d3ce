#pragma once
// The tray's line log: one object per line, filled with <<, written and flushed as one line
// when it ends. "- HH:MM:SS.mmm LEVEL: text", where mmm counts milliseconds since the first
// time stamp of the process (modulo 1000), not the clock's milliseconds.
#include <cstdio>
#include <sstream>
#include <string>

namespace gantrel {

enum TLogLevel { logERROR = 0, logWARNING = 1, logINFO = 2, logDEBUG = 3 };

std::string NowTime();
// The update check program's lines carry the date too: "- YYYY-MM-DD HH:MM:SS.mmm LEVEL: text".
void SetNowTimeWithDate(bool with_date);

// Where finished lines go. Replacing or closing the file is safe while other threads write.
class Output2FILE {
 public:
  static FILE* Stream();
  // Makes `file` the output; nullptr goes back to the standard error stream.
  static void SetStream(FILE* file);
  // The same, for the log file at `path`, which is kept under the size limit: once it passes
  // it, the file becomes `path`.1 (replacing the one before) and a new file starts at `path`,
  // so a flood of lines cannot fill the disk. `file` stays the caller's to close.
  static void SetStream(FILE* file, const std::string& path);
  static void SetSizeLimit(long bytes);  // kDefaultSizeLimit unless changed
  // The standard error stream, the output until a file is set, takes every line unless a
  // level is set. Once set, it takes the lines up to that level, and takes them too while a
  // file is the output: the tray shows a person at its terminal warnings and errors only,
  // and they still see them after the tray's lines have gone to its log.
  static void SetTerminalLevel(TLogLevel level);
  static void ResetTerminalLevel();  // back to every line, none beside a file
  static constexpr long kDefaultSizeLimit = 16L << 20;
  // Closes `file` when it is the current output, and goes back to the standard error
  // stream, so a line written after the close never reaches a closed file.
  static void CloseStream(FILE* file);
  static void Output(const std::string& line, TLogLevel level);
};

// Opens the log file at `path` for appending, as the platform opens a log: only a file that is
// the log's alone, so a link, FIFO or device planted there is refused untouched. nullptr with
// errno set when refused.
FILE* OpenLogFile(const std::string& path);

template <typename OutputPolicy>
class Log {
 public:
  Log() = default;
  virtual ~Log() {
    os_ << "\n";
    OutputPolicy::Output(os_.str(), level_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  std::ostringstream& Get(TLogLevel level) {
    level_ = level;
    os_ << "- " << NowTime() << " " << ToString(level) << ": ";
    return os_;
  }
  static int& ReportingLevel() {
    static int level = logDEBUG;
    return level;
  }
  static const char* ToString(TLogLevel level) {
    static const char* const kNames[] = {"ERROR", "WARNING", "INFO", "DEBUG"};
    return kNames[level];
  }

 private:
  std::ostringstream os_;
  TLogLevel level_ = logDEBUG;
};

class FILELog : public Log<Output2FILE> {
 public:
  ~FILELog() override = default;
};

}  // namespace gantrel

#define FILE_LOG(level)                                 \
  if ((level) > ::gantrel::FILELog::ReportingLevel()) { \
  } else                                                \
    ::gantrel::FILELog().Get(level)
