#include "platform/profile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_replace.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string TrimRight(std::string text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  return text;
}

// One pair of matching quotes around the whole value goes.
std::string StripQuotes(const std::string& value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    return value.substr(1, value.size() - 2);
  return value;
}

struct Line {
  enum Kind { kOther, kSection, kKey };
  std::string text;  // without its line ending
  std::string eol;   // "\n", "\r\n", or "" for a last line without one
  Kind kind = kOther;
  std::string name;   // section or key name, trimmed
  std::string value;  // trimmed, quotes kept
  bool has_value = false;
};

// Names are in the ANSI code page (GBK), as GetPrivateProfileStringA takes them, unless the
// file starts with a UTF-8 byte-order mark. Either way only single-byte ASCII letters fold.
bool SameName(bool utf8, const std::string& a, const std::string& b) {
  return utf8 ? EqualsIgnoreCase(a, b) : EqualsIgnoreCaseAnsi(a, b);
}

struct Document {
  std::string bom;
  std::vector<Line> lines;
  std::string eol = "\n";  // what new lines get: the file's own convention

  bool Same(const std::string& a, const std::string& b) const {
    return SameName(!bom.empty(), a, b);
  }

  // [begin, end) of the lines after the first header named `section`; begin == 0 if none.
  std::pair<size_t, size_t> FindSection(const std::string& section, size_t from = 0) const {
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i].kind != Line::kSection || !Same(lines[i].name, section)) continue;
      size_t end = i + 1;
      while (end < lines.size() && lines[end].kind != Line::kSection) ++end;
      return {i + 1, end};
    }
    return {0, 0};
  }

  const Line* FindKey(const std::string& section, const std::string& key) const {
    auto [begin, end] = FindSection(section);
    for (size_t i = begin; i < end; ++i)
      if (lines[i].kind == Line::kKey && Same(lines[i].name, key)) return &lines[i];
    return nullptr;
  }
};

void Classify(Line* line, bool in_section, bool utf8) {
  std::string text = Trim(line->text);
  line->kind = Line::kOther;
  if (text.empty() || text[0] == ';') return;
  if (text[0] == '[') {
    size_t close = utf8 ? text.rfind(']') : FindAnsiChar(text, ']', true);
    if (close == std::string::npos) return;  // a broken header is ignored, not a key
    line->kind = Line::kSection;
    line->name = Trim(text.substr(1, close - 1));
    return;
  }
  if (!in_section) return;  // keys before the first section do not count
  line->kind = Line::kKey;
  size_t eq = text.find('=');
  if (eq == std::string::npos) {
    line->name = text;  // listed as a key, reads as missing
    return;
  }
  line->name = Trim(text.substr(0, eq));
  line->value = Trim(text.substr(eq + 1));
  line->has_value = true;
}

Document Parse(const std::string& content) {
  Document doc;
  size_t pos = 0;
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    doc.bom = content.substr(0, 3);
    pos = 3;
  }
  bool in_section = false, eol_known = false;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = content.substr(pos);
      pos = content.size();
    } else {
      line.text = content.substr(pos, nl - pos);
      line.eol = "\n";
      pos = nl + 1;
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.eol = "\r\n";
      }
      if (!eol_known) doc.eol = line.eol;
      eol_known = true;
    }
    Classify(&line, in_section, !doc.bom.empty());
    if (line.kind == Line::kSection) in_section = true;
    doc.lines.push_back(std::move(line));
  }
  return doc;
}

std::string Format(const Document& doc) {
  std::string out = doc.bom;
  for (const Line& line : doc.lines) out += line.text + line.eol;
  return out;
}

// Profiles are written by other programs and by hand: only a regular file up to this size is
// read, so a FIFO or a runaway file cannot stall or exhaust the reader (which then sees an
// empty file, and a write refuses rather than replace what it could not read).
constexpr size_t kMaxProfileBytes = 16u << 20;

