#pragma once
// The upload position: record directory, current record file and the number of its lines
// already consumed, kept between runs in the one-line JSON position file.
#include <string>
#include <vector>

namespace eventwell {

class Position {
 public:
  virtual ~Position() = default;
};

class FilePosition : public Position {
 public:
  // Loads the position file named by "storage.nextPosition". A missing, unreadable or
  // corrupt file, a recorded file that is gone, or a recorded directory that is not the
  // configured record directory start again from the oldest record file at line 0.
  FilePosition();

  // `dir` when set, otherwise the configured record directory (ends in '/').
  std::string GetDir() const;
  // `filename` when set, otherwise the oldest record file; "" when there is none.
  std::string GetFilename() const;
  // The record file that follows `current`; "" when there is none.
  std::string NextFile(const std::string& current) const;
  // Rewrites the position file (atomically: a crash leaves the old content).
  void Save(const std::string& directory, const std::string& name, int line_number) const;

  // The names the position orders: regular files of the record directory, byte-wise.
  // `ok` is false when the directory cannot be listed (logged).
  std::vector<std::string> ListRecordFiles(bool* ok) const;

  std::string file;
  std::string dir;
  std::string filename;
  int lineno = 0;

 private:
  void ResetPosition();
};

// The configured record directory, as initialisation resolved it (absolute, ends in '/').
std::string ConfiguredRecordDir();

}  // namespace eventwell
