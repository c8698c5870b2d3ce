#pragma once
// Temporary folders and small file helpers for the Eventwell tests.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace eventwell_test {

// A folder of its own for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "eventwell-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder with a final '/', as record directories are configured.
  std::string Dir() const { return path_ + "/"; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
