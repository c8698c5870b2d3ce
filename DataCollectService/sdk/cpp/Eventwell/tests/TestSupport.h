#pragma once
// Temporary folders and small file helpers for the Eventwell tests.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "temp_dir.h"

namespace eventwell_test {

// A folder of its own for one test, removed with everything in it afterwards.
class TempDir : public vtest::TempDir {
 public:
  TempDir() : vtest::TempDir("eventwell") {
    if (path().empty()) throw std::runtime_error("no temporary folder");
  }
  // The folder with a final '/', as record directories are configured.
  std::string Dir() const { return path() + "/"; }
};

using vtest::ReadFile;
using vtest::WriteFile;

inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A record line as the record files hold it: glog's line prefix, then the record.
inline std::string RecordLine(const std::string& record) {
  return "I20240506 07:08:09.123456  4242 FileLogAccess.cpp:42] " + record + "\n";
}

inline std::string NumberedRecord(int n) {
  return "{\"action\":\"trigger\",\"n\":\"" + std::to_string(n) + "\"}";
}

// A record file as the logger starts it, followed by records `first` .. `first+count-1`.
inline std::string RecordFile(int first, int count) {
  std::string text =
      "Log file created at: 2024/05/06 07:08:09\nRunning on machine: test\n"
      "Log line format: [IWEF]yyyymmdd hh:mm:ss.uuuuuu threadid file:line] msg\n";
  for (int i = 0; i < count; ++i) text += RecordLine(NumberedRecord(first + i));
  return text;
}

}  // namespace eventwell_test
