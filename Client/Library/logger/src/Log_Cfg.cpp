/*
 * Reads logger settings as text from an ini file or the registry, and interprets such text.
 * Log_Cfg_Heap_Reg::open picks the source and keeps it in the object, so it has to run before get,
 * which branches on that choice. The other functions hold no state: they map words and numbers to
 * values, split lists, resolve paths and match lines against include and exclude lists.
 */
#include "logger/log_cfg.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/registry.h"

// Names in one row share its value. The row with null words ends the scan in log_word_value, so it
// must stay last.
const Log_Word log_level_words[] = {
    {"low,warning", 7},   {"normal,medium,info", 15},
    {"detail,debug", 63}, {"all,full", 0xFFFFFFFFu},
    {"none", 0},          {nullptr, 0},
};

const Log_Word log_style_words[] = {
    {"short,simple", 61}, {"long,normal", 126}, {"all,full", 255}, {"none", 256}, {nullptr, 0},
};

namespace {

constexpr size_t kValueMax = 1023;  // characters of one key's text
constexpr size_t kListEntryMax = 400;

}  // namespace

long Log_Cfg_Heap_Reg::open(const char* section_name, const char* ini_file) {
  section = section_name ? section_name : "";
  if (ini_file) {
    registry = false;
    file = log_absolute_cfg_path(ini_file);
    return 0;
  }
  registry = true;
  reg_key = section;
  return platform::RegOpenKey(platform::RegRoot::kLocalMachine, reg_key);
}

// In file mode the text already in *out serves as the default for a missing key. In registry mode
// *out is cleared first, and a value that is neither a DWORD nor a string gives success with empty
// text.
long Log_Cfg_Heap_Reg::get(std::string* out, const char* key) {
  if (!out || !key) return platform::ERROR_INVALID_PARAMETER;
  if (!registry) {
    if (file.empty()) return 0;
    char buffer[kValueMax + 1];
    platform::GetPrivateProfileString(section.c_str(), key, out->c_str(), buffer, sizeof buffer,
                                      file);
    *out = buffer;
    return 0;
  }
  out->clear();
  uint32_t type = platform::REG_NONE;
  long error = platform::RegQueryValueType(platform::RegRoot::kLocalMachine, reg_key, key, &type);
  if (error != platform::ERROR_SUCCESS) return error;
  if (type == platform::REG_DWORD) {
    uint32_t value = 0;
    error = platform::RegQueryDword(platform::RegRoot::kLocalMachine, reg_key, key, &value);
    if (error == platform::ERROR_SUCCESS) *out = std::to_string(value);
  } else if (type == platform::REG_SZ) {
    error = platform::RegQueryString(platform::RegRoot::kLocalMachine, reg_key, key, out);
    if (out->size() > kValueMax) out->resize(kValueMax);
  }
  return error;
}

// Ignores ASCII case and needs a whole name: "Medium" matches the second piece of
// "normal,medium,info" and yields 15, while "med" returns -1 and leaves *value untouched.
int log_word_value(const Log_Word* table, uint32_t* value, const std::string& text) {
  if (!table) return -1;
  std::string wanted = to_lower(text);
  for (const Log_Word* entry = table; entry->words; ++entry) {
    std::string words = to_lower(entry->words);
    size_t start = 0;
    while (start <= words.size()) {
      size_t end = words.find_first_of(",;", start);
      if (end == std::string::npos) end = words.size();
      if (words.compare(start, end - start, wanted) == 0 && end - start == wanted.size()) {
        if (value) *value = entry->value;
        return 0;
      }
      start = end + 1;
    }
  }
  return -1;
}

// Appends to *out without clearing it. Separators inside quotes do not split and the quotes are
// kept, so a;"b,c",,d gives a, "b,c" and d; an unclosed quote runs to the end of the text.
void split_list(std::vector<std::string>* out, const char* separators, const std::string& text) {
  if (!out) return;
  const char* seps = separators ? separators : ";,";
  auto add = [&](std::string piece) {
    if (piece.size() > kListEntryMax) piece.resize(kListEntryMax);
    piece = trim(piece);
    if (!piece.empty()) out->push_back(piece);
  };
  std::string piece;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      piece += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      // strchr also finds the terminating zero of seps, so a zero byte in the text has to be ruled
      // out separately.
      piece += c;
    } else if (std::strchr(seps, c) && c != '\0') {
      add(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  add(piece);
}

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Base 0 lets the prefix choose: "0x1F" is 31, "010" is 8, and text without a leading number is 0.
long log_parse_number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 0); }

// Nanoseconds since the epoch, or 0 when the path is empty or stat fails.
int64_t log_file_mtime(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool log_path_is_absolute(const std::string& path) {
  return (!path.empty() && path[0] == '/') ||
         (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') ||
         path.find(':') != std::string::npos;
}

// A relative path is resolved against the module's folder, not the working directory.
std::string log_absolute_cfg_path(const std::string& path) {
  if (path.empty() || log_path_is_absolute(path)) return path;
  std::string folder = get_module_dir(LOG_MODULE_SELF);
  if (!join_path(path, &folder)) return path;
  return folder;
}

// Exclusion wins over inclusion, and an empty include list admits whatever was not excluded. An
// entry matches as the whole subject or as any part of the text.
bool log_filter(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                const char* text, const char* subject) {
  std::string_view line = text ? text : "";
  for (const std::string& entry : exclude) {
    if ((subject && entry == subject) || line.find(entry) != std::string_view::npos) return false;
  }
  if (include.empty()) return true;
  for (const std::string& entry : include) {
    if ((subject && entry == subject) || line.find(entry) != std::string_view::npos) return true;
  }
  return false;
}
