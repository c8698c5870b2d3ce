/*
 * Parses sectioned "key = value" text into one flat map and keeps typed copies of the values the
 * library uses. load feeds the file line by line to parse_line and, when the map holds anything,
 * calls on_loaded, which looks the values up and stores them as fields that callers fetch by item
 * number. data_lock_ guards both map and fields and is not recursive, so nothing that takes it may
 * be called with it held. The first successful load also opens the log.
 */
#include "lw_cfg.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "brenmo_log.h"
#include "lw.h"
#include "platform/paths.h"

namespace lw {

namespace {

constexpr const char* kKeyJoin = "_____vantrel______";
// A configuration file is a few lines; anything far larger is not one.
constexpr size_t kMaxCfgBytes = 1 << 20;

void StripBlanks(std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) {
    text.clear();
    return;
  }
  size_t end = text.find_last_not_of(" \t");
  text = text.substr(begin, end - begin + 1);
}

}  // namespace

bool c_lw_cfg::load(const std::string& path) {
  path_ = path;
  std::lock_guard<std::mutex> load_guard(load_lock_);
  std::string content;
  if (!platform::ReadRegularFile(path, kMaxCfgBytes, &content) || content.empty()) return false;
  bool any;
  {
    // Scoped so that the lock is free again before on_loaded, whose lookups take it through find
    // and would otherwise deadlock.
    std::lock_guard<std::mutex> data_guard(data_lock_);
    std::string section;
    size_t start = 0;
    while (start < content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      std::string line = content.substr(start, end - start);
      while (!line.empty() && line.back() == '\r') line.pop_back();
      parse_line(line, &section);
      start = end + 1;
    }
    any = !entries_.empty();
  }
  if (any) on_loaded();
  return any;
}

// A line with both brackets is a section header, taken from the first '[' to the last ']'.
// Reversed brackets give an empty section, and entries are then dropped until the next header.
void c_lw_cfg::parse_line(const std::string& line, std::string* section) {
  size_t open = line.find('[');
  size_t close = line.rfind(']');
  if (open != std::string::npos && close != std::string::npos) {
    *section = close > open ? line.substr(open + 1, close - open - 1) : std::string();
    return;
  }
  size_t eq = line.find('=');
  if (section->empty() || eq == std::string::npos) return;
  std::string key = line.substr(0, eq);
  StripBlanks(key);
  if (key.empty()) return;
  // Only the first '=' splits, so "a = b=c" stores "b=c".
  std::string value = line.substr(eq + 1);
  size_t from = value.find_first_not_of(" \t");
  // A marker counts only after a blank that follows the value's first character: " 5 # x" becomes
  // "5", while "a//b" stays whole.
  if (from != std::string::npos) {
    // The first marker that occurs at all decides; the blank before it stays, then goes.
    for (const char* marker : {"\t#", " #", "\t//", " //"}) {
      size_t at = value.find(marker, from);
      if (at != std::string::npos) {
        value.resize(at + 1);
        break;
      }
    }
  }
  StripBlanks(value);
  // A repeated key overwrites the earlier value, within a file and across loads. An empty value is
  // stored too: get_string and get_int answer it with their default, get_bool with false.
  entries_[*section + kKeyJoin + key] = value;
}

bool c_lw_cfg::find(const std::string& section, const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> guard(data_lock_);
  auto it = entries_.find(section + kKeyJoin + key);
  if (it == entries_.end()) return false;
  *value = it->second;
  return true;
}

std::string c_lw_cfg::get_string(const std::string& def, const std::string& section,
                                 const std::string& key) {
  std::string value;
  if (!find(section, key, &value)) return def;
  trim(value, ' ');
  return value.empty() ? def : value;
}

}  // namespace lw

special_cfg_item& special_cfg_item::instance() {
  static special_cfg_item item;
  return item;
}

special_cfg_item::~special_cfg_item() {
  if (log_opened_) log_singleton_close();
}

// A missing key counts as true, but a present one must spell "true"; "1" and "yes" give false.
bool special_cfg_item::get_bool(const std::string& key) {
  std::string value;
  if (!find("param", key, &value)) return true;
  lw::trim(value, ' ');
  lw::to_lower(value);
  return value == "true";
}

