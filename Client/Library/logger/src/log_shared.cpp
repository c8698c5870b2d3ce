#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "logger/logger.h"
#include "platform/sync.h"

std::atomic<Log_Impl*> g_log_impl{nullptr};
Log_Stream_Sinks g_log_stream_sinks{};

namespace {

const char kSingletonMutex[] = "Kelm_Log_Singleton_Mutex";

// Guarded by the singleton mutexes.
int g_references = 0;
bool g_owned = false;
Log_Impl_Factory g_factory = nullptr;

// Keeps this module's threads apart even when the named mutex cannot be made.
std::mutex g_singleton_local;
// Writers of lines hold it shared; deleting the shared logger holds it exclusively, so no
// line is ever written through a deleted logger. (Reader-preferring: an entry point may be
// re-entered from a message-box policy without deadlock.)
pthread_rwlock_t g_life = PTHREAD_RWLOCK_INITIALIZER;

// "Kelm_Log_Singleton_Mutex" across processes, and this module's own mutex.
class SingletonGuard {
 public:
  SingletonGuard() : local_(g_singleton_local) {
    named_ = platform::CreateMutex(kSingletonMutex, false);
    held_ = named_ && named_->Wait(platform::INFINITE) == platform::WAIT_OBJECT_0;
  }
  ~SingletonGuard() {
    if (held_) named_->Release();
  }

