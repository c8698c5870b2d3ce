#pragma once
// A folder of its own for one test, removed with everything in it afterwards. Empty path()
// when none could be made (the test's first file operation then fails and says so).
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vtest {

class TempDir {
 public:
  // Under `parent` when given, else under TMPDIR (a socket's folder may need a short path).
  explicit TempDir(const std::string& prefix = "vtest", const std::string& parent = "") {
    const std::filesystem::path under =
        parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
    std::string pattern = (under / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty() && !keep_) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Leaves the folder in place when the object goes (for a look after a failed run).
  void Keep() { keep_ = true; }
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return Path(name); }

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace vtest
