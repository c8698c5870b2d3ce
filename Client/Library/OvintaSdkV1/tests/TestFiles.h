#pragma once
// A temporary folder for roster files, removed with everything in it.
#include <string>

#include "files.h"
#include "temp_dir.h"

namespace ovinta_test {

class TempDir : public vtest::TempDir {
 public:
  TempDir() : vtest::TempDir("ovinta") {}
  std::string Write(const std::string& name, const std::string& contents) const {
    const std::string file = Path(name);
    vtest::WriteFile(file, contents);
    return file;
  }
};

// A roster document with one student element per card id.
inline std::string RosterXml(std::initializer_list<const char*> card_ids) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<class>\n";
  for (const char* id : card_ids) xml += std::string("  <student cardid=\"") + id + "\"/>\n";
  return xml + "</class>\n";
}

}  // namespace ovinta_test
