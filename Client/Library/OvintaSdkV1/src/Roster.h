#pragma once
// The class roster read from "class.xml".
#include <mutex>
#include <string>
#include <vector>

namespace ovinta {

struct student_record {
  std::string name;  // ANSI code page
  std::string student_code;
  std::string card_id;  // as the file spells it
  int x = 0;
  int y = 0;
};

// The students of a roster document in document order; false when it does not parse or has
// no root element.
bool ParseRoster(const std::string& xml, std::vector<student_record>* students);
// Ascending by card id as unsigned bytes, by the exchange sort whose order of equal ids the
// hosts have always seen.
void SortRoster(std::vector<student_record>* students);

class Roster {
 public:
  // Replaces the roster by the file at `path` (ANSI code page); false keeps the old one.
  bool Load(const std::string& path);
  int Size() const;
  bool CardAt(int index, std::string* card_id) const;
  std::vector<student_record> Copy() const;

 private:
  mutable std::mutex lock_;
  std::vector<student_record> students_;
};

}  // namespace ovinta
