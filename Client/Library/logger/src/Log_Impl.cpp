#include "logger/log_impl.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/dialog.h"
#include "platform/paths.h"
#include "platform/process.h"

template class Log_Impl_T<Log_File_Output, Log_Win32_Process_Mutex, Log_Cfg_Std>;

namespace {

constexpr int64_t kTickPeriodSeconds = 4294967;  // the 32-bit millisecond tick wraps after this
const char kRule[] = "=============================================================\n";  // 61

// Made before every other object of the module and so destroyed after them all: the objects
// destroyed at unload may still log.
class ThreadTextsKey {
 public:
  ThreadTextsKey() {
    ok_ = pthread_key_create(
              &key_, [](void* texts) { delete static_cast<Log_Thread_Texts*>(texts); }) == 0;
  }
  ~ThreadTextsKey() {
    if (!ok_) return;
    // The unloading thread's texts go now; threads still running keep theirs (a small leak,
    // where a destructor left behind would run code that is gone).
    delete static_cast<Log_Thread_Texts*>(pthread_getspecific(key_));
    pthread_setspecific(key_, nullptr);
    pthread_key_delete(key_);
    ok_ = false;
  }
  Log_Thread_Texts* get() {
    if (!ok_) return nullptr;
    auto* texts = static_cast<Log_Thread_Texts*>(pthread_getspecific(key_));
    if (!texts) {
      texts = new Log_Thread_Texts;
      if (pthread_setspecific(key_, texts) != 0) {
        delete texts;
        return nullptr;
      }
    }
    return texts;
  }

 private:
  pthread_key_t key_{};
  bool ok_ = false;
};

ThreadTextsKey g_thread_texts_key __attribute__((init_priority(101)));

// Local time of one second, formatted; the last one is kept per thread, since many lines
// share a second.
const std::string& LocalTimeText(int64_t second, const char* format) {
  Log_Thread_Texts& texts = log_thread_texts();
  int64_t* cached_second = texts.time_second;
  std::string* cached_text = texts.time_text;
  const char** cached_format = texts.time_format;
  int slot = format[1] == 'Y' ? 0 : format[1] == 'H' ? 1 : 2;
  if (cached_second[slot] != second || cached_format[slot] != format) {
    time_t t = static_cast<time_t>(second);
    struct tm parts;
    localtime_r(&t, &parts);
    char buffer[128];
    size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
    cached_text[slot].assign(buffer, n);
    cached_second[slot] = second;
    cached_format[slot] = format;
  }
  return cached_text[slot];
}

const char kFileStampFormat[] = "%Y-%m-%d_%H-%M-%S";
const char kShortFormat[] = "%H:%M:%S";
const char kLongFormat[] = "%y/%m/%d-%H:%M:%S";

// Shown second and milliseconds of the logger clock.
void ClockNow(int64_t start_time, uint32_t start_tick, int64_t* second, int* millis) {
  int64_t now_ms = platform::UnixTimeMs();
  int64_t now = now_ms / 1000;
  uint32_t tick = platform::GetTickCount();
  if (now < start_time || start_tick == 0) {
    *second = now;
    *millis = static_cast<int>(tick % 1000);
    return;
  }
  uint32_t elapsed = tick - start_tick;
  int64_t periods = (now - start_time) / kTickPeriodSeconds;
  *second = start_time + periods * kTickPeriodSeconds + elapsed / 1000;
  *millis = static_cast<int>(elapsed % 1000);
}

void AppendTime(std::string* out, int64_t start_time, uint32_t start_tick, bool short_form) {
  int64_t second;
  int millis;
  ClockNow(start_time, start_tick, &second, &millis);
  *out += LocalTimeText(second, short_form ? kShortFormat : kLongFormat);
  char ms[8];
  std::snprintf(ms, sizeof ms, " %03d", millis);
  *out += ms;
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
size_t Utf8Cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// A dated copy's place in age order: its stamp, then the number a copy made in the same
// second carries ("_001" ...; none counts as 0).
struct RollKey {
  std::string stamp;
  uint64_t number = 0;
  bool operator<(const RollKey& other) const {
    return stamp != other.stamp ? stamp < other.stamp : number < other.number;
  }
};

// YYYY-MM-DD_HH-MM-SS, optionally followed by _NNN.
bool ParseRollKey(std::string_view middle, RollKey* key) {
  static const char kShape[] = "dddd-dd-dd_dd-dd-dd";
  if (middle.size() < 19) return false;
  for (size_t i = 0; i < 19; ++i) {
    char want = kShape[i];
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(middle[i])) : middle[i] != want)
      return false;
  }
  key->stamp.assign(middle.substr(0, 19));
  key->number = 0;
  std::string_view rest = middle.substr(19);
  if (rest.empty()) return true;
  if (rest[0] != '_' || rest.size() < 2 || rest.size() > 19) return false;
  for (char c : rest.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    key->number = key->number * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

struct RolledCopy {
  std::string path;
  RollKey key;
};

// The dated copies of a log, oldest first.
std::vector<RolledCopy> ListRolled(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  find_files(folder, prefix + "*.log", &found, true);
  std::vector<RolledCopy> rolled;
  for (const std::string& path : found) {
    std::string name = platform::BaseName(path);
    // Only our dated copies: another log whose name merely starts alike stays.
    if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view middle(name);
    middle = middle.substr(prefix.size(), name.size() - prefix.size() - 4);
    RolledCopy copy{path, {}};
    if (ParseRollKey(middle, &copy.key)) rolled.push_back(std::move(copy));
  }
  std::sort(rolled.begin(), rolled.end(),
            [](const RolledCopy& a, const RolledCopy& b) { return a.key < b.key; });
  return rolled;
}

// Process and thread ids change only at fork (and thread start); asking the kernel for them
// on every line costs two system calls.
std::atomic<int> g_pid_cache{0};
thread_local int t_tid_cache = 0;

void ForgetIdsAfterFork() {
  g_pid_cache.store(0, std::memory_order_relaxed);
  t_tid_cache = 0;  // runs in the child's only thread, the one that forked
}

int CachedPid() {
  int pid = g_pid_cache.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, &ForgetIdsAfterFork);
      return true;
    }();
    (void)registered;
    pid = platform::GetCurrentProcessId();
    g_pid_cache.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

int CachedTid() {
  if (t_tid_cache == 0) {
    CachedPid();  // registers the fork handler
    t_tid_cache = platform::GetCurrentThreadId();
  }
  return t_tid_cache;
}

}  // namespace

