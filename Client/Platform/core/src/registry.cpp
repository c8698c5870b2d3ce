/*
 * Keeps a small tree of named values in one text file and offers it through functions modelled on
 * the Windows registry calls. Queries and enumerations parse the whole file into a list of keys,
 * look up the answer and drop the list. Changes go through Modify, which loads the list, passes it
 * to a callback and writes it back when the callback reports success. FullPath builds the key
 * paths; names compare with ASCII letters folded, while the spelling stored first is kept. Roots
 * other than the current user's refuse changes, except through the two RegSeed functions.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "file_replace.h"
#include "platform/paths.h"

// The file, one key per section, in the order keys were created:
//
//   [HKEY_CURRENT_USER\Software\Vantrel\Gantrel]
//   "Version"=sz:"1.2 \"beta\""
//   "Count"=dword:0000002a
//
// Key paths escape '%' and control characters as %XX (a ']' needs none: the header ends at
// the line's last ']'). Names and strings are quoted with \\, \", \n, \r, \t and \xHH.
// A line that does not parse is skipped, so a damaged file loses that line, not the rest.
// Nothing is cached: every call reads the file, so other processes' writes show at once.

namespace platform {
namespace {

// type tells which field counts: text for REG_SZ, number for REG_DWORD.
struct Value {
  std::string name;
  uint32_t type = REG_SZ;
  std::string text;
  uint32_t number = 0;
};

// lower must equal Lower(path): lookups compare lower alone, while Format and RegEnumSubkeys give
// out path.
struct Key {
  std::string path;   // "HKEY_CURRENT_USER\\Software\\X", with its first spelling
  std::string lower;  // for comparisons
  std::vector<Value> values;
};

using Registry = std::vector<Key>;

// Folds ASCII letters only, without the locale, and keeps the length. RegEnumSubkeys needs that
// when it cuts the original spelling at an offset measured on the lowercase one.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool SameName(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

const char* RootName(RegRoot root) {
  switch (root) {
    case RegRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  return "HKEY_CURRENT_USER";
}

// Without a '\' find gives npos and substr takes the whole path, so a bare root passes.
// HKEY_USERS\X does not, and Parse then drops that section.
bool KnownRoot(const std::string& path) {
  std::string root = Lower(path.substr(0, path.find('\\')));
  return root == "hkey_current_user" || root == "hkey_local_machine" || root == "hkey_classes_root";
}

// The full path of `subkey` under `root`; empty components (doubled or edge "\") are dropped.
std::string FullPath(RegRoot root, const std::string& subkey) {
  // An empty subkey gives the bare root name without a '\', which RegCreateKey, RegDeleteKey and
  // KeyExists test for. Under the current user, "\Software\\X\" becomes
  // HKEY_CURRENT_USER\Software\X.
  std::string path = RootName(root);
  std::string part;
  auto flush = [&] {
    if (!part.empty()) path += '\\' + part;
    part.clear();
  };
  for (char c : subkey) {
    if (c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  // The last component has no '\' after it to trigger a flush in the loop.
  flush();
  return path;
}

// The first variable that is set and not empty decides. The environment is read again on each
// call.
std::string RegistryPath() {
  if (const char* file = std::getenv("VANTREL_REGISTRY"); file && *file) return file;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/vantrel/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/vantrel/registry";
}

// ---- text format ------------------------------------------------------------------------

std::string EscapePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // With a signed char, UTF-8 bytes from 0x80 up would be negative, pass the c < 0x20 test and
  // index kHex out of range. '%' itself is 0x25 and becomes %25, so UnescapePath can take each '%'
  // as the start of an escape.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool UnescapePath(const std::string& text, std::string* path) {
  path->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *path += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4" 0 + 2 >= 2 fails, while "%41" passes and
    // gives 4 * 16 + 1 = 0x41, 'A'.
    if (i + 2 >= text.size()) return false;
    int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// Line breaks have to be escaped because Parse splits the file at newlines before it looks at
// quotes. Byte 0x1B becomes \x1B; bytes from 0x80 up pass unchanged. An escape added here needs
// its counterpart in Unquote, or the line is skipped on the next read.
std::string Quote(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + '"';
}

// Reads a quoted string starting at line[*pos] == '"'; leaves *pos after the closing quote.
bool Unquote(const std::string& line, size_t* pos, std::string* text) {
  size_t i = *pos;
  if (i >= line.size() || line[i] != '"') return false;
  // *pos moves only on success, but *text may hold the first part of a string that later fails, so
  // a caller must not use it after false.
  text->clear();
  for (++i; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      *text += c;
      continue;
    }
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case '\\':
        *text += '\\';
        break;
      case '"':
        *text += '"';
        break;
      case 'n':
        *text += '\n';
        break;
      case 'r':
        *text += '\r';
        break;
      case 't':
        *text += '\t';
        break;
      case 'x': {
        if (i + 2 >= line.size()) return false;
        int high = HexDigit(line[i + 1]), low = HexDigit(line[i + 2]);
        if (high < 0 || low < 0) return false;
        *text += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      // An unknown escape fails the whole string, so Parse skips the line instead of storing
      // altered text.
      default:
        return false;
    }
  }
  return false;
}

// The pointer goes into the vector, so it is good only until keys are added or removed.
Key* FindKey(Registry& reg, const std::string& path) {
  const std::string lower = Lower(path);
  for (Key& key : reg)
    if (key.lower == lower) return &key;
  return nullptr;
}

Value* FindValue(Key& key, const std::string& name) {
  for (Value& value : key.values)
    if (SameName(value.name, name)) return &value;
  return nullptr;
}

// On false *value may be partly filled; Parse throws it away.
bool ParseValueLine(const std::string& line, Value* value) {
  size_t pos = 0;
  if (!Unquote(line, &pos, &value->name)) return false;
  if (line.compare(pos, 4, "=sz:") == 0) {
    pos += 4;
    value->type = REG_SZ;
    // Nothing may follow the closing quote, not even a space.
    return Unquote(line, &pos, &value->text) && pos == line.size();
  }
  if (line.compare(pos, 7, "=dword:") == 0) {
    std::string digits = line.substr(pos + 7);
    // Eight hex digits are exactly 32 bits, so the sum below cannot overflow. Fewer are accepted:
    // "2a" gives 2 * 16 + 10 = 42.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t number = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      number = number * 16 + static_cast<uint32_t>(d);
    }
    value->type = REG_DWORD;
    value->number = number;
    return true;
  }
  return false;
}

Registry Parse(std::istream& in) {
  Registry reg;
  Key* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the '\n'. In a file saved with CRLF the '\r' left over would make
    // ParseValueLine reject the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string path;
      size_t end = line.rfind(']');
      current = nullptr;
      // end == 1 is the header "[]", which names no path.
      if (end == std::string::npos || end == 1 || !UnescapePath(line.substr(1, end - 1), &path) ||
          !KnownRoot(path))
        continue;  // values up to the next good header have no key and are dropped
      // A repeated header, in whatever letter case, continues the section seen first.
      current = FindKey(reg, path);
      if (!current) {
        reg.push_back(Key{path, Lower(path), {}});
        // push_back may move the keys to new memory, so the pointer is taken after it.
        current = &reg.back();
      }
      continue;
    }
    Value value;
    if (!current || !ParseValueLine(line, &value)) continue;
    // Of two lines with the same name in a key the first wins.
    if (!FindValue(*current, value.name)) current->values.push_back(value);
  }
  return reg;
}

// The file is written by every program of the suite and may be edited by hand: only a
// regular file up to this size is read, so a FIFO or a runaway file cannot stall or exhaust
// a reader. Real registries are a few kilobytes.
constexpr std::size_t kMaxRegistryBytes = 16u << 20;

// False when the file exists but cannot be read (too large, not a regular file, no access):
// readers then see an empty registry, and a write must not replace what it could not read.
bool Load(const std::string& file, Registry* reg) {
  *reg = Registry();
  std::string content;
  if (!ReadRegularFile(file, kMaxRegistryBytes, &content)) {
    struct stat st;
    // lstat does not follow links, so a link whose target is missing still counts as existing and
    // gives false. Only ENOENT means a registry not yet written, which is empty and may be
    // created.
    return ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
  }
  std::istringstream in(std::move(content));
  *reg = Parse(in);
  return true;
}

// For readers, which drop the result: an unreadable file looks like one without keys.
Registry Load(const std::string& file) {
  Registry reg;
  Load(file, &reg);
  return reg;
}

// Rebuilds the whole file from the parsed keys, so hand-written comments and lines that Parse
// skipped are gone after the next successful change. The first line starts with ';' so that Parse
// passes over it.
std::string Format(const Registry& reg) {
  std::ostringstream out;
  out << "; Vantrel registry. Written by the suite; edit only while no program of it runs.\n";
  for (const Key& key : reg) {
    out << '\n' << '[' << EscapePath(key.path) << "]\n";
    for (const Value& value : key.values) {
      out << Quote(value.name);
      if (value.type == REG_DWORD) {
        char hex[16];
        // 42 is written as 0000002a, at most the eight digits ParseValueLine accepts.
        std::snprintf(hex, sizeof hex, "%08x", value.number);
        out << "=dword:" << hex << '\n';
      } else {
        out << "=sz:" << Quote(value.text) << '\n';
      }
    }
  }
  return out.str();
}

// Read-modify-write under an exclusive lock on "<file>.lock"; the new content goes to a
// temporary file renamed over the old, so readers (who take no lock) see all or nothing.
// `change` returns a result code; the file is written only on ERROR_SUCCESS.
long Modify(const std::function<long(Registry&)>& change) {
  const std::string file = RegistryPath();
  CreateDirectories(DirName(file));
  // The lock is on a separate file because the registry file is replaced: a lock on that one would
  // stay with the old inode while the next writer locked the new. `change` must not call Modify
  // again, since flock on a second descriptor would wait for the first one for ever.
  int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return ERROR_ACCESS_DENIED;
  while (::flock(lock, LOCK_EX) != 0) {
    // A signal can interrupt the wait; that is no failure, and the loop tries again.
    if (errno != EINTR) {
      ::close(lock);
      return ERROR_ACCESS_DENIED;
    }
  }
  Registry reg;
  long result = Load(file, &reg) ? change(reg) : ERROR_ACCESS_DENIED;
  if (result == ERROR_SUCCESS) {
    // The lock is still held here and goes with the close below. Released earlier, it would let
    // another writer load the old content and then overwrite this change.
    if (!internal::ReplaceFileUnderLock(file, Format(reg), 0600)) result = ERROR_ACCESS_DENIED;
  }
  ::close(lock);
  return result;
}

bool Writable(RegRoot root) { return root == RegRoot::kCurrentUser; }

// A key exists when it was created or when any key below it was.
bool KeyExists(const Registry& reg, const std::string& path) {
  const std::string lower = Lower(path);
  if (lower.find('\\') == std::string::npos) return true;  // a root always exists
  for (const Key& key : reg) {
    if (key.lower == lower) return true;
    // The '\' after the prefix keeps similar names apart: hkey_current_user\software starts with
    // hkey_current_user\soft, but the next character is 'w', so it does not make the shorter key
    // exist.
    if (key.lower.size() > lower.size() && key.lower.compare(0, lower.size(), lower) == 0 &&
        key.lower[lower.size()] == '\\')
      return true;
  }
  return false;
}

// Makes the key and its missing parents, so enumerating a parent lists it.
Key& EnsureKey(Registry& reg, const std::string& path) {
  // For HKEY_CURRENT_USER\A\B the passes add HKEY_CURRENT_USER\A and then the full path, as next
  // is npos on the last one and substr takes everything. The root gets no entry here.
  size_t sep = path.find('\\');
  while (sep != std::string::npos) {
    size_t next = path.find('\\', sep + 1);
    std::string prefix = path.substr(0, next);
    if (!FindKey(reg, prefix)) reg.push_back(Key{prefix, Lower(prefix), {}});
    sep = next;
  }
  // Missing only when path is a bare root, which the loop skips; a value set directly on a root
  // gets its section this way. The returned reference is good until the next key is added.
  Key* key = FindKey(reg, path);
  if (!key) {
    reg.push_back(Key{path, Lower(path), {}});
    key = &reg.back();
  }
  return *key;
}

// Creates the key when needed. An existing value is replaced as a whole, so its type can change
// too. `seeding` lifts the check on the root.
long SetValue(RegRoot root, const std::string& subkey, const Value& value, bool seeding) {
  if (!seeding && !Writable(root)) return ERROR_ACCESS_DENIED;
  const std::string path = FullPath(root, subkey);
  return Modify([&](Registry& reg) {
    Key& key = EnsureKey(reg, path);
    if (Value* old = FindValue(key, value.name)) {
      Value updated = value;
      updated.name = old->name;  // the first spelling stays
      *old = updated;
    } else {
      key.values.push_back(value);
    }
    return ERROR_SUCCESS;
  });
}

// A missing key, a missing value and an unreadable file all give ERROR_FILE_NOT_FOUND, and *out is
// then left as it was.
long QueryValue(RegRoot root, const std::string& subkey, const std::string& name, Value* out) {
  Registry reg = Load(RegistryPath());
  Key* key = FindKey(reg, FullPath(root, subkey));
  if (!key) return ERROR_FILE_NOT_FOUND;
  Value* value = FindValue(*key, name);
  if (!value) return ERROR_FILE_NOT_FOUND;
  *out = *value;
  return ERROR_SUCCESS;
}

}  // namespace

long RegCreateKey(RegRoot root, const std::string& subkey) {
  if (!Writable(root)) return ERROR_ACCESS_DENIED;
  const std::string path = FullPath(root, subkey);
  // Returns before Modify, so no lock is taken and no file is written.
  if (path.find('\\') == std::string::npos) return ERROR_SUCCESS;  // the root itself
  return Modify([&](Registry& reg) {
    EnsureKey(reg, path);
    return ERROR_SUCCESS;
  });
}

long RegOpenKey(RegRoot root, const std::string& subkey) {
  return KeyExists(Load(RegistryPath()), FullPath(root, subkey)) ? ERROR_SUCCESS
                                                                 : ERROR_FILE_NOT_FOUND;
}

// Removes the key with everything below it; the parents stay, even when they are left empty.
long RegDeleteKey(RegRoot root, const std::string& subkey) {
  if (!Writable(root)) return ERROR_ACCESS_DENIED;
  const std::string path = FullPath(root, subkey);
  if (path.find('\\') == std::string::npos) return ERROR_INVALID_PARAMETER;  // not a root
  const std::string lower = Lower(path);
  return Modify([&](Registry& reg) {
    // Tested under the lock, on the list just loaded. A key known only from keys below it counts,
    // and deleting it removes those.
    if (!KeyExists(reg, path)) return ERROR_FILE_NOT_FOUND;
    Registry kept;
    for (Key& key : reg) {
      // The same prefix rule as in KeyExists; the two must agree, or a key could be reported as
      // deleted and still be there.
      bool doomed = key.lower == lower || (key.lower.size() > lower.size() &&
                                           key.lower.compare(0, lower.size(), lower) == 0 &&
                                           key.lower[lower.size()] == '\\');
      if (!doomed) kept.push_back(std::move(key));
    }
    reg.swap(kept);
    return ERROR_SUCCESS;
  });
}

long RegQueryValueType(RegRoot root, const std::string& subkey, const std::string& name,
                       uint32_t* type) {
  if (!type) return ERROR_INVALID_PARAMETER;
  Value value;
  long result = QueryValue(root, subkey, name, &value);
  if (result == ERROR_SUCCESS) *type = value.type;
  return result;
}

long RegQueryString(RegRoot root, const std::string& subkey, const std::string& name,
                    std::string* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  Value value;
  long result = QueryValue(root, subkey, name, &value);
  if (result != ERROR_SUCCESS) return result;
  // Nothing is converted: a number is not returned as text, and *out stays unchanged.
  if (value.type != REG_SZ) return ERROR_UNSUPPORTED_TYPE;
  *out = value.text;
  return ERROR_SUCCESS;
}

long RegQueryDword(RegRoot root, const std::string& subkey, const std::string& name,
                   uint32_t* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  Value value;
  long result = QueryValue(root, subkey, name, &value);
  if (result != ERROR_SUCCESS) return result;
  if (value.type != REG_DWORD) return ERROR_UNSUPPORTED_TYPE;
  *out = value.number;
  return ERROR_SUCCESS;
}

long RegSetString(RegRoot root, const std::string& subkey, const std::string& name,
                  const std::string& value) {
  // The fields go in the order name, type, text, number.
  return SetValue(root, subkey, Value{name, REG_SZ, value, 0}, false);
}

long RegSetDword(RegRoot root, const std::string& subkey, const std::string& name, uint32_t value) {
  return SetValue(root, subkey, Value{name, REG_DWORD, std::string(), value}, false);
}

// The key stays when its last value goes. If the key or the name is missing, nothing is written.
long RegDeleteValue(RegRoot root, const std::string& subkey, const std::string& name) {
  if (!Writable(root)) return ERROR_ACCESS_DENIED;
  const std::string path = FullPath(root, subkey);
  return Modify([&](Registry& reg) {
    Key* key = FindKey(reg, path);
    if (!key) return ERROR_FILE_NOT_FOUND;
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (SameName(it->name, name)) {
        key->values.erase(it);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

long RegEnumValueNames(RegRoot root, const std::string& subkey, std::vector<std::string>* names) {
  if (!names) return ERROR_INVALID_PARAMETER;
  Registry reg = Load(RegistryPath());
  const std::string path = FullPath(root, subkey);
  if (!KeyExists(reg, path)) return ERROR_FILE_NOT_FOUND;
  names->clear();
  // A key that exists only through keys below it has no entry of its own: the call succeeds with
  // an empty list.
  if (Key* key = FindKey(reg, path))
    for (const Value& value : key->values) names->push_back(value.name);
  return ERROR_SUCCESS;
}

// Lists the direct children only, with a child that exists just as part of a longer path included.
long RegEnumSubkeys(RegRoot root, const std::string& subkey, std::vector<std::string>* names) {
  if (!names) return ERROR_INVALID_PARAMETER;
  Registry reg = Load(RegistryPath());
  const std::string path = FullPath(root, subkey);
  if (!KeyExists(reg, path)) return ERROR_FILE_NOT_FOUND;
  const std::string prefix = Lower(path) + '\\';
  names->clear();
  for (const Key& key : reg) {
    if (key.lower.compare(0, prefix.size(), prefix) != 0) continue;
    // Under HKEY_CURRENT_USER\Software, the key HKEY_CURRENT_USER\Software\A\B leaves "A\B" here,
    // and the next line cuts it to "A".
    std::string child = key.path.substr(prefix.size());
    child = child.substr(0, child.find('\\'));
    bool seen = false;
    // Several keys can share a child, as A, A\B and A\C do, so it is listed once, in the spelling
    // met first.
    for (const std::string& name : *names) seen = seen || SameName(name, child);
    if (!seen) names->push_back(child);
  }
  return ERROR_SUCCESS;
}

// Passes `seeding`, so it can fill the roots that RegSetString refuses. Existing values are
// overwritten.
long RegSeedReadOnly(RegRoot root, const std::string& subkey, const std::string& name,
                     const std::string& value) {
  return SetValue(root, subkey, Value{name, REG_SZ, value, 0}, true);
}

long RegSeedReadOnlyDword(RegRoot root, const std::string& subkey, const std::string& name,
                          uint32_t value) {
  return SetValue(root, subkey, Value{name, REG_DWORD, std::string(), value}, true);
}

}  // namespace platform
