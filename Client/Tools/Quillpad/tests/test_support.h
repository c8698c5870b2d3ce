#pragma once
// Small helpers of the pad's tests: a temporary folder, whole-file reads and writes, and
// the program's logger opened from an ini file in that folder.
#include <string>

namespace qptest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Opens the module's logger from "<dir>/Quillpad.ini" ([logger] with `level`) writing
// "<dir>/Quillpad.log"; returns the log file's path. CloseLogger ends it.
std::string OpenLogger(const std::string& dir, unsigned level);
void CloseLogger();

}  // namespace qptest