Log_Thread_Texts& log_thread_texts() {
  if (Log_Thread_Texts* texts = g_thread_texts_key.get()) return *texts;
  // No key (none could be made): one set per thread, left behind at its end.
  thread_local Log_Thread_Texts* spare = nullptr;
  if (!spare) spare = new Log_Thread_Texts;
  return *spare;
}

int64_t log_now_seconds() {
  int64_t ms = platform::UnixTimeMs();
  return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

uint32_t log_tick() { return platform::GetTickCount(); }

std::string log_time_stamp(int64_t start_time, uint32_t start_tick, bool file_stamp,
                           bool short_form) {
  if (file_stamp) {
    int64_t second;
    int millis;
    ClockNow(start_time, start_tick, &second, &millis);
    return LocalTimeText(second, kFileStampFormat);
  }
  std::string out;
  AppendTime(&out, start_time, start_tick, short_form);
  return out;
}

const char* log_level_name(unsigned level) {
  static const char* const kNames[] = {"CRT", "ERR", "WAN", "INF", "VBS",
                                       "DBG", "PRF", "TRC", "SPK"};
  if (level <= 1) return kNames[0];
  unsigned power = 1;
  int index = 0;
  while (power < level) {
    if (power >= 0x80000000u) return "UNK";
    power <<= 1;
    ++index;
  }
  return index < 9 ? kNames[index] : "UNK";
}

std::string log_lock_name(const std::string& title) {
  std::string name = "Kelm_Logger_Mutex_" + title;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

void log_build_prefix(std::string* line, unsigned style, unsigned level, const char* subject,
                      int64_t start_time, uint32_t start_tick) {
  char buffer[48];
  if (style & LOG_STYLE_LONG_TIME) {
    *line += '[';
    AppendTime(line, start_time, start_tick, false);
    *line += ']';
  } else if (style & LOG_STYLE_SHORT_TIME) {
    *line += '[';
    AppendTime(line, start_time, start_tick, true);
    *line += ']';
  }
  if (style & LOG_STYLE_LEVEL) {
    *line += '[';
    *line += log_level_name(level);
    *line += ']';
  }
  if (style & LOG_STYLE_PROCESS) {
    std::snprintf(buffer, sizeof buffer, "[Px%04x]", static_cast<unsigned>(CachedPid()));
    *line += buffer;
  }
  if (style & LOG_STYLE_THREAD) {
    std::snprintf(buffer, sizeof buffer, "[Tx%04x]", static_cast<unsigned>(CachedTid()));
    *line += buffer;
  }
  if ((style & LOG_STYLE_SUBJECT) && subject) {
    std::snprintf(buffer, sizeof buffer, "[%-8.8s]", subject);
    *line += buffer;
  }
  if (!line->empty()) *line += ' ';
}

void log_finish_line(std::string* line, std::string_view text, unsigned style, size_t max) {
  const size_t kMax = max - 1;
  bool newline = style & LOG_STYLE_NEWLINE;
  size_t room =
      kMax > line->size() + (newline ? 1 : 0) ? kMax - line->size() - (newline ? 1 : 0) : 0;
  line->append(text.data(), Utf8Cut(text, room));
  if (newline && (line->empty() || (line->back() != '\n' && line->back() != '\r'))) *line += '\n';
}

std::string log_head_block(const std::string& title, bool created, const std::string& time,
                           Log_Module module) {
  std::string application = get_module_path(module);
  std::string version = get_file_version(application.c_str());
  char pid[96];
  int id = platform::GetCurrentProcessId();
  std::snprintf(pid, sizeof pid, "\tPID: %d (0x%04x) Version: ", id, static_cast<unsigned>(id));
  std::string out = kRule;
  out += "\tVantrel log file\n";
  out += "\tSubject:\t" + title + "\n";
  out += std::string("\t") + (created ? "Created" : "Continued") + "-Time:\t" + time + "\n";
  out += "\tApplication:\t" + application + "\n";
  out += pid + version + "\n";
  out += kRule;
  return out;
}

std::string log_tail_block(const std::string& title, bool end, const std::string& time) {
  char pid[64];
  int id = platform::GetCurrentProcessId();
  std::snprintf(pid, sizeof pid, "\tPID: %d (0x%04x)\n", id, static_cast<unsigned>(id));
  std::string out = kRule;
  out += "\t" + title + " " + (end ? "End" : "Continue") + "-Time: " + time + "\n";
  out += pid;
  out += kRule;
  return out;
}

void log_apply_locale(const std::string& locale) {
  // ".ACP" names the ANSI code page of the Windows build; lines are UTF-8 bytes here and
  // never pass through the C locale, so the process's locale is left as it is.
  if (locale == "null" || locale == "skip" || locale == ".ACP" || locale == ".acp") return;
  if (locale == "empty") {
    std::setlocale(LC_ALL, "");
    return;
  }
  std::setlocale(LC_ALL, locale.c_str());  // an unknown name leaves the locale unchanged
}

void log_console_write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void log_debugger_write(const std::string& text) { platform::OutputDebugString(text); }

void log_message_box(const std::string& text, const std::string& caption, unsigned level) {
  unsigned icon = level == LOG_ERR ? platform::MB_ICONERROR : platform::MB_ICONINFORMATION;
  platform::MessageBox(nullptr, text, caption, platform::MB_OK | icon);
}

void log_report(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

std::string log_roll_target(const std::string& file, const std::string& stamp) {
  size_t slash = file.find_last_of("/\\");
  size_t dot = file.rfind('.');
  // Only a dot of the file name counts: "./log/app" has no extension.
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? file.substr(0, dot)
                         : file;
  // Every new copy sorts after every copy there is, so the clean-up, going by these names,
  // deletes the oldest: a copy made in the same second as the newest takes the next
  // number (never a freed lower one), and a clock that stands behind the newest stamp
  // (set back, or another process's clock) continues that stamp's numbers.
  std::string folder, prefix;
  log_rolled_files(file, &folder, &prefix);
  std::vector<RolledCopy> rolled = ListRolled(folder, prefix);
  RollKey key{stamp, 0};
  bool numbered = false;
  if (!rolled.empty() && !(rolled.back().key < key)) {
    key = rolled.back().key;
    ++key.number;
    numbered = true;
  }
  for (;;) {
    std::string target = base + "_" + key.stamp;
    if (numbered) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, "_%03llu", static_cast<unsigned long long>(key.number));
      target += suffix;
    }
    target += ".log";
    // Something else of that name (not a copy of ours) is never overwritten.
    if (!platform::FileExists(target) || key.number >= 100000) return target;
    ++key.number;
    numbered = true;
  }
}

void log_rolled_files(const std::string& file, std::string* folder, std::string* prefix) {
  std::string path = file;
  normalize_slashes(path);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  if (folder) *folder = dir.empty() ? "./" : dir;
  if (prefix) *prefix = name + "_";
}

int log_clean_rolled(const std::string& folder, const std::string& prefix, int keep,
                     const std::string& spare) {
  if (keep <= 0) return 0;
  std::vector<RolledCopy> rolled = ListRolled(folder, prefix);
  std::string spare_path = spare;
  normalize_slashes(spare_path);
  int deleted = 0;
  size_t count = rolled.size();
  for (const RolledCopy& copy : rolled) {  // the oldest first
    if (count <= static_cast<size_t>(keep)) break;
    if (copy.path == spare_path || platform::BaseName(copy.path) == platform::BaseName(spare_path))
      continue;
    if (::unlink(copy.path.c_str()) == 0) ++deleted;
    --count;
  }
  return deleted;
}

// With the lock held.
bool log_file_id(int fd, uint64_t* dev, uint64_t* ino) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  *dev = static_cast<uint64_t>(st.st_dev);
  *ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool log_last_byte(int fd, uint64_t size, char* byte) {
  return fd >= 0 && size > 0 && ::pread(fd, byte, 1, static_cast<off_t>(size - 1)) == 1;
}
