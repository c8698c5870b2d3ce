#pragma once
// The in-house logger as program code uses it: one shared logger per module (program or
// shared library), opened once from a configuration and reached through printf-style entry
// points, one per level and width, and through Log_Stream.
//
//   Log_Cfg_Std cfg("./log/app.log", "Tenwick Logging File!");
//   cfg.level = cfg.console_level = 15;
//   log_global_open(&cfg);
//   log_info("started %d", 1);
//   log_info_w(u"%s", u"宽文本");
//   log_singleton_close();
//
// Narrow text is UTF-8; wide text is UTF-16 (char16_t). The module-wide state has hidden
// visibility, so a shared library that links the logger keeps a logger of its own.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "logger/log_cfg.h"
#include "logger/log_impl.h"
#include "logger/log_io.h"

#define LOG_HIDDEN __attribute__((visibility("hidden")))
#define LOG_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

// Longest formatted text of an entry point; longer texts are cut.
constexpr size_t LOG_TEXT_MAX = LOG_LINE_MAX - 1;

// ---- the shared logger ------------------------------------------------------------------

// The module's shared logger; null while none is open. Callers may test it before logging.
extern LOG_HIDDEN std::atomic<Log_Impl*> g_log_impl;

// Opens the shared logger: defaults (file "kelm.log", title "Running Information", output
// 1), then the caller's record, then the keys of the record's own configuration file and
// section; the module is the one holding the logger, against whose folder a relative log
// file is taken. The open result (0, or the errno of the log file). When a shared logger
// is already open, the given configuration is not used, 0 is returned and one more
// log_singleton_close is needed before it closes.
int log_global_open(const Log_Cfg_Std* cfg = nullptr);
// The same, reading `section` of `cfg_file` (each only when not null) instead.
int log_global_open(const Log_Cfg_Std* cfg, const char* cfg_file, const char* section);
// The older build's form: the keys of `section` of `cfg_file` over `cfg`, and `module` for
// relative paths and the header. `reserved` and `reserved2` are not used.
int log_global_open(const char* cfg_file, const char* section, const Log_Cfg_Std* cfg,
                    Log_Module module, void* reserved = nullptr, int reserved2 = 0);

// Under the named mutex "Kelm_Log_Singleton_Mutex": opens the shared logger with a copy of
// `cfg` (its file joined to its module's folder when relative), or takes one more reference
// on the open one.
int log_singleton_open(const Log_Cfg_Std& cfg);
// Creates the shared logger (not opened) when none exists and takes a reference.
void log_singleton_create();
// Drops a reference; the last one closes the logger (trailer block) and deletes it. 0.
int log_singleton_close();

// A build whose logger differs (its lock, its header block, its rolled-file names) derives
// from Log_Impl and has the shared logger made by its factory; null restores the default.
using Log_Impl_Factory = Log_Impl* (*)();
void log_singleton_set_factory(Log_Impl_Factory factory);

// ---- entry points -----------------------------------------------------------------------
// Nothing happens while no shared logger is open or its output is 0; the text is formatted
// only when the level is on. Errors and warnings are flushed.

void log_error(const char* format, ...) LOG_PRINTF(1, 2);
void log_warning(const char* format, ...) LOG_PRINTF(1, 2);
void log_info(const char* format, ...) LOG_PRINTF(1, 2);
void log_verbose(const char* format, ...) LOG_PRINTF(1, 2);
void log_debug(const char* format, ...) LOG_PRINTF(1, 2);
void log_perf(const char* format, ...) LOG_PRINTF(1, 2);
void log_trace(const char* format, ...) LOG_PRINTF(1, 2);
void log_write_v(unsigned level, const char* format, va_list args) LOG_PRINTF(2, 0);
// Under the shared logger's lock, flushes its output.
void log_flush();

// One argument of a wide entry point. The wide entry points take their arguments as typed
// values (no compiler checks a char16_t format), so a conversion that does not fit its
// argument prints the argument as it is instead of reading stray memory.
struct Log_Arg {
  enum Kind { kNone, kInt, kUInt, kDouble, kPtr, kStr, kStrW, kChar };
  Kind kind = kNone;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const void* p = nullptr;
  std::string_view s;
  std::u16string_view w;