bool ReadFd(int fd, std::string* content) {
  content->clear();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (content->size() + static_cast<size_t>(n) > kMaxProfileBytes) return false;
    content->append(buffer, static_cast<size_t>(n));
  }
}

// Readers take no lock: writers replace the file by rename, so a read sees old or new.
Document Load(const std::string& path) {
  std::string content;
  return ReadRegularFile(path, kMaxProfileBytes, &content) ? Parse(content) : Document();
}

std::string ResolvePath(const std::string& file) {
  std::string path = NativeName(file);
  char resolved[PATH_MAX];
  // Write through a symbolic link to its target rather than replacing the link.
  if (::realpath(path.c_str(), resolved)) return resolved;
  return path;
}

// Locks the file itself, re-reads it, lets `change` edit it, and replaces it atomically.
// A writer that waited on a file another writer has since replaced starts over on the new
// one. `change` returns false when nothing needs writing.
template <typename F>
bool Modify(const std::string& file, bool create, F change) {
  const std::string path = ResolvePath(file);
  int fd = -1;
  struct stat st {};
  for (;;) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0) return !create && errno == ENOENT;  // deleting from a missing file is done
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat now {};
    if (::fstat(fd, &st) == 0 && ::stat(path.c_str(), &now) == 0 && st.st_dev == now.st_dev &&
        st.st_ino == now.st_ino)
      break;
    ::close(fd);
  }
  std::string content;
  bool ok = ReadFd(fd, &content);
  Document doc = Parse(content);
  // The ini file is the caller's to name, and a link to it is how a person keeps it elsewhere:
  // the file the link names gets the change and the link stays.
  if (ok && change(doc))
    ok = internal::ReplaceFileUnderLock(path, Format(doc), st.st_mode & 07777,
                                        /*follow_links=*/true);
  ::close(fd);
  return ok;
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// Copies a 0-separated list with its final extra 0; size-2 when it does not fit.
uint32_t CopyList(const std::vector<std::string>& items, char* buffer, uint32_t size) {
  std::string joined;
  for (const std::string& item : items) {
    joined += item;
    joined += '\0';
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  if (joined.empty()) {
    buffer[0] = buffer[1] = '\0';
    return 0;
  }
  if (joined.size() + 1 <= size) {
    std::memcpy(buffer, joined.data(), joined.size());
    buffer[joined.size()] = '\0';
    return static_cast<uint32_t>(joined.size());
  }
  std::memcpy(buffer, joined.data(), size - 2);
  buffer[size - 2] = buffer[size - 1] = '\0';
  return size - 2;
}

uint32_t CopyString(const std::string& text, char* buffer, uint32_t size) {
  size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* buffer, uint32_t size, const std::string& file) {
  if (!buffer || size == 0) return 0;
  Document doc = Load(NativeName(file));
  if (!section) {
    std::vector<std::string> names;
    for (const Line& line : doc.lines) {
      if (line.kind != Line::kSection) continue;
      bool seen = false;
      for (const std::string& name : names) seen = seen || doc.Same(name, line.name);
      if (!seen) names.push_back(line.name);
    }
    return CopyList(names, buffer, size);
  }
  if (!key) {
    std::vector<std::string> names;
    auto [begin, end] = doc.FindSection(Trim(section));
    for (size_t i = begin; i < end; ++i)
      if (doc.lines[i].kind == Line::kKey) names.push_back(doc.lines[i].name);
    return CopyList(names, buffer, size);
  }
  const Line* line = doc.FindKey(Trim(section), Trim(key));
  if (line && line->has_value) return CopyString(StripQuotes(line->value), buffer, size);
  return CopyString(TrimRight(default_value ? default_value : ""), buffer, size);
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& default_value, const std::string& file) {
  Document doc = Load(NativeName(file));
  const Line* line = doc.FindKey(Trim(section), Trim(key));
  if (line && line->has_value) return StripQuotes(line->value);
  return TrimRight(default_value);
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int default_value,
                         const std::string& file) {
  Document doc = Load(NativeName(file));
  const Line* line = doc.FindKey(Trim(section), Trim(key));
  // As Windows: an empty value counts as missing.
  if (!line || !line->has_value) return default_value;
  const std::string value = StripQuotes(line->value);
  if (value.empty()) return default_value;
  size_t i = 0;
  bool negative = false;
  if (value[i] == '+' || value[i] == '-') negative = value[i++] == '-';
  long long number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    number = number * 10 + (value[i] - '0');
    if (number > static_cast<long long>(INT_MAX) + 1) break;  // saturates below
  }
  if (negative) number = -number;
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file) {
  if (!section) return false;
  const std::string section_name = Trim(section);
  // Names and values that would not read back as written are refused rather than written
  // as lines that change the file's structure.
  if (HasLineBreak(section_name) || FindAnsiChar(section_name, ']') != std::string::npos)
    return false;

  if (!key) {
    return Modify(file, false, [&](Document& doc) {
      // Every section of that name goes, so none of its keys can turn up afterwards.
      bool changed = false;
      for (auto range = doc.FindSection(section_name); range.first > 0;
           range = doc.FindSection(section_name, range.first - 1)) {
        doc.lines.erase(doc.lines.begin() + static_cast<long>(range.first - 1),
                        doc.lines.begin() + static_cast<long>(range.second));
        changed = true;
      }
      return changed;
    });
  }

  const std::string key_name = Trim(key);
  if (key_name.empty() || HasLineBreak(key_name) || key_name.find('=') != std::string::npos ||
      key_name[0] == '[' || key_name[0] == ';')
    return false;

  if (!value) {
    return Modify(file, false, [&](Document& doc) {
      auto [begin, end] = doc.FindSection(section_name);
      for (size_t i = begin; i < end; ++i) {
        if (doc.lines[i].kind == Line::kKey && doc.Same(doc.lines[i].name, key_name)) {
          doc.lines.erase(doc.lines.begin() + static_cast<long>(i));
          return true;
        }
      }
      return false;
    });
  }

  const std::string text = value;
  if (HasLineBreak(text)) return false;
  return Modify(file, true, [&](Document& doc) {
    auto make_line = [&](const std::string& content, Line::Kind kind, const std::string& name) {
      Line line;
      line.text = content;
      line.eol = doc.eol;
      line.kind = kind;
      line.name = name;
      line.value = Trim(text);
      line.has_value = kind == Line::kKey;
      return line;
    };
    auto [begin, end] = doc.FindSection(section_name);
    if (begin == 0) {
      if (!doc.lines.empty() && doc.lines.back().eol.empty()) doc.lines.back().eol = doc.eol;
      doc.lines.push_back(make_line("[" + section_name + "]", Line::kSection, section_name));
      doc.lines.push_back(make_line(key_name + "=" + text, Line::kKey, key_name));
      return true;
    }
    for (size_t i = begin; i < end; ++i) {
      Line& line = doc.lines[i];
      if (line.kind != Line::kKey || !doc.Same(line.name, key_name)) continue;
      std::string replacement = line.name + "=" + text;  // the file's spelling of the key
      if (line.text == replacement) return false;
      line.text = replacement;
      line.value = Trim(text);
      line.has_value = true;
      return true;
    }
    // After the section's last non-blank line, so blank lines before the next section stay.
    size_t at = end;
    while (at > begin && Trim(doc.lines[at - 1].text).empty()) --at;
    if (at == doc.lines.size() && !doc.lines.empty() && doc.lines.back().eol.empty())
      doc.lines.back().eol = doc.eol;
    doc.lines.insert(doc.lines.begin() + static_cast<long>(at),
                     make_line(key_name + "=" + text, Line::kKey, key_name));
    return true;
  });
}

}  // namespace platform
