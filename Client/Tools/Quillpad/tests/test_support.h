#pragma once
// Small helpers of the pad's tests: a temporary folder, whole-file reads and writes, and
// the program's logger opened from an ini file in that folder.
#include <string>
#include <vector>

#include "files.h"
#include "temp_dir.h"

namespace qptest {

using TempDir = vtest::TempDir;

// Opens the module's logger from "<dir>/Quillpad.ini" ([logger] with `level`) writing
// "<dir>/Quillpad.log"; returns the log file's path. CloseLogger ends it.
std::string OpenLogger(const std::string& dir, unsigned level);
void CloseLogger();

// A suite of the pad's own in `dir` for the shipped program at `program`: a private runtime
// folder (XDG_RUNTIME_DIR, set here too; returned in *runtime), the suite's libraries linked
// in and tools/Quillpad with the program, its skin and `more` of the shipped folder's files
// copied. Returns the pad's folder.
std::string MakeSuite(const std::string& dir, const std::string& program,
                      const std::vector<std::string>& more, std::string* runtime);

}  // namespace qptest
