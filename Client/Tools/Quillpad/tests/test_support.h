#pragma once
// Small helpers of the pad's tests: a temporary folder, whole-file reads and writes, and
// the program's logger opened from an ini file in that folder.
#include <string>

#include "temp_dir.h"

namespace qptest {

using TempDir = vtest::TempDir;

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Opens the module's logger from "<dir>/Quillpad.ini" ([logger] with `level`) writing
// "<dir>/Quillpad.log"; returns the log file's path. CloseLogger ends it.
std::string OpenLogger(const std::string& dir, unsigned level);
void CloseLogger();

}  // namespace qptest
