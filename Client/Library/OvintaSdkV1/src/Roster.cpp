/*
 * Reads a class roster from an XML file and serves it sorted by card id. Load checks the nesting,
 * parses and sorts into a local list, and takes the lock only to move the finished list in, so a
 * failure at any step leaves the old roster in place. The accessors hand out copies under the same
 * lock, so a caller holds no reference that a later Load could invalidate.
 */
#include "Roster.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/text.h"

namespace ovinta {
namespace {

constexpr size_t kMaxRosterFile = 4 * 1024 * 1024;
// TinyXML parses nested elements recursively; a roster is two levels deep.
constexpr int kMaxNesting = 64;

// Skips past `end` from `from`; npos when it never comes.
size_t After(const std::string& xml, size_t from, const char* end) {
  size_t at = xml.find(end, from);
  return at == std::string::npos ? at : at + std::strlen(end);
}

// False when elements nest deeper than TinyXML can safely recurse. Malformed markup passes:
// the parser refuses it.
bool NestingWithin(const std::string& xml, int limit) {
  // Counts the elements open at the scan position: "<a><b/></a>" goes to 1 and back to 0, as
  // "<b/>" opens nothing.
  int depth = 0;
  size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    // Comments, CDATA and processing instructions are skipped whole, since a '<' inside them opens
    // no element.
    if (xml.compare(i, 4, "<!--") == 0) {
      i = After(xml, i + 4, "-->");
    } else if (xml.compare(i, 9, "<![CDATA[") == 0) {
      i = After(xml, i + 9, "]]>");
    } else if (xml.compare(i, 2, "<?") == 0) {
      i = After(xml, i + 2, "?>");
    } else if (xml.compare(i, 2, "</") == 0) {
      --depth;
      i = After(xml, i + 2, ">");
    } else {
      size_t j = i + 1;
      // A '>' inside a quoted attribute value does not end the tag.
      char quote = 0;
      for (; j < xml.size(); ++j) {
        char c = xml[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= xml.size()) return true;
      // With a limit of 64, the 65th element open at once is refused; siblings don't add up,
      // because each closing tag lowers the depth.
      if (xml[j - 1] != '/' && ++depth > limit) return false;
      i = j + 1;
    }
    if (i == std::string::npos) return true;
  }
  return true;
}

std::string Attribute(const TiXmlElement& element, const char* name) {
  // TinyXML returns null for an absent attribute, from which a std::string must not be built.
  const char* value = element.Attribute(name);
  return value ? value : "";
}

}  // namespace

bool ParseRoster(const std::string& xml, std::vector<student_record>* students) {
  if (!NestingWithin(xml, kMaxNesting)) return false;
  TiXmlDocument document;
  document.Parse(xml.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (document.Error()) return false;
  const TiXmlElement* root = document.FirstChildElement();
  if (!root) return false;
  // Cleared only once the document is accepted, so a false return leaves the caller's list as it
  // was.
  students->clear();
  // Takes each child element of the root whatever its tag name; deeper elements are not visited.
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    student_record student;
    student.card_id = Attribute(*e, "cardid");
    student.student_code = Attribute(*e, "studentcode");
    student.name = platform::Utf8ToAnsi(Attribute(*e, "studentname"));
    // A missing or non-numeric coordinate becomes 0.
    student.x = std::atoi(Attribute(*e, "x").c_str());
    student.y = std::atoi(Attribute(*e, "y").c_str());
    students->push_back(std::move(student));
  }
  return true;
}

void SortRoster(std::vector<student_record>* students) {
  auto& s = *students;
  // Pass i swaps the smallest remaining id into place i. The swaps can reorder equal ids, so
  // neither std::sort nor std::stable_sort may replace them.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    for (size_t j = i + 1; j < s.size(); ++j) {
      // std::string compares as unsigned bytes, the shorter of a prefix pair first.
      if (s[j].card_id < s[i].card_id) std::swap(s[i], s[j]);
    }
  }
}

bool Roster::Load(const std::string& path) {
  if (path.empty()) return false;
  std::string xml;
  if (!platform::ReadRegularFile(platform::AnsiToUtf8(path), kMaxRosterFile, &xml)) return false;
  std::vector<student_record> students;
  if (!ParseRoster(xml, &students)) return false;
  SortRoster(&students);
  std::lock_guard<std::mutex> guard(lock_);
  students_ = std::move(students);
  return true;
}

int Roster::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(students_.size());
}

bool Roster::CardAt(int index, std::string* card_id) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || static_cast<size_t>(index) >= students_.size()) return false;
  *card_id = students_[index].card_id;
  return true;
}

std::vector<student_record> Roster::Copy() const {
  std::lock_guard<std::mutex> guard(lock_);
  return students_;
}

}  // namespace ovinta
