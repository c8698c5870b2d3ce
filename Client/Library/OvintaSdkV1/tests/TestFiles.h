#pragma once
// A temporary folder for roster files, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ovinta_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovinta-XXXXXX").string();
    path_ = mkdtemp(&pattern[0]) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string Write(const std::string& name, const std::string& contents) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << contents;
    return file;
  }

 private:
  std::string path_;
};

// A roster document with one student element per card id.
inline std::string RosterXml(std::initializer_list<const char*> card_ids) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<class>\n";
  for (const char* id : card_ids) xml += std::string("  <student cardid=\"") + id + "\"/>\n";
  return xml + "</class>\n";
}

}  // namespace ovinta_test