  Log_Arg() = default;
  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  Log_Arg(T value) {  // NOLINT: implicit by design
    if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char16_t> ||
                  std::is_same_v<T, char32_t> || std::is_same_v<T, wchar_t>) {
      kind = kChar;
      u = static_cast<std::make_unsigned_t<T>>(value);
    } else if constexpr (std::is_enum_v<T>) {
      kind = kInt;
      i = static_cast<int64_t>(value);
    } else if constexpr (std::is_signed_v<T>) {
      kind = kInt;
      i = value;
    } else {
      kind = kUInt;
      u = value;
    }
  }
  template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  Log_Arg(T value) : kind(kDouble), d(static_cast<double>(value)) {}          // NOLINT
  Log_Arg(const char* text) : kind(kStr), s(text ? text : "(null)") {}        // NOLINT
  Log_Arg(const char16_t* text) : kind(kStrW), w(text ? text : u"(null)") {}  // NOLINT
  Log_Arg(const std::string& text) : kind(kStr), s(text) {}                   // NOLINT
  Log_Arg(std::string_view text) : kind(kStr), s(text) {}                     // NOLINT
  Log_Arg(const std::u16string& text) : kind(kStrW), w(text) {}               // NOLINT
  Log_Arg(std::u16string_view text) : kind(kStrW), w(text) {}                 // NOLINT
  template <class T, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char> &&
                                          !std::is_same_v<std::remove_cv_t<T>, char16_t>,
                                      int> = 0>
  Log_Arg(T* pointer) : kind(kPtr), p(pointer) {}  // NOLINT
  Log_Arg(std::nullptr_t) : kind(kPtr) {}          // NOLINT
};

// printf-style formatting of a UTF-16 format with typed arguments, as wprintf does it
// (%s takes a string of either width); at most `limit` UTF-16 units. %n prints nothing.
std::u16string log_format_w(const char16_t* format, const Log_Arg* args, size_t count,
                            size_t limit = LOG_TEXT_MAX);
void log_write_w(unsigned level, const char16_t* format, const Log_Arg* args, size_t count);

template <class... A>
void log_error_w(const char16_t* format, const A&... args) {
  const Log_Arg list[] = {Log_Arg(args)..., Log_Arg()};
  log_write_w(LOG_ERR, format, list, sizeof...(A));
}
template <class... A>
void log_warning_w(const char16_t* format, const A&... args) {
  const Log_Arg list[] = {Log_Arg(args)..., Log_Arg()};
  log_write_w(LOG_WAN, format, list, sizeof...(A));
}
template <class... A>
void log_info_w(const char16_t* format, const A&... args) {
  const Log_Arg list[] = {Log_Arg(args)..., Log_Arg()};
  log_write_w(LOG_INF, format, list, sizeof...(A));
}
template <class... A>
void log_verbose_w(const char16_t* format, const A&... args) {
  const Log_Arg list[] = {Log_Arg(args)..., Log_Arg()};
  log_write_w(LOG_VBS, format, list, sizeof...(A));
}
template <class... A>
void log_debug_w(const char16_t* format, const A&... args) {
  const Log_Arg list[] = {Log_Arg(args)..., Log_Arg()};
  log_write_w(LOG_DBG, format, list, sizeof...(A));
}

// ---- the stream -------------------------------------------------------------------------

using Log_Sink_W = void (*)(int level, std::u16string text);
using Log_Sink = void (*)(int level, std::string text);
// {wide sink, narrow sink}; empty until the program stores the two sinks below.
using Log_Stream_Sinks = std::pair<Log_Sink_W, Log_Sink>;
extern LOG_HIDDEN Log_Stream_Sinks g_log_stream_sinks;

// Level 2, 4 and 8 log and flush, 16 and 32 log; every level then echoes the text on
// standard output as it is.
void log_stream_sink_w(int level, std::u16string text);
void log_stream_sink(int level, std::string text);

// Collects text with << and hands (level, text) to the wide sink when destroyed.
class Log_Stream {
 public:
  explicit Log_Stream(Log_Stream_Sinks* sinks = &g_log_stream_sinks, int level = LOG_INF)
      : sinks_(sinks), level_(level) {}
  ~Log_Stream();
  Log_Stream(const Log_Stream&) = delete;
  Log_Stream& operator=(const Log_Stream&) = delete;

  Log_Stream& operator<<(std::u16string_view text) {
    text_ += text;
    return *this;
  }
  Log_Stream& operator<<(const char16_t* text) {
    return *this << std::u16string_view(text ? text : u"");
  }
  Log_Stream& operator<<(const std::u16string& text) { return *this << std::u16string_view(text); }
  Log_Stream& operator<<(std::string_view text);  // UTF-8
  Log_Stream& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
  Log_Stream& operator<<(const std::string& text) { return *this << std::string_view(text); }
  Log_Stream& operator<<(char c) { return *this << std::string_view(&c, 1); }
  Log_Stream& operator<<(char16_t c) {
    text_ += c;
    return *this;
  }
  Log_Stream& operator<<(double value);
  Log_Stream& operator<<(const void* pointer);
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  Log_Stream& operator<<(T value) {
    std::string digits = std::to_string(value);
    text_.append(digits.begin(), digits.end());
    return *this;
  }
  // std::endl and the other stream manipulators: a line end for endl, nothing for the rest.
  Log_Stream& operator<<(
      std::basic_ostream<char16_t>& (*manipulator)(std::basic_ostream<char16_t>&));

  const std::u16string& text() const { return text_; }
  int level() const { return level_; }

 private:
  Log_Stream_Sinks* sinks_;
  int level_;
  std::u16string text_;
};
