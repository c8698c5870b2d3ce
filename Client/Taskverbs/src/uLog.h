#pragma once
// The book database's error log: one module-wide text file, a line per entry.
#include <string>

namespace taskverbs {

class TLog {
 public:
  // Opens the file at Args for appending (created when missing), closing an earlier one.
  static void openLog(const std::string& Args);
  // "<local date> <local time>  Log <logContent>". When no file was opened, the file at
  // DefaultPath() is opened on first use.
  static void log(const std::string& logContent);
  static void closeLog();
  // Where log() writes when openLog was not called; set by TDbAccessHelper.
  static void SetDefaultPath(const std::string& path);
  static std::string DefaultPath();
};

}  // namespace taskverbs
