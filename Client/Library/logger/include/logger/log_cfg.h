#pragma once
// The logger's configuration record, the key store it is read through and the loader of the
// "logger" section of an ini file.
#include <cstdint>
#include <string>
#include <vector>

#include "logger/log_io.h"

// Read-only view of a configuration, as the logger core and the file output see it.
// (The accessors carry a get_ prefix because the record's fields keep the plain names.)
class Log_Cfg {
 public:
  virtual ~Log_Cfg() = default;
  virtual const char* get_file() const = 0;
  virtual const char* get_title() const = 0;
  virtual const char* get_cfg_file() const = 0;
  virtual const char* get_locale() const = 0;
  virtual uint32_t get_maxsize() const = 0;
  virtual bool get_overwrite() const = 0;
  virtual uint32_t get_output() const = 0;
  virtual uint32_t get_level() const = 0;
  virtual uint32_t get_style() const = 0;
  virtual uint32_t get_subjects() const = 0;
  virtual bool get_flush() const = 0;
  virtual int32_t get_maxcount() const = 0;
  virtual int32_t get_mode() const = 0;
  virtual bool get_head() const = 0;
  virtual Log_Module get_module() const = 0;
  virtual uint32_t get_console_level() const = 0;
  virtual int32_t get_charset() const = 0;
  virtual int64_t get_start_time() const = 0;
  virtual uint32_t get_start_tick() const = 0;
};

struct Log_Cfg_Heap {
  std::string section;
  std::string file;     // ini mode: the ini file
  std::string reg_key;  // registry mode: the key under HKEY_LOCAL_MACHINE
  bool registry = false;
};

// Where the loader reads keys: an ini file, or (without a file) a registry key.
class Log_Cfg_Heap_Reg : public Log_Cfg_Heap {
 public:
  virtual ~Log_Cfg_Heap_Reg() = default;
  // A relative ini path is taken against the folder of the module holding the logger.
  // 0, or the registry error.
  long open(const char* section, const char* file);
  // Ini mode: the key's text (at most 1,023 characters), always 0. Registry mode: the
  // value as text (a number in decimal); empty and the registry error when missing.
  long get(std::string* out, const char* key);
};

// ---- text routines and word tables ------------------------------------------------------

struct Log_Word {
  const char* words;  // alternatives separated by ',' or ';'
  uint32_t value;
};
extern const Log_Word log_level_words[];  // ends with {nullptr, 0}
extern const Log_Word log_style_words[];

// 0 and *value set when `text` (as a whole, ASCII case ignored) is one of the words; -1
// with *value untouched otherwise.
int log_word_value(const Log_Word* table, uint32_t* value, const std::string& text);
// Cuts `text` at every separator outside a pair of quotes (' or "; the quotes stay), cuts
// each piece to 400 characters, trims it and appends it when not empty.
void split_list(std::vector<std::string>* out, const char* separators, const std::string& text);
std::string trim(const std::string& text);  // drops characters of code 32 or below
std::string to_lower(std::string text);     // A-Z only
// As strtol with base 0; text that is no number reads as 0.
long log_parse_number(const std::string& text);
// Modification time of a file in nanoseconds; 0 when it cannot be examined.
int64_t log_file_mtime(const std::string& path);
// A path that is not absolute (no leading '/', no leading pair of backslashes, no ':') is
// joined to the folder of the module holding the logger; unchanged when the join fails.
std::string log_absolute_cfg_path(const std::string& path);
bool log_path_is_absolute(const std::string& path);
// The include/exclude test on a narrow line; `subject` may be null.
bool log_filter(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                const char* text, const char* subject);

// ---- the record -------------------------------------------------------------------------

template <class STORE = Log_Cfg_Heap_Reg, class BASE = Log_Cfg>
class Log_Cfg_T : public BASE {
 public:
  using store_type = STORE;

  Log_Cfg_T(const char* file_name = nullptr, const char* title_text = nullptr) {
    if (file_name) file = file_name;
    if (title_text) title = title_text;
  }
  // The older build's form: modes 1 and 3 are raw files without line prefix and header.
  Log_Cfg_T(const char* file_name, const char* title_text, int open_mode)
      : Log_Cfg_T(file_name, title_text) {
    mode = open_mode;
    if (open_mode == 1 || open_mode == 3) style = 256;
  }
  explicit Log_Cfg_T(const Log_Cfg& other) { assign(other); }
  Log_Cfg_T(const Log_Cfg_T&) = default;
  Log_Cfg_T& operator=(const Log_Cfg_T&) = default;
  ~Log_Cfg_T() override = default;

  // Takes the values of the view; cfg_file, section and both lists stay as they are.
  void assign(const Log_Cfg& o) {
    maxsize = o.get_maxsize();
    maxcount = o.get_maxcount();
    overwrite = o.get_overwrite();
    output = o.get_output();
    level = o.get_level();
    style = o.get_style();
    subjects = o.get_subjects();
    module = o.get_module();
    flush = o.get_flush();
    mode = o.get_mode();
    head = o.get_head();
    if (o.get_locale()) locale = o.get_locale();
    console_level = o.get_console_level();
    charset = o.get_charset();
    if (o.get_file()) file = o.get_file();
    if (o.get_title()) title = o.get_title();
    start_time = o.get_start_time();
    start_tick = o.get_start_tick();
    scramble_key = 0;
    cfg_mtime = 0;
  }
  void copy_from(const Log_Cfg_T& o) {
    if (this != &o) *this = o;
  }
  bool filter(const char* text, const char* subject) const {
    return log_filter(include, exclude, text, subject);
  }

