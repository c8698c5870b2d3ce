/*
 * Fits the shared logger to this library with an in-process lock, a longer header block and its
 * own split of the log file's name into folder and prefix. brenmo_log_open registers the factory
 * first and opens the global logger second, so that the logger it opens can be a Brenmo_Log_Impl.
 * write_head collects title, module and file times into one string and hands it over in a single
 * write_block call.
 */
#include "brenmo_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "platform/paths.h"
#include "platform/process.h"

int Log_Thread_Mutex::open(const char*) {
  lock_ = std::make_unique<std::recursive_mutex>();
  return 0;
}

int Log_Thread_Mutex::close() {
  lock_.reset();
  return 0;
}

int Log_Thread_Mutex::lock(uint32_t) {
  // Until open() has run, and again after close(), there is no mutex and the call answers -1.
  if (!lock_) return -1;
  lock_->lock();
  return 0;
}

int Log_Thread_Mutex::unlock() {
  if (!lock_) return -1;
  lock_->unlock();
  return 0;
}

std::string log_file_mtime_text(const char* path) {
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0 || st.st_mtime == 0) return std::string();
  std::tm local{};
  time_t when = st.st_mtime;
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string log_file_name_part(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string brenmo_head_block(const std::string& title, bool created, const std::string& time,
                              Log_Module module) {
  std::string module_text = module == LOG_MODULE_MAIN ? std::string() : log_module_path(module);
  std::string application = platform::ExePath();
  // A module that is the executable itself is shown once, as the application, and the version is
  // then read from that file.
  if (module_text == application) module_text.clear();
  std::string module_time = module_text.empty() ? " " : log_file_mtime_text(module_text.c_str());
  std::string application_time =
      application.empty() ? " " : log_file_mtime_text(application.c_str());
  std::string version =
      log_file_version(module_text.empty() ? application.c_str() : module_text.c_str());
  int pid = platform::GetCurrentProcessId();
  // The strings without a fixed bound are added to the 4096 bytes, so a long title or path does
  // not cut the block short.
  std::string block(
      4096 + title.size() + module_text.size() + application.size() + version.size() + time.size(),
      '\0');
  int n = std::snprintf(
      block.data(), block.size(),
      "=============================================================\n\tVantrel log file\n\t"
      "Subject :    %s\n\t%s-Time :    %s\n\tApplication: %s %s\n\tModule:      %s %s\n\t"
      "PID: %d (0x%04x) Version: %s\n"
      "=============================================================\n",
      title.c_str(), created ? "Created" : "Continued", time.c_str(), application.c_str(),
      application_time.c_str(), module_text.c_str(), module_time.c_str(), pid,
      static_cast<unsigned>(pid), version.c_str());
  // n leaves out the terminator, so the resize drops the zero padding; a negative n gives an empty
  // block.
  block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return block;
}

void Brenmo_Log_Impl::write_head(bool created) {
  if (cfg_.style == LOG_STYLE_NONE) return;
  // A wide block (charset 2) reaches the file as the same UTF-8 bytes on this platform.
  write_block(brenmo_head_block(cfg_.title, created, time_text(false, false), cfg_.module));
}

void Brenmo_Log_Impl::rolled_files(std::string* folder, std::string* prefix) {
  std::string file = cfg_.file;
  std::string name = log_file_name_part(file);
  std::string dir = file.substr(0, file.size() - name.size());
  size_t dot = name.rfind('.');
  // Only the last extension goes: "logs/a.b.log" gives the folder "logs/" and the prefix "a.b_".
  if (dot != std::string::npos) name.resize(dot);
  if (folder) *folder = dir.empty() ? "./" : dir;
  if (prefix) *prefix = name + "_";
}

namespace {

Log_Impl* MakeBrenmoLog() { return new Brenmo_Log_Impl; }

}  // namespace

void brenmo_log_open(const std::string& cfg_file, const Log_Cfg_Std& record) {
  log_singleton_set_factory(&MakeBrenmoLog);
  log_global_open(&record, cfg_file.c_str(), "log");
}