 private:
  std::lock_guard<std::mutex> local_;
  std::shared_ptr<platform::NamedMutex> named_;
  bool held_ = false;
};

class LifeRead {
 public:
  LifeRead() { pthread_rwlock_rdlock(&g_life); }
  ~LifeRead() { pthread_rwlock_unlock(&g_life); }
};

void CreateLocked() {
  if (g_log_impl.load()) {
    ++g_references;
    return;
  }
  Log_Impl* impl = g_factory ? g_factory() : new Log_Impl;
  g_owned = true;
  g_references = 1;
  g_log_impl.store(impl);
}

Log_Cfg_Std DefaultRecord() {
  Log_Cfg_Std cfg("kelm.log", "Running Information");
  cfg.output = 1;
  return cfg;
}

// Formats into `small` when it fits, else into `large` (cut at LOG_TEXT_MAX).
const char* FormatNarrow(char* small, size_t small_size, std::string* large, const char* format,
                         va_list args) LOG_PRINTF(4, 0);
const char* FormatNarrow(char* small, size_t small_size, std::string* large, const char* format,
                         va_list args) {
  if (!format) return "";
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(small, small_size, format, copy);
  va_end(copy);
  if (needed < 0) return "";
  if (static_cast<size_t>(needed) < small_size) return small;
  size_t size = std::min(static_cast<size_t>(needed), LOG_TEXT_MAX) + 1;
  large->assign(size, '\0');
  std::vsnprintf(large->data(), size, format, args);
  size_t length = std::strlen(large->c_str());
  // Do not leave half a UTF-8 character at the cut.
  if (static_cast<size_t>(needed) > length) {
    while (length > 0 && (static_cast<unsigned char>((*large)[length]) & 0xC0) == 0x80) --length;
    large->resize(length);
  }
  return large->c_str();
}

void EchoStdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

// ---- the shared logger ------------------------------------------------------------------

int log_singleton_open(const Log_Cfg_Std& cfg) {
  SingletonGuard guard;
  if (g_log_impl.load()) {
    ++g_references;  // the given configuration is not used
    return 0;
  }
  Log_Cfg_Std copy(cfg);
  if (!log_path_is_absolute(copy.file)) {
    std::string folder = get_module_dir(copy.module);
    if (join_path(copy.file, &folder)) copy.file = folder;  // too long: the path stays as given
  }
  CreateLocked();
  return g_log_impl.load()->open(&copy, nullptr, 0);
}

void log_singleton_create() {
  SingletonGuard guard;
  CreateLocked();
}

int log_singleton_close() {
  SingletonGuard guard;
  Log_Impl* impl = g_log_impl.load();
  if (!impl) return 0;
  if (--g_references > 0) return 0;
  g_references = 0;
  impl->close();
  if (g_owned) {
    pthread_rwlock_wrlock(&g_life);
    g_log_impl.store(nullptr);
    pthread_rwlock_unlock(&g_life);
    delete impl;
    g_owned = false;
  }
  return 0;
}

void log_singleton_set_factory(Log_Impl_Factory factory) {
  SingletonGuard guard;
  g_factory = factory;
}

namespace {

int GlobalOpen(const Log_Cfg_Std* cfg, const char* cfg_file, const char* section,
               Log_Module module) {
  Log_Cfg_Std record = DefaultRecord();
  if (cfg) record.copy_from(*cfg);
  if (section) record.section = section;
  log_cfg_load(record, cfg_file);
  record.module = module;
  return log_singleton_open(record);
}

}  // namespace

int log_global_open(const Log_Cfg_Std* cfg) {
  return GlobalOpen(cfg, nullptr, nullptr, LOG_MODULE_SELF);
}

int log_global_open(const Log_Cfg_Std* cfg, const char* cfg_file, const char* section) {
  return GlobalOpen(cfg, cfg_file, section, LOG_MODULE_SELF);
}

int log_global_open(const char* cfg_file, const char* section, const Log_Cfg_Std* cfg,
                    Log_Module module, void* /*reserved*/, int /*reserved2*/) {
  {
    // The older build changes nothing, not even the reference count, when one is open.
    SingletonGuard guard;
    if (g_log_impl.load()) return 0;
  }
  return GlobalOpen(cfg, cfg_file, section, module);
}

// ---- entry points -----------------------------------------------------------------------

void log_write_v(unsigned level, const char* format, va_list args) {
  LifeRead life;
  Log_Impl* impl = g_log_impl.load();
  if (!impl || impl->output() == 0) return;
  char small[1024];
  small[0] = '\0';
  const char* text = small;
  if (level & impl->level())
    text = FormatNarrow(small, sizeof small, &log_thread_texts().large, format, args);
  impl->log_msg_i(nullptr, level, 0, text);
  if (level == LOG_ERR || level == LOG_WAN) impl->flush();
}

#define LOG_ENTRY_POINT(name, level)   \
  void name(const char* format, ...) { \
    va_list args;                      \
    va_start(args, format);            \
    log_write_v(level, format, args);  \
    va_end(args);                      \
  }

LOG_ENTRY_POINT(log_error, LOG_ERR)
LOG_ENTRY_POINT(log_warning, LOG_WAN)
LOG_ENTRY_POINT(log_info, LOG_INF)
LOG_ENTRY_POINT(log_verbose, LOG_VBS)
LOG_ENTRY_POINT(log_debug, LOG_DBG)
LOG_ENTRY_POINT(log_perf, LOG_PRF)
LOG_ENTRY_POINT(log_trace, LOG_TRC)

void log_flush() {
  LifeRead life;
  if (Log_Impl* impl = g_log_impl.load()) impl->flush();
}

void log_write_w(unsigned level, const char16_t* format, const Log_Arg* args, size_t count) {
  LifeRead life;
  Log_Impl* impl = g_log_impl.load();
  if (!impl || impl->output() == 0) return;
  std::u16string text;
  if (level & impl->level()) text = log_format_w(format, args, count);
  impl->log_msg_i_w(nullptr, level, 0, text.c_str());
  if (level == LOG_ERR || level == LOG_WAN) impl->flush();
}

// ---- the stream -------------------------------------------------------------------------

void log_stream_sink_w(int level, std::u16string text) {
  switch (level) {
    case LOG_ERR:
      log_error_w(u"%s", text);
      log_flush();
      break;
    case LOG_WAN:
      log_warning_w(u"%s", text);
      log_flush();
      break;
    case LOG_INF:
      log_info_w(u"%s", text);
      log_flush();
      break;
    case LOG_VBS:
      log_verbose_w(u"%s", text);
      break;
    case LOG_DBG:
      log_debug_w(u"%s", text);
      break;
    default:
      break;
  }
  EchoStdout(to_string(text));
}

void log_stream_sink(int level, std::string text) {
  switch (level) {
    case LOG_ERR:
      log_error("%s", text.c_str());
      log_flush();
      break;
    case LOG_WAN:
      log_warning("%s", text.c_str());
      log_flush();
      break;
    case LOG_INF:
      log_info("%s", text.c_str());
      log_flush();
      break;
    case LOG_VBS:
      log_verbose("%s", text.c_str());
      break;
    case LOG_DBG:
      log_debug("%s", text.c_str());
      break;
    default:
      break;
  }
  EchoStdout(text);
}