  const char* get_file() const override { return file.c_str(); }
  const char* get_title() const override { return title.c_str(); }
  const char* get_cfg_file() const override { return cfg_file.c_str(); }
  const char* get_locale() const override { return locale.c_str(); }
  uint32_t get_maxsize() const override { return maxsize; }
  bool get_overwrite() const override { return overwrite; }
  uint32_t get_output() const override { return output; }
  uint32_t get_level() const override { return level; }
  uint32_t get_style() const override { return style; }
  uint32_t get_subjects() const override { return subjects; }
  bool get_flush() const override { return flush; }
  int32_t get_maxcount() const override { return maxcount; }
  int32_t get_mode() const override { return mode; }
  bool get_head() const override { return head; }
  Log_Module get_module() const override { return module; }
  uint32_t get_console_level() const override { return console_level; }
  int32_t get_charset() const override { return charset; }
  int64_t get_start_time() const override { return start_time; }
  uint32_t get_start_tick() const override { return start_tick; }

  std::string file;
  std::string title;
  uint32_t maxsize = 0xA00000;
  int32_t maxcount = 20;
  uint32_t output = 1;  // 1 file, 2 console, 4 debugger, 8 message box
  uint32_t level = 7;
  uint32_t style = 255;
  uint32_t subjects = 0xFFFFFFFFu;
  bool overwrite = false;
  bool flush = false;
  bool head = true;
  Log_Module module = LOG_MODULE_MAIN;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::string cfg_file;
  std::string section = "logger";
  int64_t cfg_mtime = 0;  // nanoseconds
  int32_t mode = 0;
  int32_t scramble_key = 0;
  std::string locale = ".ACP";
  uint32_t console_level = 7;
  int32_t charset = 0;     // 0 own width, 1 wide as multibyte, 2 narrow as wide
  int64_t start_time = 0;  // seconds since 1970
  uint32_t start_tick = 0;
};

// The library's standard record.
using Log_Cfg_Std = Log_Cfg_T<Log_Cfg_Heap_Reg, Log_Cfg>;

// ---- loading ----------------------------------------------------------------------------

// Reads the section `cfg.section` of the ini file `path` (or, when null, of `cfg.cfg_file`)
// over the record. Never fails: missing keys or files leave the record as it was.
template <class CFG>
int log_cfg_load(CFG& cfg, const char* path) {
  if (path) cfg.cfg_file = path;
  if (!cfg.cfg_file.empty()) cfg.cfg_file = log_absolute_cfg_path(cfg.cfg_file);
  cfg.cfg_mtime = log_file_mtime(cfg.cfg_file);
  if (cfg.cfg_file.empty()) return 0;  // nothing to read from (the folder is no ini file)

  typename CFG::store_type store;
  store.open(cfg.section.c_str(), cfg.cfg_file.c_str());
  std::string text;
  auto present = [&](const char* key) {
    text.clear();
    return store.get(&text, key) == 0 && !text.empty();
  };
  auto number = [&] { return log_parse_number(text); };

  if (present("output")) cfg.output = static_cast<uint32_t>(number());
  if (present("subjects")) cfg.subjects = static_cast<uint32_t>(number());
  if (present("maxsize")) cfg.maxsize = static_cast<uint32_t>(number());
  cfg.overwrite = present("overwrite") && number() != 0;
  cfg.flush = present("flush") && number() != 0;
  if (present("maxcount")) cfg.maxcount = static_cast<int32_t>(number());
  if (present("mode")) cfg.mode = static_cast<int32_t>(number());
  if (present("head")) cfg.head = number() != 0;
  if (present("locale")) cfg.locale = text;
  if (present("charset")) {
    long value = number();
    if (value >= 0 && value <= 2) cfg.charset = static_cast<int32_t>(value);
  }
  bool level_present = present("level");
  if (level_present) {
    uint32_t value = static_cast<uint32_t>(number());
    if (value == 0) log_word_value(log_level_words, &value, text);
    cfg.level = value;
  }
  if (present("style")) {
    uint32_t value = static_cast<uint32_t>(number());
    log_word_value(log_style_words, &value, text);
    cfg.style = value;
  }
  if (present("console_level")) {
    uint32_t value = static_cast<uint32_t>(number());
    if (value == 0) log_word_value(log_level_words, &value, text);
    cfg.console_level = value;
  } else if (level_present) {
    cfg.console_level = cfg.level;
  }
  if (present("title")) cfg.title = text;
  if (present("file")) cfg.file = text;
  if (present("include")) split_list(&cfg.include, ";,", text);
  if (present("exclude")) split_list(&cfg.exclude, ";,", text);

  if (cfg.maxsize < 81920u) cfg.maxsize = 81920u;
  return 0;
}

// True when the configuration file's modification time differs from the one last read;
// the new time is then kept.
template <class CFG>
bool log_cfg_changed(CFG& cfg) {
  int64_t mtime = log_file_mtime(cfg.cfg_file);
  if (mtime == cfg.cfg_mtime) return false;
  cfg.cfg_mtime = mtime;
  return true;
}
