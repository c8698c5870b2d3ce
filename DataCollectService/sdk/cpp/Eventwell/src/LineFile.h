#pragma once
// Line-wise reading with a close-on-exec descriptor, so that a
// program the host starts meanwhile inherits none of the record or position files.
#include <cstdio>
#include <string>

namespace eventwell {

class LineFile {
 public:
  explicit LineFile(const std::string& path) : file_(std::fopen(path.c_str(), "re")) {}
  ~LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // The next line without its line feed; false at the end of the file or on an error.
  bool ReadLine(std::string* line);
  bool AtEnd() const { return file_ != nullptr && std::feof(file_); }

 private:
  FILE* file_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace eventwell