// Leading digits are enough: "64kbps" gives 64, while "abc" or a number outside the int range
// gives def.
int special_cfg_item::get_int(const std::string& key, int def) {
  std::string value;
  if (!find("param", key, &value)) return def;
  lw::trim(value, ' ');
  if (value.empty()) return def;
  // strtoll does not clear errno, so an old ERANGE would reject a good number.
  errno = 0;
  char* end = nullptr;
  long long number = std::strtoll(value.c_str(), &end, 10);
  if (end == value.c_str() || errno == ERANGE || number < INT_MIN || number > INT_MAX) return def;
  return static_cast<int>(number);
}

// An unknown id leaves value untouched and returns it, so what the caller put there serves as the
// fallback; the int and bool versions work alike.
std::string special_cfg_item::get_str_item(int id, std::string& value) {
  std::lock_guard<std::mutex> guard(data_lock_);
  switch (id) {
    case lw::kItemLogPath:
      value = log_path_;
      break;
    case lw::kItemResampleStr:
      value = resample_str_;
      break;
    case lw::kItemDecodeStr:
      value = decode_str_;
      break;
    default:
      break;
  }
  return value;
}

float special_cfg_item::get_float_item(int, float& value) { return value; }

int special_cfg_item::get_int_item(int id, int& value) {
  std::lock_guard<std::mutex> guard(data_lock_);
  switch (id) {
    case lw::kItemSilLbound:
      value = sil_lbound_val_;
      break;
    case lw::kItemSilUbound:
      value = sil_ubound_val_;
      break;
    case lw::kItemMp3Rate:
      value = mp3_rate_;
      break;
    case lw::kItemDiviedPart:
      value = divied_part_;
      break;
    default:
      break;
  }
  return value;
}

bool special_cfg_item::get_bool_item(int id, bool& value) {
  std::lock_guard<std::mutex> guard(data_lock_);
  switch (id) {
    case lw::kItemDeleteTempFile:
      value = delete_temp_file_;
      break;
    case lw::kItemResample:
      value = resample_;
      break;
    default:
      break;
  }
  return value;
}

// Reads everything into locals first, because the lookups take data_lock_ themselves, then stores
// the lot under one lock. The fallbacks repeat the member initialisers in the header, so a changed
// default has to change in both places.
void special_cfg_item::on_loaded() {
  std::string log_path = get_string("../log", "log", "path");
  bool delete_temp_file = get_bool("delete_temp_file");
  int sil_lbound = get_int("sil_lbound_val", -10);
  int sil_ubound = get_int("sil_ubound_val", 10);
  int mp3_rate = get_int("mp3_rate", 64);
  int divied_part = get_int("divied_part", 10);
  bool resample = get_bool("lame_mp3_to_mp3_use_resample");
  std::string resample_str = get_string(" --resample 16 --lowpass 32000 -m m ", "param",
                                        "lame_mp3_to_mp3_use_resample_str");
  std::string decode_str = get_string(" --decode ", "param", "lame_mp3_to_wav_decode_str");
  {
    std::lock_guard<std::mutex> guard(data_lock_);
    log_path_ = log_path;
    delete_temp_file_ = delete_temp_file;
    sil_lbound_val_ = sil_lbound;
    sil_ubound_val_ = sil_ubound;
    mp3_rate_ = mp3_rate;
    divied_part_ = divied_part;
    resample_ = resample;
    resample_str_ = resample_str;
    decode_str_ = decode_str;
  }
  // Later loads refresh the items but keep the log that the first one opened.
  if (!log_opened_) open_log();
}

void special_cfg_item::open_log() {
  log_opened_ = true;
  std::string folder;
  get_str_item(lw::kItemLogPath, folder);
  // A relative folder is taken from the library's own folder, not from the process's current one.
  std::string file = lw::is_absolute(folder)
                         ? folder + "/Brenmo.log"
                         : lw::full_path(lw::module_dir()) + folder + "/Brenmo.log";
  file = lw::full_path(file);
  log_cfg_ = std::make_unique<Log_Cfg_Std>(file.c_str(), "Brenmo log information");
  log_cfg_->maxsize = 10485760;
  log_cfg_->level = 6;
  log_cfg_->console_level = 6;
  log_cfg_->flush = true;
  brenmo_log_open(path(), *log_cfg_);
}
