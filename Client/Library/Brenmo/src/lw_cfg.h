#pragma once
// "Brenmo.cfg": sections of key = value lines, and the library's items read from it.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "logger/logger.h"

namespace lw {

class c_lw_cfg {
 public:
  c_lw_cfg() = default;
  virtual ~c_lw_cfg() = default;
  c_lw_cfg(const c_lw_cfg&) = delete;
  c_lw_cfg& operator=(const c_lw_cfg&) = delete;

  virtual std::string get_str_item(int id, std::string& value) = 0;
  virtual float get_float_item(int id, float& value) = 0;
  virtual int get_int_item(int id, int& value) = 0;
  virtual bool get_bool_item(int id, bool& value) = 0;
  virtual int reserved_op(uintptr_t, uintptr_t) = 0;
  virtual void on_loaded() = 0;

  // True when at least one entry was read; entries of an earlier load stay.
  bool load(const std::string& path);
  // The stripped value, or `def` when missing or empty.
  std::string get_string(const std::string& def, const std::string& section,
                         const std::string& key);
  const std::string& path() const { return path_; }

 protected:
  // Whether section/key is present, and its stored value.
  bool find(const std::string& section, const std::string& key, std::string* value);
  std::mutex data_lock_;

 private:
  void parse_line(const std::string& line, std::string* section);

  std::string path_;
  std::map<std::string, std::string> entries_;
  std::mutex load_lock_;
};

// The items the kernel reads by number.
enum : int {
  kItemLogPath = 0,
  kItemDeleteTempFile = 3,
  kItemSilLbound = 4,
  kItemSilUbound = 5,
  kItemMp3Rate = 6,
  kItemDiviedPart = 7,
  kItemResample = 8,
  kItemResampleStr = 9,
  kItemDecodeStr = 10,
};

}  // namespace lw

class special_cfg_item : public lw::c_lw_cfg {
 public:
  static special_cfg_item& instance();
  ~special_cfg_item() override;

  std::string get_str_item(int id, std::string& value) override;
  float get_float_item(int id, float& value) override;
  int get_int_item(int id, int& value) override;
  bool get_bool_item(int id, bool& value) override;
  int reserved_op(uintptr_t, uintptr_t) override { return 0; }
  void on_loaded() override;

  bool get_bool(const std::string& key);
  int get_int(const std::string& key, int def);

 private:
  special_cfg_item() = default;
  void open_log();

  // Until a load succeeds the items hold the defaults.
  std::string log_path_ = "../log";
  bool delete_temp_file_ = true;
  int sil_lbound_val_ = -10;
  int sil_ubound_val_ = 10;
  int mp3_rate_ = 64;
  int divied_part_ = 10;
  bool resample_ = true;
  std::string resample_str_ = " --resample 16 --lowpass 32000 -m m ";
  std::string decode_str_ = " --decode ";
  std::unique_ptr<Log_Cfg_Std> log_cfg_;
  bool log_opened_ = false;
};
