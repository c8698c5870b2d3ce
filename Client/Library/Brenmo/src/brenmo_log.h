#pragma once
// The library's build of the in-house logger: an in-process lock in place of the named
// per-file mutex, and a header block that also names the module and the files' times.
#include <memory>
#include <mutex>
#include <string>

#include "logger/logger.h"

class Log_Thread_Mutex : public Log_Mutex {
 public:
  Log_Thread_Mutex() = default;
  ~Log_Thread_Mutex() override = default;
  int open(const char* name) override;  // the name is not used
  int close() override;
  int lock(uint32_t timeout_ms) override;  // waits without limit
  int unlock() override;
  const char* name() const override { return nullptr; }

 private:
  std::unique_ptr<std::recursive_mutex> lock_;  // re-entrant, as a critical section
};

class Brenmo_Log_Impl : public Log_Impl {
 public:
  Log_Mutex* create_lock() override { return new Log_Thread_Mutex; }
  void write_head(bool created) override;
  void rolled_files(std::string* folder, std::string* prefix) override;
};

// The header block as written for a file created or continued.
std::string brenmo_head_block(const std::string& title, bool created, const std::string& time,
                              Log_Module module);
// Local modification time "%Y-%m-%d %H:%M:%S"; empty when unknown, 0 or no path.
std::string log_file_mtime_text(const char* path);
// The text after the last separator ('\' read as '/'); the whole path without one.
std::string log_file_name_part(const std::string& path);

// Opens the library's shared logger with `record`, read over by section "log" of `cfg_file`.
void brenmo_log_open(const std::string& cfg_file, const Log_Cfg_Std& record);
